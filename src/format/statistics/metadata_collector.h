// What the STATS component of a new generation says, gathered while its
// partitions are serialized, the way Cassandra's MetadataCollector gathers
// it: the Data.db writer reports every cell, liveness, deletion, row and
// partition as it writes them, with the times stored in them. Nothing here
// reads a clock: expiry times arrive fixed in what is reported.
//
// Min/max trackers follow Cassandra: a live cell counts its "no deletion"
// time (0x7FFFFFFF) and a cell without TTL its TTL of 0, so the maximum local
// deletion time of a generation holding live data is 0x7FFFFFFF and its
// minimum TTL 0.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "format/deletion/deletion_time.h"
#include "format/statistics/estimated_histogram.h"
#include "format/statistics/key_cardinality.h"
#include "format/statistics/repair_state.h"
#include "format/statistics/statistics_image.h"
#include "format/statistics/tombstone_histogram.h"

namespace hx {

// Cassandra's "no TTL" and "no deletion" values of a cell.
inline constexpr std::int32_t kNoTtl = 0;
inline constexpr std::int32_t kNoDeletionTime = 0x7FFFFFFF;

// Which end of the clusterings a generation covers a clustering may stand
// at: a row's either; a range tombstone's start bound only the first, its
// end bound only the last (every start is closed after it in its partition,
// every end opened before it). A boundary between two deletions stands at
// neither and is not reported.
enum class ClusteringRole : std::uint8_t { Row, Start, End };

// A clustering or range-tombstone bound as the min/max clustering values
// see it: the serialized values of its columns (fewer than the table has
// for a bound), whatever the caller's order needs to place a bound against
// a clustering with the same values, and its role.
struct ClusteringValues {
  std::vector<std::vector<std::uint8_t>> values;
  int bound_kind = 0;
  ClusteringRole role = ClusteringRole::Row;
};

// The table's clustering order: negative, zero or positive.
using ClusteringValuesOrder = std::function<int(const ClusteringValues&, const ClusteringValues&)>;

class MetadataCollector {
 public:
  // Without an order, min/max clustering values are not kept (tables
  // without clustering columns have none).
  explicit MetadataCollector(ClusteringValuesOrder order = {});

  // A row's primary-key liveness; nothing for an empty one.
  void update_liveness(std::int64_t timestamp, std::int32_t ttl, std::int32_t local_expiration_time);
  // Every simple and complex cell, tombstones included.
  void update_cell(std::int64_t timestamp, std::int32_t ttl, std::int32_t local_deletion_time);
  // Partition, row, complex-column and range deletions; nothing when live.
  void update_deletion(const BigDeletionTime& deletion);
  // Once per row written (the static row included) with its columns set.
  void update_row(std::int64_t columns_set);
  // Every row's clustering and every range-tombstone start and end bound
  // (a caller that reports them in clustering order may report only each
  // partition's first and last). The min/max clustering values are those of
  // the smallest row or start bound and of the largest row or end bound, as
  // Cassandra's collector keeps its covered clusterings: a bound open at
  // either end has no values there, and so covers that end.
  void update_clustering_values(const ClusteringValues& clustering);
  void update_has_legacy_counter_shards(bool has_legacy_shards);
  // Once per partition after its bytes are written.
  void add_partition(std::uint64_t size_bytes, std::uint64_t cell_count);
  // Once per partition: the key's hash feeds the COMPACTION component's
  // cardinality estimate.
  void add_key(std::span<const std::uint8_t> key) { cardinality_.add_key(key); }
  // The estimate's bytes for the COMPACTION component.
  std::vector<std::uint8_t> cardinality() const;

  std::uint64_t partitions() const { return partitions_; }

  // The STATS component of everything reported. Without any timestamp the
  // bounds are written as 0, 0 (Cassandra never writes an empty generation).
  // The repair fields are the writer owner's (compaction output carries
  // them from its inputs; a flush leaves the defaults).
  StatsComponent stats(const RepairMetadata& repair) const;

 private:
  struct IntTracker {
    bool set = false;
    std::int64_t min = 0;
    std::int64_t max = 0;
    void update(std::int64_t v);
  };

  EstimatedHistogram partition_sizes_;
  EstimatedHistogram cells_per_partition_;
  IntTracker timestamps_;
  IntTracker local_deletion_times_;
  IntTracker ttls_;
  TombstoneHistogramBuilder tombstone_drop_times_;
  ClusteringValuesOrder order_;
  std::optional<ClusteringValues> min_clustering_;
  std::optional<ClusteringValues> max_clustering_;
  bool has_legacy_counter_shards_ = false;
  std::int64_t total_columns_set_ = 0;
  std::int64_t total_rows_ = 0;
  std::uint64_t partitions_ = 0;
  KeyCardinality cardinality_;
};

// The HyperLogLog++ sketch of no keys (p = 13, sp = 25, sparse).
std::vector<std::uint8_t> empty_cardinality_estimate();

}  // namespace hx
