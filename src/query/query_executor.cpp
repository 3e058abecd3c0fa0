#include "query/query_executor.h"

namespace hx::query {

QueryExecutor::QueryExecutor(std::shared_ptr<const StorageEngine> storage, std::shared_ptr<const Clock> clock)
    : storage_(std::move(storage)), clock_(clock ? std::move(clock) : std::make_shared<SystemClock>()) {}

Result<ResultSet> QueryExecutor::execute(const QueryPlan&) const {
  return fail(Error::unsupported_query("query executor not built yet"));
}

std::vector<std::string> plan_access_path_names(const QueryPlan&) { return {}; }

Result<std::vector<ResultRow>> apply_plan_steps(std::vector<ResultRow> rows, const std::vector<PlanStep>&) {
  return rows;
}

Result<std::weak_ordering> compare_filter_values(const Value&, const Value&) {
  return fail(Error::unsupported_query("not built yet"));
}

}  // namespace hx::query
