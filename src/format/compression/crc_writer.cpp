/*
 * Computes the CRC-32 of a byte stream and of its 64 KiB pieces in one pass, then encodes them as
 * file contents.
 */
#include "format/compression/crc_writer.h"

#include <algorithm>

#include "base/byte_writer.h"
#include "base/crc32.h"

namespace hx {

void DataChecksums::update(std::span<const std::uint8_t> bytes) {
  whole_ = crc32_ieee(bytes, whole_);
  bytes_ += bytes.size();
  while (!bytes.empty()) {
    // Takes no more than the open piece still needs, so call boundaries do not matter: after two
    // updates of 40000 bytes, one piece is complete and 14464 bytes are in the next.
    const size_t take = std::min<size_t>(bytes.size(), kDataChecksumChunkSize - in_chunk_);
    chunk_crc_ = crc32_ieee(bytes.first(take), chunk_crc_);
    in_chunk_ += static_cast<std::uint32_t>(take);
    bytes = bytes.subspan(take);
    if (in_chunk_ == kDataChecksumChunkSize) {
      completed_.push_back(chunk_crc_);
      chunk_crc_ = 0;
      in_chunk_ = 0;
    }
  }
}

ChunkChecksums DataChecksums::chunks() const {
  ChunkChecksums out;
  out.chunk_size = kDataChecksumChunkSize;
  out.crcs = completed_;
  // Works on a copy, so updates may continue afterwards.
  if (in_chunk_ != 0) out.crcs.push_back(chunk_crc_);
  return out;
}

std::vector<std::uint8_t> encode_crc_db(const ChunkChecksums& checksums, bool trailing_zero_entry) {
  ByteWriter out;
  out.u32_be(checksums.chunk_size);
  for (std::uint32_t crc : checksums.crcs) out.u32_be(crc);
  if (trailing_zero_entry && !checksums.crcs.empty()) out.u32_be(0);
  return out.take();
}

std::string encode_digest(std::uint32_t crc) { return std::to_string(crc); }

}  // namespace hx
