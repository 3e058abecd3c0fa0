#include "query/select_plan_cache.h"

#include <utility>

#include "cql/select/select_parser.h"
#include "query/statement_shape.h"

namespace hx::query {

SelectPlanCache::SelectPlanCache(std::uint64_t capacity, std::shared_ptr<const SelectExecutor> executor)
    : capacity_(capacity), executor_(std::move(executor)), entries_(capacity) {}

Result<std::shared_ptr<const SelectPlan>> SelectPlanCache::plan_uncached(std::string_view text) const {
  HX_ASSIGN_OR_RETURN(cql::SelectStatement statement, cql::parse_select(text));
  HX_ASSIGN_OR_RETURN(SelectPlan planned, executor_->plan(std::move(statement)));
  return std::make_shared<const SelectPlan>(std::move(planned));
}

Result<std::shared_ptr<const SelectPlan>> SelectPlanCache::plan_for(const Entry& entry,
                                                                    const std::vector<Value>& literals,
                                                                    std::shared_ptr<CheckedSchema>* checked) const {
  if (same_literals(entry.literals, literals)) {
    if (checked != nullptr) *checked = entry.checked;
    return entry.plan;
  }
  if (entry.sites) {
    if (checked != nullptr) *checked = entry.checked;
    // Copied straight into the shared plan: no second move of the tree.
    auto bound = std::make_shared<SelectPlan>(*entry.plan);
    set_plan_literals(*bound, *entry.sites, literals);
    return bound;
  }
  cql::SelectStatement statement = entry.statement;
  bind_statement_literals(statement, literals);
  HX_ASSIGN_OR_RETURN(SelectPlan planned, executor_->plan(std::move(statement)));
  return std::make_shared<const SelectPlan>(std::move(planned));
}

Result<std::shared_ptr<const SelectPlan>> SelectPlanCache::plan_new(std::string_view text,
                                                                    const StatementShape& shape,
                                                                    std::shared_ptr<CheckedSchema>* checked) const {
  HX_ASSIGN_OR_RETURN(cql::SelectStatement statement, cql::parse_select(text));
  auto entry = std::make_shared<Entry>();
  entry->statement = statement;
  HX_ASSIGN_OR_RETURN(SelectPlan planned, executor_->plan(std::move(statement)));
  entry->plan = std::make_shared<const SelectPlan>(std::move(planned));
  entry->literals = shape.literals;
  entry->shared = holds_statement_literals(entry->statement, shape.literals);
  if (entry->shared && !shape.literals.empty()) {
    // Planned again with other values: where the two plans differ is where
    // planning carried the values, as long as it did nothing else with them.
    const std::vector<Value> probes = probe_literals(shape.literals);
    cql::SelectStatement probe = entry->statement;
    bind_statement_literals(probe, probes);
    if (auto probed = executor_->plan(std::move(probe))) {
      entry->sites = plan_sites(*entry->plan, shape.literals, *probed, probes);
    }
  }
  std::shared_ptr<const SelectPlan> out = entry->plan;
  if (checked != nullptr) *checked = entry->checked;
  if (entry->shared) {
    entries_.insert(shape.key, std::move(entry));
  } else {
    entries_.insert(literal_key(shape), std::move(entry));
  }
  return out;
}

Result<std::shared_ptr<const SelectPlan>> SelectPlanCache::plan(std::string_view text, bool& hit,
                                                                std::shared_ptr<CheckedSchema>* checked) const {
  hit = false;
  if (checked != nullptr) checked->reset();
  if (capacity_ == 0) return plan_uncached(text);
  std::optional<StatementShape> shape = statement_shape(text);
  // A text that does not lex: the parser says why.
  if (!shape) return plan_uncached(text);
  std::optional<std::shared_ptr<const Entry>> entry = entries_.find(shape->key);
  if (!entry && !shape->literals.empty()) entry = entries_.find(literal_key(*shape));
  if (entry) {
    hit = true;
    return plan_for(**entry, shape->literals, checked);
  }
  return plan_new(text, *shape, checked);
}

bool SelectPlanCache::contains(std::string_view text) const {
  std::optional<StatementShape> shape = statement_shape(text);
  if (!shape) return false;
  return entries_.contains(shape->key) || (!shape->literals.empty() && entries_.contains(literal_key(*shape)));
}

}  // namespace hx::query
