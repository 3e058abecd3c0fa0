// The data fetch of a SELECT: from the restrictions pushed out of its WHERE
// clause to the reads of the storage engine (one partition, a clustering
// slice of one, several partitions in token order, or the whole table),
// and from the partitions read to result rows that satisfy them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "cql/select/select_tree.h"
#include "engine/storage_engine.h"
#include "engine/table_reads.h"
#include "format/rows/column_layout.h"
#include "format/rows/partition.h"
#include "query/result.h"
#include "query/select_plan.h"
#include "query/token_range.h"
#include "schema/table_schema.h"

namespace hx::query {

// What one run of the pipeline knows about its fetch.
struct SelectRunState {
  // Rows carry each cell's write time and expiry (WRITETIME and TTL).
  bool needs_cell_metadata = false;
  // The rows came back in the ORDER BY order: the Sort step is not needed.
  bool order_satisfied = false;
  AccessPath access_path = AccessPath::Unknown;
  // A full scan may stop once it has kept this many rows: nothing after it
  // but LIMIT/OFFSET and a plain projection needs more.
  std::optional<std::uint64_t> row_budget;
  // Bounds on the rows a full scan holds, checked as they arrive so that a
  // query fails before it grows past them: estimated bytes (as the
  // result-size guard estimates them; 0 for none), and rows when no later
  // step can drop any.
  std::uint64_t max_held_bytes = 0;
  std::optional<std::uint64_t> max_held_rows;
  // Whether execute_streaming reads the statement's rows as they come (its
  // Lookup route), for the refusal of too many held rows.
  bool streamable = true;
  // In: the row shape an earlier run built for the same table and columns,
  // taken when it is the one this run would build. Out: the shape the rows
  // were built in.
  RowShapePtr row_shape;
  // Threads a full scan may split over by token range.
  std::size_t scan_ways = 1;
  // When set, works out scan_ways the first time a full scan needs it: a
  // read by key never does, and working it out asks the system for the
  // process's cores.
  std::function<std::size_t()> find_scan_ways;

  std::size_t resolved_scan_ways() {
    if (find_scan_ways) {
      scan_ways = find_scan_ways();
      find_scan_ways = nullptr;
    }
    return scan_ways;
  }
  // Out: the rows came from a full scan (not from reads by partition key).
  bool full_scan = false;
  // In: how many rows an earlier read of one partition by key made, to
  // make room for as many at once. Out: how many this one made, if any.
  std::size_t partition_rows = 0;
};

// The bounds a full scan's rows are held to (the state's), checked on each
// batch as it arrives so that a query fails before it grows past them.
class HeldRows {
 public:
  explicit HeldRows(const SelectRunState& state);
  // Counts the batch among the rows held; fails once they pass a bound.
  Status add(const std::vector<ResultRow>& batch);
  // A batch whose estimate is known already.
  Status add(std::uint64_t rows, std::uint64_t bytes);
  // Whether the rows' bytes are counted (a memory bound is set).
  bool counts_bytes() const { return max_bytes_ != 0; }

 private:
  std::uint64_t max_bytes_;
  std::optional<std::uint64_t> max_rows_;
  bool streamable_;
  std::uint64_t rows_ = 0;
  std::uint64_t bytes_ = 0;
};

// token() must name the whole partition key in its declared order, and is
// only checked against a known schema.
Status check_token_restriction(const std::vector<PushedRestriction>& restrictions, const TableSchema* schema);

// The clustering slice a single-partition read can apply: the bounds the
// restrictions put on the first clustering column, when every restriction
// on a clustering column is on that one and each converts to its type.
// Bounds are in the order the layout stores rows in (a descending column
// swaps them).
std::optional<ClusteringSlice> clustering_slice(const std::vector<PushedRestriction>& restrictions,
                                                const TableSchema& schema, const ColumnLayout& layout);

// Whether the row satisfies every restriction. A column restriction never
// holds for an absent or null value; the token() comparisons select the
// row's partition by its token, together (`tokens`, made of the same
// restrictions once for every row).
bool restrictions_match(const ResultRow& row, const std::vector<PushedRestriction>& restrictions,
                        const TokenSelection& tokens);

// Turns the live partitions a read returns into result rows: one per
// clustering row (with the partition's static values), or one for a
// partition that holds only static values. Only `columns` are kept (all
// when empty); null cells are left out. With `queried` (what the SELECT
// reads), a clustering row is made only when it is a row for the selection
// at `now` (row_live_for): one whose liveness expired may be kept by cells
// the selection does not read; a partition none of whose rows is left shows
// its static values, as one without rows does.
class RowAssembler {
 public:
  // `known`, when given for rows of every column (`columns` empty), is
  // taken as the shape if it is exactly the one these arguments make (the
  // same names in the same slots).
  RowAssembler(const TableSchema& schema, const ColumnLayout& layout, const std::vector<std::string>& columns,
               bool with_metadata, const RowShapePtr& known = nullptr, const QueriedColumns* queried = nullptr,
               std::int64_t now = 0);

