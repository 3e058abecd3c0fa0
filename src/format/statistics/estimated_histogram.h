// Cassandra's EstimatedHistogram: counters over buckets whose upper bounds
// grow by a factor of about 1.2 (1, 2, 3, 4, 5, 6, 7, 8, 10, 12, 14, 17, ...),
// plus one overflow bucket.
//
// Serialized form (STATS component of Statistics.db):
//   i32 bucket count (offsets + 1) |
//   per bucket: i64 bound (offsets[0] for the first two buckets, then
//   offsets[i - 1]) | i64 count
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/byte_writer.h"
#include "base/error.h"
#include "format/statistics/stats_cursor.h"

namespace hx {

// The histograms Cassandra 4.1 keeps for "nb" generations: 150 offsets for
// partition sizes (up to 1.4 TB), 118 for cells per partition (up to 4.1
// billion). Later versions use 155 for partition sizes; these match what
// "nb" files hold.
inline constexpr int kPartitionSizeHistogramOffsets = 150;
inline constexpr int kCellCountHistogramOffsets = 118;
// Bound on what a decoded histogram may announce, far above what Cassandra
// writes, so a damaged count cannot size a huge allocation.
inline constexpr std::int32_t kMaxHistogramBuckets = 4096;

struct EstimatedHistogram {
  std::vector<std::int64_t> offsets;  // strictly increasing bucket bounds
  std::vector<std::int64_t> counts;   // offsets.size() + 1

  // Empty buckets of Cassandra's offset sequence.
  static EstimatedHistogram with_offsets(int offset_count);

  // Counts `value` in the first bucket whose bound is at least the value
  // (the overflow bucket past the last bound), saturating.
  void add(std::int64_t value);

  bool operator==(const EstimatedHistogram&) const = default;
};

// The least and the most the values a histogram counts add up to: a value
// of bucket i lies above the bound before it (bucket 0: at least 0) and at
// most offsets[i]; one of the overflow bucket has no upper bound.
struct HistogramSum {
  std::uint64_t min = 0;
  std::optional<std::uint64_t> max;

  bool operator==(const HistogramSum&) const = default;
};

// None when the histogram counts nothing, or when its bounds are not
// non-negative and rising or a count is negative (bounds that could not
// have counted anything).
std::optional<HistogramSum> histogram_sum(const EstimatedHistogram& h);

void append_estimated_histogram(const EstimatedHistogram& h, ByteWriter& out);
// Corruption for a bucket count outside 1..kMaxHistogramBuckets or one that
// does not fit.
Result<EstimatedHistogram> read_estimated_histogram(StatsCursor& cursor);

}  // namespace hx
