// Runs a SELECT against the storage engine: plans it, fetches its rows
// through key lookups, slices or scans, then filters, aggregates, sorts,
// limits and projects them in memory, and guards the result's size.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "cql/select/select_tree.h"
#include "engine/storage_engine.h"
#include "query/result.h"
#include "query/row_eval.h"
#include "query/row_steps.h"
#include "query/select_fetch.h"
#include "query/select_plan.h"

namespace hx::query {

// The schema that plans of one statement, differing at most in the values
// compared with columns, were last found to agree with: a later run on the
// same schema checks only what reads those values. Shared by concurrent runs.
class CheckedSchema {
 public:
  bool passed(const std::shared_ptr<const TableSchema>& schema) const {
    const std::lock_guard lock(mutex_);
    return schema_ != nullptr && schema_ == schema;
  }
  void remember(const std::shared_ptr<const TableSchema>& schema) {
    const std::lock_guard lock(mutex_);
    schema_ = schema;
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const TableSchema> schema_;  // held: its address names it
};

// What a run refuses of a statement by the columns it names, whatever
// values it compares: the select list's items (select_item_checks.h), a
// column the table lacks anywhere in the statement, and fields or elements
// selected of a column that has none. The first of a run's checks of its
// table.
Status check_named_columns(const cql::SelectStatement& statement, const TableSchema& schema);

// How SelectExecutor::open_table checks a statement against its table.
enum class TableChecks : std::uint8_t {
  // As a run checks it: every check, then a statement whose bind markers
  // hold no values is refused (a run reads rows by values).
  Run,
  // Every check of a run, on a statement whose bind markers stand for the
  // values a run would be given: a check that reads a value passes a
  // marker, any other refuses exactly what a run with values refuses.
  Statement,
};

class SelectExecutor {
 public:
  // The clock is the reader's time: expired data is gone and TTLs count
  // down from it. The system clock when none is given.
  explicit SelectExecutor(std::shared_ptr<const StorageEngine> engine, std::shared_ptr<const Clock> clock = nullptr);

  // Parses, plans and runs one SELECT.
  Result<ResultSet> execute(std::string_view text) const;
  Result<ResultSet> execute(cql::SelectStatement statement) const;
  // With a sink, rows a full scan gives the result as they are read go to
  // it instead of the returned set (see ResultRowSink); other plans and
  // reads by partition key fill the set as without one.
  // `checked`, when given, is shared by every plan of the statement that
  // differs from `plan` at most in the values compared with columns.
  Result<ResultSet> run(const SelectPlan& plan, const ResultRowSink* sink = nullptr,
                        CheckedSchema* checked = nullptr) const;

  // The plan execute() runs for the statement: constant calls folded,
  // decimal and token() literals bound by the table's schema, then optimised.
  Result<SelectPlan> plan(cql::SelectStatement statement) const;

  // The snapshot of a table by name. A table its schema declares is a table
  // before its first generation too: it reads as empty.
  Result<TableReadSet> read_table(std::string_view name) const;

  // The snapshot a run of `plan` reads, refused as a run refuses it: a
  // table the engine does not hold, or a SELECT Cassandra would not run on
  // the table's schema (as far as `checks` goes).
  Result<TableReadSet> open_table(const SelectPlan& plan, TableChecks checks = TableChecks::Run) const;

  const std::shared_ptr<const StorageEngine>& storage() const { return engine_; }

  // Threads a full scan may split over: the configuration's parallel query
  // threads, no more than the process's cores (1 when parallel queries are off).
  std::size_t scan_parallelism() const;
  // Threads a full scan of `set` splits over: scan_parallelism(), or 1 for
  // a table its statistics put under the configuration's minimum rows for a
  // parallel query (threads would cost it more than they save).
  std::size_t scan_ways(const TableReadSet& set) const;
  const Clock& clock() const { return *clock_; }

 private:
  // plan() on the schema of a snapshot already read (none: a table unknown).
  Result<SelectPlan> plan_on(cql::SelectStatement statement, const TableSchema* schema) const;
  Result<ResultSet> run_on(const SelectPlan& plan, Result<TableReadSet> set, const ResultRowSink* sink = nullptr,
                           CheckedSchema* checked = nullptr) const;
  // The snapshot, or a run's refusal of the table itself: one the engine
  // does not hold, or one whose partitioner the plan cannot read.
  Result<TableReadSet> table_or_refusal(const SelectPlan& plan, Result<TableReadSet> opened) const;
  Result<TableReadSet> checked_table(const SelectPlan& plan, Result<TableReadSet> opened,
                                     CheckedSchema* checked = nullptr, TableChecks checks = TableChecks::Run) const;
  // The scan of `scan` folded through the steps of `plan` up to its
  // Aggregate step (at `aggregate_step`) as its rows are read: the
  // aggregated rows, without ever holding the scanned ones.
  Result<std::vector<ResultRow>> fold_scan(const TableReadSet& set, const ScanStep& scan, const SelectPlan& plan,
                                           std::size_t aggregate_step, const ReadOptions& read_options,
                                           const AggregateArguments& arguments, const ColumnTypes& types,
                                           SelectRunState& state) const;

  // The columns of a SELECT * on a table: the same for every statement on
  // one schema, so described once per schema and shared by their results.
  ResultColumns wildcard_columns(const cql::SelectStatement& statement,
                                 const std::shared_ptr<const TableSchema>& schema) const;

  std::shared_ptr<const StorageEngine> engine_;
  std::shared_ptr<const Clock> clock_;
  struct WildcardColumns {
    std::shared_ptr<const TableSchema> schema;  // held: its address names it
    std::string table;
    ResultColumns columns;  // shared by the results
  };
  mutable std::mutex wildcard_mutex_;
  mutable std::shared_ptr<const WildcardColumns> wildcard_;
  // The row shape of the last run of every column of a table: the next one
  // on the same schema builds its rows in it instead of a new one.
  struct WildcardShape {
    std::shared_ptr<const TableSchema> schema;  // held: its address names it
    RowShapePtr shape;
  };
  mutable std::shared_ptr<const WildcardShape> wildcard_shape_;  // guarded by wildcard_mutex_
  // The rows the last read of one partition by key made (SelectRunState).
  mutable std::atomic<std::size_t> partition_rows_{0};
};

}  // namespace hx::query
