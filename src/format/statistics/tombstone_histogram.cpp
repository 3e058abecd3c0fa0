/*
 * Builds, writes and reads a histogram of deletion times with a bounded number of bins. update
 * rounds a time and counts it in the spool; when the spool refuses a point, or build is called,
 * flush_spool passes its points to flush_value, which keeps bins_ sorted and merges a pair when
 * there is one too many. build copies the bins into a TombstoneHistogramData, which
 * append_tombstone_histogram serializes and read_tombstone_histogram_data restores. Calling build
 * between updates changes the order in which points reach the bins, so it can change later merges.
 */
#include "format/statistics/tombstone_histogram.h"

#include <algorithm>
#include <bit>
#include <limits>

#include <fmt/format.h>

namespace hx {
namespace {

// The spool's slot count is the power of two at or above the requested size.
constexpr std::uint32_t kSpoolCapacity = std::bit_ceil(static_cast<std::uint32_t>(kTombstoneHistogramSpool));
constexpr int kSpoolProbes = 100;
constexpr std::int64_t kSpoolHashPrime = 948701839;
constexpr std::uint64_t kBinBytes = 16;
// A decoded histogram holds at most this many points; Cassandra writes 100.
constexpr std::int32_t kMaxDecodedBins = 100000;

std::int32_t saturate_to_int(std::int64_t v) {
  return v > std::numeric_limits<std::int32_t>::max() ? std::numeric_limits<std::int32_t>::max()
                                                      : static_cast<std::int32_t>(v);
}

std::int32_t saturate_to_deletion_time(std::int64_t v) {
  return (v < 0 || v > kMaxDeletionTime) ? kMaxDeletionTime : static_cast<std::int32_t>(v);
}

// Rounds up to a multiple of 60: 61 leaves 1, so it becomes 61 + 60 - 1 = 120, while 120 stays.
// Near the top, 2147483641 would reach 2147483700, so it saturates at 2147483646.
std::int32_t ceil_key(std::int32_t point) {
  const std::int32_t delta = point % kTombstoneHistogramRoundSeconds;  // Java's remainder keeps the sign
  if (delta == 0) return point;
  return saturate_to_deletion_time(static_cast<std::int64_t>(point) + kTombstoneHistogramRoundSeconds - delta);
}

}  // namespace

// Open-addressing table from point to count. It has twice kSpoolCapacity cells, 262144, while the
// hash picks a start in the first half, which leaves room for probes to run on. -1 marks a free
// cell; ceil_key cannot return -1, as its results are multiples of 60 or kMaxDeletionTime.
struct TombstoneHistogramBuilder::Spool {
  std::vector<std::int32_t> points = std::vector<std::int32_t>(kSpoolCapacity * 2, -1);
  std::vector<std::int32_t> values = std::vector<std::int32_t>(kSpoolCapacity * 2, 0);
  std::uint32_t size = 0;

  bool try_cell(std::uint32_t cell, std::int32_t point, std::int32_t delta) {
    cell %= static_cast<std::uint32_t>(points.size());
    if (points[cell] == -1) {
      points[cell] = point;
      values[cell] = delta;
      ++size;
      return true;
    }
    if (points[cell] == point) {
      values[cell] = saturate_to_int(static_cast<std::int64_t>(values[cell]) + delta);
      return true;
    }
    return false;
  }

  bool try_add(std::int32_t point, std::int32_t delta) {
    // size counts distinct points. Past the limit even a point already stored is refused, which
    // makes update flush.
    if (size > kSpoolCapacity) return false;
    // Keeps the low 32 bits of the product, as a Java int multiplication does, and the mask then
    // keeps 17 of them. Point 60 gives 56922110340 and starts at cell 31108.
    const auto hash = static_cast<std::int32_t>(static_cast<std::int64_t>(point) * kSpoolHashPrime);
    const std::uint32_t cell = (kSpoolCapacity - 1) & static_cast<std::uint32_t>(hash);
    for (std::uint32_t attempt = 0; attempt < kSpoolProbes; ++attempt) {
      if (try_cell(cell + attempt, point, delta)) return true;
    }
    return false;
  }

