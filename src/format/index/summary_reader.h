// Summary.db: a sample of Index.db (sampled partition keys with the Index.db
// offset of their entries) followed by the generation's first and last key.
//
// Layout:
//   u32 BE min_index_interval | u32 BE entry_count (n) |
//   u64 BE summary_entries_size (offset table + entry data) |
//   u32 BE sampling_level | u32 BE size_at_full_sampling |
//   n x u32 LE offsets | entry data: per entry key bytes + u64 LE position |
//   u32 BE length + first key | u32 BE length + last key
// A summary of no entries may end after the header (an empty generation).
// Offsets count from the start of the entry data (relative layout) or from
// the start of the offset table (absolute layout, as Cassandra writes them);
// both are accepted and normalised to relative.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"

namespace hx {

// Most entries a Summary.db may announce.
inline constexpr std::uint32_t kMaxSummaryEntries = 100000000;
// Bytes of the fixed header.
inline constexpr size_t kSummaryHeaderSize = 24;

struct SummaryEntry {
  std::vector<std::uint8_t> key;
  std::uint64_t position = 0;  // Index.db offset of the partition's entry

  bool operator==(const SummaryEntry&) const = default;
};

struct SummaryData {
  std::vector<SummaryEntry> entries;
  std::vector<std::uint8_t> first_key;
  std::vector<std::uint8_t> last_key;
  std::uint64_t summary_entries_size = 0;
  std::uint32_t min_index_interval = 0;
  std::uint32_t entry_count = 0;
  std::uint32_t sampling_level = 0;
  std::uint32_t size_at_full_sampling = 0;
};

struct SummaryReader {
  std::string path;
  SummaryData data;
};

// Every failure is Corruption.
Result<SummaryData> parse_summary(std::span<const std::uint8_t> bytes);

}  // namespace hx
