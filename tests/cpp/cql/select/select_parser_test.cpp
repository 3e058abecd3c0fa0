/*
 * Feeds CQL SELECT text to parse_select and compares what comes back with expected strings: a text
 * rendering of the parsed tree on success, or the kind and words of the error on refusal. Most
 * tests are tables of cases run by one loop, so a new rule usually means a new row. Small helpers
 * build the expected renderings from the inside out, a literal or column first, then the
 * comparison around it, while two others turn the select list and the WHERE clause of a parsed
 * statement into the same notation. The later tests probe limits on nesting and operator chains,
 * the independence of copied trees, and the renderer on trees built by hand. The tests share no
 * mutable state, so their order does not matter.
 */
#include "cql/select/select_parser.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cql/select/select_parser_state.h"
#include "cql/select/select_text.h"

namespace hx::cql {
namespace {

// Expected rendering of a column without a table qualifier; qualified ones are written out in the
// tables with Some("t"). The name goes in unescaped and in its final case, so an unquoted MyCol
// would have to be passed as mycol. A star argument also renders as a column, named *, which is
// why col("*") appears in the aggregates.
std::string col(std::string_view name) {
  return "Column(ColumnRef { table: None, column: \"" + std::string(name) + "\" })";
}
// The value carries its own type tag, so lit("BigInt(5)") gives Literal(BigInt(5)). Text values
// need their inner quotes written by the caller.
std::string lit(std::string_view value) { return "Literal(" + std::string(value) + ")"; }
// The operator is its spelled-out name, such as LessThanOrEqual, not the CQL symbol. The left side
// is a bare expression, but the right side must already be wrapped: by single() for one value, or
// as List([...]) for IN and Range(low, high) for BETWEEN.
std::string cmp(const std::string& left, std::string_view op, const std::string& right) {
  return "Comparison { left: " + left + ", operator: " + std::string(op) + ", right: " + right + " }";
}
// Wraps the right side of a comparison that takes exactly one value. IS NULL and IS NOT NULL use
// it too, with a Null literal as the value.
std::string single(const std::string& e) { return "Single(" + e + ")"; }
// Shared by the select list, JSON and HAVING expectations, so that COUNT(*) must render alike in
// each of those places. The text does not depend on how the keyword was cased in the input.
const std::string kCountStar =
    "Aggregate(AggregateFunction { function: Count, args: [" + col("*") + "], distinct: false })";

// Renders just the select list, which lets a case state its expectation without the rest of the
// statement. Items are joined with " | ", a separator of these tests and not of the renderer.
std::string select_list_text(const SelectStatement& s) {
  // Visitor with one overload per form of select list. std::visit must be able to call it for each
  // alternative of the variant, so a new form of list stops this from compiling until it gets an
  // overload here.
  struct V {
    std::string operator()(const SelectList::All& a) const { return a.distinct ? "DISTINCT All" : "All"; }
    std::string render(const std::vector<SelectExpression>& items) const {
      std::string out;
      // The separator goes in front of each item but the first, told by the output still being
      // empty. Two columns a and b thus give a's text, " | ", then b's text, with nothing
      // trailing.
      for (const auto& e : items) out += (out.empty() ? "" : " | ") + expression_text(e);
      return out;
    }
    std::string operator()(const SelectList::Columns& c) const { return render(c.items); }
    // The prefix stands once before the whole list, since DISTINCT applies to the row and not to
    // its first item.
    std::string operator()(const SelectList::DistinctColumns& c) const { return "DISTINCT " + render(c.items); }
  };
  return std::visit(V{}, s.columns.list);
}

// A missing WHERE renders as "-", so a clause the parser dropped shows up as a readable mismatch
// instead of a read through an empty optional.
std::string where_text(const SelectStatement& s) { return s.where_clause ? condition_text(*s.where_clause) : "-"; }

struct ListCase {
  std::string input;
  // Expected output of select_list_text, including the DISTINCT prefix where there is one.
  std::string list;
};

// The select list of each statement renders in the text form that result
// columns and messages use.
TEST(SelectParserTest, SelectListRoundTrip) {
  // Unquoted names fold to lower case (MyFunc gives myfunc) and quoted ones keep theirs. A minus
  // before a number becomes part of the literal, while -a becomes Negate with a left operand of 0.
  // 9223372036854775808 is one past the largest signed 64-bit value, so it turns into a Varint
  // whose leading 0 byte keeps it positive; with a minus sign it still fits a BigInt. In
  // WRITETIME(x) AS y AS z the call takes the first alias and the second wraps the item. Map
  // literals list keys and values alternately, and {} counts as a map.
  const std::vector<ListCase> cases = {
      {"SELECT * FROM t", "All"},
      {"SELECT DISTINCT * FROM t", "DISTINCT All"},
      {"SELECT DISTINCT a FROM t", "DISTINCT " + col("a")},
      {"SELECT a AS x, t.b, COUNT(*) AS n FROM t",
       "Aliased(" + col("a") + ", \"x\") | Column(ColumnRef { table: Some(\"t\"), column: \"b\" }) | Aliased(" +
           kCountStar + ", \"n\")"},
      {"SELECT COUNT(DISTINCT a), SUM(b), AVG(c), MIN(d), MAX(e), COUNT(), SUM(*) FROM t",
       "Aggregate(AggregateFunction { function: Count, args: [" + col("a") + "], distinct: true }) | "
       "Aggregate(AggregateFunction { function: Sum, args: [" + col("b") + "], distinct: false }) | "
       "Aggregate(AggregateFunction { function: Avg, args: [" + col("c") + "], distinct: false }) | "
       "Aggregate(AggregateFunction { function: Min, args: [" + col("d") + "], distinct: false }) | "
       "Aggregate(AggregateFunction { function: Max, args: [" + col("e") + "], distinct: false }) | "
       "Aggregate(AggregateFunction { function: Count, args: [], distinct: false }) | "
       "Aggregate(AggregateFunction { function: Sum, args: [" + col("*") + "], distinct: false })"},
      {"SELECT COUNT(?) FROM t", "Aggregate(AggregateFunction { function: Count, args: [BindMarker(0)], distinct: false })"},
      {"SELECT WRITETIME(v) AS w, TTL(v), writetime(x) AS y AS z FROM t",
       "WriteTimeTtl(WriteTimeTtlCall { function: WriteTime, column: \"v\", alias: Some(\"w\") }) | "
       "WriteTimeTtl(WriteTimeTtlCall { function: Ttl, column: \"v\", alias: None }) | "
       "Aliased(WriteTimeTtl(WriteTimeTtlCall { function: WriteTime, column: \"x\", alias: Some(\"y\") }), \"z\")"},
      {"SELECT now(), token(a, b), MyFunc(1) FROM t",
       "Function(FunctionCall { name: \"now\", args: [] }) | Function(FunctionCall { name: \"token\", args: [" +
           col("a") + ", " + col("b") + "] }) | Function(FunctionCall { name: \"myfunc\", args: [" +
           lit("BigInt(1)") + "] })"},
      {"SELECT -5, -2.5, 'it''s', \"Q\", true, null, 0x01ff, 2.0, ? FROM t",
       lit("BigInt(-5)") + " | " + lit("Float(-2.5)") + " | " + lit("Text(\"it's\")") + " | " + col("Q") +
           " | " + lit("Boolean(true)") + " | " + lit("Null") + " | " + lit("Blob([1, 255])") + " | " +
           lit("Float(2.0)") + " | BindMarker(0)"},
      {"SELECT -9223372036854775807 FROM t", lit("BigInt(-9223372036854775807)")},
      {"SELECT 0e1f2a3b-4c5d-6e7f-8a9b-0c1d2e3f4a5b FROM t",
       lit("Uuid([14, 31, 42, 59, 76, 93, 110, 127, 138, 155, 12, 29, 46, 63, 74, 91])")},
      {"SELECT ((a)) FROM t", col("a")},
      {"SELECT a AS b FROM t", "Aliased(" + col("a") + ", \"b\")"},
      // Keywords Cassandra does not reserve, and quoted names, are aliases.
      {"SELECT a AS key, b AS \"Count\", c AS count FROM t",
       "Aliased(" + col("a") + ", \"key\") | Aliased(" + col("b") + ", \"Count\") | Aliased(" + col("c") +
           ", \"count\")"},
      // Arithmetic: * / % bind before + -, left to right; a sign applies to any operand.
      {"SELECT a + 1 * b - c % 2 FROM t",
       "Arithmetic(ArithmeticExpression { left: Arithmetic(ArithmeticExpression { left: " + col("a") +
           ", operator: Add, right: Arithmetic(ArithmeticExpression { left: " + lit("BigInt(1)") +
           ", operator: Multiply, right: " + col("b") + " }) }), operator: Subtract, right: "
           "Arithmetic(ArithmeticExpression { left: " + col("c") + ", operator: Modulo, right: " + lit("BigInt(2)") +
           " }) })"},
      {"SELECT -a, a / -1 FROM t",
       "Arithmetic(ArithmeticExpression { left: " + lit("BigInt(0)") + ", operator: Negate, right: " + col("a") +
           " }) | Arithmetic(ArithmeticExpression { left: " + col("a") + ", operator: Divide, right: " +
           lit("BigInt(-1)") + " })"},
      {"SELECT -9223372036854775808, 9223372036854775808, 1e-3 FROM t",
       lit("BigInt(-9223372036854775808)") + " | " + lit("Varint([0, 128, 0, 0, 0, 0, 0, 0, 0])") + " | " +
           lit("Float(0.001)")},
      // Subscripts and slices of collection columns.
      {"SELECT m['k'], s[1], m['a'..'c'], m[..2] FROM t",
       "CollectionAccess(MapKey(ColumnRef { table: None, column: \"m\" }, " + lit("Text(\"k\")") +
           ")) | CollectionAccess(MapKey(ColumnRef { table: None, column: \"s\" }, " + lit("BigInt(1)") +
           ")) | CollectionSlice(ColumnRef { table: None, column: \"m\" }, Some(" + lit("Text(\"a\")") + "), Some(" +
           lit("Text(\"c\")") + ")) | CollectionSlice(ColumnRef { table: None, column: \"m\" }, None, Some(" +
           lit("BigInt(2)") + "))"},
      // Of three dots after a number, the first is its point.
      {"SELECT m[0...3.], m[..3.] FROM t",
       "CollectionSlice(ColumnRef { table: None, column: \"m\" }, Some(" + lit("Float(0.0)") + "), Some(" +
           lit("Float(3.0)") + ")) | CollectionSlice(ColumnRef { table: None, column: \"m\" }, None, Some(" +
           lit("Float(3.0)") + "))"},
      {"SELECT CAST(a AS text) FROM t",
       "Function(FunctionCall { name: \"cast\", args: [" + col("a") + ", " + lit("Text(\"text\")") + "] })"},
      // Collection, tuple and user-type literals.
      {"SELECT [1, 2], {1}, {'a': 1}, {}, (1, 'x'), {f: 1, g: null} FROM t",
       "CompositeLiteral(List, [" + lit("BigInt(1)") + ", " + lit("BigInt(2)") + "]) | CompositeLiteral(Set, [" +
           lit("BigInt(1)") + "]) | CompositeLiteral(Map, [" + lit("Text(\"a\")") + ", " + lit("BigInt(1)") +
           "]) | CompositeLiteral(Map, []) | CompositeLiteral(Tuple, [" + lit("BigInt(1)") + ", " +
           lit("Text(\"x\")") + "]) | CompositeLiteral(Udt, [" + lit("BigInt(1)") + ", " + lit("Null") +
           "], [\"f\", \"g\"])"},
  };
  // Cases run in table order, and the input is streamed into each check because the line number of
  // a failure is the same for all rows.
  for (const auto& c : cases) {
    auto parsed = parse_select(c.input);
    // A fatal check is needed since the next line dereferences the result. It also ends the test,
    // so the rows after a failing one do not run. The streamed text is evaluated only on failure,
    // which is when error() has something to return.
    ASSERT_TRUE(parsed) << c.input << ": " << parsed.error().to_string();
    EXPECT_EQ(select_list_text(*parsed), c.list) << c.input;
  }
}

struct WhereCase {
  std::string input;
  // Expected output of where_text for the whole condition tree.
  std::string where;
};

TEST(SelectParserTest, WhereRoundTrip) {
  // AND binds tighter than OR, so a = 1 OR b = 2 AND z = 3 is an Or whose second member is an And.
  // A run of ANDs is one flat And with several members, not nested pairs. Parentheses around a
  // condition stay in the tree as Parenthesized, but those around a single column or value vanish.
  // The first AND after BETWEEN belongs to the range: x BETWEEN 1 AND 5 AND y = 2 yields a
  // Range(1, 5) and one further comparison. An empty IN list is accepted.
  const std::vector<WhereCase> cases = {
      {"SELECT * FROM t WHERE k = 1", cmp(col("k"), "Equal", single(lit("BigInt(1)")))},
      {"SELECT * FROM t WHERE t.k = 'x'",
       cmp("Column(ColumnRef { table: Some(\"t\"), column: \"k\" })", "Equal", single(lit("Text(\"x\")")))},
      {"SELECT * FROM t WHERE c IN (1, ?)", cmp(col("c"), "In", "List([" + lit("BigInt(1)") + ", BindMarker(0)])")},
      {"SELECT * FROM t WHERE c IN ()", cmp(col("c"), "In", "List([])")},
      {"SELECT * FROM t WHERE d > 2 AND d <= 5 AND e < 1 AND f >= 0",
       "And([" + cmp(col("d"), "GreaterThan", single(lit("BigInt(2)"))) + ", " +
           cmp(col("d"), "LessThanOrEqual", single(lit("BigInt(5)"))) + ", " +
           cmp(col("e"), "LessThan", single(lit("BigInt(1)"))) + ", " +
           cmp(col("f"), "GreaterThanOrEqual", single(lit("BigInt(0)"))) + "])"},
      {"SELECT * FROM t WHERE m CONTAINS 'x' AND m CONTAINS KEY 'k' AND s LIKE 'a%'",
       "And([" + cmp(col("m"), "Contains", single(lit("Text(\"x\")"))) + ", " +
           cmp(col("m"), "ContainsKey", single(lit("Text(\"k\")"))) + ", " +
           cmp(col("s"), "Like", single(lit("Text(\"a%\")"))) + "])"},
      {"SELECT * FROM t WHERE token(k) > token(5)",
       cmp("Function(FunctionCall { name: \"token\", args: [" + col("k") + "] })", "GreaterThan",
           single("Function(FunctionCall { name: \"token\", args: [" + lit("BigInt(5)") + "] })"))},
      {"SELECT * FROM t WHERE a = 1 OR b = 2 AND z = 3",
       "Or([" + cmp(col("a"), "Equal", single(lit("BigInt(1)"))) + ", And([" +
           cmp(col("b"), "Equal", single(lit("BigInt(2)"))) + ", " +
           cmp(col("z"), "Equal", single(lit("BigInt(3)"))) + "])])"},
      {"SELECT * FROM t WHERE (a = 1 OR b = 2) AND z = 3",
       "And([Parenthesized(Or([" + cmp(col("a"), "Equal", single(lit("BigInt(1)"))) + ", " +
           cmp(col("b"), "Equal", single(lit("BigInt(2)"))) + "])), " +
           cmp(col("z"), "Equal", single(lit("BigInt(3)"))) + "])"},
      {"SELECT * FROM t WHERE x BETWEEN 1 AND 5 AND y = 2",
       "And([" + cmp(col("x"), "Between", "Range(" + lit("BigInt(1)") + ", " + lit("BigInt(5)") + ")") + ", " +
           cmp(col("y"), "Equal", single(lit("BigInt(2)"))) + "])"},
      {"SELECT * FROM t WHERE NOT x IN (1)", "Not(" + cmp(col("x"), "In", "List([" + lit("BigInt(1)") + "])") + ")"},
      {"SELECT * FROM t WHERE y IS NOT NULL AND z IS NULL",
       "And([" + cmp(col("y"), "IsNotNull", single(lit("Null"))) + ", " + cmp(col("z"), "IsNull", single(lit("Null"))) +
           "])"},
      {"SELECT * FROM t WHERE q <> 1 OR r != 2",
       "Or([" + cmp(col("q"), "NotEqual", single(lit("BigInt(1)"))) + ", " +
           cmp(col("r"), "NotEqual", single(lit("BigInt(2)"))) + "])"},
      {"SELECT * FROM t WHERE k = -3", cmp(col("k"), "Equal", single(lit("BigInt(-3)")))},
      // key is a column name (a table without named keys has one), and the
      // word only after CONTAINS.
      {"SELECT * FROM t WHERE key = 1 AND m CONTAINS key 'k' AND key IN (2)",
       "And([" + cmp(col("key"), "Equal", single(lit("BigInt(1)"))) + ", " +
           cmp(col("m"), "ContainsKey", single(lit("Text(\"k\")"))) + ", " +
           cmp(col("key"), "In", "List([" + lit("BigInt(2)") + "])") + "])"},
      // Multi-column relations; one column in parentheses is a plain relation.
      {"SELECT * FROM t WHERE (a, b) > (1, 'x')",
       cmp("CompositeLiteral(Tuple, [" + col("a") + ", " + col("b") + "])", "GreaterThan",
           single("CompositeLiteral(Tuple, [" + lit("BigInt(1)") + ", " + lit("Text(\"x\")") + "])"))},
      {"SELECT * FROM t WHERE (a, b) IN ((1, 2))",
       cmp("CompositeLiteral(Tuple, [" + col("a") + ", " + col("b") + "])", "In",
           "List([CompositeLiteral(Tuple, [" + lit("BigInt(1)") + ", " + lit("BigInt(2)") + "])])")},
      {"SELECT * FROM t WHERE (a) = 1", cmp(col("a"), "Equal", single(lit("BigInt(1)")))},
      {"SELECT * FROM t WHERE (a) = (1)", cmp(col("a"), "Equal", single(lit("BigInt(1)")))},
      {"SELECT * FROM t WHERE m['k'] = 3",
       cmp("CollectionAccess(MapKey(ColumnRef { table: None, column: \"m\" }, " + lit("Text(\"k\")") + "))", "Equal",
           single(lit("BigInt(3)")))},
  };
  for (const auto& c : cases) {
    auto parsed = parse_select(c.input);
    // As with the select lists, the result may be rendered only once it is known to hold a
    // statement.
    ASSERT_TRUE(parsed) << c.input << ": " << parsed.error().to_string();
    EXPECT_EQ(where_text(*parsed), c.where) << c.input;
  }
}

// JSON is not reserved: it opens a JSON select only when a select list follows.
TEST(SelectParserTest, JsonSelect) {
  // The flag has its own field because the rendered list does not show it: SELECT JSON a and
  // SELECT a would render the same.
  struct JsonCase {
    std::string input;
    bool json;
    std::string list;
  };
  // What follows the word decides. Before a name, a star or a call, json is the keyword; before
  // FROM, a comma or AS it is a column. In SELECT distinct distinct, the first word is the keyword
  // because a list item follows it, and the second is the column.
  const std::vector<JsonCase> cases = {
      {"SELECT JSON a, b FROM t", true, col("a") + " | " + col("b")},
      {"select json * from t", true, "All"},
      {"SELECT JSON COUNT(*) FROM t", true, kCountStar},
      {"SELECT json FROM t", false, col("json")},
      {"SELECT json, a FROM t", false, col("json") + " | " + col("a")},
      {"SELECT json AS j FROM t", false, "Aliased(" + col("json") + ", \"j\")"},
      // Nor is DISTINCT a reserved word.
      {"SELECT distinct, json FROM t", false, col("distinct") + " | " + col("json")},
      {"SELECT distinct distinct FROM t", false, "DISTINCT " + col("distinct")},
  };
  for (const auto& c : cases) {
    auto parsed = parse_select(c.input);
    ASSERT_TRUE(parsed) << c.input << ": " << parsed.error().to_string();
    // Checked apart from the list so that a failure tells a misread keyword from a misread item.
    EXPECT_EQ(parsed->json, c.json) << c.input;
    EXPECT_EQ(select_list_text(*parsed), c.list) << c.input;
  }
}

// Compares the rendering of a whole statement, so clauses that landed in the wrong field are
// caught as well as lost ones.
TEST(SelectParserTest, AllClausesInOrder) {
  // The clauses stand in the order the parser accepts, with PER PARTITION LIMIT before LIMIT.
  // OFFSET 0 must survive as Some(0) rather than None, b without a direction must come out
  // ascending, and the closing semicolon must leave no trace in the tree.
  auto parsed = parse_select(
      "SELECT a, count(*) FROM ks.t WHERE k = 1 GROUP BY t.a, b HAVING count(*) > 2 ORDER BY a DESC, b "
      "PER PARTITION LIMIT 2 LIMIT 10 OFFSET 0 ALLOW FILTERING;");
  ASSERT_TRUE(parsed) << parsed.error().to_string();
  EXPECT_EQ(statement_text(*parsed),
            "SelectStatement { columns: Columns([" + col("a") + ", " + kCountStar +
                "]), from: TableRef { name: \"ks.t\", alias: None }, where_clause: Some(" +
                cmp(col("k"), "Equal", single(lit("BigInt(1)"))) +
                "), group_by: Some([ColumnRef { table: Some(\"t\"), column: \"a\" }, ColumnRef { table: None, column: "
                "\"b\" }]), having: Some(" +
                cmp(kCountStar, "GreaterThan", single(lit("BigInt(2)"))) +
                "), order_by: Some([OrderByItem { expression: " + col("a") +
                ", descending: true }, OrderByItem { expression: " + col("b") +
                ", descending: false }]), per_partition_limit: Some(2), limit: Some(10), offset: Some(0), "
                "allow_filtering: true }");
}

// An empty alias or limit means that the statement has none. The limit is kept as decimal text so
// that "0" and an absent limit stay different.
struct StatementCase {
  std::string input;
  std::string table;
  std::string alias;
  std::string limit;
};

TEST(SelectParserTest, TableAliasAndLimits) {
  // A keyspace and table are joined into one name with a dot after case folding, so KS.MyTable
  // gives ks.mytable, while the quoted form keeps its capitals. Spaces around the closing
  // semicolon are ignored. The last limit is the largest signed 64-bit value, which must pass
  // without loss.
  const std::vector<StatementCase> cases = {
      {"select * from t", "t", "", ""},
      {"SELECT * FROM ks.t;", "ks.t", "", ""},
      {"SELECT * FROM KS.MyTable  ;  ", "ks.mytable", "", ""},
      {"SELECT * FROM \"KS\".\"MyTable\"", "KS.MyTable", "", ""},
      {"SELECT a FROM t x", "t", "x", ""},
      {"SELECT * FROM t LIMIT 0", "t", "", "0"},
      {"SELECT * FROM t LIMIT 9223372036854775807", "t", "", "9223372036854775807"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_select(c.input);
    ASSERT_TRUE(parsed) << c.input << ": " << parsed.error().to_string();
    EXPECT_EQ(parsed->from.name, c.table);
    // An absent alias is compared as the empty string, matching the convention of the table.
    EXPECT_EQ(parsed->from.alias.value_or(""), c.alias);
    // LIMIT 0 gives "0" and no LIMIT gives "", so a parser that confused the two would fail here.
    EXPECT_EQ(parsed->limit ? std::to_string(*parsed->limit) : "", c.limit);
  }
}

// Also used by the test of WHERE terms below, where the message holds just the part that differs
// between rows and the fixed words are added by the check.
struct ErrorCase {
  std::string input;
  std::string message;  // after "CQL parse error: "
};

TEST(SelectParserTest, Errors) {
  // Names in the messages are those of tokens, not the source text, so a star shows as Multiply
  // and the end of input as Eof. Positions count from 0: in SELECT * FROM t LIMIT 5 WHERE k = 1
  // the table name is at 14, LIMIT at 16, 5 at 22 and WHERE at 24. One closing semicolon is part
  // of the statement, and a second is left-over text. ANDROID must be read as one word and not as
  // AND with a rest. PER PARTITION LIMIT out of place or repeated has its own message instead of
  // the general one.
  const std::vector<ErrorCase> cases = {
      // Statement structure.
      {"FROM t", "Expected Select, found From"},
      {"", "Expected Select, found Eof"},
      {"SELECT a", "Expected From, found Eof"},
      {"SELECT *, a FROM t", "Expected From, found Comma"},
      {"SELECT a, * FROM t", "Unexpected token in expression: Some(Multiply)"},
      {"SELECT a FROM", "Expected table name in FROM clause"},
      {"SELECT a FROM 'x'", "Expected table name in FROM clause"},
      {"SELECT a FROM ks.'x'", "Expected table name after keyspace"},
      {"SELECT * FROM t GROUP BY 1", "Expected column name in GROUP BY"},
      {"SELECT * FROM t GROUP BY a.", "Expected column name after table qualifier"},
      {"SELECT * FROM t ALLOW x", "Expected Filtering, found Identifier(\"x\")"},
      {"SELECT * FROM t LIMIT -1", "Expected integer after LIMIT"},
      {"SELECT * FROM t LIMIT 1.5", "Expected integer after LIMIT"},
      {"SELECT * FROM t LIMIT ?", "Expected integer after LIMIT"},
      {"SELECT * FROM t OFFSET x", "Expected integer after OFFSET"},
      {"SELECT * FROM t PER PARTITION LIMIT", "Expected integer after PER PARTITION LIMIT"},
      {"SELECT * FROM t PER PARTITION LIMIT 0", "PER PARTITION LIMIT must be a positive integer, got 0"},
      {"SELECT * FROM t LIMIT 5 PER PARTITION LIMIT 2", "PER PARTITION LIMIT must appear before LIMIT"},
      {"SELECT * FROM t OFFSET 1 PER PARTITION LIMIT 2", "PER PARTITION LIMIT must appear before LIMIT"},
      {"SELECT * FROM t ALLOW FILTERING PER PARTITION LIMIT 2", "PER PARTITION LIMIT must appear before LIMIT"},
      {"SELECT * FROM t PER PARTITION LIMIT 1 PER PARTITION LIMIT 2", "PER PARTITION LIMIT must appear before LIMIT"},
      // Text left after the statement is refused where it starts.
      {"SELECT * FROM t LIMIT 5 WHERE k = 1", "Unexpected text after the end of the statement at position 24: Where"},
      {"SELECT * FROM t AS x WHERE k = 1", "Unexpected text after the end of the statement at position 16: As"},
      {"SELECT * FROM t ORDER BY a WHERE k = 1",
       "Unexpected text after the end of the statement at position 27: Where"},
      {"SELECT * FROM t WHERE k = 1 LIMIT 1 LIMIT 2",
       "Unexpected text after the end of the statement at position 36: Limit"},
      {"SELECT * FROM t; SELECT * FROM u", "Unexpected text after the end of the statement at position 17: Select"},
      {"SELECT * FROM t;;", "Unexpected text after the end of the statement at position 16: Semicolon"},
      {"SELECT * FROM t WHERE k = 1 ANDROID = 2",
       "Unexpected text after the end of the statement at position 28: Identifier(\"android\")"},
      {"SELECT * FROM t x y", "Unexpected text after the end of the statement at position 18: Identifier(\"y\")"},
      {"SELECT * FROM t WHERE k = 1 !", "Unexpected character: !"},
      // Expressions.
      {"SELECT count FROM t", "Expected LeftParen, found From"},
      {"SELECT f(a,) FROM t", "Unexpected token in expression: Some(RightParen)"},
      {"SELECT f(a FROM t", "Expected RightParen, found From"},
      {"SELECT WRITETIME(t.v) FROM t", "Expected RightParen, found Dot"},
      {"SELECT TTL(1) FROM t", "TTL requires a single column name argument, found: Some(Integer(1))"},
      {"SELECT WRITETIME() FROM t", "WRITETIME requires a single column name argument, found: Some(RightParen)"},
      {"SELECT WRITETIME(v) AS 'w' FROM t", "Expected alias identifier after AS, found: Some(String(\"w\"))"},
      {"SELECT a.1 FROM t", "Expected column name after table qualifier"},
      {"SELECT a AS 1 FROM t", "Expected alias name after AS"},
      {"SELECT - FROM t", "Unexpected token in expression: Some(From)"},
      {"SELECT 5 - FROM t", "Unexpected token in expression: Some(From)"},
      {"SELECT f(a)[1] FROM t", "Only a collection column takes a subscript"},
      {"SELECT m[] FROM t", "Unexpected token in expression: Some(RightBracket)"},
      {"SELECT {1, 'a': 2} FROM t", "A literal in braces mixes elements and key-value pairs"},
      {"SELECT CAST(a AS 1) FROM t", "Expected a type name in CAST"},
      {"SELECT CAST(a) FROM t", "Expected As, found RightParen"},
      {"SELECT * FROM t WHERE (a, b) = (1, 2", "Expected RightParen, found Eof"},
      // Conditions.
      {"SELECT * FROM t WHERE x NOT IN (1)", "Expected comparison operator, found Not"},
      {"SELECT * FROM t WHERE x NOT LIKE 'a%'", "Expected comparison operator, found Not"},
      {"SELECT * FROM t WHERE NOT NOT x = 1", "Unexpected token in expression: Some(Not)"},
      {"SELECT * FROM t WHERE x IS 5", "Expected Null, found Integer(5)"},
      {"SELECT * FROM t WHERE x BETWEEN 1 OR 5", "Expected And, found Or"},
      {"SELECT * FROM t WHERE x IN 1", "Expected LeftParen, found Integer(1)"},
      {"SELECT * FROM t WHERE", "Unexpected token in expression: Some(Eof)"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_select(c.input);
    // Must be fatal, because error() is read next and exists only for a refused statement.
    ASSERT_FALSE(parsed) << c.input;
    // The kind is checked besides the text since callers can branch on it, and the two could drift
    // apart.
    EXPECT_EQ(parsed.error().kind(), ErrorKind::CqlParse) << c.input;
    // to_string() puts the "CQL parse error: " prefix before the message, so the rows leave it
    // out. Tests below that compare message() expect no prefix.
    EXPECT_EQ(parsed.error().to_string(), "CQL parse error: " + c.message) << c.input;
  }
}

// The value a WHERE relation compares with is a term, which names no
// column in CQL's grammar: a column alone, in parentheses, or inside a call,
// an operation, a literal or a subscript is refused at the token after its
// name (after the parenthesis of (c), which Cassandra's parser reads as a
// type hint, but in a multi-column relation's value tuple), as Cassandra's
// parser refuses it. The field names of a user-type literal and HAVING are
// not terms.
TEST(SelectParserTest, TermsOfWhereRelationsNameNoColumn) {
  // Each row gives the token at which the parser stops, quoted as in CQL, and the column it
  // stumbled on. The word "as" marks a column that is the whole value, and "inside" one that is
  // part of something larger: c = c stops at the end of input with "as", c = c + 1 stops at the
  // plus sign with "inside". The first offending name wins, so IN (d, f(c)) reports d. For t.c the
  // name reported is t, because the dot already follows it.
  const std::vector<ErrorCase> refused = {
      {"SELECT * FROM t WHERE b = textAsBlob(c)", "')' (column c inside"},
      {"SELECT * FROM t WHERE k = blobAsInt(intAsBlob(k))", "')' (column k inside"},
      {"SELECT * FROM t WHERE c = c + 1", "'+' (column c inside"},
      {"SELECT * FROM t WHERE c = 1 - c", "'<EOF>' (column c inside"},
      {"SELECT * FROM t WHERE c = -c ALLOW FILTERING", "'ALLOW' (column c inside"},
      {"SELECT * FROM t WHERE c IN (1, f(c, 2))", "',' (column c inside"},
      {"SELECT * FROM t WHERE c IN (d, f(c))", "',' (column d as"},
      {"SELECT * FROM t WHERE token(k) > token(k)", "')' (column k inside"},
      {"SELECT * FROM t WHERE (a, b) = (1, b)", "')' (column b inside"},
      {"SELECT * FROM t WHERE (a, b) IN ((1, 2), (a, 2))", "',' (column a inside"},
      {"SELECT * FROM t WHERE s CONTAINS f(t.c)", "'.' (column t inside"},
      {"SELECT * FROM t WHERE c = m['k']", "'[' (column m inside"},
      {"SELECT * FROM t WHERE c = [1, d]", "']' (column d inside"},
      {"SELECT * FROM t WHERE c = writetime(v)", "')' (column v inside"},
      {"SELECT * FROM t WHERE c BETWEEN 1 AND f(c)", "')' (column c inside"},
      {"SELECT * FROM t WHERE c = c", "'<EOF>' (column c as"},
      {"SELECT * FROM t WHERE c > d ALLOW FILTERING", "'ALLOW' (column d as"},
      {"SELECT * FROM t WHERE c = (c) AND d = 1", "'AND' (column c as"},
      {"SELECT * FROM t WHERE c = (int) AND d = 1", "'AND' (column int as"},
      {"SELECT * FROM t WHERE c = (c) + 1", "'+' (column c inside"},
      {"SELECT * FROM t WHERE c = ((c), 1)", "',' (column c inside"},
      {"SELECT * FROM t WHERE c IN (1, c)", "')' (column c as"},
      {"SELECT * FROM t WHERE c IN ((c), 1)", "',' (column c as"},
      {"SELECT * FROM t WHERE s CONTAINS c", "'<EOF>' (column c as"},
      {"SELECT * FROM t WHERE (a) = (b)", "')' (column b as"},
      {"SELECT * FROM t WHERE (a) IN ((b)) LIMIT 1", "')' (column b as"},
      {"SELECT * FROM t WHERE (a, b) = ((a), 1)", "',' (column a inside"},
  };
  for (const auto& c : refused) {
    auto parsed = parse_select(c.input);
    ASSERT_FALSE(parsed) << c.input;
    EXPECT_EQ(parsed.error().kind(), ErrorKind::CqlParse) << c.input;
    // Rebuilds the full sentence around the row. For c = c + 1 it reads: CQL parse error: no
    // viable alternative at input '+' (column c inside the term of a WHERE relation).
    EXPECT_EQ(parsed.error().to_string(),
              "CQL parse error: no viable alternative at input " + c.message + " the term of a WHERE relation)")
        << c.input;
  }
  // The counterparts that must stay legal: constants in parentheses, field names before a colon in
  // braces, a call on constants with arithmetic around it, and a column under HAVING. Without
  // them, a check that refused names too broadly would still satisfy the table above.
  for (const char* taken : {"SELECT * FROM t WHERE c = (1) AND d IN ((1), 2)",
                            "SELECT * FROM t WHERE u = {street: 'x', city: f(1)}",
                            "SELECT * FROM t WHERE m = {k: 1} AND c = token(1) + 1",
                            "SELECT k, COUNT(*) FROM t GROUP BY k HAVING COUNT(*) > MIN(k) + 1"}) {
    // Not fatal, since the result is not dereferenced on success, so the remaining statements
    // still run after a failure.
    auto parsed = parse_select(taken);
    EXPECT_TRUE(parsed) << taken << ": " << parsed.error().to_string();
  }
}

// Inside a CAST, the name after WRITETIME(c) or TTL(c) (which would be
// their alias elsewhere) is the type cast to, and an alias after the CAST's
// parenthesis is the item's; whether the cast is computed is for the table's
// schema to tell.
TEST(SelectParserTest, ACastOfAWriteTimeOrTtlCastsTheCall) {
  // In both rows the call must show alias None: the word after its AS went to the cast as a text
  // literal, folded to lower case (INT gives "int"). The x after the closing parenthesis then
  // wraps the whole cast in Aliased. The vector is a temporary, but the range-based for keeps it
  // alive until the loop ends.
  for (const auto& [input, list] : std::vector<std::pair<std::string, std::string>>{
           {"SELECT CAST(WRITETIME(v) AS text) FROM t",
            "Function(FunctionCall { name: \"cast\", args: [WriteTimeTtl(WriteTimeTtlCall { function: WriteTime, "
            "column: \"v\", alias: None }), Literal(Text(\"text\"))] })"},
           {"SELECT CAST(ttl(v) AS INT) AS x FROM t",
            "Aliased(Function(FunctionCall { name: \"cast\", args: [WriteTimeTtl(WriteTimeTtlCall { function: Ttl, "
            "column: \"v\", alias: None }), Literal(Text(\"int\"))] }), \"x\")"},
       }) {
    auto parsed = parse_select(input);
    ASSERT_TRUE(parsed) << input << ": " << parsed.error().to_string();
    EXPECT_EQ(select_list_text(*parsed), list) << input;
  }
  // Here the call is followed by an operator, so AS comes after a whole arithmetic expression.
  // Just acceptance is checked, not the tree.
  EXPECT_TRUE(parse_select("SELECT CAST(WRITETIME(v) + 1 AS text) FROM t"));
}

// A type hint, which Cassandra reads and this parser does not, is refused
// naming it with the term it types, wherever it stands; a column in
// parentheses (whatever its name) followed by an operator, a comma or a
// keyword is no hint.
TEST(SelectParserTest, TypeHintsAreRefusedNamingThem) {
  // The second string is the hint with the one term it types. A hint binds tighter than an
  // operator, so (int) 1 + 1 is reported as (int) 1, while the sign in (double) -0 belongs to the
  // term. The nested map type ends in three closing angle brackets, each of which has to close its
  // own level. The row with (v) 6 shows that the name need not be a known type when a number
  // follows directly.
  for (const auto& [input, hint] : std::vector<std::pair<std::string, std::string>>{
           {"SELECT (int) 1 FROM t", "(int) 1"},
           {"SELECT * FROM t WHERE c = (double) -0", "(double) -0"},
           {"SELECT * FROM t WHERE c = (int) 1 + 1", "(int) 1"},
           {"SELECT * FROM t WHERE c = (text) ?", "(text) ?"},
           {"SELECT toJson((list<int>) [1, 2]) FROM t", "(list<int>) [1, 2]"},
           {"SELECT * FROM t WHERE m = (map<text, frozen<list<int>>>) {}", "(map<text, frozen<list<int>>>) {}"},
           {"SELECT * FROM t WHERE c IN ((bigint) 1, 2)", "(bigint) 1"},
           // A user type's name, which a column's could be: a literal or a marker follows the hint.
           {"SELECT * FROM t WHERE u = (address) {street: 'x'}", "(address) {street: 'x'}"},
           {"SELECT * FROM t WHERE u IN ((ks.address) {street: 'x'})", "(ks.address) {street: 'x'}"},
           {"SELECT (\"Address\") ? FROM t", "(\"Address\") ?"},
           {"SELECT * FROM t WHERE c = (v) 6", "(v) 6"},
       }) {
    auto parsed = parse_select(input);
    ASSERT_FALSE(parsed) << input;
    EXPECT_EQ(parsed.error().kind(), ErrorKind::CqlParse) << input;
    // Compares message(), which lacks the prefix that to_string() adds, so the expected text
    // starts with the parser's own words.
    EXPECT_EQ(parsed.error().message(), "Type hints are not supported: " + hint) << input;
  }
  // Near misses that must parse as ordinary expressions: (int) + 1 adds to a column named int, and
  // a comma or the end of the item after the parenthesis leaves a plain column. A minus sign alone
  // does not settle the matter, since (c) -1 is taken here as a subtraction while (double) -0 is
  // refused above.
  for (const char* input : {"SELECT (int) + 1 FROM t", "SELECT (date), (text) FROM t",
                            "SELECT * FROM t WHERE c = (1)", "SELECT (c) - 1, (c) -1, (ks.c) FROM t"}) {
    EXPECT_TRUE(parse_select(input)) << input;
  }
}

// -0x05 is, to Cassandra's lexer, the number -0 followed by x05, which no
// statement takes; with a space between them, - 0x05 negates a blob literal.
TEST(SelectParserTest, AMinusRunIntoABlobLiteralIsRefused) {
  // The message repeats the literal as it was typed, capitals included: -0XaB is split into -0 and
  // XaB. The second row puts it after a plus sign, so the rule has to hold in the middle of an
  // expression as well as at its start.
  for (const auto& [input, message] : std::vector<std::pair<std::string, std::string>>{
           {"SELECT -0x05 FROM t", "mismatched input 'x05' (-0x05 reads as the number -0, then x05)"},
           {"SELECT * FROM t WHERE c = 1 + -0XaB", "mismatched input 'XaB' (-0XaB reads as the number -0, then XaB)"},
       }) {
    auto parsed = parse_select(input);
    ASSERT_FALSE(parsed) << input;
    EXPECT_EQ(parsed.error().kind(), ErrorKind::CqlParse) << input;
    EXPECT_EQ(parsed.error().message(), message) << input;
  }
  // A space or a parenthesis between the sign and the blob keeps them apart, so both forms are
  // accepted. In 1-0 the zero has no x after it, which makes it a plain subtraction.
  EXPECT_TRUE(parse_select("SELECT - 0x05, -(0x05), 1-0 FROM t"));
}

// A function named with its keyspace (as Cassandra names its functions in
// results) is refused as a construct this parser lacks, saying so, wherever
// it is called;
// a qualified name without a parenthesis after it is still a column or a
// field.
TEST(SelectParserTest, FunctionNamesQualifiedByAKeyspaceAreNotSupported) {
  // The reported name follows the usual folding: System."Count" gives system.Count, as just the
  // quoted half keeps its capitals. The rows place the call at the top of the list, inside an
  // aggregate, on both sides of a WHERE relation and in a statement without FROM, so the same
  // refusal must come from each of those paths.
  for (const auto& [input, name] : std::vector<std::pair<std::string, std::string>>{
           {"SELECT system.max(r_int) FROM t", "system.max"},
           {"SELECT pk, system.totimestamp(c) AS x FROM t", "system.totimestamp"},
           {"SELECT MAX(system.blobasint(b)) FROM t", "system.blobasint"},
           {"SELECT System.\"Count\"(*) FROM t", "system.Count"},
           {"SELECT * FROM t WHERE pk = ks.f(1)", "ks.f"},
           {"SELECT * FROM t WHERE system.token(pk) > 0", "system.token"},
           {"SELECT system.now()", "system.now"},
       }) {
    auto parsed = parse_select(input);
    ASSERT_FALSE(parsed) << input;
    EXPECT_EQ(parsed.error().kind(), ErrorKind::CqlParse) << input;
    // Expects the keyspace and function joined by a dot, without the arguments, whatever the call
    // contained.
    EXPECT_EQ(parsed.error().message(), "Function names qualified by a keyspace are not supported: " + name) << input;
  }
  // The name max has no parenthesis after it here, yet it is not accepted as a column after the
  // qualifier. The words of the error are not pinned, just its kind.
  auto field = parse_select("SELECT u.city, t.max FROM t");
  ASSERT_FALSE(field) << "t.max names no column";
  EXPECT_EQ(field.error().kind(), ErrorKind::CqlParse);
  // Shows that u.city is fine by itself in both the list and the WHERE clause, so the refusal
  // above comes from t.max.
  EXPECT_TRUE(parse_select("SELECT u.city FROM t WHERE u.city = 'x'"));
}

// ORDER BY <column> ANN OF <vector> searches a vector index, which is never
// read: the statement is refused saying so, whatever follows the word ANN;
// a column named ann is ordered by as any other.
TEST(SelectParserTest, AnnOrderingIsRefusedAsNotSupported) {
  // The braces hold plain C strings, and each pass builds a std::string from one of them, hence
  // the loop variable by value. The rows vary what could hide the construct: lower case, a second
  // place in the ORDER BY list, and a bind marker in place of the vector.
  for (const std::string input : {"SELECT pk FROM ks.t ORDER BY v ANN OF [1.0, 2.0, 3.0] LIMIT 2",
                                  "SELECT pk FROM ks.t WHERE pk = 1 ORDER BY c ASC, v ann of [1.0]",
                                  "SELECT pk FROM ks.t ORDER BY v ANN OF ? LIMIT 2"}) {
    auto parsed = parse_select(input);
    ASSERT_FALSE(parsed) << input;
    // The kind differs from the other refusals in these tests: the statement is readable CQL that
    // is not supported, so it must not be reported as a parse error.
    EXPECT_EQ(parsed.error().kind(), ErrorKind::UnsupportedQuery) << input;
    EXPECT_EQ(parsed.error().message(),
              "ANN ordering is not supported (ORDER BY <column> ANN OF <vector>): it searches a vector index, and "
              "indexes are not read")
        << input;
  }
  // The word after ann is DESC and not OF, so ann has to be read as a column name and DESC as its
  // direction.
  auto column = parse_select("SELECT pk FROM ks.t WHERE pk = 1 ORDER BY ann DESC");
  ASSERT_TRUE(column) << column.error().to_string();
  // Fatal because front() on an empty vector is undefined behaviour.
  ASSERT_EQ(column->order_by->size(), 1u);
  EXPECT_TRUE(column->order_by->front().descending);
}

// A list that reads no row may leave out FROM; then only LIMIT and OFFSET
// follow. A list that reads a row still needs its FROM.
TEST(SelectParserTest, ConstantsNeedNoFrom) {
  // Holds either a list or a message, and the empty list doubles as the mark of a refused
  // statement, so an accepted row must have a list to expect.
  struct Case {
    std::string input;
    std::string list;     // empty: refused
    std::string message;  // the refusal, after "CQL parse error: "
  };
  // One column anywhere in the list brings back the need for FROM, even beside constants as in 1,
  // a + 1 or inside a call as in f(a). count(*) and JSON need it too, while a bare star does not.
  // WHERE or ORDER BY directly after the list is reported as the missing FROM. After LIMIT 1
  // OFFSET 1 the statement is complete, so ALLOW at position 26 is left-over text.
  const std::vector<Case> cases = {
      {"SELECT 1 + 2 AS three, 'x'", "Aliased(Arithmetic(ArithmeticExpression { left: Literal(BigInt(1)), operator: Add, right: "
       "Literal(BigInt(2)) }), \"three\") | " + lit("Text(\"x\")"), ""},
      {"SELECT 1;", lit("BigInt(1)"), ""},
      {"SELECT *", "All", ""},
      {"SELECT 1 LIMIT 0 OFFSET 2", lit("BigInt(1)"), ""},
      {"SELECT DISTINCT 1", "DISTINCT " + lit("BigInt(1)"), ""},
      {"SELECT now(), ?", "Function(FunctionCall { name: \"now\", args: [] }) | BindMarker(0)", ""},
      {"SELECT a", "", "Expected From, found Eof"},
      {"SELECT 1, a + 1", "", "Expected From, found Eof"},
      {"SELECT count(*)", "", "Expected From, found Eof"},
      {"SELECT f(a)", "", "Expected From, found Eof"},
      {"SELECT WRITETIME(v)", "", "Expected From, found Eof"},
      {"SELECT JSON 1", "", "Expected From, found Eof"},
      {"SELECT 1 WHERE k = 1", "", "Expected From, found Where"},
      {"SELECT 1 ORDER BY a", "", "Expected From, found OrderBy"},
      {"SELECT 1 LIMIT 1 OFFSET 1 ALLOW FILTERING",
       "", "Unexpected text after the end of the statement at position 26: Allow"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_select(c.input);
    if (c.list.empty()) {
      ASSERT_FALSE(parsed) << c.input;
      EXPECT_EQ(parsed.error().to_string(), "CQL parse error: " + c.message) << c.input;
      // The rest of the loop body reads the parsed statement, which a refused row does not have.
      continue;
    }
    ASSERT_TRUE(parsed) << c.input << ": " << parsed.error().to_string();
    EXPECT_EQ(select_list_text(*parsed), c.list) << c.input;
    // A statement without FROM still has its from member, and an empty name is what tells code
    // using the tree that there is no table.
    EXPECT_TRUE(parsed->from.name.empty()) << c.input;
  }
  // The table above compares just the list, so the numbers after it are checked here.
  auto limited = parse_select("SELECT 1 LIMIT 0 OFFSET 2");
  ASSERT_TRUE(limited);
  // Comparing an optional with a plain number holds only when it has a value, so this also proves
  // that LIMIT 0 was not taken for no limit.
  EXPECT_EQ(limited->limit, 0);
  EXPECT_EQ(limited->offset, 2);
}

// One counter runs through the whole statement from 0, across the list, call arguments,
// comparisons and IN lists. Restarting it for a clause or numbering an outer expression before its
// arguments would attach values bound by position to the wrong markers.
TEST(SelectParserTest, BindMarkersNumberInTextOrder) {
  // Five markers, numbered 0 to 4: the list item, the argument of f, the value of k, then the two
  // members of the IN list.
  auto parsed = parse_select("SELECT ?, f(?) FROM t WHERE k = ? AND c IN (?, ?)");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(select_list_text(*parsed),
            "BindMarker(0) | Function(FunctionCall { name: \"f\", args: [BindMarker(1)] })");
  EXPECT_EQ(where_text(*parsed), "And([" + cmp(col("k"), "Equal", single("BindMarker(2)")) + ", " +
                                     cmp(col("c"), "In", "List([BindMarker(3), BindMarker(4)])") + "])");
}

// Puts depth copies of open before inner and as many of close after it: nested("f(", "a", ")", 2)
// gives f(f(a)). A depth of 0 returns inner alone. Each open must contain exactly one parenthesis
// for depth to equal the number of levels.
std::string nested(std::string_view open, std::string_view inner, std::string_view close, int depth) {
  std::string out;
  for (int i = 0; i < depth; ++i) out += open;
  out += inner;
  for (int i = 0; i < depth; ++i) out += close;
  return out;
}

// The full to_string() text, prefix included. The number in it must agree with the limit the
// parser applies, and the 32 and 33 in the rows below must change along with it.
constexpr std::string_view kNestingError =
    "CQL parse error: Statement nested too deeply: more than 32 levels of parentheses, argument lists or "
    "parenthesised conditions";

// The message is not stored because each refused row expects the same one, kNestingError.
struct NestingCase {
  std::string statement;
  bool ok;
};

TEST(SelectParserTest, NestingIsBounded) {
  // Groups, calls and conditions each pass at 32 levels and fail at 33. The parenthesis of an IN
  // list counts as a level itself: 31 inside it make 32 and pass, 32 inside it make 33 and fail.
  // The rows with 100000 levels demand the same ordinary error, which means stopping at the limit;
  // recursion all the way down could exhaust the call stack.
  const std::vector<NestingCase> cases = {
      {"SELECT " + nested("(", "a", ")", 32) + " FROM t", true},
      {"SELECT " + nested("(", "a", ")", 33) + " FROM t", false},
      {"SELECT " + nested("f(", "a", ")", 32) + " FROM t", true},
      {"SELECT " + nested("f(", "a", ")", 33) + " FROM t", false},
      {"SELECT " + nested("count(", "a", ")", 33) + " FROM t", false},
      {"SELECT * FROM t WHERE " + nested("(", "a = 1", ")", 32), true},
      {"SELECT * FROM t WHERE " + nested("(", "a = 1", ")", 33), false},
      {"SELECT * FROM t WHERE " + nested("(NOT ", "a = 1", ")", 33), false},
      {"SELECT * FROM t WHERE a IN (" + nested("(", "1", ")", 31) + ")", true},
      {"SELECT * FROM t WHERE a IN (" + nested("(", "1", ")", 32) + ")", false},
      {"SELECT " + nested("(", "a", ")", 100000) + " FROM t", false},
      {"SELECT * FROM t WHERE " + nested("(", "a = 1", ")", 100000), false},
  };
  for (const auto& c : cases) {
    auto parsed = parse_select(c.statement);
    // The statements run to 200000 characters and more, so a failure prints just the first 80.
    EXPECT_EQ(parsed.has_value(), c.ok) << c.statement.substr(0, 80);
    // Skipped when a statement that should fail was accepted: the check above has already reported
    // it, and there is no error to read.
    if (!c.ok && !parsed) EXPECT_EQ(parsed.error().to_string(), kNestingError);
  }
}

// An operator chain nests one level per operator without parentheses; the
// tree may grow only as tall as the walks over it can take.
TEST(SelectParserTest, OperatorChainsAreBounded) {
  // The second argument counts operands, not operators: chain("+", 3) gives v+1+1, with two
  // operators. The loop starts at 1 because v is the first operand.
  auto chain = [](std::string_view op, std::size_t terms) {
    std::string out = "v";
    for (std::size_t i = 1; i < terms; ++i) out.append(op).append("1");
    return out;
  };
  // The message is not part of a row, since refused rows share a phrase that is searched for
  // below.
  struct Case {
    std::string statement;
    bool ok;
  };
  // The first two rows derive from kMaxExpressionHeight and move with it: half that many operands
  // must pass, one more than it must fail, and the exact turning point between them is left open.
  // The others are far beyond the limit and cover WHERE values, IN lists and call arguments. In
  // the WHERE rows the chain begins with the column v, which a term may not name, yet the depth
  // error is the one expected.
  const std::vector<Case> cases = {
      {"SELECT " + chain(" + ", kMaxExpressionHeight / 2) + " FROM t", true},
      {"SELECT " + chain(" * ", kMaxExpressionHeight + 1) + " FROM t", false},
      {"SELECT " + chain("+", 20000) + " FROM t", false},
      {"SELECT * FROM t WHERE v = " + chain("+", 50000), false},
      {"SELECT * FROM t WHERE v IN (" + chain("-", 1000) + ")", false},
      {"SELECT f(" + chain("+", 1000000) + ") FROM t", false},
  };
  for (const Case& c : cases) {
    auto parsed = parse_select(c.statement);
    EXPECT_EQ(parsed.has_value(), c.ok) << c.statement.substr(0, 80);
    if (!c.ok && !parsed) {
      EXPECT_EQ(parsed.error().kind(), ErrorKind::CqlParse);
      // Looks for a phrase instead of the full text, so the rest of the wording may change without
      // touching this test.
      EXPECT_NE(parsed.error().to_string().find("Statement too deep"), std::string::npos) << parsed.error().to_string();
    }
  }
}

// Guards the value semantics of the tree: a copied statement must own its nested nodes and not
// share them with the statement it came from.
TEST(SelectParserTest, TreesCopyDeeply) {
  // The statement mixes kinds of node that hold others: an aliased call, a parenthesised OR, a
  // NOT, an IN list and a BETWEEN range, so a shallow copy of any of these would have a chance to
  // show.
  auto parsed = parse_select("SELECT f(a) AS x FROM t WHERE (a = 1 OR NOT b IN (2)) AND c BETWEEN 1 AND 2");
  ASSERT_TRUE(parsed);
  const SelectStatement copy = *parsed;
  // The text must be taken before the next assignment, which replaces the original tree.
  const std::string before = statement_text(*parsed);
  // Overwrites the statement the copy was made from. Nodes shared between the two would now be
  // changed or freed, and rendering the copy would expose it.
  parsed = parse_select("SELECT * FROM u");
  EXPECT_EQ(statement_text(copy), before);
}

TEST(SelectParserTest, OperatorAndAggregateNames) {
  EXPECT_EQ(comparison_operator_name(ComparisonOperator::LessThanOrEqual), "LessThanOrEqual");
  EXPECT_EQ(comparison_operator_name(ComparisonOperator::ContainsKey), "ContainsKey");
  EXPECT_EQ(comparison_operator_name(ComparisonOperator::NotBetween), "NotBetween");
  // Pins the number behind the enumerator, so adding or moving an operator ahead of it fails here
  // unless its value is kept.
  EXPECT_EQ(static_cast<int>(ComparisonOperator::Regex), 14);
  EXPECT_EQ(aggregate_kind_name(AggregateKind::Avg), "Avg");
  // Variants the parser never builds still render.
  SelectExpression arith{ArithmeticExpression{Box<SelectExpression>(SelectExpression{ColumnRef{std::nullopt, "a"}}),
                                              ArithmeticOperator::Modulo,
                                              Box<SelectExpression>(SelectExpression{hx::Value::bigint(2)})}};
  // The tree is put together by hand and not parsed, so a mismatch here points at expression_text
  // and not at the parser.
  EXPECT_EQ(expression_text(arith),
            "Arithmetic(ArithmeticExpression { left: " + col("a") + ", operator: Modulo, right: " +
                lit("BigInt(2)") + " })");
  // The key sits in a Box because an expression cannot contain another expression by value; the
  // collection itself is a plain ColumnRef and needs none.
  SelectExpression access{CollectionAccess{CollectionAccess::Kind::MapKey, ColumnRef{std::nullopt, "m"},
                                           Box<SelectExpression>(SelectExpression{hx::Value::text("k")})}};
  EXPECT_EQ(expression_text(access),
            "CollectionAccess(MapKey(ColumnRef { table: None, column: \"m\" }, " + lit("Text(\"k\")") + "))");
}

}  // namespace
}  // namespace hx::cql