  // values keeps its old counts; try_cell overwrites them when it takes a free cell.
  void clear() {
    std::fill(points.begin(), points.end(), -1);
    size = 0;
  }
};

// The special members are defined here because Spool is incomplete in the header, and unique_ptr
// needs the full type to destroy it.
TombstoneHistogramBuilder::TombstoneHistogramBuilder() = default;
TombstoneHistogramBuilder::~TombstoneHistogramBuilder() = default;
TombstoneHistogramBuilder::TombstoneHistogramBuilder(TombstoneHistogramBuilder&&) noexcept = default;
TombstoneHistogramBuilder& TombstoneHistogramBuilder::operator=(TombstoneHistogramBuilder&&) noexcept = default;
TombstoneHistogramBuilder::TombstoneHistogramBuilder(const TombstoneHistogramBuilder& other)
    : bins_(other.bins_), spool_(other.spool_ ? std::make_unique<Spool>(*other.spool_) : nullptr) {}
TombstoneHistogramBuilder& TombstoneHistogramBuilder::operator=(const TombstoneHistogramBuilder& other) {
  // The copy is made in a temporary first, so a failed allocation leaves this object as it was.
  if (this != &other) *this = TombstoneHistogramBuilder(other);
  return *this;
}

void TombstoneHistogramBuilder::update(std::int32_t local_deletion_time) {
  const std::int32_t point = ceil_key(local_deletion_time);
  if (!spool_) spool_ = std::make_unique<Spool>();
  if (!spool_->try_add(point, 1)) {
    flush_spool();
    spool_->try_add(point, 1);  // an empty spool always takes it
  }
}

void TombstoneHistogramBuilder::flush_spool() {
  if (!spool_) return;
  for (size_t i = 0; i < spool_->points.size(); ++i) {
    if (spool_->points[i] != -1) flush_value(spool_->points[i], spool_->values[i]);
  }
  spool_->clear();
}

void TombstoneHistogramBuilder::flush_value(std::int32_t point, std::int32_t count) {
  auto it = std::lower_bound(bins_.begin(), bins_.end(), point,
                             [](const auto& bin, std::int32_t p) { return bin.first < p; });
  if (it != bins_.end() && it->first == point) {
    it->second = saturate_to_int(static_cast<std::int64_t>(it->second) + count);
    return;
  }
  bins_.insert(it, {point, count});
  if (bins_.size() <= static_cast<size_t>(kTombstoneHistogramBins)) return;
  // Merge the closest adjacent pair, the first one on ties.
  size_t best = 0;
  std::int64_t best_gap = std::numeric_limits<std::int32_t>::max();
  for (size_t i = 0; i + 1 < bins_.size(); ++i) {
    const std::int64_t gap = static_cast<std::int64_t>(bins_[i + 1].first) - bins_[i].first;
    if (best_gap > gap) {
      best_gap = gap;
      best = i;
    }
  }
  // Computed in 64 bits, as the product of two i32 values can overflow 32.
  const std::int64_t p1 = bins_[best].first, p2 = bins_[best + 1].first;
  const std::int64_t v1 = bins_[best].second, v2 = bins_[best + 1].second;
  const std::int64_t sum = v1 + v2;
  // Bins (60, 1) and (120, 3) have the mean 420 / 4 = 105, rounded up to 120 with count 4. For
  // non-negative points the result stays within the pair, so bins_ remains sorted without another
  // search.
  const std::int32_t merged = ceil_key(saturate_to_int((p1 * v1 + p2 * v2) / sum));
  bins_[best] = {merged, saturate_to_int(sum)};
  bins_.erase(bins_.begin() + static_cast<std::ptrdiff_t>(best) + 1);
}

TombstoneHistogramData TombstoneHistogramBuilder::build() {
  flush_spool();
  TombstoneHistogramData out;
  out.max_bin_size = static_cast<std::int32_t>(bins_.size());
  out.bins.reserve(bins_.size());
  for (const auto& [point, count] : bins_) out.bins.emplace_back(static_cast<double>(point), count);
  return out;
}

void append_tombstone_histogram(const TombstoneHistogramData& h, ByteWriter& out) {
  // Three points take 4 + 4 + 3 x 16 = 56 bytes.
  out.i32_be(h.max_bin_size);
  out.i32_be(static_cast<std::int32_t>(h.bins.size()));
  for (const auto& [point, count] : h.bins) {
    out.f64_be(point);
    out.i64_be(count);
  }
}

Result<TombstoneHistogramData> read_tombstone_histogram_data(StatsCursor& cursor) {
  TombstoneHistogramData h;
  HX_ASSIGN_OR_RETURN(h.max_bin_size, cursor.read_i32());
  const std::uint64_t at = cursor.position();
  HX_ASSIGN_OR_RETURN(const std::int32_t size, cursor.read_i32());
  // Dividing the bytes left avoids multiplying an unchecked size: with 40 bytes left, at most 2
  // points fit. The check comes before reserve, so a false size cannot cause a large allocation.
  if (size < 0 || size > kMaxDecodedBins || cursor.remaining() / kBinBytes < static_cast<std::uint64_t>(size)) {
    return fail(Error::corruption(fmt::format("TombstoneHistogram of {} points at STATS offset {} outside 0..{} or "
                                              "beyond the {} bytes left",
                                              size, at, kMaxDecodedBins, cursor.remaining())));
  }
  h.bins.reserve(static_cast<size_t>(size));
  for (std::int32_t i = 0; i < size; ++i) {
    HX_ASSIGN_OR_RETURN(const std::int64_t bits, cursor.read_i64());
    HX_ASSIGN_OR_RETURN(const std::int64_t count, cursor.read_i64());
    h.bins.emplace_back(std::bit_cast<double>(bits), count);
  }
  return h;
}

}  // namespace hx
