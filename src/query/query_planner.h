// The planner of the generic path: turns a statement of the keyword parser
// into a plan of steps with index hints and relative cost figures.
//
// It reads neither data nor schema nor statistics: every table is estimated
// at a fixed row count and, unless the caller names the table's partition
// key, the primary key is taken to be a column named "id". Those guesses
// only shape the reported plan type and costs; the executor never builds a
// key from them (it encodes keys by the table's registered schema).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "cql/keyword/keyword_parser.h"
#include "types/named_enums.h"

namespace hx::query {

using hx::PlanStepType;
using hx::QueryPlanType;

// "TableScan", "IndexScan", ...: the variant name.
std::string_view plan_type_name(QueryPlanType type);
std::string_view step_type_name(PlanStepType type);

// Stored in one byte; the codes are stable.
enum class IndexHintKind : std::uint8_t { Primary = 0, Secondary = 1, BloomFilter = 2 };

struct IndexHint {
  std::string name;                  // "PRIMARY", "idx_<column>" or "bloom_<column>"
  std::vector<std::string> columns;  // exactly one column
  double selectivity = 1.0;          // estimated fraction of the table's rows selected
  IndexHintKind kind = IndexHintKind::Primary;
};

struct PlanStep {
  PlanStepType step_type = PlanStepType::Scan;
  std::vector<std::string> columns;  // meaning depends on the step
  std::vector<cql::QueryCondition> conditions;
  // The step runs over a streamed read; a table scan streams when any step
  // of its plan is parallel.
  bool parallel = false;
  double cost = 0.0;
};

// A plain value: caches and prepared statements keep copies.
struct QueryPlan {
  QueryPlanType plan_type = QueryPlanType::TableScan;
  std::vector<PlanStep> steps;  // in execution order
  std::vector<IndexHint> index_hints;
  std::optional<std::string> table;  // as written, qualified or bare
  double estimated_cost = 0.0;
  std::uint64_t estimated_rows = 0;
  // The statement the plan was made from. The executor refuses writes and
  // schema changes by it, so that such a plan never passes for a read.
  cql::QueryType statement = cql::QueryType::Select;
};

class QueryPlanner {
 public:
  // Rows every table is estimated at.
  static constexpr double kEstimatedTableRows = 100'000.0;
  // A Scan step streams above this many estimated rows.
  static constexpr double kParallelScanRows = 10'000.0;
  static constexpr double kScanCost = 1.0;    // per row read by a full scan
  static constexpr double kIndexCost = 0.1;   // per row read through an index
  static constexpr double kSortCost = 0.01;   // per row sorted
  static constexpr double kProjectCost = 0.001;  // per row projected

  // Fails only when a SELECT, INSERT, UPDATE or DELETE names no table.
  Result<QueryPlan> plan(const cql::ParsedQuery& query) const;
  // The same for a statement on a table whose partition key is known: the
  // Primary hint names its columns (not the assumed "id"), and a SELECT
  // that fixes every one of them by = is a point lookup. An empty key is
  // the assumed one.
  Result<QueryPlan> plan(const cql::ParsedQuery& query, const std::vector<std::string>& partition_key) const;

  // PRIMARY on the key ("id" when none is given) first, then one Secondary
  // hint per condition and one BloomFilter hint per equality, in condition
  // order; never merged.
  std::vector<IndexHint> index_hints(const std::optional<std::vector<cql::QueryCondition>>& conditions,
                                     const std::vector<std::string>& partition_key = {}) const;
};

// The fraction of rows a condition with this operator is guessed to keep.
double operator_selectivity(cql::ComparisonOperator op);

}  // namespace hx::query
