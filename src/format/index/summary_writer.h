// Building Summary.db: the sampler fed once per partition with the Index.db
// position of its entry, and the encoder of the layout described in
// summary_reader.h. Sampling is Cassandra's at full sampling level: every
// 128th partition, counted from the first.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "format/index/summary_reader.h"

namespace hx {

// Cassandra's default min_index_interval, and the sampling level that means
// "every sample kept" (Downsampling.BASE_SAMPLING_LEVEL).
inline constexpr std::uint32_t kMinIndexInterval = 128;
inline constexpr std::uint32_t kBaseSamplingLevel = 128;
// Offsets are 32-bit: the offset table and the entries must stay below this.
inline constexpr std::uint64_t kMaxSummaryEntriesSize = std::uint64_t{1} << 31;

class SummaryBuilder {
 public:
  // Call once per partition, in Index.db order.
  void add(std::span<const std::uint8_t> key, std::uint64_t index_position);

  std::uint64_t partitions() const { return partitions_; }
  // Bytes the offset table and the entries take so far.
  std::uint64_t entries_size() const { return entries_size_; }
  // The summary of what was added; first and last key stay empty without
  // partitions.
  SummaryData build() const;

 private:
  std::vector<SummaryEntry> samples_;
  std::vector<std::uint8_t> first_key_;
  std::vector<std::uint8_t> last_key_;
  std::uint64_t partitions_ = 0;
  std::uint64_t entries_size_ = 0;
};

// The Summary.db bytes of `summary`; `summary_entries_size` and
// `entry_count` are recomputed from the entries. A summary without entries
// has no first or last key on disk (Cassandra writes none for an empty
// generation). Fails when the entries outgrow 32-bit offsets.
Result<std::vector<std::uint8_t>> encode_summary(const SummaryData& summary);

}  // namespace hx
