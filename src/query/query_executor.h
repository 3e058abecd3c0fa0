// Runs the plans of the generic planner against the storage engine: a
// merged or streamed scan of a table, or a read of the one partition that
// equalities on the table's whole partition key name, then the plan's
// Filter, Sort and Project steps in memory. A lookup also keeps only the
// rows its conditions select, so that a partition's other rows, or a
// condition beside the key, never widen the answer.
//
// It never writes, and never pretends to: plans of INSERT, UPDATE, DELETE,
// CREATE TABLE and DROP TABLE are refused with UnsupportedQuery rather than
// answered with an empty result or with the table's rows.
#pragma once

#include <compare>
#include <memory>
#include <vector>

#include "base/error.h"
#include "cql/keyword/keyword_parser.h"
#include "engine/storage_engine.h"
#include "query/query_planner.h"
#include "query/result.h"
#include "query/row_eval.h"

namespace hx::query {

class QueryExecutor {
 public:
  // The clock is the reader's time (expired data is gone); the system
  // clock when none is given.
  explicit QueryExecutor(std::shared_ptr<const StorageEngine> storage, std::shared_ptr<const Clock> clock = nullptr);

  // The rows of the plan with its plan type and access path names; no
  // result columns, access path Unknown.
  Result<ResultSet> execute(const QueryPlan& plan) const;

  const std::shared_ptr<const StorageEngine>& storage() const { return storage_; }
  const std::shared_ptr<const Clock>& clock() const { return clock_; }

 private:
  // A table's rows with the column types they compare under.
  struct TableRows {
    std::vector<ResultRow> rows;
    ColumnTypes types;
  };
  // A table's generations with its schema and the layout rows decode by.
  struct OpenedTable {
    TableReadSet set;
    std::shared_ptr<const ColumnLayout> layout;
  };
  Result<OpenedTable> open_table(const std::string& table) const;
  Result<std::vector<ResultRow>> execute_table_scan(const QueryPlan& plan) const;
  Result<std::vector<ResultRow>> execute_range_scan(const QueryPlan& plan) const;
  Result<std::vector<ResultRow>> execute_index_scan(const QueryPlan& plan) const;
  Result<std::vector<ResultRow>> execute_point_lookup(const QueryPlan& plan) const;
  Result<TableRows> scan_table(const std::string& table, bool streamed) const;
  // The rows the conditions select, read from the one partition their
  // equalities name when they fix the table's whole partition key, else
  // from a scan of the table.
  Result<TableRows> lookup_partition(const std::string& table,
                                                  const std::vector<cql::QueryCondition>& conditions) const;

  std::shared_ptr<const StorageEngine> storage_;
  std::shared_ptr<const Clock> clock_;
};

// The names a result of this plan reports as its access path.
std::vector<std::string> plan_access_path_names(const QueryPlan& plan);

// Runs the Filter, Sort and Project steps over the rows, in step order;
// other steps leave them as they are. Values compare under the table's
// column types where given.
Result<std::vector<ResultRow>> apply_plan_steps(std::vector<ResultRow> rows, const std::vector<PlanStep>& steps,
                                                const ColumnTypes* types = nullptr);

// The order of the Filter and Sort steps: Null first, then values of one
// kind by that kind's order, under the column's type where known (a
// timeuuid orders as TimeUUIDType); values of two different kinds do not
// order.
Result<std::weak_ordering> compare_filter_values(const Value& left, const Value& right, const CqlType* type = nullptr);

}  // namespace hx::query
