// Puts the parameter values of a statement shape (statement_shape.h) into
// what was parsed and planned from another text of the same shape.
//
// In the parsed statement a parameter is the literal of a `column <op>
// literal` comparison of WHERE or HAVING, in text order. In a plan it is
// wherever planning copied that literal to (the statement, the restrictions,
// the scan, a filter): those places are found once per plan, by planning
// the statement again with other values and comparing the two plans.
#pragma once

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "cql/select/select_tree.h"
#include "query/select_plan.h"
#include "types/value.h"

namespace hx::query {

// Whether the statement's parameter places hold exactly `literals`, in
// order: then bind_statement_literals() makes of it the statement another
// text of its shape parses to.
bool holds_statement_literals(const cql::SelectStatement& statement, const std::vector<Value>& literals);

// `literals` (one per parameter place, as holds_statement_literals()
// checked for the statement's own) in the parameter places.
void bind_statement_literals(cql::SelectStatement& statement, const std::vector<Value>& literals);

// Other values of the same kinds, each unlike the one it stands for.
std::vector<Value> probe_literals(const std::vector<Value>& literals);

// Where the parameters sit in a plan: the index of each value in the
// order for_each_plan_value() visits them, with its parameter.
struct PlanSite {
  std::size_t value_index = 0;
  std::size_t parameter = 0;
};
using PlanSites = std::vector<PlanSite>;

// The sites of `planned` (planned with `literals`), given `probed`, planned
// from the same statement with `probes`: none when the two plans differ
// in anything but values at places that held a parameter's value in the one
// and its probe in the other, which is to say when planning looked at the
// values rather than carrying them.
std::optional<PlanSites> plan_sites(const SelectPlan& planned, const std::vector<Value>& literals,
                                    const SelectPlan& probed, const std::vector<Value>& probes);

// `plan` with `literals` at its sites.
SelectPlan bind_plan_literals(const SelectPlan& plan, const PlanSites& sites, const std::vector<Value>& literals);
// Puts `literals` at the sites of `plan`, a copy of the plan they were found in.
void set_plan_literals(SelectPlan& plan, const PlanSites& sites, const std::vector<Value>& literals);

// A copy of a plan that holds the addresses of its sites: each bind() puts
// other values there without copying or walking the plan again, so one
// copy serves run after run of the plan's shape. Never copied or moved
// (the addresses are into its own plan).
class SitedPlan {
 public:
  SitedPlan(const SelectPlan& plan, const PlanSites& sites);
  SitedPlan(const SitedPlan&) = delete;
  SitedPlan& operator=(const SitedPlan&) = delete;

  // `literals` at the sites; the plan is then the one bind_plan_literals()
  // makes of the original.
  void bind(const std::vector<Value>& literals);
  const SelectPlan& plan() const { return plan_; }

 private:
  SelectPlan plan_;
  std::vector<std::pair<Value*, std::size_t>> sites_;  // a value's place and its parameter
};

}  // namespace hx::query
