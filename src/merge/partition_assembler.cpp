#include "merge/partition_assembler.h"

#include <algorithm>
#include <utility>

#include "format/rows/read_shadow.h"

namespace hx {

namespace {

// Field by field: every decoded row is handed over by swapping it with a
// recycled one, and std::swap's three moves of the whole row showed in a
// compaction's profile.
void swap_rows(Row& a, Row& b) noexcept {
  using std::swap;
  swap(a.is_static, b.is_static);
  swap(a.clustering, b.clustering);
  swap(a.liveness, b.liveness);
  swap(a.deletion, b.deletion);
  swap(a.shadowable_deletion, b.shadowable_deletion);
  swap(a.columns, b.columns);
  swap(a.cells, b.cells);
  swap(a.offset, b.offset);
  swap(a.stamp, b.stamp);
  swap(a.cells_deferred, b.cells_deferred);
  swap(a.deferred_cells, b.deferred_cells);
}
// A field added to Row must be swapped above too.
static_assert(sizeof(Row) == 200, "swap_rows swaps every field of Row");

}  // namespace

void PartitionPool::give(Partition&& done) {
  Partition surplus;
  std::lock_guard lock(mutex_);
  if (partitions_.size() < capacity_) {
    partitions_.push_back(std::move(done));
  } else {
    surplus = std::move(done);
  }
}

Partition PartitionPool::take() {
  std::lock_guard lock(mutex_);
  if (partitions_.empty()) return Partition{};
  Partition p = std::move(partitions_.back());
  partitions_.pop_back();
  return p;
}

PartitionAssembler::PartitionAssembler(std::shared_ptr<PartitionPool> pool, std::function<Status(Partition&&)> emit)
    : pool_(std::move(pool)), emit_(std::move(emit)) {}

Status PartitionAssembler::begin(const PartitionHeader& header, std::uint64_t offset) {
  current_ = pool_->take();
  current_.key.assign(header.key.begin(), header.key.end());
  current_.deletion = header.deletion;
  current_.offset = offset;
  current_.end_offset = 0;
  used_ = 0;
  has_static_ = false;
  return {};
}

Unfiltered& PartitionAssembler::next_slot() {
  if (used_ == current_.unfiltereds.size()) current_.unfiltereds.emplace_back();
  return current_.unfiltereds[used_++];
}

RowStamp stamp_row(const Row& row) {
  RowStamp stamp;
  auto see = [&stamp](std::int64_t t) {
    stamp.min_timestamp = std::min(stamp.min_timestamp, t);
    stamp.max_timestamp = std::max(stamp.max_timestamp, t);
  };
  stamp.plain = true;
  if (!row.liveness.empty()) {
    see(row.liveness.timestamp);
    if (row.liveness.ttl != 0) stamp.plain = false;
  }
  if (row.deletion) see(row.deletion->marked_for_delete_at);
  for (const ColumnCells& cc : row.columns) {
    if (cc.complex_deletion) {
      stamp.complex_deletion = true;
      see(cc.complex_deletion->marked_for_delete_at);
    }
  }
  for (const Cell& cell : row.cells) {
    see(cell.timestamp);
    if (cell.is_tombstone() || cell.ttl != 0) stamp.plain = false;
  }
  return stamp;
}

void apply_stamped_read_shadow(Partition& partition, std::int64_t now, RowLiveness rule) {
  const std::int64_t covering =
      partition.deletion ? partition.deletion->marked_for_delete_at : kLiveMarkedForDeleteAt;
  bool as_it_stands = !partition.static_row || live_as_it_stands(*partition.static_row, covering, rule);
  for (size_t i = 0; as_it_stands && i < partition.unfiltereds.size(); ++i) {
    const Row* r = std::get_if<Row>(&partition.unfiltereds[i]);
    as_it_stands = r != nullptr && live_as_it_stands(*r, covering, rule);
  }
  if (!as_it_stands) apply_read_shadow(partition, now, rule);
}

Status PartitionAssembler::row(Row& row) {
  // Stamped here, on the thread that decoded the row and while it is still
  // in that core's cache: the merge then settles most rows by their stamps.
  // A row whose cells wait undecoded came with its generation's span.
  if (!row.cells_deferred) row.stamp = stamp_row(row);
  if (row.is_static) {
    if (!current_.static_row) current_.static_row.emplace();
    swap_rows(*current_.static_row, row);
    has_static_ = true;
    return {};
  }
  Unfiltered& slot = next_slot();
  if (!std::holds_alternative<Row>(slot)) slot.emplace<Row>();
  swap_rows(std::get<Row>(slot), row);
  return {};
}

Status PartitionAssembler::marker(RangeTombstoneMarker& marker) {
  Unfiltered& slot = next_slot();
  if (auto* m = std::get_if<RangeTombstoneMarker>(&slot)) {
    *m = marker;
  } else {
    slot = marker;
  }
  return {};
}

Status PartitionAssembler::end(std::uint64_t end_offset) {
  current_.unfiltereds.resize(used_);
  if (!has_static_) current_.static_row.reset();
  current_.end_offset = end_offset;
  return emit_(std::move(current_));
}

}  // namespace hx
