// The SELECT plans of a query engine, by statement shape (statement_shape.h):
// texts that differ only in the values compared against columns share one
// entry, and each is answered with the plan its own text would be given.
//
// An entry holds the statement parsed from the first text of its shape and
// its plan. Another text's values go into the plan's places for them when
// planning was found to carry them unchanged, and into the parsed statement,
// planned anew, when it was not. A shape whose statement holds the values
// elsewhere than those places is kept with its values as the key.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "cql/select/select_tree.h"
#include "query/literal_parameters.h"
#include "query/plan_cache.h"
#include "query/select_executor.h"
#include "query/select_plan.h"

namespace hx::query {

class SelectPlanCache {
 public:
  // A capacity of 0 keeps nothing: every text is parsed and planned.
  SelectPlanCache(std::uint64_t capacity, std::shared_ptr<const SelectExecutor> executor);

  // The plan of a SELECT text; `hit` says whether its shape was cached.
  // Parse and planning errors are those of the text parsed and planned alone.
  // `checked`, when given, is set to what the plans of the shape share for
  // SelectExecutor::run when the plan is one of them, and to null otherwise.
  Result<std::shared_ptr<const SelectPlan>> plan(std::string_view text, bool& hit,
                                                 std::shared_ptr<CheckedSchema>* checked = nullptr) const;

  std::size_t size() const { return entries_.size(); }
  // Whether the plan of the text would come from the cache.
  bool contains(std::string_view text) const;

 private:
  // Copies of an entry's plan free for the next text of its shape: a run
  // takes one, binds its values and hands it back when its plan goes.
  struct SparePlans {
    std::mutex mutex;
    std::vector<std::unique_ptr<SitedPlan>> plans;
  };

  struct Entry {
    cql::SelectStatement statement;  // as parsed
    std::vector<Value> literals;     // the values its plan was made with
    std::shared_ptr<const SelectPlan> plan;
    bool shared = false;             // other values may take the entry
    std::optional<PlanSites> sites;  // where the plan carries the values
    // Shared by the plan and the plans bound from it at `sites`.
    std::shared_ptr<CheckedSchema> checked = std::make_shared<CheckedSchema>();
    std::shared_ptr<SparePlans> spares = std::make_shared<SparePlans>();
  };

  static std::shared_ptr<const SelectPlan> bound_plan(const Entry& entry, const std::vector<Value>& literals);

  Result<std::shared_ptr<const SelectPlan>> plan_for(const Entry& entry, const std::vector<Value>& literals,
                                                     std::shared_ptr<CheckedSchema>* checked) const;
  Result<std::shared_ptr<const SelectPlan>> plan_new(std::string_view text, const struct StatementShape& shape,
                                                     std::shared_ptr<CheckedSchema>* checked) const;

  Result<std::shared_ptr<const SelectPlan>> plan_uncached(std::string_view text) const;

  std::uint64_t capacity_;
  std::shared_ptr<const SelectExecutor> executor_;
  mutable PlanCache<std::shared_ptr<const Entry>> entries_;
};

}  // namespace hx::query
