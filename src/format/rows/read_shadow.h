// The read shadow: what a reader at time `now` sees of one partition of one
// generation. Within a partition, rows and markers come in clustering
// order, so the rows between a range tombstone's opening and closing
// markers are exactly the rows it covers; no clustering comparison is
// needed.
//
// A row's primary-key liveness is live when it is newer than every
// deletion covering the row (partition, open range, the row's own) and has
// not expired; a cell when it is not a tombstone, is newer than those
// deletions and its column's complex deletion, and has not expired
// (expiring data lives while now < its expiration time). A row with neither
// is dropped, and so is one the table's RowLiveness takes for no row (its
// liveness the expired one a view's update writes, or not live in a view
// that counts rows by their liveness alone); the static row is covered by
// the partition deletion only. A row kept by its cells keeps a liveness that
// expired (no deletion covering it) for its timestamp, which decides which
// of its cells keep it for a reader of some of its columns (row_live_for).
#pragma once

#include <cstdint>
#include <optional>

#include "format/rows/partition.h"
#include "schema/table_schema.h"

namespace hx {

// The deletion state of one partition while its unfiltereds go by in order.
class ReadShadow {
 public:
  ReadShadow(const std::optional<DeletionTime>& partition_deletion, std::int64_t now,
             RowLiveness rule = RowLiveness::LiveDataUnlessViewShadowed);

  // Opens, switches or closes the covering range.
  void apply_marker(const RangeTombstoneMarker& marker);
  // Removes from the row what is deleted or expired, and its deletions;
  // returns whether anything live is left.
  bool apply_to_row(Row& row) const;

 private:
  bool keeps_every_cell(const Row& row, std::int64_t covering) const;

  std::int64_t partition_covering_;
  std::int64_t open_range_;
  std::int64_t now_;
  RowLiveness rule_;
};

// Applies the shadow to a whole partition in place: rows left are live,
// markers are gone, and no row, cell or column deletion remains (the
// partition's own deletion is kept for the caller to see).
void apply_read_shadow(Partition& partition, std::int64_t now,
                       RowLiveness rule = RowLiveness::LiveDataUnlessViewShadowed);

// Whether live cells keep a row whose primary-key liveness is not live
// under `rule`; `standing` is that liveness as the row's deletions leave it
// (empty where one covers it).
inline bool cells_keep_row(RowLiveness rule, const LivenessInfo& standing) {
  switch (rule) {
    case RowLiveness::PrimaryKeyLiveness: return false;
    case RowLiveness::LiveDataUnlessViewShadowed: return !standing.expired_from_start();
    case RowLiveness::LiveData: break;
  }
  return true;
}

// Whether a primary-key liveness, covered by no deletion, is live at `now`.
inline bool liveness_live_at(const LivenessInfo& l, std::int64_t now) {
  if (l.empty() || l.expired_from_start()) return false;
  return !l.expiring() || now < l.local_expiration_time;
}

// Whether a row the shadow kept at `now` is a row for a reader of some of its
// columns only, as Cassandra's column filter decides (its "queried" columns
// against the "fetched" ones, all the others): a live liveness keeps it, and
// so does a cell `queried(column, cell)` takes for one the reader reads; a
// cell of another column keeps it only when it is no older than the row's
// liveness (a row without one is kept by any cell).
template <typename Queried>
bool row_live_for(const Row& row, std::int64_t now, const Queried& queried) {
  if (row.liveness.empty() || liveness_live_at(row.liveness, now)) return true;
  for (const ColumnCells& cc : row.columns) {
    for (std::uint32_t i = cc.first; i < cc.first + cc.count && i < row.cells.size(); ++i) {
      const Cell& cell = row.cells[i];
      if (cell.is_tombstone()) continue;
      if (cell.timestamp >= row.liveness.timestamp || queried(cc.column, cell)) return true;
    }
  }
  return false;
}

// Whether a cell is live under `covering` (the newest deletion timestamp
// that applies to it) at `now`. Inline: every cell of every row read asks.
inline bool cell_is_live(const Cell& cell, std::int64_t covering, std::int64_t now) {
  if (cell.is_tombstone() || cell.timestamp <= covering) return false;
  return !cell.is_expiring() || now < cell.local_deletion_time;
}

}  // namespace hx
