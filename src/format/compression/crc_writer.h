// The checksum components of an uncompressed generation, from the writing
// side: CRC.db (layout in crc.h) and Digest.crc32, and the running CRC-32s
// that feed both while Data.db bytes go by, so no second pass is needed.
//
// Digest.crc32 holds the CRC-32 of the whole Data.db as unsigned decimal
// ASCII, without sign, leading zeros or line end.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "format/compression/crc.h"

namespace hx {

// Cassandra's chunk for uncompressed checksums (DEFAULT_CHUNK_SIZE, 64 KiB).
inline constexpr std::uint32_t kDataChecksumChunkSize = 65536;

// Chunk CRCs over consecutive 64 KiB pieces of the whole file, independent
// of where partitions begin, plus the CRC of everything.
class DataChecksums {
 public:
  void update(std::span<const std::uint8_t> bytes);

  std::uint64_t bytes() const { return bytes_; }
  std::uint32_t whole_file_crc() const { return whole_; }
  // The completed chunks' CRCs, then the partial last chunk's when there is
  // one.
  ChunkChecksums chunks() const;

 private:
  std::vector<std::uint32_t> completed_;
  std::uint32_t chunk_crc_ = 0;
  std::uint32_t in_chunk_ = 0;
  std::uint32_t whole_ = 0;
  std::uint64_t bytes_ = 0;
};

// CRC.db bytes. `trailing_zero_entry` appends one CRC of 0 after the last
// chunk (compaction output does, a flush does not); never for no chunks.
std::vector<std::uint8_t> encode_crc_db(const ChunkChecksums& checksums, bool trailing_zero_entry = false);

// Digest.crc32 text of a CRC-32.
std::string encode_digest(std::uint32_t crc);

}  // namespace hx
