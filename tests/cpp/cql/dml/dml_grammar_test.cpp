/*
 * Checks the building blocks of the DML grammar one at a time: identifiers, table names, strings,
 * literals, terms, USING clauses and comma lists, then the size limits and the error texts. Each
 * parser returns either a value with the unread rest of the input or a failure with its kind,
 * severity and position. The outcome helper flattens both into one string, so most tests are
 * tables of input and expected text with a small renderer for the value. The position is part of
 * every such expectation, which pins how much input a parser consumes as well as what it builds.
 */
#include "cql/dml/dml_grammar.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cql/dml/dml_errors.h"
#include "cql/dml/dml_text.h"

namespace hx::cql {
namespace {

// "value | rest" on success, "<class> <Kind> at <rest>" on failure.
template <typename T, typename F>
std::string outcome(const DmlResult<T>& r, F&& render) {
  // The unread rest follows the separator untrimmed, so "MyTable |  rest" has two spaces: one from
  // " | " and one that the parser left in the input.
  if (r) return render(r->value) + " | " + std::string(r->rest);
  // Severity matters to callers as well as kind: the comma list below backs up over a recoverable
  // failure but passes a fatal one on.
  return std::string(r.error().fatal ? "fatal " : "recoverable ") +
         std::string(dml_failure_kind_name(r.error().kind)) + " at " + std::string(r.error().rest);
}

std::string literal_outcome(std::string_view text) {
  // The 0 is the nesting depth at the start, so an outermost collection is the first level counted
  // against the limit.
  return outcome(parse_literal(text, 0), [](const CqlLiteral& l) { return literal_text(l); });
}
std::string term_outcome(std::string_view text) {
  return outcome(parse_term(text), [](const CqlTerm& t) { return term_text(t); });
}

// Owning strings, because several inputs are built at run time, such as names of 70000 characters.
struct GrammarCase {
  std::string input;
  std::string expected;
};

TEST(DmlGrammarTest, Identifiers) {
  // A plain name may start with a digit and stops at the first character that cannot belong to it,
  // so "2x.y" gives 2x and leaves ".y". An unterminated quoted name is reported just after its
  // opening quote. An empty quoted name or one holding a tab is fatal, and is reported at the
  // opening quote.
  const std::vector<GrammarCase> cases = {
      {"MyTable rest", "MyTable |  rest"},
      {"\"My\"\"Tab\" x", "\"My\\\"Tab\" |  x"},
      {"\"a\"", "\"a\" | "},
      {"123", "123 | "},
      {"2x.y", "2x | .y"},
      {"gr\u00f6\u00dfe(", "gr\u00f6\u00dfe | ("},
      {"_a_1", "_a_1 | "},
      // A name is as long as the schema made it: Cassandra takes a column
      // name of any length.
      {std::string(48, 'a') + ")", std::string(48, 'a') + " | )"},
      {std::string(49, 'a') + ")", std::string(49, 'a') + " | )"},
      {std::string(70000, 'a') + " x", std::string(70000, 'a') + " |  x"},
      {"\"" + std::string(46, 'b') + "\u00e9\"", "\"" + std::string(46, 'b') + "\u00e9\" | "},
      {"\"" + std::string(300, 'b') + "\u00e9\"", "\"" + std::string(300, 'b') + "\u00e9\" | "},
      {"", "recoverable EmptyRun at "},
      {"(x", "recoverable EmptyRun at (x"},
      {"\"abc", "recoverable Unterminated at abc"},
      {"\"\" x", "fatal Invalid at \"\" x"},
      {"\"a\tb\"", "fatal Invalid at \"a\tb\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(parse_identifier(c.input), [](const CqlIdentifier& i) { return identifier_text(i); }),
              c.expected)
        << c.input;
  }
  // The rendering escapes quotes, so the stored fields are checked directly: the doubled quote in
  // "a""b" is kept as a single one, and the quoted flag records how the name was written.
  auto quoted = parse_identifier("\"a\"\"b\"");
  ASSERT_TRUE(quoted);
  EXPECT_EQ(quoted->value.name, "a\"b");
  EXPECT_TRUE(quoted->value.quoted);
  auto plain = parse_identifier("MyTable");
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->value.quoted);
}

TEST(DmlGrammarTest, QualifiedTableNames) {
  // A name without a keyspace renders with "-." in front, which keeps it apart from a qualified
  // one.
  auto render = [](const QualifiedTableName& n) {
    return (n.keyspace ? identifier_text(*n.keyspace) + "." : std::string("-.")) + identifier_text(n.table);
  };
  // The dot joins two names only when it touches both. In "ks . tbl" and "ks.(" the first name
  // becomes the table, and the dot is left unread for the caller.
  const std::vector<GrammarCase> cases = {
      {"ks.tbl x", "ks.tbl |  x"},
      {"tbl (a)", "-.tbl |  (a)"},
      {"ks . tbl", "-.ks |  . tbl"},
      {"ks.(", "-.ks | .("},
      {"\"Ks\".\"T\"", "\"Ks\".\"T\" | "},
      {"ks." + std::string(49, 't'), "ks." + std::string(49, 't') + " | "},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(parse_qualified_table_name(c.input), render), c.expected) << c.input;
}

TEST(DmlGrammarTest, StringsFollowCql) {
  // A doubled single quote is the only escape; a backslash is an ordinary character, so 'a\' is a
  // complete string ending in a backslash. In 'it'' the last two quotes read as an escaped quote,
  // which leaves the string without an end.
  const std::vector<GrammarCase> cases = {
      {"'it''s' x", "it's |  x"},
      {"'a\\qb'", "a\\qb | "},
      {"'a\\'", "a\\ | "},
      {"'tab\\there'", "tab\\there | "},
      {"'say \"hi\"'", "say \"hi\" | "},
      {"''", " | "},
      {"''''", "' | "},
      {"'abc", "recoverable Unterminated at abc"},
      {"'it''", "recoverable Unterminated at it''"},
      {"abc'", "recoverable Punctuation at abc'"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(parse_string_literal(c.input), [](const std::string& s) { return s; }), c.expected) << c.input;
  }
}

TEST(DmlGrammarTest, Literals) {
  // Several literals share a prefix, so the order of the alternatives shows here. Eight digits
  // could open a UUID but fall back to Integer when no dash follows. Hex digits are taken in
  // pairs: 0xABC has an odd one, so only the 0 is read, as an Integer, and xABC is left. Whole
  // numbers from -9223372036854775808 to 9223372036854775807 are Integer, and one step beyond
  // either end gives BigInteger. Sets keep duplicates at this stage.
  const std::vector<GrammarCase> cases = {
      {"NULL", "Null | "},
      {"null)", "Null | )"},
      {"True", "Boolean(true) | "},
      {"FALSE", "Boolean(false) | "},
      {"'x'", "Text(\"x\") | "},
      {"0XaBcD", "Blob(0xaBcD) | "},
      {"0xabcdg", "Blob(0xabcd) | g"},
      {"0e1f2a3b-4c5d-6e7F-8a9b-0c1d2e3f4a5b", "Uuid(0e1f2a3b-4c5d-6e7F-8a9b-0c1d2e3f4a5b) | "},
      {"0e1f2a3b-4c5d-6e7f-8a9b-0c1d2e3f4a5bcd", "Uuid(0e1f2a3b-4c5d-6e7f-8a9b-0c1d2e3f4a5b) | cd"},
      {"12345678", "Integer(12345678) | "},
      {"12345678x", "Integer(12345678) | x"},
      {"-1.5", "Float(-1.5) | "},
      {"0.25,", "Float(0.25) | ,"},
      // Beyond the double range: the nearest double, never a stale zero.
      {"-" + std::string(400, '9') + ".5", "Float(-inf) | "},
      {std::string(400, '9') + ".5", "Float(inf) | "},
      {"007", "Integer(7) | "},
      {"-9223372036854775808", "Integer(-9223372036854775808) | "},
      {"9223372036854775807", "Integer(9223372036854775807) | "},
      {"9223372036854775808", "BigInteger(9223372036854775808) | "},
      {"-9223372036854775809)", "BigInteger(-9223372036854775809) | )"},
      // CQL floats: an exponent with or without a fraction, a bare trailing
      // point, NaN and Infinity by name. -NaN is one word, NaN itself.
      {"1e5", "Float(100000.0) | "},
      {"3.4028235E38", "Float(3.4028235e38) | "},
      {"-2.5e-3,", "Float(-0.0025) | ,"},
      {"1e", "Integer(1) | e"},
      {"NaN", "Float(NaN) | "},
      {"-NaN", "Float(NaN) | "},
      {"-nAn)", "Float(NaN) | )"},
      {"[-NaN, -Infinity]", "List([Float(NaN), Float(-inf)]) | "},
      {"{-NaN: -NaN}", "Map([Float(NaN): Float(NaN)]) | "},
      {"-NaNx", "recoverable Punctuation at -NaNx"},
      {"-Infinity", "Float(-inf) | "},
      {"0xABC", "Integer(0) | xABC"},
      {"1.", "Float(1.0) | "},
      // User-type and tuple literals.
      {"{a: 1, \"B\": 'x'}", "Udt([a: Integer(1), \"B\": Text(\"x\")]) | "},
      {"(1, 'a')", "Tuple([Integer(1), Text(\"a\")]) | "},
      {"((1), [2])", "Tuple([Tuple([Integer(1)]), List([Integer(2)])]) | "},
      {"{a: }", "recoverable Punctuation at a: }"},
      {"[]", "List([]) | "},
      {"[ 1 , 'a' ]", "List([Integer(1), Text(\"a\")]) | "},
      {"{}", "Set([]) | "},
      {"{1, 1}", "Set([Integer(1), Integer(1)]) | "},
      {"{1: 'a', 2 : 'b'}", "Map([Integer(1): Text(\"a\"), Integer(2): Text(\"b\")]) | "},
      {"{{1: 2}: {3}}", "Map([Map([Integer(1): Integer(2)]): Set([Integer(3)])]) | "},
      {"[{'k': [1]}]", "List([Map([Text(\"k\"): List([Integer(1)])])]) | "},
      // Failures: the last alternative (the map) is the one reported.
      {"nullx", "recoverable Punctuation at nullx"},
      {"truex", "recoverable Punctuation at truex"},
      {"0x", "Blob(0x) | "},
      {".5", "recoverable Punctuation at .5"},
      {"[1, 2, ]", "recoverable Punctuation at [1, 2, ]"},
      {"{1: }", "recoverable Punctuation at 1: }"},
      {"{1, 2: 3}", "recoverable Punctuation at 1, 2: 3}"},
      {"[1", "recoverable Punctuation at [1"},
  };
  // Only the front of the text has to be a literal; whatever follows is left in the rest for the
  // caller to judge.
  for (const auto& c : cases) EXPECT_EQ(literal_outcome(c.input), c.expected) << c.input;
}

TEST(DmlGrammarTest, Terms) {
  // A term is a literal, a bind marker or a column name. A word that fails as a literal can still
  // be a column, as nullx does. With the column name as the last resort, text that fits nothing
  // reports EmptyRun, where parse_literal alone reports Punctuation. ANDROID shows that a keyword
  // at the start of a word does not split it.
  const std::vector<GrammarCase> cases = {
      {"?", "BindMarker | "},
      {"? ?", "BindMarker |  ?"},
      {":id)", "NamedBindMarker(id) | )"},
      {": id", "NamedBindMarker(id) | "},
      {"col", "Column(col) | "},
      {"nullx", "Column(nullx) | "},
      {"ANDROID", "Column(ANDROID) | "},
      {"9223372036854775808", "BigInteger(9223372036854775808) | "},
      {"-5", "Integer(-5) | "},
      {"- 5", "recoverable EmptyRun at - 5"},
      {"'x'", "Text(\"x\") | "},
      {"%", "recoverable EmptyRun at %"},
      {":\"a\tb\"", "fatal Invalid at \"a\tb\""},
      {"\"a\tb\"", "fatal Invalid at \"a\tb\""},
      {std::string(49, 'c'), "Column(" + std::string(49, 'c') + ") | "},
  };
  for (const auto& c : cases) EXPECT_EQ(term_outcome(c.input), c.expected) << c.input;
}

// For example, depth 2 with inner "1" gives [[1]].
std::string nested_lists(int depth, std::string_view inner) {
  return std::string(static_cast<std::size_t>(depth), '[') + std::string(inner) +
         std::string(static_cast<std::size_t>(depth), ']');
}

// The element decides what the braces mean: "1" makes a set and "1:2" a map. Three elements of "1"
// in square brackets give [1,1,1].
std::string repeated_list(std::size_t count, char open, char close, std::string_view element) {
  std::string out(1, open);
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out += ",";
    out += element;
  }
  return out + close;
}

