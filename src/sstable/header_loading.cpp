/*
 * Decides which header record describes a generation, at which offset its data begins and which
 * compression it uses. resolve_data_header either accepts a header found at the start of Data.db
 * or builds one from the path and CompressionInfo.db with offset 0. resolve_compression then takes
 * that record and consults CompressionInfo.db again when the record names no compression.
 */
#include "sstable/header_loading.h"

#include <fmt/format.h>

#include "format/header/fixed_header.h"
#include "format/header/header_spec.h"
#include "sstable/compression_locator.h"
#include "format/descriptor/sstable_paths.h"
#include "types/named_enums.h"

namespace hx {
namespace {

Error header_failure(std::string_view path, const Error& inner, std::uint64_t file_size, size_t buffer_size) {
  return Error::corruption(fmt::format(
      "Failed to parse SSTable header for file '{}': {}. This indicates either file corruption or an unsupported "
      "SSTable format. File size: {} bytes, header buffer size: {} bytes.",
      path, inner.to_string(), file_size, buffer_size));
}

// The system's own header at the start of Data.db, when the whole of one of
// its two layouts parses. The fixed layout counts only for the versions
// that carry its body: the others have no fields to confirm the header.
std::optional<DataHeader> own_header(std::string_view path, std::span<const std::uint8_t> buffer) {
  // This layout is tried first and states its own size, which becomes the data offset.
  if (auto spec = parse_spec_header(buffer)) {
    DataHeader out{header_from_component_header(*spec), spec->header_size, true};
    return out;
  }
  auto fixed = parse_sstable_header(buffer);
  if (!fixed) return std::nullopt;
  if (!fixed_layout_has_body(fixed->value.version_code)) return std::nullopt;
  // The data offset is the number of bytes the parser consumed: a 4096-byte buffer with 4000 bytes
  // left over puts the data at 96.
  DataHeader out{std::move(fixed->value), buffer.size() - fixed->rest.size(), true};
  // Keyspace and table are taken from the directory names, replacing whatever the parsed header
  // held.
  out.header.keyspace = keyspace_from_path(path);
  out.header.table_name = table_from_path(path);
  return out;
}

}  // namespace

SSTableHeader load_header_components(std::string_view data_path, SSTableFormat format) {
  SSTableHeader h;
  auto info = load_own_compression_info(data_path);
  // A failed load is recorded as "NONE" because this function cannot return an error. The failure
  // is not lost: "NONE" makes resolve_compression load the file again, and that call passes the
  // error on.
  h.compression.algorithm = info && *info ? (**info)->algorithm : "NONE";
  h.compression.chunk_length = kComponentHeaderChunkLength;
  h.keyspace = keyspace_from_path(data_path);
  h.table_name = table_from_path(data_path);
  h.stats.ratio = 1.0;
  h.generation = generation_from_path(data_path);
  h.version = 0;
  h.version_code = static_cast<std::uint8_t>(format == SSTableFormat::Bti ? SSTableVersion::V5_0Bti
                                                                          : SSTableVersion::V5_0NewBig);
  return h;
}

Result<DataHeader> resolve_data_header(std::string_view data_path, bool cassandra_named, SSTableFormat format,
                                       std::span<const std::uint8_t> buffer, std::uint64_t file_size) {
  // This applies to Cassandra names as well, before any layout is considered.
  if (buffer.size() < kMinDataHeaderBuffer) {
    const Error inner = Error::corruption(fmt::format(
        "Header buffer too small for parsing: {} bytes (minimum 8 bytes required). File: {}", buffer.size(), data_path));
    return fail(header_failure(data_path, inner, file_size, buffer.size()));
  }
  // A Cassandra file starts with data, and bytes that happened to parse as a header would shift
  // the data offset, so its buffer is not examined.
  if (!cassandra_named) {
    if (auto own = own_header(data_path, buffer)) return std::move(*own);
  }
  return DataHeader{load_header_components(data_path, format), 0, false};
}

Result<std::optional<CompressionAlgorithm>> resolve_compression(const SSTableHeader& header,
                                                                std::string_view data_path) {
  using Out = std::optional<CompressionAlgorithm>;
  std::optional<CompressionAlgorithm> named;
  if (header.compression.algorithm != "NONE") {
    named = compression_algorithm_from_class_name(header.compression.algorithm);
    // An unknown name in the header is an error, since treating the data as uncompressed would
    // hand compressed chunks to the reader as plain bytes.
    if (!named) {
      return fail(Error::unsupported_format(fmt::format(
          "Unsupported compression algorithm '{}'. Halvex supports: LZ4Compressor, SnappyCompressor, "
          "DeflateCompressor, ZstdCompressor (or NONE for uncompressed).",
          header.compression.algorithm)));
    }
    // A real algorithm in the header settles the matter without opening CompressionInfo.db; a name
    // that maps to None goes on to the file, just as "NONE" does.
    if (*named != CompressionAlgorithm::None) return Out{named};
  }
  // Only the generation's own CompressionInfo.db can say that it is
  // compressed; another generation's file says nothing about this Data.db.
  HX_ASSIGN_OR_RETURN(auto info, load_own_compression_info(data_path));
  // No CompressionInfo.db means uncompressed data, reported as an empty optional and not as
  // CompressionAlgorithm::None, so callers have a single form to test.
  if (!info) return Out{};
  const auto algorithm = compression_algorithm_from_class_name((*info)->algorithm);
  if (!algorithm || *algorithm == CompressionAlgorithm::None) return Out{};
  return Out{algorithm};
}

}  // namespace hx
