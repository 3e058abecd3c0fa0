/*
 * Checks how SELECT text is cut into tokens and how names are written so that they survive the
 * trip back. A Lexer carries its position from one next_token call to the next, so tests pull
 * tokens in order until Eof; token_start refers to the token pulled last. Most tests compare the
 * joined text of all tokens through lex_all. The name test runs the other way, writing a name with
 * cql_name_text and expecting the lexer to return exactly that name as one token.
 */
#include "cql/select/select_lexer.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace hx::cql {
namespace {

// Every token up to Eof in its text form, joined by blanks, or the error text.
std::string lex_all(std::string_view text) {
  Lexer lexer(text);
  std::string out;
  // The bound turns a lexer that never reaches Eof into a failed comparison ("no Eof") and not an
  // endless loop. The rows stay far below 1000 tokens.
  for (int i = 0; i < 1000; ++i) {
    auto token = lexer.next_token();
    // Tokens read before the error are dropped, so an error row compares the error alone.
    if (!token) return "error: " + token.error().to_string();
    if (token->kind == TokenKind::Eof) return out;
    // Keeps the result free of a leading blank, so input made up of white space or comments gives
    // exactly "".
    if (!out.empty()) out += " ";
    out += token_text(*token);
  }
  return "no Eof";
}

struct LexCase {
  std::string input;
  std::string expected;
};

// Two-character operators are taken whole (x<>1 gives NotEqual), but == is two Equal tokens. A
// sign is never part of a number: -1 is Minus, Integer(1). A dot joins a number only after digits
// and when no second dot follows, so 7. is a float, .5 is Dot and 5, and 1..5 keeps both dots.
TEST(SelectLexerTest, Tokens) {
  // A UUID counts only if no name character or hyphen follows it; a closing parenthesis may. With
  // an x appended, the same text falls back to ordinary tokens: 0e1 reads as Float(0.0), f2a3b as
  // a name, and 6e7 further on as Float(60000000.0).
  const std::vector<LexCase> cases = {
      {"", ""},
      {" \t\n\r\u00a0\u3000 ", ""},
      {"select Select SELECT", "Select Select Select"},
      {"S\u00e9lect", "Identifier(\"s\u00e9lect\")"},
      {"DISTINCT FROM WHERE HAVING LIMIT OFFSET AND OR NOT LIKE IN BETWEEN AS ASC DESC ALLOW FILTERING",
       "Distinct From Where Having Limit Offset And Or Not Like In Between As Asc Desc Allow Filtering"},
      // key is no keyword: a column may bear the name.
      {"count sum avg min max is null contains key writetime ttl",
       "Count Sum Avg Min Max Is Null Contains Identifier(\"key\") Writetime Ttl"},
      {"x<>1", "Identifier(\"x\") NotEqual Integer(1)"},
      {"a==b", "Identifier(\"a\") Equal Equal Identifier(\"b\")"},
      {"!= < <= > >= =", "NotEqual LessThan LessThanEqual GreaterThan GreaterThanEqual Equal"},
      {"+-*/%", "Plus Minus Multiply Divide Modulo"},
      // Comments are white space; a double-quoted name is an identifier kept
      // exactly, an unquoted one is folded to lower case.
      {"--", ""},
      {"a -- b\nc // d\ne /* f\n g */ h /* i", "Identifier(\"a\") Identifier(\"c\") Identifier(\"e\") Identifier(\"h\")"},
      {"a - -1 /b", "Identifier(\"a\") Minus Minus Integer(1) Divide Identifier(\"b\")"},
      {"NaN -Infinity infinity", "Float(NaN) Minus Float(inf) Float(inf)"},
      {"\"KS\".\"T\" KS.T", "Identifier(\"KS\") Dot Identifier(\"T\") Identifier(\"ks\") Dot Identifier(\"t\")"},
      {"()[]{},;.?", "LeftParen RightParen LeftBracket RightBracket LeftBrace RightBrace Comma Semicolon Dot Question"},
      {"\"Name\"", "Identifier(\"Name\")"},
      {"'it''s'", "String(\"it's\")"},
      {"\"a\"\"b\"", "Identifier(\"a\\\"b\")"},
      {"'a\\qb'", "String(\"a\\\\qb\")"},
      {"'tab\\there'", "String(\"tab\\\\there\")"},
      {"'a' 'b'", "String(\"a\") String(\"b\")"},
      {"0x", "Blob([])"},
      {"0xABcd", "Blob([171, 205])"},
      {"0X01", "Blob([1])"},
      {"0xg", "Blob([]) Identifier(\"g\")"},
      {"1.2.3", "Float(1.2) Dot Integer(3)"},
      {".5", "Dot Integer(5)"},
      {"7.", "Float(7.0)"},
      {"2.0 0.5", "Float(2.0) Float(0.5)"},
      {"10000000000000000.0", "Float(1e16)"},
      // Beyond the double range: the nearest double, never a stale zero.
      {std::string(400, '9') + ".5", "Float(inf)"},
      {"0." + std::string(400, '0') + "1", "Float(0.0)"},
      // An exponent makes a float; an "e" without digits after it is a word.
      {"1e5", "Float(100000.0)"},
      {"2.5E-3 1e+2", "Float(0.0025) Float(100.0)"},
      {"1e x", "Integer(1) Identifier(\"e\") Identifier(\"x\")"},
      {"1..5", "Integer(1) Dot Dot Integer(5)"},
      {"a:b", "Identifier(\"a\") Colon Identifier(\"b\")"},
      // Integers beyond 64 bits keep their digits.
      {"9223372036854775808", "BigInteger(\"9223372036854775808\")"},
      {"007", "Integer(7)"},
      {"9223372036854775807", "Integer(9223372036854775807)"},
      {"0e1f2a3b-4c5d-6e7f-8a9b-0c1d2e3f4a5b",
       "Uuid([14, 31, 42, 59, 76, 93, 110, 127, 138, 155, 12, 29, 46, 63, 74, 91])"},
      {"0E1F2A3B-4C5D-6E7F-8A9B-0C1D2E3F4A5B)",
       "Uuid([14, 31, 42, 59, 76, 93, 110, 127, 138, 155, 12, 29, 46, 63, 74, 91]) RightParen"},
      {"0e1f2a3b-4c5d-6e7f-8a9b-0c1d2e3f4a5bx",
       "Float(0.0) Identifier(\"f2a3b\") Minus Integer(4) Identifier(\"c5d\") Minus Float(60000000.0) "
       "Identifier(\"f\") Minus Integer(8) Identifier(\"a9b\") Minus Integer(0) Identifier(\"c1d2e3f4a5bx\")"},
      {"0e1f2a3b-4c5d-6e7f-8a9b-0c1d2e3f4a5b-", "Float(0.0) Identifier(\"f2a3b\") Minus Integer(4) "
                                               "Identifier(\"c5d\") Minus Float(60000000.0) Identifier(\"f\") Minus "
                                               "Integer(8) Identifier(\"a9b\") Minus Integer(0) "
                                               "Identifier(\"c1d2e3f4a5b\") Minus"},
      {"abc_1 _x", "Identifier(\"abc_1\") Identifier(\"_x\")"},
      {"gr\u00f6\u00dfe", "Identifier(\"gr\u00f6\u00dfe\")"},
      {"a\u0663", "Identifier(\"a\u0663\")"},
      {"GROUP BY", "GroupBy"},
      {"group    by", "GroupBy"},
      {"Group\nBy", "GroupBy"},
      {"GROUPBY", "Identifier(\"groupby\")"},
      {"order by", "OrderBy"},
      {"per partition limit", "PerPartitionLimit"},
      {"true FALSE truex", "Boolean(true) Boolean(false) Identifier(\"truex\")"},
      {"ANDROID", "Identifier(\"android\")"},
      {"token(k)", "Identifier(\"token\") LeftParen Identifier(\"k\") RightParen"},
  };
  for (const auto& c : cases) EXPECT_EQ(lex_all(c.input), c.expected) << c.input;
}

TEST(SelectLexerTest, Errors) {
  // In 'it'' the last two quotes form one escaped quote, so the string is still open at the end.
  // The character U+0663 is a digit outside ASCII: it may continue a name, as in the table above,
  // but cannot start a token. The blob error counts digits without the 0x.
  const std::vector<LexCase> cases = {
      {"!x", "CQL parse error: Unexpected character: !"},
      {"\u0663", "CQL parse error: Unexpected character: \u0663"},
      {"'abc", "CQL parse error: Unterminated string literal"},
      {"'abc\\", "CQL parse error: Unterminated string literal"},
      {"'it''", "CQL parse error: Unterminated string literal"},
      {"0xabc", "CQL parse error: Blob literal must have an even number of hex digits, got 3 in 0xabc"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lex_all(c.input), "error: " + c.expected) << c.input;
  }
}

// GROUP, ORDER and PER are unreserved: without the rest of their clause
// they are names.
TEST(SelectLexerTest, UnreservedClauseWordsAreNames) {
  // The lexer has to look ahead past white space and comments for the rest of the clause, and go
  // back if it is absent. In per partition x the words after per must still come out as tokens of
  // their own.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"group", "Identifier(\"group\")"},
      {"group='x'", "Identifier(\"group\") Equal String(\"x\")"},
      {"order (", "Identifier(\"order\") LeftParen"},
      {"per partition x", "Identifier(\"per\") Identifier(\"partition\") Identifier(\"x\")"},
      {"Group /* c */ By", "GroupBy"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(lex_all(input), expected) << input;
}

// A name as a statement writes it, and read back by the lexer, the name.
TEST(SelectLexerTest, NamesAreQuotedWhereAStatementMustQuoteThem) {
  // Quotes are needed wherever the bare text would read back as something else: Tag2 would fold to
  // tag2, select and nan would be a keyword and a number, a--b would lose its end to a comment,
  // and a.b would be three tokens. group stays bare because it is unreserved, and quotes inside a
  // name are doubled.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"snap1", "snap1"},
      {"tag_1", "tag_1"},
      {"_t", "_t"},
      {"\u00e9t\u00e9", "\u00e9t\u00e9"},
      {"group", "group"},
      {"Tag2", "\"Tag2\""},
      {"users-0123456789abcdef0123456789abcdef", "\"users-0123456789abcdef0123456789abcdef\""},
      {"dropped-1760000000000-statics", "\"dropped-1760000000000-statics\""},
      {"1st", "\"1st\""},
      {"select", "\"select\""},
      {"from", "\"from\""},
      {"true", "\"true\""},
      {"nan", "\"nan\""},
      {"a b", "\"a b\""},
      {"a--b", "\"a--b\""},
      {"a.b", "\"a.b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"\u00c9t\u00e9", "\"\u00c9t\u00e9\""},
  };
  for (const auto& [name, written] : cases) {
    EXPECT_EQ(cql_name_text(name), written) << name;
    Lexer lexer(written);
    auto token = lexer.next_token();
    // Must hold before the token is dereferenced below.
    ASSERT_TRUE(token) << written;
    EXPECT_EQ(token->kind, TokenKind::Identifier) << written;
    EXPECT_EQ(token->text(), name) << written;
    // Shows that the written name was used up by that one token.
    EXPECT_EQ(lexer.next_token()->kind, TokenKind::Eof) << written;
  }
}

TEST(SelectLexerTest, EofRepeats) {
  Lexer lexer("  a ");
  ASSERT_EQ(lexer.next_token()->kind, TokenKind::Identifier);
  // Asking again after the end is allowed and does not turn into an error.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(lexer.next_token()->kind, TokenKind::Eof);
}

TEST(SelectLexerTest, TokenStartPositionsCountCharacters) {
  // The accented letter takes two bytes in UTF-8, so = lies at byte 3 but at character 2, and x at
  // byte 5 but at character 4. The checks would fail if positions counted bytes.
  Lexer lexer("\u00e9 = x");
  ASSERT_TRUE(lexer.next_token());
  EXPECT_EQ(lexer.token_start(), 0u);
  ASSERT_TRUE(lexer.next_token());
  EXPECT_EQ(lexer.token_start(), 2u);
  ASSERT_TRUE(lexer.next_token());
  EXPECT_EQ(lexer.token_start(), 4u);
}

TEST(SelectLexerTest, OptionalTokenForm) {
  // Token::of is given just the kind, so the value is set separately, typed as std::int64_t since
  // a plain 1 would be an int. A token without a value, such as LessThanEqual, prints as its kind
  // name alone.
  Token t = Token::of(TokenKind::Integer);
  t.payload = std::int64_t{1};
  EXPECT_EQ(token_some_text(t), "Some(Integer(1))");
  EXPECT_EQ(token_text(Token::of(TokenKind::LessThanEqual)), "LessThanEqual");
}

}  // namespace
}  // namespace hx::cql
