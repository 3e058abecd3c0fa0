#include "query/prepared_query.h"

namespace hx::query {

std::uint64_t count_bind_markers(const cql::SelectStatement&) { return 0; }

Result<std::shared_ptr<const PreparedQuery>> build_prepared_query(std::string_view, const PrepareContext&) {
  return fail(Error::unsupported_query("prepare not built yet"));
}

bool is_cache_friendly(QueryPlanType type) {
  return type == QueryPlanType::TableScan || type == QueryPlanType::IndexScan || type == QueryPlanType::PointLookup;
}

}  // namespace hx::query
