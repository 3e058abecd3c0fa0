/*
 * Names the component files of a generation, recognises those names again, and writes components
 * whole. The writers encode their content in memory first and hand the bytes to
 * `write_component_atomically`, which chooses between the held directory and the plain path. An
 * encoding error therefore leaves the file at the path as it was. Naming, searching and parsing go
 * through the same `component_file_name` call, which keeps them in agreement.
 */
#include "sstable/writer/component_files.h"

#include "format/compression/crc_writer.h"
#include "format/descriptor/descriptor.h"
#include "format/index/summary_writer.h"
#include "os/directory.h"
#include "os/file.h"
#include "os/pending_file.h"
#include "os/writable_file.h"
#include "sstable/writer/buffered_file.h"

namespace hx {
namespace {

// The span borrows the text and must not outlive it. The callers pass an encoder's result, which
// lives until the write in the same expression has returned.
std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

std::string component_path(const std::filesystem::path& directory, std::uint64_t generation,
                           SSTableComponent component) {
  return (directory / component_file_name(kWriterVersion, generation, kWriterFormat, component)).string();
}

bool any_component_file(const std::filesystem::path& directory, std::uint64_t generation) {
  // A component added to the enum is covered here once `kSSTableComponentCount` includes its code.
  for (int code = 0; code < kSSTableComponentCount; ++code) {
    if (entry_exists(component_path(directory, generation, static_cast<SSTableComponent>(code)))) return true;
  }
  return false;
}

bool any_component_file(const DirHandle& dir, const std::filesystem::path& directory, std::uint64_t generation) {
  for (int code = 0; code < kSSTableComponentCount; ++code) {
    const std::string name =
        component_file_name(kWriterVersion, generation, kWriterFormat, static_cast<SSTableComponent>(code));
    if (dir.child_entry_type(name, (directory / name).string())) return true;
  }
  return false;
}

// Works in two passes: the descriptor gives version, generation and format, then the name rebuilt
// from the parsed parts must equal the input, so another spelling of the same parts gives no
// result.
std::optional<WrittenFileName> parse_written_file_name(std::string_view file_name) {
  const auto d = parse_sstable_descriptor(file_name);
  if (!d || d->version != kWriterVersion || sstable_format_name(d->format) != kWriterFormat) return std::nullopt;
  const auto generation = generation_number(d->generation);
  if (!generation) return std::nullopt;
  // The component is the name after "<version>-<generation>-<format>-", as
  // it stands: the descriptor gives a name that ends in neither ".db" nor
  // ".txt" (Digest.crc32) an extension of its own.
  const std::size_t prefix = d->version.size() + d->generation.size() + kWriterFormat.size() + 3;
  // For "nb-7-big-Data.db" the prefix is 2 + 1 + 3 characters and three dashes, 9 in all, which
  // leaves "Data.db". A name that ends at the prefix has no component.
  if (file_name.size() <= prefix) return std::nullopt;
  const auto component = component_from_file_name(file_name.substr(prefix));
  if (!component) return std::nullopt;
  // Written back, the name must be the same: the generation in plain
  // decimal, the component's own extension.
  if (component_file_name(kWriterVersion, *generation, kWriterFormat, *component) != file_name) return std::nullopt;
  return WrittenFileName{*generation, *component};
}

Status write_component_atomically(const std::string& path, std::span<const std::uint8_t> bytes, const DirHandle* dir) {
  const Status written = dir != nullptr
                             ? write_file_atomically_in(*dir, std::filesystem::path(path).filename().string(), path, bytes)
                             : write_file_atomically(path, bytes);
  if (!written) return fail(storage_error("Failed to write", path, written.error()));
  return {};
}

Status write_statistics_component(const std::string& path, const StatisticsImage& image, const DirHandle* dir) {
  HX_ASSIGN_OR_RETURN(const auto bytes, encode_statistics(image));
  return write_component_atomically(path, bytes, dir);
}

Status write_summary_component(const std::string& path, const SummaryData& summary, const DirHandle* dir) {
  HX_ASSIGN_OR_RETURN(const auto bytes, encode_summary(summary));
  return write_component_atomically(path, bytes, dir);
}

Status write_filter_component(const std::string& path, const std::optional<BloomFilter>& filter, const DirHandle* dir) {
  if (!filter) {
    const Status removed = dir != nullptr ? dir->remove_child(std::filesystem::path(path).filename().string(), path)
                                          : remove_file_if_exists(path);
    if (!removed) return fail(storage_error("Failed to remove stale Filter.db at", path, removed.error()));
    return {};
  }
  return write_component_atomically(path, filter->serialize(), dir);
}

// Whether a zero entry closes the checksums is the caller's choice; it goes to the encoder
// unchanged.
Status write_crc_component(const std::string& path, const ChunkChecksums& checksums, bool trailing_zero_entry,
                           const DirHandle* dir) {
  return write_component_atomically(path, encode_crc_db(checksums, trailing_zero_entry), dir);
}

// The checksum is known after the last byte of Data.db: `DataSink::finish` returns it as `crc`,
// together with the chunk checksums that `write_crc_component` takes.
Status write_digest_component(const std::string& path, std::uint32_t data_crc, const DirHandle* dir) {
  return write_component_atomically(path, as_bytes(encode_digest(data_crc)), dir);
}

Status write_toc_component(const std::string& path, std::span<const SSTableComponent> components, const DirHandle* dir) {
  return write_component_atomically(path, as_bytes(encode_toc(components)), dir);
}

}  // namespace hx
