#include "query/statement_shape.h"

#include <gtest/gtest.h>

#include <optional>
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

}  // namespace
}  // namespace hx::query
