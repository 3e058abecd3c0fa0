// A statement prepared once, with one slot per parameter. A SELECT is
// parsed and planned by the SELECT pipeline that executes it (and checked
// against its table, as execute() checks it); any other statement by the
// keyword parser and the generic planner, unless nothing runs it
// (refused_statements.h). Preparing executes nothing; the query engine
// keeps the prepared statements it builds.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "cql/keyword/keyword_parser.h"
#include "cql/select/select_tree.h"
#include "cql/statement_kind.h"
#include "query/bind_markers.h"
#include "query/query_executor.h"
#include "query/query_planner.h"
#include "query/select_executor.h"
#include "query/select_plan.h"
#include "types/value.h"

namespace hx::query {

// One parameter position; it holds no value.
struct ParameterSlot {
  std::uint64_t index = 0;
  std::optional<ValueKind> value_kind;  // none: the statement types no marker yet
};

// The SELECT half of a prepared SELECT.
struct PreparedSelect {
  cql::SelectStatement statement;
  std::shared_ptr<const SelectExecutor> executor;
};

// Immutable once built; shared by the cache and every holder.
struct PreparedQuery {
  std::string query;  // the text, trimmed
  cql::StatementKind kind = cql::StatementKind::Select;
  cql::ParsedQuery parsed;  // statements other than SELECT
  // The planner's plan; for a SELECT, made from the statement execute()
  // plans, on its table's partition key.
  QueryPlan plan;
  std::optional<PreparedSelect> select;
  std::vector<ParameterSlot> parameters;
  std::shared_ptr<const QueryExecutor> executor;

  std::uint64_t parameter_count() const { return parameters.size(); }
};

// What the query engine lends a prepared statement.
struct PrepareContext {
  const QueryPlanner* planner = nullptr;  // a default planner when null
  std::shared_ptr<const QueryExecutor> executor;
  std::shared_ptr<const SelectExecutor> select_executor;
  // The plan of a SELECT text, when the caller has it already.
  std::shared_ptr<const SelectPlan> select_plan;
};

// Parses, plans and counts the parameters of one text; the caller caches
// the result under the exact text. Errors of the parsers, the planners and
// the table check pass through unchanged.
Result<std::shared_ptr<const PreparedQuery>> build_prepared_query(std::string_view text, const PrepareContext& context);

// Plans the Python layer may expect to repeat cheaply: TableScan, IndexScan
// and PointLookup.
bool is_cache_friendly(QueryPlanType type);

}  // namespace hx::query
