/*
 * Decodes CRC.db and decides whether its header and size are acceptable; what it refuses itself is
 * reported as corruption. The full parser and the header-only decoder share one range check, so
 * they accept the same chunk sizes. The size check needs a chunk size, which the header decoder
 * supplies, so a caller can judge a file by its first four bytes and its length before loading the
 * rest.
 */
#include "format/compression/crc.h"

#include <fmt/format.h>

#include "base/byte_cursor.h"
#include "base/saturating.h"

namespace hx {

// The sign is tested first because the casts below would turn -1 into 4294967295 and report it as
// too large. Both limits are inclusive: 4096 and 16777216 pass.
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
  // A file of exactly four bytes is accepted and yields no entries.
  if (bytes.size() < kCrcHeaderSize) {
    return fail(Error::corruption(fmt::format(
        "CRC.db is {} bytes \u2014 too short for the 4-byte chunk-size header", bytes.size())));
  }
  ByteCursor cur(bytes, "CRC.db");
  HX_ASSIGN_OR_RETURN(std::int32_t raw, cur.i32_be());
  ChunkChecksums out;
  HX_ASSIGN_OR_RETURN(out.chunk_size, validate_crc_chunk_size(raw));
  const size_t body = cur.remaining();
  // A 14-byte file has a body of 10 bytes, and 10 % 4 = 2, so it is refused.
  if (body % kCrcEntrySize != 0) {
    return fail(Error::corruption(fmt::format(
        "CRC.db body is {} bytes \u2014 not a whole number of 4-byte CRC32 entries (truncated)", body)));
  }
  // The count comes from the bytes at hand, so the allocation cannot outgrow the input.
  out.crcs.resize(body / kCrcEntrySize);
  for (auto& crc : out.crcs) {
    HX_ASSIGN_OR_RETURN(crc, cur.u32_be());
  }
  return out;
}

Result<std::uint32_t> decode_crc_header(std::span<const std::uint8_t> header) {
  ByteCursor cur(header, "CRC.db");
  HX_ASSIGN_OR_RETURN(const std::int32_t raw, cur.i32_be());
  return validate_crc_chunk_size(raw);
}

// `chunk_size` is a divisor and must not be zero; a size accepted by validate_crc_chunk_size meets
// this.
Status check_crc_db_size(std::uint64_t size, std::uint32_t chunk_size, std::uint64_t data_length,
                         std::string_view path) {
  if (size > kMaxCrcFileSize) {
    return fail(Error::corruption(fmt::format(
        "CRC.db at {} is {} bytes \u2014 exceeds the absolute {}-byte ceiling (enough CRC entries for a 1 TiB "
        "Data.db at a 64 KiB chunk size); refusing to read an oversized sidecar",
        path, size, kMaxCrcFileSize)));
  }
  // Rounds up without adding to data_length first, which could wrap. For 200000 bytes at 65536
  // this gives 4 chunks, so the maximum is 4 + 4 * (4 + 1) = 24 bytes.
  const std::uint64_t chunks = data_length / chunk_size + (data_length % chunk_size != 0 ? 1 : 0);
  const std::uint64_t maximum =
      saturating_add(kCrcHeaderSize, saturating_mul(kCrcEntrySize, saturating_add(chunks, 1)));
  if (size > maximum) {
    return fail(Error::corruption(fmt::format(
        "CRC.db at {} is {} bytes \u2014 exceeds the {}-byte maximum implied by a {}-byte Data.db (chunk_size={}, "
        "{} chunks + optional trailer); refusing to read an oversized sidecar",
        path, size, maximum, data_length, chunk_size, chunks)));
  }
  return {};
}

}  // namespace hx
