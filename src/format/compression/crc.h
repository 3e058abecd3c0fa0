// CRC.db: one CRC-32 per Data.db chunk of an uncompressed generation.
//
// Layout (big-endian):
//   chunk size   i32, 4096 .. 16 MiB (uncompressed Data.db bytes per entry)
//   entries      u32 CRC-32 of chunk k, for k = 0, 1, ...
// The body is a whole number of entries; at most one entry beyond the chunks
// of Data.db is accepted (a trailer), and a missing entry is left to the read
// that needs it.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace hx {

inline constexpr std::uint32_t kMinCrcChunkSize = 4096;
// One chunk is buffered whole while it is verified.
inline constexpr std::uint32_t kMaxCrcChunkSize = 16777216;
// 2^24 entries: enough for a 1 TiB Data.db at 64 KiB chunks.
inline constexpr std::uint64_t kMaxCrcFileSize = 67108864;

struct ChunkChecksums {
  std::uint32_t chunk_size = 0;
  std::vector<std::uint32_t> crcs;  // entry k for chunk k
};

// The whole content of a CRC.db.
Result<ChunkChecksums> parse_crc_db(std::span<const std::uint8_t> bytes);
// The chunk-size header as an accepted size.
Result<std::uint32_t> validate_crc_chunk_size(std::int32_t raw);

// Bytes of the chunk-size header and of one entry.
inline constexpr size_t kCrcHeaderSize = 4;
inline constexpr size_t kCrcEntrySize = 4;

// The chunk size of the header at the start of `header` (at least
// kCrcHeaderSize bytes), as an accepted size.
Result<std::uint32_t> decode_crc_header(std::span<const std::uint8_t> header);
// Refuses a CRC.db of `size` bytes before it is read: above the absolute
// ceiling, or longer than the entries of a `data_length`-byte Data.db at
// `chunk_size` (plus one trailer entry) need. `path` names the file.
Status check_crc_db_size(std::uint64_t size, std::uint32_t chunk_size, std::uint64_t data_length,
                         std::string_view path);

}  // namespace hx