TEST(DmlGrammarTest, CollectionLimits) {
  // Thirty-two levels are the deepest accepted, whether the innermost list is empty or not.
  EXPECT_TRUE(parse_literal(nested_lists(32, ""), 0));
  EXPECT_TRUE(parse_literal(nested_lists(32, "1"), 0));
  // The failure stands at the 33rd opening bracket: 32 have been consumed, so the rest is that
  // bracket, its partner and the 32 closing ones.
  EXPECT_EQ(literal_outcome(nested_lists(33, "")), "fatal Oversize at []" + std::string(32, ']'));
  // Far deeper input has to end in the same failure rather than exhaust the stack. Only the first
  // 16 characters are compared, because the unread rest is very long.
  EXPECT_EQ(literal_outcome(nested_lists(100000, "")).substr(0, 16), "fatal Oversize a");
  // Sets and maps count toward the same depth.
  std::string braces;
  // Here each map is the value of the one around it, so the 33rd opening brace goes over the
  // limit.
  for (int i = 0; i < 33; ++i) braces += "{1: ";
  braces += "1";
  for (int i = 0; i < 33; ++i) braces += "}";
  EXPECT_EQ(literal_outcome(braces).substr(0, 14), "fatal Oversize");
  // Maps nested inside map keys are read once per level, not twice.
  std::string keys;
  // Here the nesting is in the keys: two levels would read {{1: 1}: 1}. If each level read its key
  // once as a set element and again as a map key, the work would double per level, about 2 to the
  // 32nd power reads for this input.
  for (int i = 0; i < 32; ++i) keys += "{";
  keys += "1: 1";
  for (int i = 0; i < 31; ++i) keys += "}: 1";
  keys += "}";
  EXPECT_TRUE(parse_literal(keys, 0)) << keys;

  auto list_ok = parse_literal(repeated_list(kMaxCollectionElements, '[', ']', "1"), 0);
  ASSERT_TRUE(list_ok);
  // std::get throws if the value is not a list, so this checks the type along with the count.
  EXPECT_EQ(std::get<CollectionLiteral::List>(std::get<CollectionLiteral>(list_ok->value.node).collection)
                .elements.size(),
            kMaxCollectionElements);
  // Too many elements is reported after the closing bracket, with " rest" left, unlike excess
  // depth, which is reported at the bracket that opens the extra level.
  EXPECT_EQ(literal_outcome(repeated_list(kMaxCollectionElements + 1, '[', ']', "1") + " rest"),
            "fatal Oversize at  rest");
  EXPECT_TRUE(parse_literal(repeated_list(kMaxCollectionElements, '{', '}', "1"), 0));
  EXPECT_EQ(literal_outcome(repeated_list(kMaxCollectionElements + 1, '{', '}', "1")), "fatal Oversize at ");
  // A map is limited by its entries, not by keys and values together, so the full number of pairs
  // is accepted.
  EXPECT_TRUE(parse_literal(repeated_list(kMaxCollectionElements, '{', '}', "1:2"), 0));
  EXPECT_EQ(literal_outcome(repeated_list(kMaxCollectionElements + 1, '{', '}', "1:2")), "fatal Oversize at ");
}

