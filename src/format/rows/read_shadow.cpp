#include "format/rows/read_shadow.h"

#include <algorithm>

namespace hx {

namespace {

bool liveness_is_live(const LivenessInfo& l, std::int64_t covering, std::int64_t now) {
  return l.timestamp > covering && liveness_live_at(l, now);
}

}  // namespace

ReadShadow::ReadShadow(const std::optional<DeletionTime>& partition_deletion, std::int64_t now, RowLiveness rule)
    : partition_covering_(partition_deletion ? partition_deletion->marked_for_delete_at : kLiveMarkedForDeleteAt),
      open_range_(kLiveMarkedForDeleteAt),
      now_(now),
      rule_(rule) {}

void ReadShadow::apply_marker(const RangeTombstoneMarker& marker) {
  if (marker.is_boundary()) {
    open_range_ = marker.open_deletion ? marker.open_deletion->marked_for_delete_at : kLiveMarkedForDeleteAt;
  } else if (marker.opens()) {
    open_range_ = marker.deletion.marked_for_delete_at;
  } else {
    open_range_ = kLiveMarkedForDeleteAt;
  }
}

bool ReadShadow::apply_to_row(Row& row) const {
  std::int64_t covering = row.is_static ? partition_covering_ : std::max(partition_covering_, open_range_);
  if (row.deletion) covering = std::max(covering, row.deletion->marked_for_delete_at);
  const bool live_liveness = liveness_is_live(row.liveness, covering, now_);
  // A static row has no primary-key liveness (Cassandra writes none): the
  // rule is of clustering rows.
  const RowLiveness rule = row.is_static ? RowLiveness::LiveData : rule_;
  if (!live_liveness && !cells_keep_row(rule, row.liveness.timestamp > covering ? row.liveness : LivenessInfo{})) {
    return false;
  }
  // A liveness no deletion covers stays when it is not live (its TTL ran
  // out): a reader of some of the row's columns only takes the row by its
  // timestamp (row_live_for).
  if (!live_liveness && row.liveness.timestamp <= covering) row.liveness = LivenessInfo{};
  row.deletion.reset();
  row.shadowable_deletion = false;
  if (keeps_every_cell(row, covering)) return live_liveness || !row.cells.empty();
  // Compacts the cells in place: kept cells move towards the front.
  std::uint32_t kept_cells = 0;
  size_t kept_columns = 0;
  for (size_t c = 0; c < row.columns.size(); ++c) {
    ColumnCells cc = row.columns[c];
    std::int64_t column_covering = covering;
    if (cc.complex_deletion) column_covering = std::max(column_covering, cc.complex_deletion->marked_for_delete_at);
    const std::uint32_t first = kept_cells;
    for (std::uint32_t i = 0; i < cc.count; ++i) {
      Cell& cell = row.cells[cc.first + i];
      if (!cell_is_live(cell, column_covering, now_)) continue;
      if (kept_cells != cc.first + i) row.cells[kept_cells] = std::move(cell);
      ++kept_cells;
    }
    if (kept_cells > first) row.columns[kept_columns++] = ColumnCells{cc.column, first, kept_cells - first, std::nullopt};
  }
  row.cells.resize(kept_cells);
  row.columns.resize(kept_columns);
  return live_liveness || kept_cells > 0;
}

// Whether the compaction below would leave the row's columns and cells as
// they are: every cell live under `covering`, no complex deletion, and
// every column holding cells, laid out in order. Read without a write: the
// row was just decoded, and rewriting each column over the narrow stores
// that built it stalled on every one (most rows read are live whole).
bool ReadShadow::keeps_every_cell(const Row& row, std::int64_t covering) const {
  std::uint32_t next = 0;
  for (const ColumnCells& cc : row.columns) {
    if (cc.complex_deletion || cc.count == 0 || cc.first != next) return false;
    next += cc.count;
  }
  if (next != row.cells.size()) return false;
  return std::all_of(row.cells.begin(), row.cells.end(),
                     [&](const Cell& cell) { return cell_is_live(cell, covering, now_); });
}

void apply_read_shadow(Partition& partition, std::int64_t now, RowLiveness rule) {
  ReadShadow shadow(partition.deletion, now, rule);
  if (partition.static_row && !shadow.apply_to_row(*partition.static_row)) partition.static_row.reset();
  // Compacted in place: the live rows move towards the front, where most
  // of them already are, and the partition keeps its storage for the next
  // partition decoded into it.
  std::vector<Unfiltered>& all = partition.unfiltereds;
  size_t kept = 0;
  for (size_t i = 0; i < all.size(); ++i) {
    if (auto* marker = std::get_if<RangeTombstoneMarker>(&all[i])) {
      shadow.apply_marker(*marker);
      continue;
    }
    if (!shadow.apply_to_row(std::get<Row>(all[i]))) continue;
    if (kept != i) std::swap(all[kept], all[i]);
    ++kept;
  }
  all.erase(all.begin() + static_cast<std::ptrdiff_t>(kept), all.end());
}

}  // namespace hx
