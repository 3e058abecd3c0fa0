/*
 * Feeds hand-made updates to a MetadataCollector and checks the StatsComponent that stats() builds
 * from them, once with no updates and once with live, expiring and deleted data mixed. The update
 * calls only accumulate, and stats() combines the result with the repair fields passed to it. The
 * comparator given at construction decides which clustering values become the minimum and maximum.
 */
#include "format/statistics/metadata_collector.h"

#include <gtest/gtest.h>

#include <limits>

namespace hx {
namespace {

// Orders by the bytes of the first value, an absent one counting as empty and so sorting first;
// bound_kind breaks ties.
int compare_first_value(const ClusteringValues& a, const ClusteringValues& b) {
  const auto& x = a.values.empty() ? std::vector<std::uint8_t>{} : a.values[0];
  const auto& y = b.values.empty() ? std::vector<std::uint8_t>{} : b.values[0];
  if (x != y) return x < y ? -1 : 1;
  return a.bound_kind - b.bound_kind;
}

TEST(MetadataCollectorTest, NothingReported) {
  const StatsComponent s = MetadataCollector().stats({});
  EXPECT_EQ(s.min_timestamp, 0);
  EXPECT_EQ(s.max_timestamp, 0);
  EXPECT_EQ(s.min_local_deletion_time, kNoDeletionTime);
  EXPECT_EQ(s.max_local_deletion_time, kNoDeletionTime);
  EXPECT_EQ(s.min_ttl, 0);
  EXPECT_EQ(s.max_ttl, 0);
  EXPECT_TRUE(s.tombstone_drop_times.bins.empty());
  EXPECT_EQ(s.partition_sizes.counts.size(), 151u);
  // One more than the 118 offsets: the last count is for values above the largest offset.
  EXPECT_EQ(s.cells_per_partition.counts.size(), 119u);
  EXPECT_EQ(s.compression_ratio, -1.0);
}

TEST(MetadataCollectorTest, TracksWhatDataDbHolds) {
  MetadataCollector c(compare_first_value);
  // A live cell, an expiring one, a cell tombstone, a row deletion, a live
  // partition deletion (ignored) and an empty liveness (ignored).
  c.update_cell(100, kNoTtl, kNoDeletionTime);
  // The local deletion time is the expiry, 3600 seconds after 1717200000. It is one of the three
  // distinct times that give the three tombstone bins below.
  c.update_cell(90, 3600, 1717203600);
  c.update_cell(120, kNoTtl, 1717200000);
  c.update_deletion(BigDeletionTime{1717100000, 80});
  c.update_deletion(BigDeletionTime{});
  c.update_liveness(std::numeric_limits<std::int64_t>::min(), 0, 0);
  c.update_row(2);
  c.update_row(1);
  c.update_clustering_values({{{5}}, 0});
  c.update_clustering_values({{{2}}, 0});
  c.update_clustering_values({{{9}}, 1});
  c.update_has_legacy_counter_shards(false);
  c.add_partition(9, 3);
  RepairMetadata repair;
  repair.repaired_at = 42;
  repair.is_transient = true;
  const StatsComponent s = c.stats(repair);
  // The row deletion supplies the minimum, so deletions count as well as cells; the minimal
  // timestamp of the empty liveness must not show here.
  EXPECT_EQ(s.min_timestamp, 80);
  EXPECT_EQ(s.max_timestamp, 120);
  EXPECT_EQ(s.min_local_deletion_time, 1717100000);
  EXPECT_EQ(s.max_local_deletion_time, kNoDeletionTime);  // live data present
  EXPECT_EQ(s.min_ttl, 0);                                // cells without TTL count
  EXPECT_EQ(s.max_ttl, 3600);
  EXPECT_EQ(s.tombstone_drop_times.bins.size(), 3u);
  EXPECT_EQ(s.total_rows, 2);
  // The sum of the update_row arguments, 2 + 1, while total_rows counts the calls.
  EXPECT_EQ(s.total_columns_set, 3);
  EXPECT_EQ(s.min_clustering_values, (std::vector<std::vector<std::uint8_t>>{{2}}));
  EXPECT_EQ(s.max_clustering_values, (std::vector<std::vector<std::uint8_t>>{{9}}));
  // The offsets run 1 to 8, then 10, so a size of 9 goes to the first offset not below it, at
  // index 8. The 3 cells match offset 3 at index 2.
  EXPECT_EQ(s.partition_sizes.counts[8], 1);  // bound 10
  EXPECT_EQ(s.cells_per_partition.counts[2], 1);
  EXPECT_EQ(s.repaired_at, 42);
  EXPECT_TRUE(s.is_transient);
  // Building STATS twice gives the same fields.
  EXPECT_EQ(c.stats(repair), s);
}

}  // namespace
}  // namespace hx