TEST(DmlGrammarTest, UsingClause) {
  // "none" means no clause was read at all, while "-" marks an item that is missing from a clause
  // that was read.
  auto render = [](const std::optional<UsingClause>& u) {
    if (!u) return std::string("none");
    return std::string("ttl=") + (u->ttl ? term_text(*u->ttl) : "-") +
           " ts=" + (u->timestamp ? term_text(*u->timestamp) : "-");
  };
  // When there is no clause, the input comes back whole, leading space included, so the caller can
  // go on with " SET a = 1". USINGTTL is a different word and a bare USING has nothing after it,
  // so both count as no clause. Once USING and a following word are there, a bad item is fatal: at
  // USING for the first item, at AND for a later one. A bad value is fatal as Digits, at the value
  // itself.
  const std::vector<GrammarCase> cases = {
      {" USING TTL 10 AND TIMESTAMP 20 x", "ttl=Integer(10) ts=Integer(20) |  x"},
      {"USING TIMESTAMP 20 AND TTL 10", "ttl=Integer(10) ts=Integer(20) | "},
      {"using ttl 1 and ttl 2", "ttl=Integer(2) ts=- | "},
      // Any number of items, as Cassandra's grammar reads them; the last of a keyword counts.
      {"USING TTL 1 AND TIMESTAMP 2 AND TTL 3", "ttl=Integer(3) ts=Integer(2) | "},
      {"USING TIMESTAMP 1 AND TIMESTAMP 2 AND TTL 3 AND TIMESTAMP 4 SET", "ttl=Integer(3) ts=Integer(4) |  SET"},
      {"USING TTL ? AND TIMESTAMP :ts", "ttl=BindMarker ts=NamedBindMarker(ts) | "},
      {"USING TTL 5 SET", "ttl=Integer(5) ts=- |  SET"},
      {" SET a = 1", "none |  SET a = 1"},
      {"USINGTTL 5", "none | USINGTTL 5"},
      {"USING", "none | USING"},
      // A USING that would otherwise be left behind unread is refused.
      {"USING TTL3600", "fatal UnsupportedUsing at USING TTL3600"},
      {"USING foo 3", "fatal UnsupportedUsing at USING foo 3"},
      {"USING TTL 1 AND x", "fatal UnsupportedUsing at AND x"},
      {"USING TTL 1 AND TIMESTAMP 2 AND x", "fatal UnsupportedUsing at AND x"},
      // Each item's value is an integer literal (of any size) or a marker, as Cassandra's grammar reads it; any
      // other is refused where it stands, even where a later item would replace it.
      {"USING TIMESTAMP -0 AND TTL 0100", "ttl=Integer(100) ts=Integer(0) | "},
      {"USING TIMESTAMP 9223372036854775808", "ttl=- ts=BigInteger(9223372036854775808) | "},
      {"USING TIMESTAMP '5' AND TIMESTAMP 2", "fatal Digits at '5' AND TIMESTAMP 2"},
      {"USING TTL x", "fatal Digits at x"},
      {"USING TTL 1 AND TIMESTAMP 0x10 AND TIMESTAMP 1", "fatal Digits at 0x10 AND TIMESTAMP 1"},
      {"USING TTL 5e2", "fatal Digits at 5e2"},
      {"USING TTL 1.5 AND TTL 5", "fatal Digits at 1.5 AND TTL 5"},
      {"USING TTL -1.5", "fatal Digits at -1.5"},
      {"USING TTL 1h", "fatal Digits at 1h"},
      {"USING TTL null", "fatal Digits at null"},
      {"USING TTL 00000000-0000-0000-0000-000000000000", "fatal Digits at 00000000-0000-0000-0000-000000000000"},
      {"USING TTL [1]", "fatal Digits at [1]"},
      {"USING TTL : x", "ttl=NamedBindMarker(x) ts=- | "},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(parse_using_clause(c.input), render), c.expected) << c.input;
  // A DELETE's clause takes one TIMESTAMP item alone, as Cassandra's grammar
  // reads it ("mismatched input 'TTL' expecting K_TIMESTAMP").
  const std::vector<GrammarCase> one_timestamp = {
      {"USING TIMESTAMP 1 WHERE", "ttl=- ts=Integer(1) |  WHERE"},
      {"USING TTL 1 AND TIMESTAMP 2 AND TTL 3", "fatal UnsupportedUsing at USING TTL 1 AND TIMESTAMP 2 AND TTL 3"},
      {"USING TIMESTAMP 1 AND TIMESTAMP 2 WHERE", "fatal UnsupportedUsing at AND TIMESTAMP 2 WHERE"},
      {"USING TIMESTAMP 1 AND TTL 2 AND TIMESTAMP 3", "fatal UnsupportedUsing at AND TTL 2 AND TIMESTAMP 3"},
      {"USING TTL ? WHERE", "fatal UnsupportedUsing at USING TTL ? WHERE"},
  };
  for (const auto& c : one_timestamp) {
    EXPECT_EQ(outcome(parse_using_clause(c.input, UsingTimestamps::One), render), c.expected) << c.input;
  }
}

