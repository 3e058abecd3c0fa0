#include "format/compression/crc.h"

#include <fmt/format.h>

#include "format/descriptor/descriptor.h"
#include "os/file.h"
#include "format/descriptor/path_parts.h"
#include "os/read_at.h"
#include "types/named_enums.h"
#include "base/byte_cursor.h"

namespace hx {
namespace {

constexpr size_t kHeaderSize = 4;
constexpr size_t kEntrySize = 4;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  return (a != 0 && b > UINT64_MAX / a) ? UINT64_MAX : a * b;
}

// Steps of the load that fail with an inner message; the caller wraps it.
Result<ChunkChecksums> read_crc_file(const std::string& path, std::uint64_t data_length) {
  auto fd = FileDescriptor::open_read_only(path);
  if (!fd) return fail(Error::corruption(fmt::format("cannot open CRC.db at {}: {}", path, fd.error().to_string())));
  std::uint8_t header[kHeaderSize] = {};
  // One descriptor serves the header, the size and the whole-file read, so
  // a file replaced meanwhile is never mixed in.
  auto shared_fd = std::make_shared<const FileDescriptor>(std::move(*fd));
  const FileReadAt file(shared_fd, 0);
  if (auto r = file.read_exact_at(0, header); !r) {
    const std::string cause =
        r.error().message().starts_with("read_exact_at: reached EOF") ? "early eof" : r.error().to_string();
    return fail(
        Error::corruption(fmt::format("CRC.db at {} is too short for the 4-byte chunk-size header: {}", path, cause)));
  }
  const auto raw = static_cast<std::int32_t>((std::uint32_t{header[0]} << 24) | (std::uint32_t{header[1]} << 16) |
                                             (std::uint32_t{header[2]} << 8) | header[3]);
  HX_ASSIGN_OR_RETURN(std::uint32_t chunk_size, validate_crc_chunk_size(raw));
  auto st = shared_fd->stat();
  if (!st) return fail(Error::corruption(fmt::format("cannot stat CRC.db at {}: {}", path, st.error().to_string())));
  const std::uint64_t size = st->size;
  if (size > kMaxCrcFileSize) {
    return fail(Error::corruption(fmt::format(
        "CRC.db at {} is {} bytes \u2014 exceeds the absolute {}-byte ceiling (enough CRC entries for a 1 TiB "
        "Data.db at a 64 KiB chunk size); refusing to read an oversized sidecar",
        path, size, kMaxCrcFileSize)));
  }
  const std::uint64_t chunks = data_length / chunk_size + (data_length % chunk_size != 0 ? 1 : 0);
  const std::uint64_t maximum = saturating_add(kHeaderSize, saturating_mul(kEntrySize, saturating_add(chunks, 1)));
  if (size > maximum) {
    return fail(Error::corruption(fmt::format(
        "CRC.db at {} is {} bytes \u2014 exceeds the {}-byte maximum implied by a {}-byte Data.db (chunk_size={}, "
        "{} chunks + optional trailer); refusing to read an oversized sidecar",
        path, size, maximum, data_length, chunk_size, chunks)));
  }
  // Both ceilings have passed, so `size` may size the buffer.
  std::vector<std::uint8_t> content(static_cast<size_t>(size));
  if (auto r = file.read_exact_at(0, content); !r) {
    return fail(Error::corruption(fmt::format("cannot read CRC.db at {}: {}", path, r.error().to_string())));
  }
  return parse_crc_db(content);
}

}  // namespace

Result<std::uint32_t> validate_crc_chunk_size(std::int32_t raw) {
  if (raw <= 0) {
    return fail(Error::corruption(fmt::format(
        "CRC.db chunk-size header is non-positive ({}); expected a positive block size (Cassandra default 65536)",
        raw)));
  }
  if (static_cast<std::uint32_t>(raw) < kMinCrcChunkSize) {
    return fail(Error::corruption(fmt::format(
        "CRC.db chunk-size header is {} bytes \u2014 below the {}-byte minimum (Cassandra uses 65536); a chunk size "
        "this small implies an unbounded CRC entry count",
        raw, kMinCrcChunkSize)));
  }
  if (static_cast<std::uint32_t>(raw) > kMaxCrcChunkSize) {
    return fail(Error::corruption(fmt::format(
        "CRC.db chunk-size header is {} bytes \u2014 exceeds the {}-byte maximum (Cassandra default 65536); refusing "
        "to allocate an unbounded verification buffer",
        raw, kMaxCrcChunkSize)));
  }
  return static_cast<std::uint32_t>(raw);
}

Result<ChunkChecksums> parse_crc_db(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kHeaderSize) {
    return fail(Error::corruption(fmt::format(
        "CRC.db is {} bytes \u2014 too short for the 4-byte chunk-size header", bytes.size())));
  }
  ByteCursor cur(bytes, "CRC.db");
  HX_ASSIGN_OR_RETURN(std::int32_t raw, cur.i32_be());
  ChunkChecksums out;
  HX_ASSIGN_OR_RETURN(out.chunk_size, validate_crc_chunk_size(raw));
  const size_t body = cur.remaining();
  if (body % kEntrySize != 0) {
    return fail(Error::corruption(fmt::format(
        "CRC.db body is {} bytes \u2014 not a whole number of 4-byte CRC32 entries (truncated)", body)));
  }
  out.crcs.resize(body / kEntrySize);
  for (auto& crc : out.crcs) {
    HX_ASSIGN_OR_RETURN(crc, cur.u32_be());
  }
  return out;
}

Result<std::optional<std::shared_ptr<const ChunkChecksums>>> load_chunk_checksums(std::string_view data_path,
                                                                                  std::uint64_t data_length,
                                                                                  bool has_compression_info) {
  using Out = std::optional<std::shared_ptr<const ChunkChecksums>>;
  // Compressed chunks carry their own CRC-32. Cassandra writes CRC.db for
  // every uncompressed generation, "bti" ones included.
  if (has_compression_info) return Out{};
  const auto base = sstable_base_name(data_path);
  if (!base) return Out{};
  const std::string path = sibling_path(data_path, *base + "-CRC.db");
  if (!stat_path(path)) return Out{};
  auto checksums = read_crc_file(path, data_length);
  if (!checksums) {
    return fail(
        Error::corruption(fmt::format("Failed to parse CRC.db at {}: {}", path, checksums.error().to_string())));
  }
  return Out{std::make_shared<const ChunkChecksums>(std::move(*checksums))};
}

}  // namespace hx
