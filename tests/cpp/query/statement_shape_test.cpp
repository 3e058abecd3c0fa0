#include "query/statement_shape.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "types/value_text.h"

namespace hx::query {
namespace {

std::vector<std::string> literal_texts(const StatementShape& shape) {
  std::vector<std::string> out;
  for (const Value& v : shape.literals) out.push_back(format_value(v));
  return out;
}

// Only a value compared with a column, standing alone, is a parameter;
// texts that differ elsewhere (a token, a LIMIT, a value kind) differ in key.
TEST(StatementShape, OnlyValuesComparedWithAColumnAreParameters) {
  struct Case {
    std::string text;
    std::vector<std::string> parameters;
    std::optional<std::string> same_key_as;  // a text of the same shape
  };
  const std::vector<Case> cases = {
      {"SELECT * FROM ks.t WHERE k = 42", {"42"}, "select *  from ks.t where k=7"},
      {"SELECT * FROM ks.t WHERE k = 'a' AND c >= 2", {"a", "2"}, "SELECT * FROM ks.t WHERE k = '' AND c >= 1"},
      // A float is its text (a decimal column reads it exactly): 1.0 and
      // 1.00 are two decimals of one double.
      {"SELECT * FROM ks.t WHERE k = 'a' AND c >= 1.0", {"a"}, "SELECT * FROM ks.t WHERE k = '' AND c >= 1.0"},
      {"SELECT * FROM ks.t WHERE (k = 1 OR k = 2) ALLOW FILTERING", {"1", "2"}, std::nullopt},
      {"SELECT * FROM ks.t WHERE k = 1 LIMIT 10", {"1"}, std::nullopt},
      {"SELECT * FROM ks.t WHERE k IN (1, 2)", {}, std::nullopt},
      {"SELECT * FROM ks.t WHERE token(k) > 5", {}, std::nullopt},
      {"SELECT * FROM ks.t WHERE k = -1", {}, std::nullopt},
      {"SELECT * FROM ks.t WHERE k = 1 + 2", {}, std::nullopt},
      {"SELECT * FROM ks.t WHERE k = 99999999999999999999", {}, std::nullopt},
      {"SELECT * FROM ks.t WHERE k = f(1)", {}, std::nullopt},
      {"SELECT * FROM ks.t WHERE m['x'] = 1", {}, std::nullopt},
      {"SELECT * FROM ks.t WHERE k = ?", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto shape = statement_shape(c.text);
    ASSERT_TRUE(shape);
    EXPECT_EQ(literal_texts(*shape), c.parameters);
    if (c.same_key_as) {
      const auto other = statement_shape(*c.same_key_as);
      ASSERT_TRUE(other);
      EXPECT_EQ(other->key, shape->key);
    }
  }
  const std::vector<std::pair<std::string, std::string>> different = {
      {"SELECT * FROM ks.t WHERE k = 1", "SELECT * FROM ks.t WHERE k = '1'"},
      {"SELECT * FROM ks.t WHERE k = 1", "SELECT * FROM ks.t WHERE k = 1;"},
      {"SELECT * FROM ks.t WHERE k = 1 LIMIT 1", "SELECT * FROM ks.t WHERE k = 1 LIMIT 2"},
      {"SELECT * FROM ks.t WHERE k IN (1)", "SELECT * FROM ks.t WHERE k IN (2)"},
      {"SELECT * FROM ks.t WHERE k = 1", "SELECT * FROM ks.t WHERE \"K\" = 1"},
      {"SELECT * FROM ks.t WHERE k = 1", "SELECT * FROM ks.t WHERE k < 1"},
      {"SELECT * FROM ks.t WHERE c >= 1.0", "SELECT * FROM ks.t WHERE c >= 1.00"},
      {"SELECT * FROM ks.t WHERE c >= 1.5", "SELECT * FROM ks.t WHERE c >= 2.5"},
  };
  for (const auto& [a, b] : different) EXPECT_NE(statement_shape(a)->key, statement_shape(b)->key) << a << " / " << b;
  EXPECT_FALSE(statement_shape("SELECT * FROM t WHERE k = 'open"));
}

// Pairs of texts whose keys must agree or differ, whichever way the key is
// read (from the bytes of an ASCII text, or by the lexer).
TEST(StatementShape, KeysTellShapesApart) {
  struct Case {
    std::string a;
    std::string b;
    bool same;
  };
  const std::vector<Case> cases = {
      // Keywords and unquoted names fold case; white space and comments go.
      {"SELECT * FROM KS.T WHERE K = 1", "select * from ks.t where k = 2", true},
      {"SELECT * FROM ks.t WHERE k = 1", "SELECT *\n\tFROM ks.t -- a comment\nWHERE k = 3", true},
      {"SELECT * FROM ks.t WHERE k = 1", "SELECT * /* a\n comment */ FROM ks.t // one more\n WHERE k = 3", true},
      {"SELECT * FROM ks.t WHERE k = 1", "SELECT * FROM ks.t WHERE k = 1 /* open comment", true},
      // A quoted name keeps its case and is no keyword.
      {"SELECT * FROM ks.t WHERE \"K\" = 1", "SELECT * FROM ks.t WHERE k = 1", false},
      {"SELECT * FROM ks.t WHERE \"k\" = 1", "SELECT * FROM ks.t WHERE K = 2", true},
      {"SELECT \"select\" FROM ks.t", "SELECT select FROM ks.t", false},
      {"SELECT \"a\"\"b\" FROM ks.t", "SELECT \"a\"\"c\" FROM ks.t", false},
      {"SELECT \"a\"\"b\" FROM ks.t", "SELECT \"a\"\"b\" FROM ks.t", true},
      // Strings: their value is the parameter, quotes inside included.
      {"SELECT * FROM ks.t WHERE k = 'it''s'", "SELECT * FROM ks.t WHERE k = 'x'", true},
      {"SELECT * FROM ks.t WHERE k = 'a' AND c = 'it''s'", "SELECT * FROM ks.t WHERE k = 'a''' AND c = ''", true},
      {"SELECT * FROM ks.t WHERE k = 'a\"b'", "SELECT * FROM ks.t WHERE k = \"a\"", false},
      {"SELECT * FROM ks.t WHERE k = '-- no comment'", "SELECT * FROM ks.t WHERE k = 'x'", true},
      {"SELECT * FROM ks.t WHERE k = 'x' LIMIT 1", "SELECT * FROM ks.t WHERE k = 'x' LIMIT 2", false},
      {"SELECT * FROM ks.t WHERE k = 'a' AND c IN ('it''s')", "SELECT * FROM ks.t WHERE k = 'a' AND c IN ('x')",
       false},
      // Non-ASCII text: the same rules, read by the lexer.
      {"SELECT * FROM ks.t WHERE k = 'é'", "SELECT * FROM ks.t WHERE k = 'a'", true},
      {"SELECT * FROM ks.t WHERE k = 'é' /* ü */", "SELECT * FROM ks.t WHERE k = 'a'", true},
      {"SELECT * FROM ks.t WHERE \"é\" = 1", "SELECT * FROM ks.t WHERE \"É\" = 1", false},
      {"SELECT * FROM ks.t WHERE É = 1", "SELECT * FROM ks.t WHERE é = 2", true},
      {"SELECT * FROM ks.t WHERE é = 1", "SELECT * FROM ks.t WHERE e = 1", false},
      // Literal kinds are part of the shape; values elsewhere are the shape.
      {"SELECT * FROM ks.t WHERE k = 1", "SELECT * FROM ks.t WHERE k = true", false},
      {"SELECT * FROM ks.t WHERE k = true", "SELECT * FROM ks.t WHERE k = FALSE", true},
      {"SELECT * FROM ks.t WHERE k = 0x01", "SELECT * FROM ks.t WHERE k = 0x0203", true},
      {"SELECT * FROM ks.t WHERE k = 0x01", "SELECT * FROM ks.t WHERE k = 1", false},
      {"SELECT * FROM ks.t WHERE k = 123e4567-e89b-12d3-a456-426614174000",
       "SELECT * FROM ks.t WHERE k = 00000000-0000-0000-0000-000000000000", true},
      {"SELECT * FROM ks.t WHERE k = 1 ORDER BY c", "SELECT * FROM ks.t WHERE k = 1 order /* x */ by c", true},
      {"SELECT * FROM ks.t WHERE k = 1 ORDER BY c", "SELECT * FROM ks.t WHERE k = 1 order by d", false},
      {"SELECT * FROM ks.t PER PARTITION LIMIT 1", "SELECT * FROM ks.t per partition limit 2", false},
      {"SELECT group FROM ks.t", "SELECT \"group\" FROM ks.t", true},
      {"SELECT * FROM ks.t WHERE k = 1e3", "SELECT * FROM ks.t WHERE k = 1000", false},
      {"SELECT * FROM ks.t WHERE k = NaN", "SELECT * FROM ks.t WHERE k = nan", true},
      // A literal of the select list names its item as written: 01 is not 1.
      {"SELECT intAsBlob(01) FROM ks.t", "SELECT intAsBlob(1) FROM ks.t", false},
      {"SELECT blobAsInt(0X0A) FROM ks.t", "SELECT blobAsInt(0x0a) FROM ks.t", false},
      {"SELECT c + 1E2 FROM ks.t", "SELECT c + 1e2 FROM ks.t", false},
      {"SELECT toJson(TRUE) FROM ks.t", "SELECT toJson(true) FROM ks.t", false},
      {"SELECT c + NaN FROM ks.t", "SELECT c + nan FROM ks.t", true},
      {"SELECT * FROM ks.t WHERE k = 01", "SELECT * FROM ks.t WHERE k = 1", true},
      {"SELECT * FROM ks.t WHERE k = 99999999999999999999", "SELECT * FROM ks.t WHERE k = 99999999999999999998",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a + " / " + c.b);
    const auto a = statement_shape(c.a);
    const auto b = statement_shape(c.b);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->key == b->key, c.same);
  }
  // -0x05, which the lexer refuses, has no shape to share with - 0x05.
  EXPECT_TRUE(statement_shape("SELECT - 0x05 FROM ks.t"));
  EXPECT_FALSE(statement_shape("SELECT -0x05 FROM ks.t"));
}

// The key read from an ASCII text's bytes is the lexer's key of that text,
// with the same values: on written texts, and on texts made at random from
// pieces of statements (a fixed seed), well-formed or not.
TEST(StatementShape, KeysFromBytesAreTheLexersKeys) {
  std::vector<std::string> texts = {
      "SELECT * FROM halvex_bench.reads1large WHERE pk = 42",
      "select a, \"B\", \"c\"\"d\" from ks.t where k = 'it''s' and c >= -1 and d < 2 limit 3;",
      "SELECT * FROM t WHERE k = 'open",
      "SELECT * FROM t WHERE \"\" = 1",
      "SELECT * FROM t WHERE k = 0x123",
      "SELECT * FROM t WHERE k = 1..2",
      "SELECT * FROM t WHERE k = 1...2",
      "SELECT * FROM t WHERE k = 1e",
      "SELECT * FROM t WHERE k = 1e+5 AND c = 2.",
      "SELECT * FROM t WHERE k = 123abc AND c=12345678-1234-1234-1234-123456789abc",
      "SELECT * FROM t WHERE k = 12345678-1234-1234-1234-123456789abcd",
      "SELECT * FROM t WHERE k = 12345678-1234-1234-1234-123456789abc-",
      "SELECT * FROM t WHERE k != 1 AND c <> 2 AND d ! 3",
      "SELECT * FROM t WHERE k = 1 PER PARTITION limit 2 ORDER c GROUP /**/ BY x",
      "SELECT per, partition FROM t WHERE per = 1 AND order = 2",
      "SELECT * FROM t WHERE k = TRUE AND c = false AND d = Infinity",
      "SELECT * FROM t WHERE k = 1 -- trailing",
      "SELECT * FROM t WHERE m[1] = 2 AND k = {1: 'a'} AND c = ?",
      "SELECT * FROM t WHERE k = @",
      std::string("SELECT * FROM t WHERE k = 1\0", 28),
      "",
      "   ",
  };
  const std::vector<std::string> pieces = {
      "SELECT", "select", "*", "FROM", "ks", ".", "t", "WHERE", "where", "k", "K", "\"K\"", "\"a\"\"b\"", "=", "<",
      "<=", ">", ">=", "!=", "<>", "AND", "and", "OR", "IN", "(", ")", ",", "1", "-", "42", "0", "0x", "0xab", "0xa",
      "1.5", "1.", "2e3", "1..", "99999999999999999999", "'x'", "'it''s'", "''", "'", "\"", "true", "FALSE",
      "NaN", "null", "?", ":", ";", "[", "]", "{", "}", "+", "/", "%", "LIMIT", "PER", "PARTITION", "ORDER", "BY",
      "GROUP", "token", "ALLOW", "FILTERING", "-- c\n", "/* c */", "/*", "//", "\n", "\t",
      "123e4567-e89b-12d3-a456-426614174000", "_a1", "Abc_D", "#",
  };
  std::mt19937 rng(7);
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  std::uniform_int_distribution<int> length(1, 14);
  std::uniform_int_distribution<int> gap(0, 3);
  for (int i = 0; i < 5000; ++i) {
    std::string text;
    for (int n = length(rng); n > 0; --n) {
      text += pieces[pick(rng)];
      // Mostly a space between pieces; sometimes none, so that they run together.
      if (gap(rng) != 0) text += ' ';
    }
    texts.push_back(std::move(text));
  }
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    const auto fast = statement_shape(text);
    const auto lexed = lexed_statement_shape(text);
    ASSERT_EQ(fast.has_value(), lexed.has_value());
    if (!fast) continue;
    EXPECT_EQ(fast->key, lexed->key);
    EXPECT_TRUE(same_literals(fast->literals, lexed->literals));
  }
}

}  // namespace
}  // namespace hx::query
