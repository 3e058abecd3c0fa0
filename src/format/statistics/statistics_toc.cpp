/*
 * Reads the table of contents of Statistics.db and works out which bytes hold the STATS component.
 * parse_statistics_toc loads the table through read_statistics_toc_entries, picks the STATS entry
 * and asks metadata_component_end for its limit, since the table stores starts but no lengths.
 * Checksums are stepped over here, not compared.
 */
#include "format/statistics/statistics_toc.h"

#include <fmt/format.h>

#include "base/byte_cursor.h"

namespace hx {

Result<std::vector<StatisticsTocEntry>> read_statistics_toc_entries(std::span<const std::uint8_t> file) {
  if (file.size() < kMetadataTocHeaderBytes) {
    return fail(Error::corruption(fmt::format("Statistics.db too short for a metadata TOC header: {} bytes", file.size())));
  }
  ByteCursor cursor(file, "Statistics.db");
  HX_ASSIGN_OR_RETURN(const std::uint32_t count, cursor.u32_be());
  if (count == 0 || count > kMaxMetadataComponents) {
    return fail(Error::corruption(fmt::format("Statistics.db TOC component count out of range: {}", count)));
  }
  // A count of 4 needs 4 x 8 + 8 = 40 bytes; checking this first means the entry loop cannot run
  // off the file.
  const std::uint64_t need = kMetadataTocEntryBytes * count + kMetadataTocHeaderBytes;
  if (file.size() < need) {
    return fail(Error::corruption(fmt::format("Statistics.db TOC truncated: need {} bytes, have {}", need, file.size())));
  }
  HX_TRY(cursor.skip(kMetadataTrailerBytes));  // the count's checksum
  std::vector<StatisticsTocEntry> entries;
  entries.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    HX_ASSIGN_OR_RETURN(const std::uint32_t type, cursor.u32_be());
    HX_ASSIGN_OR_RETURN(const std::uint32_t offset, cursor.u32_be());
    entries.push_back({type, offset});
  }
  return entries;
}

// Scans the whole table because the entries need not be sorted by offset. With offsets 300, 40 and
// 100 in a 500-byte file, start 100 ends at 300 - 4 = 296 and start 300 at 496.
std::uint64_t metadata_component_end(const std::vector<StatisticsTocEntry>& entries, std::uint64_t start,
                                     std::uint64_t file_size) {
  std::uint64_t next = file_size;
  for (const auto& e : entries) {
    if (e.offset > start && e.offset < next) next = e.offset;
  }
  return next >= start + kMetadataTrailerBytes ? next - kMetadataTrailerBytes : start;
}

Result<std::optional<StatsBounds>> parse_statistics_toc(std::span<const std::uint8_t> file) {
  HX_ASSIGN_OR_RETURN(const auto entries, read_statistics_toc_entries(file));
  std::optional<std::uint64_t> start;
  for (const auto& e : entries) {
    if (e.type == kMetadataTypeStats) start = e.offset;  // the last one in table order
  }
  if (!start) return std::optional<StatsBounds>{};
  const std::uint64_t end = metadata_component_end(entries, *start, file.size());
  // A start at or past the end of the file comes back as its own end, so it fails here along with
  // an empty component.
  if (*start >= end || end > file.size()) {
    return fail(Error::corruption(fmt::format("STATS component range invalid: start {}, derived end {}, Statistics.db {} bytes",
                                              *start, end, file.size())));
  }
  return std::optional<StatsBounds>{StatsBounds{*start, end}};
}

}  // namespace hx
