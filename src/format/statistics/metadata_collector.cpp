/*
 * Folds each reported cell, liveness, deletion, row and partition into running minimums, maximums,
 * counters and histograms, so no reported cell is kept. The update methods may be called in any
 * order, since each one only widens a range or adds to a total. stats() and cardinality() are
 * const and read a snapshot, substituting fixed defaults for ranges that never received a value.
 * Cells, row liveness and deletions share the timestamp, deletion-time and drop-time state, while
 * TTLs come from cells and liveness alone.
 */
#include "format/statistics/metadata_collector.h"

#include <limits>

namespace hx {
namespace {

// This is the smallest 64-bit value, so letting it into timestamps_ would pin the minimum there
// for good.
constexpr std::int64_t kLiveTimestamp = std::numeric_limits<std::int64_t>::min();

}  // namespace

// The first value sets both ends, so the initial zeros never count: 5, 9, 3 gives 5..5, then 5..9,
// then 3..9.
void MetadataCollector::IntTracker::update(std::int64_t v) {
  if (!set) {
    min = max = v;
    set = true;
    return;
  }
  if (v < min) min = v;
  if (v > max) max = v;
}

MetadataCollector::MetadataCollector(ClusteringValuesOrder order)
    : partition_sizes_(EstimatedHistogram::with_offsets(kPartitionSizeHistogramOffsets)),
      cells_per_partition_(EstimatedHistogram::with_offsets(kCellCountHistogramOffsets)),
      order_(std::move(order)) {}

void MetadataCollector::update_liveness(std::int64_t timestamp, std::int32_t ttl,
                                        std::int32_t local_expiration_time) {
  if (timestamp == kLiveTimestamp) return;  // no liveness info
  update_cell(timestamp, ttl, local_expiration_time);
}

void MetadataCollector::update_cell(std::int64_t timestamp, std::int32_t ttl, std::int32_t local_deletion_time) {
  timestamps_.update(timestamp);
  ttls_.update(ttl);
  local_deletion_times_.update(local_deletion_time);
  // A live cell still widens the deletion-time range above, but it has no time at which it could
  // be dropped, so it stays out of the histogram.
  if (local_deletion_time != kNoDeletionTime) tombstone_drop_times_.update(local_deletion_time);
}

void MetadataCollector::update_deletion(const BigDeletionTime& deletion) {
  // Unlike a live cell, a live deletion touches no tracker, so it cannot raise the maximum
  // deletion time to 0x7FFFFFFF.
  if (deletion.is_live()) return;
  timestamps_.update(deletion.marked_for_delete_at);
  local_deletion_times_.update(deletion.local_deletion_time);
  if (deletion.local_deletion_time != kNoDeletionTime) tombstone_drop_times_.update(deletion.local_deletion_time);
}

void MetadataCollector::update_row(std::int64_t columns_set) {
  total_columns_set_ += columns_set;
  ++total_rows_;
}

void MetadataCollector::update_clustering_values(const ClusteringValues& clustering) {
  if (!order_) return;
  // A Row can move both ends, a Start only the minimum and an End only the maximum. The comparison
  // is strict, so among equal clusterings the first one reported is kept.
  if (clustering.role != ClusteringRole::End && (!min_clustering_ || order_(clustering, *min_clustering_) < 0)) {
    min_clustering_ = clustering;
  }
  if (clustering.role != ClusteringRole::Start && (!max_clustering_ || order_(clustering, *max_clustering_) > 0)) {
    max_clustering_ = clustering;
  }
}

void MetadataCollector::update_has_legacy_counter_shards(bool has_legacy_shards) {
  has_legacy_counter_shards_ = has_legacy_counter_shards_ || has_legacy_shards;
}

void MetadataCollector::add_partition(std::uint64_t size_bytes, std::uint64_t cell_count) {
  // Larger sizes are capped before the cast, which would otherwise turn them into negative
  // histogram values.
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  partition_sizes_.add(static_cast<std::int64_t>(std::min(size_bytes, kMax)));
  cells_per_partition_.add(static_cast<std::int64_t>(std::min(cell_count, kMax)));
  ++partitions_;
}

StatsComponent MetadataCollector::stats(const RepairMetadata& repair) const {
  StatsComponent s;
  s.partition_sizes = partition_sizes_;
  s.cells_per_partition = cells_per_partition_;
  s.min_timestamp = timestamps_.set ? timestamps_.min : 0;
  s.max_timestamp = timestamps_.set ? timestamps_.max : 0;
  // An unset tracker holds 0, which would read as a real deletion time, so the "no deletion" value
  // is written instead.
  s.min_local_deletion_time = local_deletion_times_.set ? static_cast<std::int32_t>(local_deletion_times_.min) : kNoDeletionTime;
  s.max_local_deletion_time = local_deletion_times_.set ? static_cast<std::int32_t>(local_deletion_times_.max) : kNoDeletionTime;
  s.min_ttl = ttls_.set ? static_cast<std::int32_t>(ttls_.min) : kNoTtl;
  s.max_ttl = ttls_.set ? static_cast<std::int32_t>(ttls_.max) : kNoTtl;
  s.compression_ratio = kNoCompressionRatio;
  // build() flushes a spool; work on a copy so the collector stays const.
  TombstoneHistogramBuilder drop_times = tombstone_drop_times_;
  s.tombstone_drop_times = drop_times.build();
  s.repaired_at = repair.repaired_at;
  // Only the column values are carried over; bound_kind and role serve the comparison alone.
  if (min_clustering_) s.min_clustering_values = min_clustering_->values;
  if (max_clustering_) s.max_clustering_values = max_clustering_->values;
  s.has_legacy_counter_shards = has_legacy_counter_shards_;
  s.total_columns_set = total_columns_set_;
  s.total_rows = total_rows_;
  s.pending_repair = repair.pending_repair;
  s.is_transient = repair.is_transient;
  return s;
}

std::vector<std::uint8_t> MetadataCollector::cardinality() const {
  KeyCardinality copy = cardinality_;  // bytes() sorts pending entries in
  return copy.bytes();
}

std::vector<std::uint8_t> empty_cardinality_estimate() {
  // i32 -2 (format version 2) | varint p = 13 | varint sp = 25 |
  // varint 1 (sparse) | varint 0 (no sparse entries)
  return {0xFF, 0xFF, 0xFF, 0xFE, 0x0D, 0x19, 0x01, 0x00};
}

}  // namespace hx
