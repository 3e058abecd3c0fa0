// The metadata table of contents at the start of Statistics.db:
//   u32 component count (1..100), u32 checksum (not read),
//   count x (u32 type, u32 offset).
// Every component is followed by a 4-byte checksum trailer, never verified.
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
// The checksum trailer after every component.
inline constexpr std::uint64_t kMetadataTrailerBytes = 4;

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

// Where the STATS component lies, or nullopt when the table has none.
Result<std::optional<StatsBounds>> parse_statistics_toc(std::span<const std::uint8_t> file);

}  // namespace hx
