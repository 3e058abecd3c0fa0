#include "query/literal_parameters.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cql/select/select_parser.h"
#include "cql/select/select_text.h"
#include "query/statement_shape.h"

namespace hx::query {
namespace {

Result<SelectPlan> plan_of(const cql::SelectStatement& statement) { return SelectOptimizer::optimize(statement); }

// A plan that carries its values is given another text's values at the
// places planning put them: the plan the other text plans to, restrictions
// included, even where two values are equal.
TEST(LiteralParameters, APlanTakesAnotherTextsValuesAtItsSites) {
  struct Case {
    std::string first;
    std::string other;
  };
  const std::vector<Case> cases = {
      {"SELECT * FROM ks.t WHERE k = 1", "SELECT * FROM ks.t WHERE k = 7"},
      {"SELECT * FROM ks.t WHERE k = 1 AND c = 1", "SELECT * FROM ks.t WHERE k = 2 AND c = 3"},
      {"SELECT a FROM ks.t WHERE k = 'x' AND c > 2 AND v = true ALLOW FILTERING",
       "SELECT a FROM ks.t WHERE k = 'y' AND c > 0 AND v = false ALLOW FILTERING"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    const auto shape = statement_shape(c.first);
    const auto other_shape = statement_shape(c.other);
    ASSERT_TRUE(shape && other_shape);
    ASSERT_EQ(shape->key, other_shape->key);
    auto statement = cql::parse_select(c.first);
    ASSERT_TRUE(statement);
    ASSERT_TRUE(holds_statement_literals(*statement, shape->literals));
    auto planned = plan_of(*statement);
    ASSERT_TRUE(planned);
    const std::vector<Value> probes = probe_literals(shape->literals);
    cql::SelectStatement probe = *statement;
    bind_statement_literals(probe, probes);
    auto probed = plan_of(probe);
    ASSERT_TRUE(probed);
    const auto sites = plan_sites(*planned, shape->literals, *probed, probes);
    ASSERT_TRUE(sites);
    const SelectPlan bound = bind_plan_literals(*planned, *sites, other_shape->literals);
    auto other = cql::parse_select(c.other);
    ASSERT_TRUE(other);
    auto want = plan_of(*other);
    ASSERT_TRUE(want);
    // The bound plan is the other text's plan: no place differs.
    const auto same = plan_sites(bound, other_shape->literals, *want, other_shape->literals);
    EXPECT_TRUE(same);
    EXPECT_EQ(cql::statement_text(bound.statement), cql::statement_text(want->statement));
  }
}

}  // namespace
}  // namespace hx::query
