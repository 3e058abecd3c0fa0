/*
 * Turns SELECT text into an executable plan, doing as little parsing and planning as the cached
 * entries allow. A text is reduced to a shape and its literals; a hit reuses the entry's plan,
 * binds the literals into a spare copy, or plans the stored statement again, in that order of
 * preference. A miss parses, plans and inserts an entry. Entries are const once inserted, so the
 * mutable state they lead to sits behind shared pointers, with the spare plans under their own
 * mutex.
 */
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

namespace {

// Spare copies an entry keeps: as many as runs of its shape usually overlap.
constexpr std::size_t kSparePlans = 8;

}  // namespace

std::shared_ptr<const SelectPlan> SelectPlanCache::bound_plan(const Entry& entry, const std::vector<Value>& literals) {
  std::unique_ptr<SitedPlan> taken;
  {
    // Held only to pop a spare: copying the plan and binding values happen outside the lock, so
    // overlapping runs of one shape don't wait on them.
    const std::lock_guard lock(entry.spares->mutex);
    if (!entry.spares->plans.empty()) {
      taken = std::move(entry.spares->plans.back());
      entry.spares->plans.pop_back();
    }
  }
  if (taken == nullptr) taken = std::make_unique<SitedPlan>(*entry.plan, *entry.sites);
  // A spare still carries the values of its previous run, so binding must come before the plan is
  // handed out.
  taken->bind(literals);
  // Handed back when the last holder of the plan lets it go; the spares
  // outlive the entry for as long as a plan of theirs is out.
  std::shared_ptr<SitedPlan> held(taken.release(), [spares = entry.spares](SitedPlan* done) {
    // Takes ownership before the lock, so a plan beyond kSparePlans is freed here, after the mutex
    // is released.
    std::unique_ptr<SitedPlan> owned(done);
    const std::lock_guard lock(spares->mutex);
    if (spares->plans.size() < kSparePlans) spares->plans.push_back(std::move(owned));
  });
  // Points at the plan inside the SitedPlan but shares ownership with `held`, so the deleter above
  // runs when the caller's last reference goes.
  return std::shared_ptr<const SelectPlan>(held, &held->plan());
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
    return bound_plan(entry, literals);
  }
  // Binding writes into the statement, so it works on a copy of the entry's. `checked` stays null
  // on this path, as plan() reset it.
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
  // Copied before planning consumes the original; a parse or planning error returns before
  // anything is inserted.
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
    // A failed probe is not an error for the caller: `sites` stays empty, and later texts with
    // other values are planned anew.
    if (auto probed = executor_->plan(std::move(probe))) {
      entry->sites = plan_sites(*entry->plan, shape.literals, *probed, probes);
    }
  }
  // Taken before `entry` is moved into the cache below.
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
  // Entries that are not shared lie under the key that includes their values, so a miss on the
  // shape alone needs this second lookup.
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
  // Looks under the same two keys as plan(), without parsing or planning.
  return entries_.contains(shape->key) || (!shape->literals.empty() && entries_.contains(literal_key(*shape)));
}

}  // namespace hx::query
