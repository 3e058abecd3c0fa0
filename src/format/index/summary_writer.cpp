/*
 * Samples the partition keys fed to it and encodes the samples as Summary.db bytes. The builder
 * carries a counter, the samples and a running size from one add call to the next, so the calls
 * must come in Index.db order. build copies that state out and leaves the builder usable for more
 * partitions, and encode_summary works from the entries of the result alone for count and size.
 */
#include "format/index/summary_writer.h"

#include <fmt/format.h>

#include "base/byte_writer.h"

namespace hx {
namespace {

constexpr std::uint64_t kWrittenOffsetBytes = 4;
constexpr std::uint64_t kWrittenPositionBytes = 8;

}  // namespace

void SummaryBuilder::add(std::span<const std::uint8_t> key, std::uint64_t index_position) {
  if (partitions_ == 0) first_key_.assign(key.begin(), key.end());
  last_key_.assign(key.begin(), key.end());
  // Tested before the counter goes up, so partitions 0, 128, 256 and so on are sampled: 129
  // partitions give two entries.
  if (partitions_ % kMinIndexInterval == 0) {
    samples_.push_back(SummaryEntry{std::vector<std::uint8_t>(key.begin(), key.end()), index_position});
    // A 10-byte key adds 4 + 10 + 8 = 22 bytes, the same sum encode_summary makes.
    entries_size_ += kWrittenOffsetBytes + key.size() + kWrittenPositionBytes;
  }
  ++partitions_;
}

SummaryData SummaryBuilder::build() const {
  SummaryData out;
  out.entries = samples_;
  out.first_key = first_key_;
  out.last_key = last_key_;
  out.min_index_interval = kMinIndexInterval;
  out.sampling_level = kBaseSamplingLevel;
  out.entry_count = static_cast<std::uint32_t>(samples_.size());
  out.size_at_full_sampling = out.entry_count;
  out.summary_entries_size = entries_size_;
  return out;
}

Result<std::vector<std::uint8_t>> encode_summary(const SummaryData& summary) {
  const std::uint64_t n = summary.entries.size();
  std::uint64_t size = kWrittenOffsetBytes * n;
  for (const auto& e : summary.entries) size += e.key.size() + kWrittenPositionBytes;
  // Must come before the casts to 32 bits below. An entry takes at least 12 bytes, so a size under
  // 2^31 also bounds n.
  if (size >= kMaxSummaryEntriesSize) {
    return fail(Error::invalid_input(
        fmt::format("Summary.db entries take {} bytes, beyond the 32-bit offsets' limit of {}", size,
                    kMaxSummaryEntriesSize)));
  }
  ByteWriter out;
  out.u32_be(summary.min_index_interval);
  out.u32_be(static_cast<std::uint32_t>(n));
  out.u64_be(size);
  out.u32_be(summary.sampling_level);
  out.u32_be(summary.size_at_full_sampling);
  // Offsets count from the start of the offset table, as Cassandra writes
  // them, and are little-endian like the positions.
  std::uint64_t offset = kWrittenOffsetBytes * n;
  // Two entries with 3-byte keys have an 8-byte table, so their offsets are 8 and 8 + 3 + 8 = 19.
  for (const auto& e : summary.entries) {
    out.u32_le(static_cast<std::uint32_t>(offset));
    offset += e.key.size() + kWrittenPositionBytes;
  }
  for (const auto& e : summary.entries) {
    out.bytes(e.key);
    out.u64_le(e.position);
  }
  if (n > 0) {
    out.u32_be(static_cast<std::uint32_t>(summary.first_key.size()));
    out.bytes(summary.first_key);
    out.u32_be(static_cast<std::uint32_t>(summary.last_key.size()));
    out.bytes(summary.last_key);
  }
  return out.take();
}

}  // namespace hx