  // Moves the partition's values into the rows, appended to `out`.
  void append(Partition& partition, std::vector<ResultRow>& out) const;

  // The names every row this assembler builds holds its values under.
  const RowShapePtr& shape() const { return shape_; }

  // Makes the rows append makes, from a partition handed on as it is
  // decoded (point_read_into): each row into `out` as it arrives, its
  // values moved out of the decoded row.
  class PartitionRows;

 private:
  // The clustering and regular values of `row` into `out`.
  void fill_row(Row& row, ResultRow& out) const;
  void add_cells(Row& row, const std::vector<ColumnInfo>& infos, const std::vector<std::size_t>& slots,
                 ResultRow& out) const;
  // Fills the slot lists from `known`; false (and nothing kept) when it is
  // not the shape the columns make.
  bool take_known_shape(const RowShapePtr& known, const std::vector<std::string>& columns);
  // Which regular columns (and parts of them) the selection reads.
  void take_queried(const QueriedColumns& queried);
  // Whether the clustering row is a row for the selection.
  bool selects(const Row& row) const;

  // How the selection reads a regular column of the layout: whole, by some
  // of its keys (`parts`), or not at all.
  struct ColumnRead {
    bool whole = false;
    std::vector<QueriedColumns::Part> parts;
  };

  const TableSchema& schema_;
  const ColumnLayout& layout_;
  bool with_metadata_;
  RowShapePtr shape_;
  // Per key, clustering, static and regular column of the layout: its slot
  // in the shape, or RowShape::npos for a column the rows leave out.
  std::vector<std::size_t> key_slots_;
  std::vector<std::size_t> clustering_slots_;
  std::vector<std::size_t> static_slots_;
  std::vector<std::size_t> regular_slots_;
  // The selection reads some non-key column (else every cell keeps a row),
  // and how it reads each regular column; the read's time.
  bool narrowed_ = false;
  std::vector<ColumnRead> reads_;
  std::int64_t now_ = 0;
};

// Takes the rows fetch_rows_into reads, a batch at a time (the batch may be
// moved from): false when it wants no more, an error to end the read with.
using RowSink = std::function<Result<bool>(std::vector<ResultRow>&)>;

// Reads the rows of the scan step from `set`, keeps those that satisfy its
// restrictions and hands them to `sink` in order as they come: a full scan
// holds no more than a batch at a time. Records the route taken in
// `state`.
Status fetch_rows_into(const TableReadSet& set, const ScanStep& scan,
                       const std::optional<std::vector<cql::OrderByItem>>& order_by, const ReadOptions& read_options,
                       SelectRunState& state, const RowSink& sink);

// Reads the rows of the scan step from `set` and keeps those that satisfy
// its restrictions; records the route taken in `state`. A full scan's rows
// are held to the state's bounds and stop at its row budget.
Result<std::vector<ResultRow>> fetch_rows(const TableReadSet& set, const ScanStep& scan,
                                          const std::optional<std::vector<cql::OrderByItem>>& order_by,
                                          const ReadOptions& read_options, SelectRunState& state);

}  // namespace hx::query
