#include "sstable/chunk_reader.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "base/byte_cursor.h"
#include "base/crc32.h"
#include "format/compression/decompress.h"

namespace hx {
namespace {

// Bytes of the CRC-32 trailer of every compressed chunk.
constexpr std::uint64_t kChunkChecksumSize = 4;
// The worst expansion of incompressible input among the supported
// compressors (Snappy: 32 + n + n/6; LZ4, Deflate and Zstd stay below it).
constexpr std::uint64_t kWorstExpansionDivisor = 6;
constexpr std::uint64_t kWorstExpansionSlack = 64;
// Largest read buffer a thread keeps between chunk reads (Cassandra's
// chunks are 4 to 64 KiB compressed).
constexpr size_t kMaxRetainedScratch = 1 << 20;

}  // namespace

Result<ChunkBounds> chunk_bounds(const CompressionInfo& info, std::uint64_t file_size, std::uint64_t index) {
  const auto& offsets = info.chunk_offsets;
  const std::uint64_t start = offsets[index];
  const std::uint64_t end = index + 1 < offsets.size() ? offsets[index + 1] : file_size;
  if (end < start) {
    return fail(Error::invalid_format(
        fmt::format("Cannot determine size for chunk {} (file_size={})", index, file_size)));
  }
  const std::uint64_t size = end - start;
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
  // A larger span means a damaged offset, and the read is refused before it
  // could allocate the rest of Data.db.
  const std::uint64_t largest = largest_chunk_span(info.chunk_length);
  if (size > largest) {
    return fail(Error::invalid_format(fmt::format(
        "Chunk {} at offset 0x{:x} with size {} exceeds the largest compressed size {} of a {}-byte chunk \u2014 "
        "corrupt CompressionInfo.db chunk offset",
        index, start, size, largest, info.chunk_length)));
  }
  return ChunkBounds{start, size};
}

std::uint64_t largest_chunk_span(std::uint32_t chunk_length) {
  return std::uint64_t{chunk_length} + chunk_length / kWorstExpansionDivisor + kWorstExpansionSlack +
         kChunkChecksumSize;
}

Status verify_chunk_checksum(std::span<const std::uint8_t> chunk, std::uint64_t index, std::uint64_t start) {
  const size_t payload = chunk.size() - kChunkChecksumSize;
  // The trailer lies a few pages on from the chunk's start: fetched while
  // the payload is summed, not after it.
  __builtin_prefetch(chunk.data() + payload);
  const std::uint32_t computed = crc32_ieee(chunk.first(payload));
  ByteCursor trailer(chunk.subspan(payload), "chunk checksum", start + payload);
  HX_ASSIGN_OR_RETURN(const std::uint32_t stored, trailer.u32_be());
  if (stored != computed) {
    return fail(Error::invalid_format(
        fmt::format("CRC32 mismatch for chunk {} at offset 0x{:x}: expected=0x{:08x}, computed=0x{:08x}, chunk_size={}",
                    index, start, stored, computed, payload)));
  }
  return {};
}

Error chunk_corruption(std::string_view data_path, std::uint64_t index, std::uint64_t offset, const Error& cause) {
  return Error::corruption(fmt::format("chunk {} at offset 0x{:x} of {} failed verification: {}", index, offset,
                                       data_path, cause.to_string()));
}

namespace {

Error read_failure(std::uint64_t index, const ChunkBounds& b, const Error& cause) {
  return Error::io_other(fmt::format("Failed to read chunk {} ({} bytes at offset 0x{:x}): {}", index, b.size, b.start,
                                     cause.to_string()));
}

// Where a failure of chunk `index` happened, for the errors that name the file.
std::string chunk_where(std::string_view data_path, const CompressionInfo& info, std::uint64_t index) {
  return fmt::format("chunk {} at offset 0x{:x} of {}", index, info.chunk_offsets[index], data_path);
}

// The one read of a compressed chunk (`index` below the number of offsets):
// bounds checked, bytes taken from the map when there is one and read into
// `buffer` otherwise, trailing checksum verified. Gives the whole chunk,
// checksum included. Failures know no path: InvalidFormat for bounds and
// checksum, the read error for a failed read.
Result<std::span<const std::uint8_t>> verified_chunk(const ReadAt& data, const MemoryMap* map,
                                                     const CompressionInfo& info, std::uint64_t file_size,
                                                     std::uint64_t index, std::vector<std::uint8_t>& buffer) {
  HX_ASSIGN_OR_RETURN(const ChunkBounds b, chunk_bounds(info, file_size, index));
  std::span<const std::uint8_t> chunk;
  if (map != nullptr) {
    chunk = map->bytes().subspan(b.start, b.size);
  } else {
    // The size has passed the file-size check, so it may size the buffer.
    buffer.resize(static_cast<size_t>(b.size));
    if (auto r = data.read_exact_at(b.start, buffer); !r) return fail(read_failure(index, b, r.error()));
    chunk = buffer;
  }
  HX_TRY(verify_chunk_checksum(chunk, index, b.start));
  return chunk;
}

// verified_chunk, failing as every reader that knows the path reports a
// chunk: bounds and checksum as chunk_corruption, a failed read as Io
// naming the chunk and the file.
Result<std::span<const std::uint8_t>> verified_chunk_of(const ReadAt& data, const MemoryMap* map,
                                                        std::string_view data_path, const CompressionInfo& info,
                                                        std::uint64_t index, std::vector<std::uint8_t>& buffer) {
  auto chunk = verified_chunk(data, map, info, data.len(), index, buffer);
  // Pages of a map that the file lost read as zeros: whatever the checksum
  // made of them, the read failed.
  if (map != nullptr) HX_TRY(map->intact());
  if (chunk) return chunk;
  // Bounds and checksum failures mean the file's bytes are not what
  // CompressionInfo.db says they are; a failed read stays an I/O error.
  if (chunk.error().kind() == ErrorKind::InvalidFormat) {
    return fail(chunk_corruption(data_path, index, info.chunk_offsets[index], chunk.error()));
  }
  return fail(
      Error::io_other(fmt::format("{}: {}", chunk_where(data_path, info, index), chunk.error().to_string())));
}

// The buffer a thread reads a compressed chunk into when Data.db is not
// mapped, reused so that a read allocates nothing but its output; an
// unusually large chunk's buffer is not kept after the read.
class ChunkScratch {
 public:
  ~ChunkScratch() {
    if (bytes().capacity() > kMaxRetainedScratch) std::vector<std::uint8_t>().swap(bytes());
  }
  std::vector<std::uint8_t>& bytes() {
    thread_local std::vector<std::uint8_t> scratch;
    return scratch;
  }
};

// With a minimum compression ratio, Cassandra (4.0+) stores a chunk that
// did not compress below max_compressed_length as it is; such a chunk holds
// exactly its uncompressed length and is not decoded.
bool stored_uncompressed(const CompressionInfo& info, std::span<const std::uint8_t> payload,
                         std::optional<std::uint64_t> expected) {
  return expected && payload.size() == *expected && payload.size() >= info.max_compressed_length;
}

}  // namespace

Result<std::uint64_t> decode_chunk_prefix(const ReadAt& data, std::string_view data_path, const CompressionInfo& info,
                                          CompressionAlgorithm algorithm, std::uint64_t index, std::uint64_t want,
                                          std::vector<std::uint8_t>& out) {
  if (index >= info.chunk_offsets.size()) {
    return fail(Error::corruption(fmt::format("Chunk {} of {} does not exist: CompressionInfo.db lists {} chunks",
                                              index, data_path, info.chunk_offsets.size())));
  }
  const auto expected = expected_chunk_length(info, index);
  if (!expected) {
    return fail(Error::corruption(fmt::format("{} lies past the {} bytes of data (chunk_length={})",
                                              chunk_where(data_path, info, index), info.data_length,
                                              info.chunk_length)));
  }
  const auto* mapped = dynamic_cast<const MmapReadAt*>(&data);
  const MemoryMap* map = mapped != nullptr ? mapped->map().get() : nullptr;
  ChunkScratch scratch;
  HX_ASSIGN_OR_RETURN(const std::span<const std::uint8_t> chunk,
                      verified_chunk_of(data, map, data_path, info, index, scratch.bytes()));
  const auto payload = chunk.first(chunk.size() - kChunkChecksumSize);
  // The expected length is at most chunk_length, which CompressionInfo.db's
  // reading has bounded.
  const size_t length = static_cast<size_t>(*expected);
  if (out.size() < length) out.resize(length);
  const std::span<std::uint8_t> into = std::span<std::uint8_t>(out).first(length);
  const size_t needed = static_cast<size_t>(std::min<std::uint64_t>(want, length));
  Status decoded;
  if (stored_uncompressed(info, payload, expected)) {
    std::memcpy(into.data(), payload.data(), needed);
  } else {
    decoded = decompress_chunk_prefix(algorithm, payload, into, needed);
  }
  // Read in place from a map that may have lost pages since the checksum.
  if (map != nullptr) HX_TRY(map->intact());
  if (!decoded) {
    if (decoded.error().kind() == ErrorKind::Corruption) {
      return fail(Error::corruption(
          fmt::format("{} did not decode as its {} bytes (chunk_length={}, data_length={}): {}",
                      chunk_where(data_path, info, index), length, info.chunk_length, info.data_length,
                      decoded.error().to_string())));
    }
    return fail(Error::storage(fmt::format("{} failed to decompress: {}", chunk_where(data_path, info, index),
                                           decoded.error().to_string())));
  }
  return *expected;
}

Result<std::optional<std::vector<std::uint8_t>>> read_verified_chunk(const ReadAt& data,
                                                                     const CompressionInfo& info,
                                                                     std::uint64_t file_size, std::uint64_t index) {
  using Out = std::optional<std::vector<std::uint8_t>>;
  if (index >= info.chunk_offsets.size()) return Out{};
  std::vector<std::uint8_t> buffer;
  HX_TRY(verified_chunk(data, nullptr, info, file_size, index, buffer));
  buffer.resize(buffer.size() - kChunkChecksumSize);
  return Out{std::move(buffer)};
}

Result<std::vector<std::uint8_t>> read_chunk_payload(const ReadAt& data, std::string_view data_path,
                                                     const CompressionInfo& info, std::uint64_t index) {
  std::vector<std::uint8_t> buffer;
  HX_TRY(verified_chunk_of(data, nullptr, data_path, info, index, buffer));
  buffer.resize(buffer.size() - kChunkChecksumSize);
  return buffer;
}

std::uint64_t chunks_of_data(std::uint64_t data_length, std::uint32_t chunk_length) {
  // No number of empty chunks holds any data.
  if (chunk_length == 0) return data_length == 0 ? 0 : std::numeric_limits<std::uint64_t>::max();
  return data_length / chunk_length + (data_length % chunk_length != 0 ? 1 : 0);
}

std::uint64_t data_chunk_count(const CompressionInfo& info) {
  return std::min<std::uint64_t>(info.chunk_offsets.size(), chunks_of_data(info.data_length, info.chunk_length));
}

std::optional<std::uint64_t> expected_chunk_length(const CompressionInfo& info, std::uint64_t index) {
  const std::uint64_t chunk = info.chunk_length;
  if (chunk == 0 || index > info.data_length / chunk) return std::nullopt;
  const std::uint64_t start = index * chunk;
  if (start >= info.data_length) return std::nullopt;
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
      cache_(std::move(cache)) {
  // A mapped file is verified and decompressed in place, without a copy.
  if (const auto* mapped = dynamic_cast<const MmapReadAt*>(data_.get())) map_ = mapped->map();
}

Result<CachedBlock> ChunkReader::read_chunk(std::uint64_t index) const {
  if (index >= info_->chunk_offsets.size()) {
    return fail(Error::corruption(fmt::format("Chunk {} of {} does not exist: CompressionInfo.db lists {} chunks",
                                              index, path_, info_->chunk_offsets.size())));
  }
  if (cache_) {
    if (CachedBlock hit = cache_->get(chunk_cache_key(*info_, data_->len(), sstable_id_, index))) return hit;
  }
  return load_chunk(index);
}

Result<CachedBlock> ChunkReader::load_chunk(std::uint64_t index) const {
  if (index >= info_->chunk_offsets.size()) {
    return fail(Error::corruption(fmt::format("Chunk {} of {} does not exist: CompressionInfo.db lists {} chunks",
                                              index, path_, info_->chunk_offsets.size())));
  }
  const BlockCacheKey key = chunk_cache_key(*info_, data_->len(), sstable_id_, index);
  const auto where = [&] { return chunk_where(path_, *info_, index); };
  ChunkScratch scratch;
  // A mapped file is verified and decompressed in place, without a copy.
  HX_ASSIGN_OR_RETURN(const std::span<const std::uint8_t> chunk,
                      verified_chunk_of(*data_, map_.get(), path_, *info_, index, scratch.bytes()));
  const auto payload = chunk.first(chunk.size() - kChunkChecksumSize);
  const auto expected = expected_chunk_length(*info_, index);
  auto bytes = stored_uncompressed(*info_, payload, expected)
                   ? Result<std::vector<std::uint8_t>>(std::in_place, payload.begin(), payload.end())
                   : decompress_chunk(algorithm_, payload);
  // Read in place from a map that may have lost pages since the checksum:
  // nothing read from a damaged map is cached.
  if (map_) HX_TRY(map_->intact());
  if (!bytes) {
    return fail(Error::storage(fmt::format("{} failed to decompress: {}", where(), bytes.error().to_string())));
  }
  if (!expected || bytes->size() != *expected) {
    return fail(Error::corruption(fmt::format(
        "{} decompressed to {} bytes, expected {} (chunk_length={}, data_length={})", where(), bytes->size(),
        expected ? fmt::to_string(*expected) : std::string("none"), info_->chunk_length, info_->data_length)));
  }
  if (cache_) return cache_->insert(key, std::move(*bytes));
  return std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
}

}  // namespace hx
