#include "sstable/data_range.h"

#include <fmt/format.h>

#include <array>

#include "base/crc32.h"
#include "format/compression/compression_algorithm.h"
#include "format/descriptor/descriptor.h"
#include "os/memory_map.h"

namespace hx {

namespace {

// Reads stored bytes of an uncompressed Data.db; a failed read names the file.
Status read_stored(const SSTableReader& reader, std::uint64_t offset, std::span<std::uint8_t> buffer) {
  if (auto read = reader.read_at()->read_exact_at(offset, buffer); !read) {
    return fail(Error::io_at(reader.path(), read.error()));
  }
  return {};
}

Status verify_crc_chunks(const SSTableReader& reader, std::uint64_t offset, std::uint64_t length) {
  const ChunkChecksums* checksums = reader.chunk_checksums().get();
  if (checksums == nullptr || length == 0) return {};
  const std::uint64_t size = checksums->chunk_size;
  if (size == 0) return fail(Error::corruption(fmt::format("{}: CRC.db chunk size is zero", reader.path())));
  std::vector<std::uint8_t> buffer;
  for (std::uint64_t chunk = offset / size; chunk <= (offset + length - 1) / size; ++chunk) {
    if (reader.crc_chunk_verified(chunk)) continue;
    const std::uint64_t start = chunk * size;
    const std::uint64_t end = std::min(reader.file_size(), start + size);
    if (chunk >= checksums->crcs.size()) {
      return fail(Error::corruption(
          fmt::format("{}: CRC.db has no checksum for chunk {} (it has {})", reader.path(), chunk, checksums->crcs.size())));
    }
    buffer.resize(end - start);
    HX_TRY(read_stored(reader, start, buffer));
    const std::uint32_t computed = crc32_ieee(buffer);
    if (computed != checksums->crcs[chunk]) {
      return fail(Error::corruption(fmt::format(
          "{}: CRC-32 mismatch for chunk {} at offset {} ({} bytes): CRC.db says 0x{:08x}, the data gives 0x{:08x}",
          reader.path(), chunk, start, end - start, checksums->crcs[chunk], computed)));
    }
    reader.mark_crc_chunk_verified(chunk);
  }
  return {};
}

// Chunk `index` of a compressed Data.db, uncompressed. A point read asks
// the block cache first: the reader that reads and checks a chunk on a miss
// is built only then.
Result<CachedBlock> data_chunk(const SSTableReader& reader, std::uint64_t index, bool use_cache) {
  const CompressionInfo& info = *reader.compression_info();
  const bool cached = use_cache && reader.block_cache() != nullptr;
  if (cached && index < info.chunk_offsets.size()) {
    if (CachedBlock hit = reader.block_cache()->get(chunk_cache_key(info, reader.read_at()->len(), reader.sstable_id(), index))) {
      return hit;
    }
  }
  const auto algorithm = compression_algorithm_from_class_name(info.algorithm);
  if (!algorithm) {
    return fail(Error::storage(fmt::format("{}: unknown compressor {}", reader.path(), info.algorithm)));
  }
  const ChunkReader chunks(reader.path(), reader.read_at(), reader.compression_info(), *algorithm, reader.sstable_id(),
                           cached ? reader.block_cache() : nullptr);
  return chunks.load_chunk(index);
}

// Whether a point read of chunk `index` would not keep the chunk: there is
// no block cache, or it would not keep a block of the chunk's size (a cache
// of no bytes, or chunks larger than its shards). Going through the cache
// then only allocates a whole decoded chunk per read and drops it again.
bool cache_drops_chunk(const SSTableReader& reader, std::uint64_t index) {
  const auto length = expected_chunk_length(*reader.compression_info(), index);
  return length && (reader.block_cache() == nullptr || !reader.block_cache()->keeps(*length));
}

// Largest decode buffer a thread keeps between point reads.
constexpr size_t kMaxKeptDecodeBuffer = 1u << 20;

// A thread's buffer for chunks decoded past the cache. It only grows (up
// to the limit), so a read neither allocates nor clears it; `trim` drops an
// oversized one before its next use, once nothing can still view it.
std::vector<std::uint8_t>& decode_buffer(int which, bool trim) {
  thread_local std::array<std::vector<std::uint8_t>, 2> buffers;
  std::vector<std::uint8_t>& b = buffers[static_cast<size_t>(which)];
  if (trim && b.capacity() > kMaxKeptDecodeBuffer) std::vector<std::uint8_t>().swap(b);
  return b;
}
// One buffer serves read_data_range, whose bytes are copied out before it
// returns; the other view_data_range, whose view lasts until the thread's
// next view.
constexpr int kRangeBuffer = 0;
constexpr int kViewBuffer = 1;

// Chunk `index` decoded past the cache into the thread's buffer `which`
// from its start up to `want` bytes; gives the chunk's length.
Result<std::uint64_t> decode_past_cache(const SSTableReader& reader, std::uint64_t index, std::uint64_t want,
                                        int which) {
  const CompressionInfo& info = *reader.compression_info();
  const auto algorithm = compression_algorithm_from_class_name(info.algorithm);
  if (!algorithm) {
    return fail(Error::storage(fmt::format("{}: unknown compressor {}", reader.path(), info.algorithm)));
  }
  return decode_chunk_prefix(*reader.read_at(), reader.path(), info, *algorithm, index, want, decode_buffer(which, true));
}

Status check_range(const SSTableReader& reader, std::uint64_t offset, std::uint64_t length) {
  const std::uint64_t total = uncompressed_data_length(reader);
  if (offset > total || length > total - offset) {
    return fail(Error::corruption(fmt::format("{}: read of {} bytes at offset {} runs past the {} bytes of data",
                                              reader.path(), length, offset, total)));
  }
  return {};
}

}  // namespace

namespace {

// Stored bytes a walk passes before it lets their pages go.
constexpr std::uint64_t kReleaseStep = 8u << 20;

const MemoryMap* mapped_data(const SSTableReader& reader) {
  const auto* mapped = dynamic_cast<const MmapReadAt*>(reader.read_at().get());
  return mapped != nullptr ? mapped->map().get() : nullptr;
}

}  // namespace

PassedData::PassedData(const SSTableReader& reader, std::uint64_t from)
    : reader_(reader), map_(mapped_data(reader)), released_(0) {
  restart(from);
}

void PassedData::restart(std::uint64_t offset) {
  if (map_ != nullptr) released_ = stored_at(offset);
}

std::uint64_t PassedData::stored_at(std::uint64_t offset) const {
  const CompressionInfo* info = reader_.compression_info().get();
  if (info == nullptr) return offset;
  if (info->chunk_length == 0) return released_;
  const std::uint64_t index = offset / info->chunk_length;
  return index < info->chunk_offsets.size() ? info->chunk_offsets[index] : map_->size();
}

void PassedData::passed(std::uint64_t offset) {
  if (map_ == nullptr) return;
  const std::uint64_t at = stored_at(offset);
  if (at < released_ + kReleaseStep) return;
  map_->release(released_, at);
  released_ = at;
}

std::uint64_t uncompressed_data_length(const SSTableReader& reader) {
  return reader.compression_info() ? reader.compression_info()->data_length : reader.file_size();
}

Status read_data_range(const SSTableReader& reader, std::uint64_t offset, std::uint64_t length,
                       std::vector<std::uint8_t>& out, bool use_cache) {
  HX_TRY(check_range(reader, offset, length));
  if (length == 0) return {};
  if (!reader.compression_info()) {
    HX_TRY(verify_crc_chunks(reader, offset, length));
    const size_t old = out.size();
    out.resize(old + length);
    return read_stored(reader, offset, std::span<std::uint8_t>(out).subspan(old));
  }
  const std::uint64_t chunk_length = reader.compression_info()->chunk_length;
  std::uint64_t at = offset;
  const std::uint64_t end = offset + length;
  while (at < end) {
    const std::uint64_t index = at / chunk_length;
    const std::uint64_t chunk_start = index * chunk_length;
    if (use_cache && cache_drops_chunk(reader, index)) {
      // Decoded only as far as this range needs, then copied out.
      HX_ASSIGN_OR_RETURN(const std::uint64_t size, decode_past_cache(reader, index, end - chunk_start, kRangeBuffer));
      const std::uint64_t from = at - chunk_start;
      const std::uint64_t to = std::min<std::uint64_t>(size, end - chunk_start);
      if (from >= to) {
        return fail(Error::corruption(fmt::format("{}: chunk {} holds {} bytes, short of offset {}", reader.path(),
                                                  index, size, at)));
      }
      const std::vector<std::uint8_t>& decoded = decode_buffer(kRangeBuffer, false);
      out.insert(out.end(), decoded.begin() + static_cast<std::ptrdiff_t>(from),
                 decoded.begin() + static_cast<std::ptrdiff_t>(to));
      at = chunk_start + to;
      continue;
    }
    HX_ASSIGN_OR_RETURN(const CachedBlock block, data_chunk(reader, index, use_cache));
    const std::uint64_t from = at - chunk_start;
    const std::uint64_t to = std::min<std::uint64_t>(block->size(), end - chunk_start);
    if (from >= to) {
      return fail(Error::corruption(fmt::format("{}: chunk {} holds {} bytes, short of offset {}", reader.path(), index,
                                                block->size(), at)));
    }
    out.insert(out.end(), block->begin() + static_cast<std::ptrdiff_t>(from),
               block->begin() + static_cast<std::ptrdiff_t>(to));
    at = chunk_start + to;
  }
  return {};
}

Result<std::span<const std::uint8_t>> view_data_range(const SSTableReader& reader, std::uint64_t offset,
                                                      std::uint64_t length, CachedBlock& held,
                                                      std::vector<std::uint8_t>& buffer) {
  held.reset();
  buffer.clear();
  if (reader.compression_info() && length > 0 && reader.compression_info()->chunk_length > 0) {
    HX_TRY(check_range(reader, offset, length));
    const std::uint64_t chunk_length = reader.compression_info()->chunk_length;
    const std::uint64_t index = offset / chunk_length;
    if ((offset + length - 1) / chunk_length == index) {
      const std::uint64_t from = offset - index * chunk_length;
      if (cache_drops_chunk(reader, index)) {
        // Decoded only up to the range's end, into the thread's buffer.
        HX_ASSIGN_OR_RETURN(const std::uint64_t size, decode_past_cache(reader, index, from + length, kViewBuffer));
        if (from + length > size) {
          return fail(Error::corruption(fmt::format("{}: chunk {} holds {} bytes, short of offset {}", reader.path(),
                                                    index, size, offset + length)));
        }
        return std::span<const std::uint8_t>(decode_buffer(kViewBuffer, false)).subspan(from, length);
      }
      HX_ASSIGN_OR_RETURN(held, data_chunk(reader, index, true));
      if (from + length > held->size()) {
        return fail(Error::corruption(fmt::format("{}: chunk {} holds {} bytes, short of offset {}", reader.path(),
                                                  index, held->size(), offset + length)));
      }
      return std::span<const std::uint8_t>(*held).subspan(from, length);
    }
  }
  HX_TRY(read_data_range(reader, offset, length, buffer));
  return std::span<const std::uint8_t>(buffer);
}

std::optional<std::string> unverifiable_data_warning(const SSTableParts& reader) {
  if (reader.compression_info || reader.chunk_checksums) return std::nullopt;
  return fmt::format(
      "{}: uncompressed and without CRC.db: its data cannot be verified, so changed bytes would not be detected "
      "(Digest.crc32 is checked only when the whole Data.db is read)",
      reader.path);
}

Status verify_data_digest(const SSTableReader& reader, std::uint32_t computed_crc) {
  HX_ASSIGN_OR_RETURN(const auto expected, reader.parts().data_digest);
  if (!expected || *expected == computed_crc) return {};
  return fail(Error::corruption(fmt::format("{}: Data.db CRC-32 is {} but Digest.crc32 says {}", reader.path(),
                                            computed_crc, *expected)));
}

}  // namespace hx
