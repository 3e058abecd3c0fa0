/*
 * Turns a chunk index into the decompressed bytes of that stretch of a compressed Data.db. The
 * offsets in CompressionInfo give the chunk's place in the file; the bytes read there must pass a
 * CRC-32 check before they are decompressed, and the result must have the length the metadata
 * implies. Only a chunk that passed all of this is put in the block cache, when there is one, so a
 * later hit skips the whole path.
 */
#include "storage/sstable/reader/chunk_reader.h"

#include <limits>

#include <fmt/format.h>
#include <zlib.h>

#include "storage/sstable/reader/decompress.h"

namespace hx {
namespace {

// Bytes of the CRC-32 trailer of every compressed chunk.
constexpr std::uint64_t kChunkChecksumSize = 4;

struct ChunkBounds {
  std::uint64_t start = 0;
  std::uint64_t size = 0;  // payload and checksum
};

// A chunk ends where the next begins, the last one at the end of the file. With offsets {0, 100,
// 250} and a file of 400 bytes, chunk 1 is bytes 100 to 250 (146 of payload, 4 of checksum) and
// chunk 2 runs to 400. The caller must have checked `index` against the offset list.
Result<ChunkBounds> chunk_bounds(const CompressionInfo& info, std::uint64_t file_size, std::uint64_t index) {
  const auto& offsets = info.chunk_offsets;
  const std::uint64_t start = offsets[index];
  const std::uint64_t end = index + 1 < offsets.size() ? offsets[index + 1] : file_size;
  // Must come before the subtraction, which is unsigned and would wrap to a huge size.
  if (end < start) {
    return fail(Error::invalid_format(
        fmt::format("Cannot determine size for chunk {} (file_size={})", index, file_size)));
  }
  const std::uint64_t size = end - start;
  // Lets the caller subtract the trailer without wrapping; exactly 4 bytes passes, as an empty
  // payload.
  if (size < kChunkChecksumSize) {
    return fail(Error::invalid_format(
        fmt::format("Chunk {} size too small: {} bytes (minimum 4 for CRC)", index, size)));
  }
  if (end > file_size) {
    return fail(Error::invalid_format(fmt::format(
        "Chunk {} at offset 0x{:x} with size {} exceeds Data.db length {} \u2014 corrupt CompressionInfo.db chunk "
        "offset",
        index, start, size, file_size)));
  }
  return ChunkBounds{start, size};
}

std::uint32_t crc32_of(std::span<const std::uint8_t> bytes) {
  uLong crc = crc32(0L, Z_NULL, 0);
  // zlib takes lengths as uInt; chunks are far below that, but stay exact.
  while (!bytes.empty()) {
    const auto n = static_cast<uInt>(std::min<size_t>(bytes.size(), std::numeric_limits<uInt>::max()));
    crc = crc32(crc, bytes.data(), n);
    bytes = bytes.subspan(n);
  }
  return static_cast<std::uint32_t>(crc);
}

}  // namespace

Result<std::optional<std::vector<std::uint8_t>>> read_verified_chunk(const ReadAt& data,
                                                                     const CompressionInfo& info,
                                                                     std::uint64_t file_size, std::uint64_t index) {
  using Out = std::optional<std::vector<std::uint8_t>>;
  // An index past the list is an empty optional, not an error.
  if (index >= info.chunk_offsets.size()) return Out{};
  HX_ASSIGN_OR_RETURN(ChunkBounds b, chunk_bounds(info, file_size, index));
  // The size has passed the file-size check, so it may size the buffer.
  std::vector<std::uint8_t> buffer(static_cast<size_t>(b.size));
  if (auto r = data.read_exact_at(b.start, buffer); !r) {
    return fail(Error::io_other(fmt::format("Failed to read chunk {} ({} bytes at offset 0x{:x}): {}", index, b.size,
                                            b.start, r.error().to_string())));
  }
  const size_t payload = buffer.size() - kChunkChecksumSize;
  // The trailer is big-endian: 12 34 56 78 reads as 0x12345678. Each byte is widened first so that
  // the shift by 24 is not done in a signed int.
  const std::uint32_t stored = (std::uint32_t{buffer[payload]} << 24) | (std::uint32_t{buffer[payload + 1]} << 16) |
                               (std::uint32_t{buffer[payload + 2]} << 8) | std::uint32_t{buffer[payload + 3]};
  // The checksum covers the payload as stored, still compressed.
  const std::uint32_t computed = crc32_of(std::span(buffer).first(payload));
  if (stored != computed) {
    return fail(Error::invalid_format(
        fmt::format("CRC32 mismatch for chunk {} at offset 0x{:x}: expected=0x{:08x}, computed=0x{:08x}, chunk_size={}",
                    index, b.start, stored, computed, payload)));
  }
  buffer.resize(payload);
  return Out{std::move(buffer)};
}

std::optional<std::uint64_t> expected_chunk_length(const CompressionInfo& info, std::uint64_t index) {
  const std::uint64_t chunk = info.chunk_length;
  // Bounding the index by division first keeps the product below from overflowing.
  if (chunk == 0 || index > info.data_length / chunk) return std::nullopt;
  const std::uint64_t start = index * chunk;
  // Catches the index just past the end when data_length is an exact multiple of chunk_length.
  if (start >= info.data_length) return std::nullopt;
  // Only the last chunk may be short: for chunk_length 65536 and data_length 150000, chunks 0 and
  // 1 give 65536 and chunk 2 gives 18928.
  return std::min(chunk, info.data_length - start);
}

ChunkReader::ChunkReader(std::string data_path, std::shared_ptr<const ReadAt> data,
                         std::shared_ptr<const CompressionInfo> info, CompressionAlgorithm algorithm,
                         std::uint64_t sstable_id, std::shared_ptr<BlockCache> cache)
    : path_(std::move(data_path)),
      data_(std::move(data)),
      info_(std::move(info)),
      algorithm_(algorithm),
      sstable_id_(sstable_id),
      cache_(std::move(cache)) {}

Result<CachedBlock> ChunkReader::read_chunk(std::uint64_t index) const {
  // Guards the offset lookup below, and means `read_verified_chunk` cannot return its empty
  // optional here, so `**payload` needs no second check.
  if (index >= info_->chunk_offsets.size()) {
    return fail(Error::corruption(fmt::format("Chunk {} of {} does not exist: CompressionInfo.db lists {} chunks",
                                              index, path_, info_->chunk_offsets.size())));
  }
  const std::uint64_t offset = info_->chunk_offsets[index];
  const std::uint64_t file_size = data_->len();
  // Serves only the cache key; `chunk_bounds` works out the extent to read again, with its checks.
  const std::uint64_t stored_size =
      (index + 1 < info_->chunk_offsets.size() ? info_->chunk_offsets[index + 1] : file_size) - offset;
  const BlockCacheKey key{sstable_id_, offset, stored_size};
  if (cache_) {
    if (CachedBlock hit = cache_->get(key)) return hit;
  }
  const auto where = [&] { return fmt::format("chunk {} at offset 0x{:x} of {}", index, offset, path_); };
  auto payload = read_verified_chunk(*data_, *info_, file_size, index);
  if (!payload) {
    // A failed read stays an I/O error; bad bounds or checksums mean the
    // file's bytes are not what CompressionInfo.db says they are.
    if (payload.error().kind() == ErrorKind::Io) return fail(Error::io_other(fmt::format("{}: {}", where(), payload.error().to_string())));
    return fail(Error::corruption(fmt::format("{} failed verification: {}", where(), payload.error().to_string())));
  }
  auto bytes = decompress_chunk(algorithm_, **payload);
  if (!bytes) {
    return fail(Error::storage(fmt::format("{} failed to decompress: {}", where(), bytes.error().to_string())));
  }
  const auto expected = expected_chunk_length(*info_, index);
  // No expected length means the offsets list a chunk beyond data_length, which is refused even if
  // it decompressed.
  if (!expected || bytes->size() != *expected) {
    return fail(Error::corruption(fmt::format(
        "{} decompressed to {} bytes, expected {} (chunk_length={}, data_length={})", where(), bytes->size(),
        expected ? fmt::to_string(*expected) : std::string("none"), info_->chunk_length, info_->data_length)));
  }
  if (cache_) return cache_->insert(key, std::move(*bytes));
  return std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
}

}  // namespace hx
