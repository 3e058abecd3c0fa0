/*
 * Counts values into buckets of growing width, brackets the sum of what was counted, and moves the
 * buckets to and from the STATS bytes. Everything rests on counts having one slot more than
 * offsets: slot i belongs to offsets[i], and the last slot takes what exceeds the last bound.
 * with_offsets sets up that shape, add relies on it unchecked, and histogram_sum tests it before
 * indexing.
 */
#include "format/statistics/estimated_histogram.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "base/saturating.h"

namespace hx {
namespace {

constexpr double kGrowth = 1.2;
constexpr std::uint64_t kBucketBytes = 16;

}  // namespace

EstimatedHistogram EstimatedHistogram::with_offsets(int offset_count) {
  EstimatedHistogram h;
  h.offsets.reserve(static_cast<size_t>(offset_count));
  std::int64_t last = 1;
  h.offsets.push_back(last);
  for (int i = 1; i < offset_count; ++i) {
    // Java's Math.round: floor(x + 0.5).
    std::int64_t next = static_cast<std::int64_t>(std::floor(static_cast<double>(last) * kGrowth + 0.5));
    // Rounding stalls at small bounds: 1 * 1.2 + 0.5 floors back to 1, so the step to 2 is forced.
    // Without it the bounds would stay at 1.
    if (next == last) ++next;
    h.offsets.push_back(next);
    last = next;
  }
  h.counts.assign(h.offsets.size() + 1, 0);
  return h;
}

void EstimatedHistogram::add(std::int64_t value) {
  const auto it = std::lower_bound(offsets.begin(), offsets.end(), value);
  // A value past the last bound gives end(), whose index is the overflow slot. With neighbouring
  // bounds 8 and 10, a 9 lands in the slot of 10.
  auto& c = counts[static_cast<size_t>(it - offsets.begin())];
  if (c != std::numeric_limits<std::int64_t>::max()) ++c;
}

std::optional<HistogramSum> histogram_sum(const EstimatedHistogram& h) {
  if (h.counts.size() != h.offsets.size() + 1) return std::nullopt;
  for (size_t i = 0; i < h.offsets.size(); ++i) {
    if (h.offsets[i] < 0 || (i > 0 && h.offsets[i] <= h.offsets[i - 1])) return std::nullopt;
  }
  HistogramSum out;
  out.max = 0;
  bool counted = false;
  for (size_t i = 0; i < h.counts.size(); ++i) {
    if (h.counts[i] < 0) return std::nullopt;
    if (h.counts[i] == 0) continue;
    counted = true;
    const auto count = static_cast<std::uint64_t>(h.counts[i]);
    // Three values in the bucket between bounds 8 and 10 add 3 * 9 = 27 to min and 3 * 10 = 30 to
    // max.
    const std::uint64_t above = i == 0 ? 0 : static_cast<std::uint64_t>(h.offsets[i - 1]) + 1;
    out.min = saturating_add(out.min, saturating_mul(count, above));
    if (i == h.offsets.size()) {
      out.max.reset();
    } else if (out.max) {
      out.max = saturating_add(*out.max, saturating_mul(count, static_cast<std::uint64_t>(h.offsets[i])));
    }
  }
  if (!counted) return std::nullopt;
  return out;
}

void append_estimated_histogram(const EstimatedHistogram& h, ByteWriter& out) {
  out.i32_be(static_cast<std::int32_t>(h.counts.size()));
  for (size_t i = 0; i < h.counts.size(); ++i) {
    // A histogram without offsets has no bound to repeat, so its bucket is written with 0.
    out.i64_be(h.offsets.empty() ? 0 : h.offsets[i == 0 ? 0 : i - 1]);
    out.i64_be(h.counts[i]);
  }
}

Result<EstimatedHistogram> read_estimated_histogram(StatsCursor& cursor) {
  const std::uint64_t at = cursor.position();
  HX_ASSIGN_OR_RETURN(const std::int32_t buckets, cursor.read_i32());
  if (buckets < 1 || buckets > kMaxHistogramBuckets) {
    return fail(Error::corruption(fmt::format("EstimatedHistogram bucket count {} at STATS offset {} outside 1..{}",
                                              buckets, at, kMaxHistogramBuckets)));
  }
  // Tested before the reserves below, so a count cannot allocate more than the input backs: 40
  // bytes left hold two buckets, and a count of 3 is refused.
  if (cursor.remaining() / kBucketBytes < static_cast<std::uint64_t>(buckets)) {
    return fail(Error::corruption(fmt::format("EstimatedHistogram of {} buckets at STATS offset {} does not fit the {} "
                                              "bytes left",
                                              buckets, at, cursor.remaining())));
  }
  EstimatedHistogram h;
  h.counts.reserve(static_cast<size_t>(buckets));
  h.offsets.reserve(static_cast<size_t>(buckets));
  for (std::int32_t i = 0; i < buckets; ++i) {
    HX_ASSIGN_OR_RETURN(const std::int64_t bound, cursor.read_i64());
    HX_ASSIGN_OR_RETURN(const std::int64_t count, cursor.read_i64());
    // The first two buckets both carry offsets[0].
    if (i > 0) h.offsets.push_back(bound);
    h.counts.push_back(count);
  }
  return h;
}

}  // namespace hx
