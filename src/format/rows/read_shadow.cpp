#include "format/rows/read_shadow.h"

#include <algorithm>

namespace hx {

namespace {

bool liveness_is_live(const LivenessInfo& l, std::int64_t covering, std::int64_t now) {
  if (l.empty() || l.timestamp <= covering) return false;
  return !l.expiring() || now < l.local_expiration_time;
}

// Returns whether anything of the row stays live.
bool shadow_row(Row& row, std::int64_t covering, std::int64_t now) {
  if (row.deletion) covering = std::max(covering, row.deletion->marked_for_delete_at);
  const bool live_liveness = liveness_is_live(row.liveness, covering, now);
  if (!live_liveness) row.liveness = LivenessInfo{};
  std::vector<ColumnCells> columns;
  std::vector<Cell> cells;
  for (ColumnCells& cc : row.columns) {
    std::int64_t column_covering = covering;
    if (cc.complex_deletion) column_covering = std::max(column_covering, cc.complex_deletion->marked_for_delete_at);
    ColumnCells kept{cc.column, static_cast<std::uint32_t>(cells.size()), 0, std::nullopt};
    for (std::uint32_t i = 0; i < cc.count; ++i) {
      Cell& cell = row.cells[cc.first + i];
      if (cell_is_live(cell, column_covering, now)) {
        cells.push_back(std::move(cell));
        ++kept.count;
      }
    }
    if (kept.count > 0) columns.push_back(kept);
  }
  row.columns = std::move(columns);
  row.cells = std::move(cells);
  row.deletion.reset();
  row.shadowable_deletion = false;
  return live_liveness || !row.cells.empty();
}

}  // namespace

bool cell_is_live(const Cell& cell, std::int64_t covering, std::int64_t now) {
  if (cell.is_tombstone() || cell.timestamp <= covering) return false;
  return !cell.is_expiring() || now < cell.local_deletion_time;
}

void apply_read_shadow(Partition& partition, std::int64_t now) {
  const std::int64_t partition_covering =
      partition.deletion ? partition.deletion->marked_for_delete_at : kLiveMarkedForDeleteAt;
  if (partition.static_row && !shadow_row(*partition.static_row, partition_covering, now)) {
    partition.static_row.reset();
  }
  std::int64_t open_range = kLiveMarkedForDeleteAt;
  std::vector<Unfiltered> kept;
  for (Unfiltered& u : partition.unfiltereds) {
    if (auto* marker = std::get_if<RangeTombstoneMarker>(&u)) {
      if (marker->is_boundary()) {
        open_range = marker->open_deletion->marked_for_delete_at;
      } else if (marker->opens()) {
        open_range = marker->deletion.marked_for_delete_at;
      } else {
        open_range = kLiveMarkedForDeleteAt;
      }
      continue;
    }
    Row& row = std::get<Row>(u);
    if (shadow_row(row, std::max(partition_covering, open_range), now)) kept.push_back(std::move(u));
  }
  partition.unfiltereds = std::move(kept);
}

}  // namespace hx
