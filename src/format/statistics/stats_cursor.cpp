/*
 * Reads big-endian values from the STATS bytes and steps over structures the caller does not want.
 * Fixed-width reads go through read_bytes, which has need check the range before pos_ moves, so a
 * failed single read leaves the position where it was. The histogram and interval walks read a
 * count, reject a negative one and then skip the count times the entry width. They share pos_, so
 * calls must follow the order of the fields in the component, and a walk that fails may stop
 * partway.
 */
#include "format/statistics/stats_cursor.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "base/vint.h"

namespace hx {
namespace {

constexpr std::uint64_t kHistogramBucketBytes = 16;        // i64 offset + i64 value
constexpr std::uint64_t kUintTombstoneBinBytes = 12;       // i64 point + i32 value
constexpr std::uint64_t kLegacyTombstoneBinBytes = 16;     // f64 point + i64 value
constexpr std::uint64_t kCommitLogIntervalBytes = 24;      // two (i64 segment, i32 position) + padding

// Truncation toward zero, saturating at the i64 limits; NaN gives 0.
std::int64_t saturating_double_to_i64(double d) {
  if (std::isnan(d)) return 0;
  // The double literal is 2^63, one above the largest i64, so values at or beyond it must be
  // caught before the cast, whose result would be undefined.
  if (d >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (d <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(d);
}

}  // namespace

Status StatsCursor::need(std::uint64_t n) const {
  // Comparing against max - n keeps pos_ + n from wrapping round to a small number that would pass
  // the next check.
  if (pos_ > std::numeric_limits<std::uint64_t>::max() - n) {
    return fail(Error::corruption("STATS cursor overflow"));
  }
  if (pos_ + n > data_.size()) {
    return fail(Error::corruption(fmt::format("STATS component truncated: need {} bytes at offset {} but only {} remain",
                                              n, pos_, remaining())));
  }
  return {};
}

Status StatsCursor::skip(std::uint64_t n) {
  HX_TRY(need(n));
  pos_ += n;
  return {};
}

// The span is a view into the component, not a copy, so it is valid only as long as those bytes
// are.
Result<std::span<const std::uint8_t>> StatsCursor::read_bytes(std::uint64_t n) {
  HX_TRY(need(n));
  auto out = data_.subspan(static_cast<size_t>(pos_), static_cast<size_t>(n));
  pos_ += n;
  return out;
}

Result<std::uint8_t> StatsCursor::read_u8() {
  HX_ASSIGN_OR_RETURN(auto b, read_bytes(1));
  return b[0];
}

Result<std::uint16_t> StatsCursor::read_u16() {
  HX_ASSIGN_OR_RETURN(auto b, read_bytes(2));
  return static_cast<std::uint16_t>((b[0] << 8) | b[1]);
}

Result<std::int32_t> StatsCursor::read_i32() {
  HX_ASSIGN_OR_RETURN(auto b, read_bytes(4));
  std::uint32_t v = 0;
  // Shifting an unsigned accumulator avoids signed overflow; FF FF FF FE gathers to 0xFFFFFFFE,
  // which the cast turns into -2.
  for (auto byte : b) v = (v << 8) | byte;
  return static_cast<std::int32_t>(v);
}

Result<std::int64_t> StatsCursor::read_i64() {
  HX_ASSIGN_OR_RETURN(auto b, read_bytes(8));
  std::uint64_t v = 0;
  for (auto byte : b) v = (v << 8) | byte;
  return static_cast<std::int64_t>(v);
}

Result<Uuid> StatsCursor::read_uuid_bytes() {
  HX_ASSIGN_OR_RETURN(auto b, read_bytes(16));
  Uuid out;
  std::memcpy(out.data(), b.data(), 16);
  return out;
}

Result<std::uint64_t> StatsCursor::read_uvint() {
  auto r = read_unsigned_vint(data_.subspan(static_cast<size_t>(pos_)));
  if (!r) {
    // The width a complete vint would have needed, for the message.
    const std::uint64_t want =
        remaining() == 0 ? 1 : static_cast<std::uint64_t>(std::countl_one(data_[static_cast<size_t>(pos_)])) + 1;
    // A first byte of 0xC5 has two leading one bits, so want is 3; with no byte left it is 1.
    return fail(Error::corruption(fmt::format("STATS component truncated: need {} bytes at offset {} but only {} remain",
                                              want, pos_, remaining())));
  }
  // The bytes used follow from what the decoder left over: with 50 bytes in the component and 38
  // left, pos_ becomes 12.
  pos_ = data_.size() - r->rest.size();
  return r->value;
}

Status StatsCursor::skip_estimated_histogram() {
  HX_ASSIGN_OR_RETURN(const std::int32_t count, read_i32());
  if (count < 0) return fail(Error::corruption(fmt::format("negative EstimatedHistogram bucket count {}", count)));
  // Widened before multiplying, because the largest i32 count times 16 exceeds 32 bits but not 64.
  return skip(static_cast<std::uint64_t>(count) * kHistogramBucketBytes);
}

Status StatsCursor::skip_tombstone_histogram(bool has_uint_deletion_time) {
  HX_TRY(read_i32());  // maximum bin size
  HX_ASSIGN_OR_RETURN(const std::int32_t size, read_i32());
  if (size < 0) return fail(Error::corruption(fmt::format("negative TombstoneHistogram size {}", size)));
  return skip(static_cast<std::uint64_t>(size) *
              (has_uint_deletion_time ? kUintTombstoneBinBytes : kLegacyTombstoneBinBytes));
}

// has_uint_deletion_time must match the format the component was written in; it sets both the
// entry width and how the point is decoded.
Result<std::vector<TombstoneBin>> StatsCursor::read_tombstone_histogram(bool has_uint_deletion_time) {
  HX_TRY(read_i32());  // maximum bin size
  HX_ASSIGN_OR_RETURN(const std::int32_t size, read_i32());
  if (size < 0) return fail(Error::corruption(fmt::format("negative TombstoneHistogram size {}", size)));
  const std::uint64_t width = has_uint_deletion_time ? kUintTombstoneBinBytes : kLegacyTombstoneBinBytes;
  HX_TRY(need(static_cast<std::uint64_t>(size) * width));  // before anything is allocated
  std::vector<TombstoneBin> bins;
  bins.reserve(static_cast<size_t>(size));
  for (std::int32_t i = 0; i < size; ++i) {
    if (has_uint_deletion_time) {
      HX_ASSIGN_OR_RETURN(const std::int64_t point, read_i64());
      HX_ASSIGN_OR_RETURN(const std::int32_t value, read_i32());
      bins.emplace_back(point, value);
    } else {
      HX_ASSIGN_OR_RETURN(const std::int64_t bits, read_i64());
      HX_ASSIGN_OR_RETURN(const std::int64_t value, read_i64());
      // The eight bytes are the bit pattern of a double, so they are reinterpreted before the
      // conversion; a stored 1.5 becomes 1.
      bins.emplace_back(saturating_double_to_i64(std::bit_cast<double>(bits)), value);
    }
  }
  return bins;
}

Status StatsCursor::skip_legacy_min_max() {
  for (int list = 0; list < 2; ++list) {
    HX_ASSIGN_OR_RETURN(const std::int32_t count, read_i32());
    if (count < 0) {
      return fail(Error::corruption(fmt::format("negative legacy min/max clustering count {}", count)));
    }
    // Each value carries its own length, so the list cannot be skipped in one step. Two values of
    // 3 and 0 bytes take 4 + 2 + 3 + 2 = 11 bytes with the count.
    for (std::int32_t i = 0; i < count; ++i) {
      HX_ASSIGN_OR_RETURN(const std::uint16_t len, read_u16());
      HX_TRY(skip(len));
    }
  }
  return {};
}

Status StatsCursor::skip_commit_log_intervals() {
  HX_ASSIGN_OR_RETURN(const std::int32_t count, read_i32());
  if (count < 0) return fail(Error::corruption(fmt::format("negative commitLogIntervals size {}", count)));
  return skip(static_cast<std::uint64_t>(count) * kCommitLogIntervalBytes);
}

}  // namespace hx