TEST(DmlGrammarTest, CommaLists) {
  auto ids = [](const std::vector<CqlIdentifier>& v) {
    std::string out;
    // The comma goes before every name but the first, since out is empty only then.
    for (const auto& i : v) out += (out.empty() ? "" : ",") + identifier_text(i);
    return out;
  };
  // A comma is consumed only together with the name after it, so "a, )" yields a and leaves ", )"
  // unread. A fatal name after the comma fails the whole list instead of ending it.
  const std::vector<GrammarCase> cases = {
      {"a, b ,c)", "a,b,c | )"},
      {"a, )", "a | , )"},
      {"a", "a | "},
      {")", "recoverable EmptyRun at )"},
      {"a, \"x\ty\"", "fatal Invalid at \"x\ty\""},
      {"a, " + std::string(49, 'x'), "a," + std::string(49, 'x') + " | "},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(parse_identifier_list(c.input), ids), c.expected) << c.input;
}

TEST(DmlGrammarTest, LengthLimitAndRendering) {
  // The check takes a byte count, so the limit can be tested without building a 16 MiB string.
  EXPECT_TRUE(check_input_length(kMaxStatementBytes));
  const auto over = check_input_length(kMaxStatementBytes + 1);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind(), ErrorKind::InvalidInput);
  // 16 MiB is 16 * 1024 * 1024 = 16777216 bytes, and the limit itself is still allowed.
  EXPECT_EQ(over.error().to_string(), "Invalid input: statement of 16777217 bytes is over the limit of 16777216 bytes (16 MiB) for one statement");

  // The unread text is quoted in the message with its quotes, backslashes and newlines escaped, so
  // the message stays on one line. The false in the failure is what makes it read "recoverable".
  const Error e = statement_parse_error("INSERT", DmlFailure{"a\"b\\c\nd", DmlFailureKind::Punctuation, false});
  EXPECT_EQ(e.kind(), ErrorKind::CqlParse);
  EXPECT_EQ(e.to_string(),
            "CQL parse error: Failed to parse INSERT statement: recoverable failure at \"a\\\"b\\\\c\\nd\", kind "
            "Punctuation");
  // A syntax error made directly from a message gets only the general CQL prefix, with no
  // statement name or position.
  EXPECT_EQ(CqlParserError{CqlParserError::Syntax{"m"}}.into_error().to_string(), "CQL parse error: m");
}

}  // namespace
}  // namespace hx::cql
