// Reads of compressed Data.db chunks: locate chunk i through
// CompressionInfo.db, read it with one positional read, verify its CRC-32
// and decompress it, optionally through the shared block cache.
//
// Chunk on disk: the compressed payload, then the CRC-32 (IEEE) of the
// payload as a big-endian u32. Chunk i runs from offsets[i] to offsets[i+1],
// the last one to the end of Data.db.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "sstable/block_cache.h"
#include "format/compression/compression_info.h"
#include "os/memory_map.h"
#include "os/read_at.h"

namespace hx {

// Where chunk `index` lies in Data.db: payload and checksum together.
struct ChunkBounds {
  std::uint64_t start = 0;
  std::uint64_t size = 0;  // payload and checksum
};

// The most bytes a chunk of `chunk_length` uncompressed bytes takes in
// Data.db, checksum included: no supported compressor expands its input
// further.
std::uint64_t largest_chunk_span(std::uint32_t chunk_length);

// The bounds of chunk `index` (below the number of offsets), checked against
// the file size and against the largest span any compressor can make of
// chunk_length bytes, so that no damaged offset sizes a buffer beyond one
// chunk. Every failure is InvalidFormat.
Result<ChunkBounds> chunk_bounds(const CompressionInfo& info, std::uint64_t file_size, std::uint64_t index);

// Checks the trailing CRC-32 of a whole chunk (payload and checksum, at
// least 4 bytes) that starts at `start`; a mismatch is InvalidFormat.
Status verify_chunk_checksum(std::span<const std::uint8_t> chunk, std::uint64_t index, std::uint64_t start);

// The error of a chunk whose bytes are not what CompressionInfo.db says
// they are (bad bounds or a bad checksum, given as `cause`): Corruption
// naming Data.db, the chunk and its offset. Every route that reads chunks
// reports a damaged one through this, so the same damage reads the same.
Error chunk_corruption(std::string_view data_path, std::uint64_t index, std::uint64_t offset, const Error& cause);

// The compressed payload of chunk `index` with its checksum verified and
// removed; none when `index` is past the last chunk. This building block
// knows no path: offsets and sizes that do not fit the file and a checksum
// mismatch are InvalidFormat (the readers above it turn them into
// chunk_corruption), a failed read Io.
Result<std::optional<std::vector<std::uint8_t>>> read_verified_chunk(const ReadAt& data,
                                                                     const CompressionInfo& info,
                                                                     std::uint64_t file_size, std::uint64_t index);

// The compressed payload of chunk `index` (below the number of offsets)
// with its checksum verified and removed, read as ChunkReader reads it and
// failing as it does for the same chunk: bad bounds or a bad checksum are
// chunk_corruption, a failed read Io naming the chunk and the file.
Result<std::vector<std::uint8_t>> read_chunk_payload(const ReadAt& data, std::string_view data_path,
                                                     const CompressionInfo& info, std::uint64_t index);

// Chunks of `chunk_length` bytes that `data_length` bytes of data fill, the
// last maybe in part (the largest count when chunks of no bytes are to
// hold some).
std::uint64_t chunks_of_data(std::uint64_t data_length, std::uint32_t chunk_length);

// The chunks CompressionInfo.db lists that hold its data: all of them but a
// chunk of nothing at the end, which no read reaches (Cassandra's writer ends
// a file it synced again after its last data with one, as a compaction's
// output is).
std::uint64_t data_chunk_count(const CompressionInfo& info);

// The uncompressed length chunk `index` must have: chunk_length, except for
// the last chunk of data_length; none when the chunk lies past data_length.
std::optional<std::uint64_t> expected_chunk_length(const CompressionInfo& info, std::uint64_t index);

// The block-cache key of chunk `index` (below the number of offsets) of a
// Data.db of `file_size` bytes: the chunk's stored offset and size.
inline BlockCacheKey chunk_cache_key(const CompressionInfo& info, std::uint64_t file_size, std::uint64_t sstable_id,
                                     std::uint64_t index) {
  const std::uint64_t offset = info.chunk_offsets[index];
  const std::uint64_t next = index + 1 < info.chunk_offsets.size() ? info.chunk_offsets[index + 1] : file_size;
  return BlockCacheKey{sstable_id, offset, next - offset};
}

// Chunk `index` of a compressed Data.db, for a read whose block the cache
// would not keep: read and checked as ChunkReader reads it (the checksum of
// the whole chunk, every time), then decoded into the start of `out` only
// as far as its first `want` bytes where the codec can stop early. `out` is
// grown to hold the whole chunk and never shrunk, so a thread reusing it
// neither allocates nor clears memory per read. Gives the chunk's
// uncompressed length; out's first min(want, length) bytes hold its bytes.
// What this decodes may be partial, so it is never cached. Failures as
// ChunkReader::read_chunk reports them.
Result<std::uint64_t> decode_chunk_prefix(const ReadAt& data, std::string_view data_path, const CompressionInfo& info,
                                          CompressionAlgorithm algorithm, std::uint64_t index, std::uint64_t want,
                                          std::vector<std::uint8_t>& out);

// The compressed Data.db of one generation, shared read-only by its readers.
class ChunkReader {
 public:
  ChunkReader(std::string data_path, std::shared_ptr<const ReadAt> data, std::shared_ptr<const CompressionInfo> info,
              CompressionAlgorithm algorithm, std::uint64_t sstable_id, std::shared_ptr<BlockCache> cache = nullptr);

  std::uint64_t chunk_count() const { return info_->chunk_offsets.size(); }
  const CompressionInfo& compression_info() const { return *info_; }
  CompressionAlgorithm algorithm() const { return algorithm_; }
  std::uint64_t file_size() const { return data_->len(); }

  // The uncompressed bytes of chunk `index`, from the cache when present.
  // Every failure names the Data.db path, the chunk and its offset: a bad
  // checksum, bad bounds or a wrong uncompressed length is Corruption, a
  // failed decompression Storage; nothing that failed is ever cached.
  Result<CachedBlock> read_chunk(std::uint64_t index) const;

  // read_chunk after a cache miss on chunk_cache_key(index): reads, checks
  // and decompresses the chunk and caches it without asking the cache again
  // (a point read asks the cache itself before it builds a reader).
  Result<CachedBlock> load_chunk(std::uint64_t index) const;

 private:
  std::string path_;
  std::shared_ptr<const ReadAt> data_;
  std::shared_ptr<const CompressionInfo> info_;
  CompressionAlgorithm algorithm_;
  std::uint64_t sstable_id_;
  std::shared_ptr<BlockCache> cache_;
  std::shared_ptr<const MemoryMap> map_;  // set when data_ reads from a map
};

}  // namespace hx
