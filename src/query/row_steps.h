// The in-memory steps of the SELECT pipeline over fetched rows: filter,
// aggregate, sort, per-partition limit, limit and project. Each takes the
// rows by value and returns the rows it keeps, in order. A step asks the
// caller whether to stop (base/interrupt.h) as it goes over the rows, and
// fails Interrupted once asked to.
//
// Rows built here (aggregated and projected rows) hold no Null: a null
// result is an absent entry, as in rows read from storage.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/error.h"
#include "cql/select/select_tree.h"
#include "query/result.h"
#include "query/row_eval.h"
#include "query/select_plan.h"
#include "types/cql_type.h"

namespace hx::query {

// Estimated bytes that one group (or one remembered DISTINCT value) of an
// aggregation holds, and the most an aggregation may hold.
inline constexpr std::uint64_t kAggregationEntryEstimate = 100;
inline constexpr std::uint64_t kMaxAggregationBytes = 512ull << 20;

// Keeps the rows that satisfy the condition; an evaluation error ends the
// step with that error. Columns compare under their `types`.
Result<std::vector<ResultRow>> filter_rows(const Clock& clock, const cql::WhereCondition& condition,
                                           std::vector<ResultRow> rows, const ColumnTypes* types = nullptr);

// What the schema tells of an aggregate's argument column, when it is one:
// SUM and AVG over no values answer a zero of its value kind, as Cassandra
// does; MIN and MAX order by its type (a timeuuid as TimeUUIDType).
struct AggregateArgument {
  std::optional<Value::Kind> kind;
  CqlTypeRef type;
};
using AggregateArguments = std::vector<AggregateArgument>;

// Groups the rows and computes the aggregates, as Cassandra does: COUNT is a
// bigint; SUM and AVG of integers are exact and of the argument's kind (AVG
// truncates), a SUM outside that kind's range an error; DISTINCT counts,
// sums or averages each distinct value once. Without GROUP BY the result is
// one row even over no rows (COUNT 0); with GROUP BY one row per group, in
// order of first appearance. Plain columns outside GROUP BY take the
// group's first row's value.
Result<std::vector<ResultRow>> aggregate_rows(const AggregationSpec& spec, std::vector<ResultRow> rows,
                                              const AggregateArguments& arguments = {},
                                              const Clock* clock = nullptr);

// The hash an aggregation finds a group by: of the partition key's bytes and
// the grouped values (null for a value the row lacks), alike for values
// their type's order has equal (the decimals 1 and 1.0), and mixed so that
// each of its bits hangs on every bit of them, since the table of groups
// takes a group's slot from its low bits.
std::size_t group_hash(std::span<const std::uint8_t> partition_key, std::span<const Value* const> values);

// Whether the aggregate counts every row, whatever the row holds: COUNT(*)
// or COUNT of a literal (COUNT(1)), without DISTINCT.
bool counts_every_row(const AggregateSpec& aggregate);

// The aggregation of aggregate_rows, fed one row at a time: it holds one
// entry per group (and per distinct value a DISTINCT aggregate has seen),
// never the rows.
class RowAggregator {
 public:
  // `spec`, `arguments` and `clock` must outlive the aggregator.
  RowAggregator(const AggregationSpec& spec, const AggregateArguments& arguments, const Clock* clock);
  ~RowAggregator();
  RowAggregator(const RowAggregator&) = delete;
  RowAggregator& operator=(const RowAggregator&) = delete;

  Status add(const ResultRow& row);
  // Adds `rows` rows, counted without being made (a scan's count), to the
  // aggregates that count every row; the others read no values of them.
  void add_counted(std::uint64_t rows);
  // The aggregated rows, one per group in order of first appearance; once.
  Result<std::vector<ResultRow>> finish();

 private:
  struct Groups;
  // The values of the spec's first-row columns and expressions in `row`.
  Status first_row_values(const ResultRow& row, std::vector<Value>& out) const;

  const AggregationSpec& spec_;
  const AggregateArguments& arguments_;
  const Clock* clock_;
  std::unique_ptr<Groups> groups_;
};

// Stable sort by the ORDER BY items, a column's values under its type from
// `types`. A key that does not evaluate is null; a null sorts first where
// its item goes its column's declared way (ASC of all but a clustering
// column declared DESC), last where it goes the other, and keys of kinds
// that do not compare sort by kind. A timeuuid key of another
// version than 1 among rows to compare is refused (check_timeuuid_versions).
Result<std::vector<ResultRow>> sort_rows(const Clock& clock, const std::vector<cql::OrderByItem>& items,
                                         std::vector<ResultRow> rows, const ColumnTypes* types = nullptr);

// Keeps at most `limit` rows of each partition (by partition key bytes).
Result<std::vector<ResultRow>> limit_rows_per_partition(std::uint64_t limit, std::vector<ResultRow> rows);

// Skips the offset, then keeps at most the limit; either may be absent.
std::vector<ResultRow> limit_rows(const LimitStep& step, std::vector<ResultRow> rows);

// The select items of each row under their output names. Plain column lists
// only narrow the rows; DISTINCT keeps the first of equal output rows.
Result<std::vector<ResultRow>> project_rows(const Clock& clock, const ProjectStep& step, std::vector<ResultRow> rows,
                                            const ColumnTypes* types = nullptr);

// Runs one step of a plan other than Scan over the rows (Scan reads storage
// and fails here). `arguments` serve the Aggregate step, `types` the
// Filter, Sort and Project steps.
Result<std::vector<ResultRow>> apply_row_step(const Clock& clock, const SelectPlanStep& step,
                                              std::vector<ResultRow> rows,
                                              const AggregateArguments& arguments = {},
                                              const ColumnTypes* types = nullptr);

}  // namespace hx::query
