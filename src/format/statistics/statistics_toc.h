// The metadata table of contents at the start of Statistics.db:
//   u32 component count (1..100) | u32 CRC-32 of the count |
//   count x (u32 type, u32 offset) | u32 CRC-32 of the count and the entries
// Every component is followed by a 4-byte CRC-32 trailer of its bytes. This
// parser only locates components; verify_statistics_checksums
// (statistics_checksums.h) checks every checksum, and the reader runs it
// before decoding anything.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/error.h"

namespace hx {

// Metadata component types of the table of contents.
inline constexpr std::uint32_t kMetadataTypeValidation = 0;
inline constexpr std::uint32_t kMetadataTypeCompaction = 1;
inline constexpr std::uint32_t kMetadataTypeStats = 2;
inline constexpr std::uint32_t kMetadataTypeHeader = 3;
// The most components a table of contents may list.
inline constexpr std::uint32_t kMaxMetadataComponents = 100;
// The checksum trailer after every component (and after the count and the
// entries).
inline constexpr std::uint64_t kMetadataTrailerBytes = 4;
// Bytes of the count with its checksum, and of one (type, offset) entry.
inline constexpr std::uint64_t kMetadataTocHeaderBytes = 8;
inline constexpr std::uint64_t kMetadataTocEntryBytes = 8;

struct StatisticsTocEntry {
  std::uint32_t type = 0;
  std::uint32_t offset = 0;
};

struct StatsBounds {
  std::uint64_t start = 0;
  std::uint64_t end = 0;  // exclusive; the checksum trailer is left out
};

// Reads the entries; Corruption when the count is out of range or the table
// does not fit in the file.
Result<std::vector<StatisticsTocEntry>> read_statistics_toc_entries(std::span<const std::uint8_t> file);

// Where the component starting at `start` ends (exclusive, its checksum
// trailer left out): where the next component listed starts, or the end of
// the file; `start` itself when that leaves no room for the trailer.
std::uint64_t metadata_component_end(const std::vector<StatisticsTocEntry>& entries, std::uint64_t start,
                                     std::uint64_t file_size);

// Where the STATS component lies, or nullopt when the table has none.
Result<std::optional<StatsBounds>> parse_statistics_toc(std::span<const std::uint8_t> file);

}  // namespace hx
