// The whole-file components of a new generation (Statistics.db,
// Summary.db, Filter.db, CRC.db, Digest.crc32, TOC.txt), each written
// atomically through os/pending_file.h: a crash leaves either no file under
// the final name or the whole file; TOC.txt, written last, publishes the
// generation.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "format/compression/crc.h"
#include "format/descriptor/component.h"
#include "format/filter/bloom_filter.h"
#include "format/index/summary_reader.h"
#include "format/statistics/statistics_image.h"

namespace hx {

class DirHandle;

// The version and format this writer produces.
inline constexpr std::string_view kWriterVersion = "nb";
inline constexpr std::string_view kWriterFormat = "big";

// <directory>/nb-<generation>-big-<component file name>.
std::string component_path(const std::filesystem::path& directory, std::uint64_t generation,
                           SSTableComponent component);

// Whether a file (or a link) under any component name of `generation` is in
// `directory`.
bool any_component_file(const std::filesystem::path& directory, std::uint64_t generation);
// The same in the held directory `dir`, whose path is `directory`.
bool any_component_file(const DirHandle& dir, const std::filesystem::path& directory, std::uint64_t generation);

// A component file this writer names: its generation and component.
struct WrittenFileName {
  std::uint64_t generation = 0;
  SSTableComponent component = SSTableComponent::Data;
};
// The generation and component of `file_name` when it is exactly the name
// component_path gives ("nb-7-big-Data.db"); none for any other name:
// another version or format, an unknown component, or a generation this
// writer never writes so ("07", "+7", a time-UUID identifier).
std::optional<WrittenFileName> parse_written_file_name(std::string_view file_name);

// Each writes the file at `path`; with `dir`, the file of the path's name in
// that held directory (write_file_atomically_in of os/pending_file.h).
// Failure: Storage "Failed to write <path>: <the atomic write's error>".
Status write_component_atomically(const std::string& path, std::span<const std::uint8_t> bytes,
                                  const DirHandle* dir = nullptr);

Status write_statistics_component(const std::string& path, const StatisticsImage& image,
                                  const DirHandle* dir = nullptr);
Status write_summary_component(const std::string& path, const SummaryData& summary, const DirHandle* dir = nullptr);
// Without a filter, a Filter.db left at the path by an earlier attempt is
// removed, so the generation never carries a filter of other keys.
Status write_filter_component(const std::string& path, const std::optional<BloomFilter>& filter,
                              const DirHandle* dir = nullptr);
Status write_crc_component(const std::string& path, const ChunkChecksums& checksums, bool trailing_zero_entry,
                           const DirHandle* dir = nullptr);
Status write_digest_component(const std::string& path, std::uint32_t data_crc, const DirHandle* dir = nullptr);
Status write_toc_component(const std::string& path, std::span<const SSTableComponent> components,
                           const DirHandle* dir = nullptr);

}  // namespace hx
