// The tombstone drop-time histogram of the STATS component, built the way
// Cassandra's StreamingTombstoneHistogramBuilder builds it, so that the same
// local deletion times give the same bins:
// - every time is rounded up to a multiple of 60 seconds;
// - times first gather in a spool (an open-addressing table of 2^17 slots,
//   probed from a multiplicative hash); a full spool is flushed into the
//   bins in slot order;
// - the bins hold at most 100 points: a 101st point merges the closest
//   adjacent pair (the first on ties) into their weighted mean, rounded up
//   to 60 seconds again.
// Merging depends on the order points arrive in, hence the spool's exact
// shape.
//
// "na"/"nb" serialized form: i32 maximum bin size (written as the number of
// points) | i32 number of points | per point: f64 point | i64 count.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "base/byte_writer.h"
#include "base/error.h"
#include "format/statistics/stats_cursor.h"

namespace hx {

inline constexpr int kTombstoneHistogramBins = 100;
inline constexpr int kTombstoneHistogramSpool = 100000;
inline constexpr int kTombstoneHistogramRoundSeconds = 60;
// Cassandra's largest deletion time that still means a deletion
// (Cell.MAX_DELETION_TIME); rounding saturates at it.
inline constexpr std::int32_t kMaxDeletionTime = 0x7FFFFFFE;

struct TombstoneHistogramData {
  std::int32_t max_bin_size = 0;
  std::vector<std::pair<double, std::int64_t>> bins;  // ascending points

  bool operator==(const TombstoneHistogramData&) const = default;
};

void append_tombstone_histogram(const TombstoneHistogramData& h, ByteWriter& out);
Result<TombstoneHistogramData> read_tombstone_histogram_data(StatsCursor& cursor);

class TombstoneHistogramBuilder {
 public:
  TombstoneHistogramBuilder();
  ~TombstoneHistogramBuilder();
  TombstoneHistogramBuilder(TombstoneHistogramBuilder&&) noexcept;
  TombstoneHistogramBuilder& operator=(TombstoneHistogramBuilder&&) noexcept;
  TombstoneHistogramBuilder(const TombstoneHistogramBuilder&);
  TombstoneHistogramBuilder& operator=(const TombstoneHistogramBuilder&);

  void update(std::int32_t local_deletion_time);
  // The bins after flushing the spool; the builder stays usable.
  TombstoneHistogramData build();

 private:
  struct Spool;
  void flush_spool();
  void flush_value(std::int32_t point, std::int32_t count);

  // (point, count), ascending by point; at most kTombstoneHistogramBins.
  std::vector<std::pair<std::int32_t, std::int32_t>> bins_;
  // Allocated on the first deletion time: most generations have none.
  std::unique_ptr<Spool> spool_;
};

}  // namespace hx
