/*
 * Runs a table of SELECT texts through validate_key_equality_select and checks which features each
 * refusal names. An accepted query needs only a true result. A refused one must carry
 * UnsupportedQuery, and its full text must equal what message_for builds, so wording, feature
 * order and separators are all pinned.
 */
#include "cql/select/select_validator.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace hx::cql {
namespace {

struct ValidatorCase {
  std::string input;
  std::string features;  // empty: accepted
};

std::string message_for(std::string_view features) {
  return "Unsupported query: Unsupported query form. Unsupported features: [" + std::string(features) +
         "]. This path supports: SELECT with partition/primary key equality and optional LIMIT. Try narrowing your WHERE "
         "clause to use only equality (=) on partition/primary keys.";
}

TEST(SelectValidatorTest, Features) {
  const std::string agg = "Aggregates (COUNT, SUM, AVG, MIN, MAX)";
  const std::string range = "Range queries (>, <, >=, <=, !=, <>)";
  // Features come in the message's own order, not the query's: "WHERE a > 1 ORDER BY b ALLOW
  // FILTERING" lists the range last though its > stands first. A comparison counts only after
  // WHERE, so "SELECT a>b FROM t WHERE id = 1" passes.
  const std::vector<ValidatorCase> cases = {
      {"SELECT * FROM t WHERE id = 1 LIMIT 5", ""},
      {"SELECT count(*) FROM t", agg},
      {"SELECT count (*) FROM t", ""},
      {"SELECT a, max(b), Sum(c) FROM t", agg},
      {"SELECT discount(a), minimum(b) FROM t", ""},
      {"SELECT * FROM t WHERE a > 1 ORDER BY b ALLOW FILTERING", "ORDER BY, ALLOW FILTERING, " + range},
      {"select * from t order by b", "ORDER BY"},
      // Any white space between the two words, as the SELECT lexer reads them:
      // the ordering or grouping must not be dropped on this path.
      {"select * from t order\n  by b", "ORDER BY"},
      {"SELECT a FROM t GROUP\tBY a", "GROUP BY"},
      {"SELECT * FROM t WHERE id = 1 ALLOW \u3000FILTERING", "ALLOW FILTERING"},
      {"SELECT * FROM t ORDER ORDER BYE", ""},
      {"SELECT * FROM t GROUP BY a HAVING x", "GROUP BY, HAVING"},
      {"SELECT having_count FROM t", ""},
      {"SELECT * FROM border byte", ""},
      {"SELECT * FROM t WHERE name = 'a<b'", range},
      {"SELECT * FROM t WHERE a != 1", range},
      {"SELECT * FROM t WHERE a <> 1", range},
      {"SELECT a>b FROM t", ""},
      {"SELECT a>b FROM t WHERE id = 1", ""},
      {"SELECT * FROM nowhere_x WHERE a = 1", ""},
      {"SELECT * FROM a JOIN b", "JOINs"},
      {"SELECT * FROM a\nJOIN b", ""},
      {"SELECT * FROM a LEFT JOIN b ON x", "JOINs"},
  };
  for (const auto& c : cases) {
    const auto r = validate_key_equality_select(c.input);
    if (c.features.empty()) {
      // The streamed operands are evaluated only when the expectation fails, so error() is not
      // called on an accepted result.
      EXPECT_TRUE(r) << c.input << ": " << r.error().to_string();
    } else {
      // ASSERT leaves the test here, which keeps the error() calls below from running on a result
      // that holds no error.
      ASSERT_FALSE(r) << c.input;
      EXPECT_EQ(r.error().kind(), ErrorKind::UnsupportedQuery);
      EXPECT_EQ(r.error().to_string(), message_for(c.features)) << c.input;
    }
  }
}

}  // namespace
}  // namespace hx::cql
