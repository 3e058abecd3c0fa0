// Bounded reads over the STATS component of Statistics.db, and the walks
// that skip or read its structures (histograms, legacy min/max clustering
// values, commit-log intervals). Every failure is a Corruption error.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "base/error.h"
#include "types/value.h"

namespace hx {

// A TombstoneHistogram entry: (point, value).
using TombstoneBin = std::pair<std::int64_t, std::int64_t>;

class StatsCursor {
 public:
  explicit StatsCursor(std::span<const std::uint8_t> stats) : data_(stats) {}

  std::uint64_t position() const { return pos_; }
  std::uint64_t remaining() const { return data_.size() - pos_; }

  Status skip(std::uint64_t n);
  Result<std::uint8_t> read_u8();
  Result<std::uint16_t> read_u16();
  Result<std::int32_t> read_i32();
  Result<std::int64_t> read_i64();
  Result<Uuid> read_uuid_bytes();
  Result<std::uint64_t> read_uvint();
  Result<std::span<const std::uint8_t>> read_bytes(std::uint64_t n);

  // EstimatedHistogram: i32 count, then count x (i64 offset, i64 value).
  Status skip_estimated_histogram();
  // TombstoneHistogram: i32 max bin size (ignored), i32 size, then size
  // entries of 12 bytes (uint deletion times) or 16 bytes (legacy doubles).
  Status skip_tombstone_histogram(bool has_uint_deletion_time);
  Result<std::vector<TombstoneBin>> read_tombstone_histogram(bool has_uint_deletion_time);
  // Two lists (min, max) of i32 count, then count x (u16 length, bytes).
  Status skip_legacy_min_max();
  // i32 count, then count x 24 bytes.
  Status skip_commit_log_intervals();

 private:
  Status need(std::uint64_t n) const;

  std::span<const std::uint8_t> data_;
  std::uint64_t pos_ = 0;
};

}  // namespace hx
