/*
 * Hands out Data.db one piece at a time: a chunk of a compressed file, a run of uncompressed
 * bytes, or a legacy block with its own header. read_chunk picks the path by version and by
 * whether compression info is present. The compressed path advances a shared atomic cursor and
 * reads by position; the other two advance the source's stream position, taking its mutex for each
 * access. A filled optional is data, possibly of no bytes, and an empty one is the end of the
 * data.
 */
#include "sstable/block_io.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "base/byte_cursor.h"
#include "base/crc32.h"
#include "sstable/chunk_reader.h"

namespace hx {
namespace {

// The text of the I/O error of a read that ended before its buffer was full.
constexpr std::string_view kEarlyEof = "early eof";
// Bytes of one CRC.db entry, and of its chunk-size header.
constexpr std::uint64_t kCrcEntryBytes = 4;
constexpr std::uint64_t kCrcHeaderBytes = 4;

// The end is recognised by kind and exact text together, so is_early_eof has to be asked before
// context is put in front of the message.
Error early_eof() { return Error::io_other(std::string(kEarlyEof)); }
bool is_early_eof(const Error& e) { return e.kind() == ErrorKind::Io && e.message() == kEarlyEof; }

// Fills `out` by repeated reads; "early eof" when the data ends first.
Status read_full(DataSource& source, std::span<std::uint8_t> out) {
  // A read may return fewer bytes than asked, hence the loop. On failure the source may have moved
  // and part of the buffer may be filled.
  size_t done = 0;
  while (done < out.size()) {
    HX_ASSIGN_OR_RETURN(size_t n, source.read(out.subspan(done)));
    if (n == 0) return fail(early_eof());
    done += n;
  }
  return {};
}

// Saturates so that a chunk bound past 64 bits can still be cut to the file length by the caller's
// min.
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r = 0;
  return __builtin_mul_overflow(a, b, &r) ? std::numeric_limits<std::uint64_t>::max() : r;
}

Result<std::optional<std::vector<std::uint8_t>>> read_compressed_chunk(const ReadAt& data,
                                                                       std::string_view data_path,
                                                                       const CompressionInfo& info,
                                                                       std::atomic<std::uint64_t>& cursor) {
  using Out = std::optional<std::vector<std::uint8_t>>;
  // A chunk of nothing after the data is not read.
  const std::uint64_t n = data_chunk_count(info);
  // If two readers both load 5, one moves the cursor to 6; the other's failed exchange stores 6 in
  // i, its chunk 5 is dropped and it reads chunk 6. A failed read leaves the cursor alone, so a
  // later call tries that chunk again.
  std::uint64_t i = cursor.load();
  for (;;) {
    if (i >= n) return Out{};
    HX_ASSIGN_OR_RETURN(std::vector<std::uint8_t> bytes, read_chunk_payload(data, data_path, info, i));
    // Readers sharing the cursor each take a chunk only while the cursor
    // still names it; one that lost the race reads the chunk named now, so
    // no chunk is handed out twice or skipped.
    if (cursor.compare_exchange_strong(i, i + 1)) return Out{std::move(bytes)};
  }
}

// Every fault names the file and the position of the block's header.
Result<std::optional<std::vector<std::uint8_t>>> read_legacy_block(SharedDataSource& source,
                                                                   std::string_view data_path,
                                                                   const ReaderTuning& settings) {
  using Out = std::optional<std::vector<std::uint8_t>>;
  std::uint64_t position = 0;
  std::optional<std::uint64_t> length;
  std::array<std::uint8_t, kLegacyBlockHeaderSize> header{};
  auto at = [&](std::string_view what) { return fmt::format("{}: block at position {}: {}", data_path, position, what); };
  {
    std::lock_guard lock(source.mutex);
    // Position and length are taken before the header is read, under the same lock. Without a
    // length the check against the file's end below is skipped.
    position = source.source.seek(SeekFrom::current(0)).value_or(0);
    if (auto l = source.source.len()) length = *l;
    if (auto s = read_full(source.source, header); !s) {
      // Data that ends before the header is full counts as the end, not as an error.
      if (is_early_eof(s.error())) return Out{};
      return fail(io_error_with_context(at("Failed to read legacy block header"), s.error()));
    }
  }
  ByteCursor header_cursor(header, data_path, position);
  HX_ASSIGN_OR_RETURN(const std::uint32_t size, header_cursor.u32_be());
  HX_ASSIGN_OR_RETURN(const std::uint32_t stored, header_cursor.u32_be());
  if (size > kMaxLegacyBlockSize) {
    return fail(Error::corruption(at(fmt::format("Block size too large: {} bytes (limit: 64MB)", size))));
  }
  if (looks_like_ascii(size)) {
    return fail(Error::corruption(at(fmt::format(
        "Block size appears to be ASCII corruption: {} (0x{:08x}) - likely misaligned file reading", size, size))));
  }
  // An empty block is still a block: the optional is filled, so the caller does not take it for
  // the end.
  if (size == 0) return Out{std::vector<std::uint8_t>{}};
  // A block cannot be longer than what is left of the file: refuse it before
  // its buffer is sized by the header's word.
  const std::uint64_t data_at = position + kLegacyBlockHeaderSize;
  // The first test keeps the subtraction from wrapping. With 2 bytes left after the header, a size
  // of 3 is refused.
  if (length && (data_at > *length || size > *length - data_at)) {
    // These are the texts the reads below give for the same sizes, so a cut-off file is reported
    // alike whichever check finds it.
    const std::string context = size <= settings.read_buffer_size ? fmt::format("Failed to read block data ({})", size)
                                                                   : std::string("Failed to read block chunk");
    return fail(io_error_with_context(at(context), early_eof()));
  }
  std::vector<std::uint8_t> data;
  if (size <= settings.read_buffer_size) {
    data.resize(size);
    std::lock_guard lock(source.mutex);
    if (auto s = read_full(source.source, data); !s) {
      return fail(io_error_with_context(at(fmt::format("Failed to read block data ({})", size)), s.error()));
    }
  } else {
    auto r = read_exact_yielding(source, size, settings.read_buffer_size);
    if (!r) return fail(io_error_with_context(at("Failed to read block chunk"), r.error()));
    data = std::move(*r);
  }
  // A stored value of 0 is taken as no checksum, and nothing is computed for it.
  if (settings.verify_checksums && stored != 0) {
    const std::uint32_t computed = crc32_ieee(data);
    if (computed != stored) {
      return fail(Error::corruption(fmt::format("{}: Block checksum mismatch at position {}: expected 0x{:08x}, got 0x{:08x}",
                                                data_path, position, stored, computed)));
    }
  }
  return Out{std::move(data)};
}

}  // namespace

// The result is an I/O error whatever the inner kind. An inner I/O error lends its bare message,
// any other kind its to_string text.
Error io_error_with_context(std::string_view context, const Error& inner) {
  const std::string text = inner.kind() == ErrorKind::Io ? inner.message() : inner.to_string();
  return Error::io_other(fmt::format("{}: {}", context, text));
}

// Tests the three low bytes only: the caller has already refused sizes over its 64MB limit, so the
// top byte can hold no printable character. 0x00414243 counts as text, while 0x00010000 has a zero
// low byte and does not.
bool looks_like_ascii(std::uint32_t block_size) {
  for (int shift = 0; shift < 24; shift += 8) {
    const std::uint32_t b = (block_size >> shift) & 0xFF;
    if (b < 0x20 || b > 0x7E) return false;
  }
  return true;
}

Result<std::vector<std::uint8_t>> read_exact_yielding(SharedDataSource& source, std::uint64_t total,
                                                      std::uint64_t piece_size) {
  std::vector<std::uint8_t> out;
  if (total == 0) return out;
  // The caller has bounded `total` by the file; the pieces keep each lock short.
  out.resize(static_cast<size_t>(total));
  const std::uint64_t piece = std::max<std::uint64_t>(piece_size, 1);
  std::uint64_t done = 0;
  while (done < total) {
    const std::uint64_t take = std::min(piece, total - done);
    // Locked anew for each piece: 200000 bytes in pieces of 65536 take four locks, the last for
    // 3392 bytes.
    std::lock_guard lock(source.mutex);
    HX_TRY(read_full(source.source, std::span<std::uint8_t>(out).subspan(done, take)));
    done += take;
  }
  return out;
}

// Appends the bytes [from, to) to the output, which stays unchanged when the seek or read fails.
// The start must not exceed the end, or the buffer size wraps. Seek and read share one lock so
// that no other reader moves the position between them. The source is left at the end of the
// range, so the caller has to restore its position.
Status complete_crc_chunk(SharedDataSource& source, std::uint64_t from, std::uint64_t to,
                          std::vector<std::uint8_t>& out) {
  std::vector<std::uint8_t> bytes(static_cast<size_t>(to - from));
  std::lock_guard lock(source.mutex);
  if (auto s = source.source.seek(SeekFrom::start(from)); !s) {
    return fail(io_error_with_context(fmt::format("failed to seek Data.db to 0x{:x} for CRC chunk completion", from),
                                      s.error()));
  }
  if (auto s = read_full(source.source, bytes); !s) {
    return fail(Error::corruption(fmt::format("failed to read Data.db bytes [0x{:x}, 0x{:x}) for CRC verification: {}",
                                              from, to, s.error().to_string())));
  }
  out.insert(out.end(), bytes.begin(), bytes.end());
  return {};
}

Result<std::optional<std::vector<std::uint8_t>>> read_uncompressed_verified(SharedDataSource& source,
                                                                            const ReaderTuning& settings,
                                                                            const ChunkChecksums* checksums) {
  using Out = std::optional<std::vector<std::uint8_t>>;
  std::uint64_t position = 0;
  std::uint64_t length = 0;
  {
    std::lock_guard lock(source.mutex);
    auto p = source.source.seek(SeekFrom::current(0));
    if (!p) return fail(io_error_with_context("Failed to get stream position", p.error()));
    position = *p;
    auto l = source.source.len();
    if (!l) return fail(io_error_with_context("Failed to get file size", l.error()));
    length = *l;
  }
  if (position >= length) return Out{};
  const std::uint64_t remaining = length - position;
  // Every read is one bounded block, never the rest of Data.db: a CRC.db-aligned
  // run of at least 64 KiB when there are checksums, else 64 KiB.
  std::uint64_t n = remaining;
  if (checksums) {
    const std::uint64_t csize = checksums->chunk_size;
    // The end is rounded up to a chunk boundary. At position 100000 with 65536-byte chunks, end is
    // 165536 and rounds to 196608, so n is 96608 in a long enough file. The chunk size must not be
    // 0, as it is a divisor here.
    const std::uint64_t step = std::max(csize, kUncompressedBlockSize);
    std::uint64_t end = position > std::numeric_limits<std::uint64_t>::max() - step
                            ? std::numeric_limits<std::uint64_t>::max()
                            : position + step;
    std::uint64_t rounded = 0;
    const std::uint64_t rem = end % csize;
    if (rem == 0) {
      rounded = end;
    } else if (__builtin_add_overflow(end, csize - rem, &rounded)) {
      // No boundary fits in 64 bits; 0 marks that, and the rest of the file is read instead.
      rounded = 0;
    }
    n = rounded == 0 ? remaining : std::min(rounded, length) - position;
  } else {
    n = std::min(remaining, kUncompressedBlockSize);
  }
  auto block = read_exact_yielding(source, n, settings.read_buffer_size);
  if (!block) {
    return fail(io_error_with_context(fmt::format("Failed to read uncompressed data block ({} bytes)", n),
                                      block.error()));
  }
  if (!checksums) return Out{std::move(*block)};

  const std::uint64_t csize = checksums->chunk_size;
  const std::uint64_t stop = position + n;
  const std::uint64_t first = position / csize;
  // The block's end is exclusive, hence the 1 taken off: in the example above it covers chunks 1
  // and 2, while 196608 / 65536 would name chunk 3.
  const std::uint64_t last = (stop - 1) / csize;
  bool completed = false;
  for (std::uint64_t k = first; k <= last; ++k) {
    const std::uint64_t q = saturating_mul(k, csize);
    const std::uint64_t s = std::min(saturating_mul(k + 1, csize), length);
    if (q >= s) continue;
    std::vector<std::uint8_t> chunk;
    chunk.reserve(static_cast<size_t>(s - q));
    // A CRC covers a whole chunk, so when the block starts inside one, the bytes before it are
    // read again: in the example, 65536 up to 100000 for chunk 1. They go in first because the CRC
    // depends on byte order, and they are not returned to the caller.
    if (q < std::min(s, position)) {
      HX_TRY(complete_crc_chunk(source, q, std::min(s, position), chunk));
      completed = true;
    }
    const std::uint64_t from = std::max(q, position);
    const std::uint64_t to = std::min(stop, s);
    chunk.insert(chunk.end(), block->begin() + static_cast<std::ptrdiff_t>(from - position),
                 block->begin() + static_cast<std::ptrdiff_t>(to - position));
    if (std::max(stop, q) < s) {
      HX_TRY(complete_crc_chunk(source, std::max(stop, q), s, chunk));
      completed = true;
    }
    const std::uint32_t computed = crc32_ieee(chunk);
    // A chunk without an entry is corruption rather than data passed on unchecked. The entry for
    // chunk 2 would sit at file position 4 + 4 * 2 = 12.
    if (k >= checksums->crcs.size()) {
      return fail(Error::corruption(fmt::format(
          "CRC.db is truncated: no CRC32 entry for chunk {} (file position {}); it has only {} entries", k,
          kCrcHeaderBytes + kCrcEntryBytes * k, checksums->crcs.size())));
    }
    if (computed != checksums->crcs[k]) {
      return fail(Error::corruption(fmt::format(
          "uncompressed CRC32 mismatch for chunk {} at Data.db offset 0x{:x} ({} bytes): expected=0x{:08x}, "
          "computed=0x{:08x} (CRC.db)",
          k, q, s - q, checksums->crcs[k], computed)));
    }
  }
  // The extra reads moved the source. The next call starts from its position, so it must be back
  // at the end of this block.
  if (completed) {
    std::lock_guard lock(source.mutex);
    if (auto s = source.source.seek(SeekFrom::start(stop)); !s) {
      return fail(io_error_with_context("failed to restore Data.db position after CRC verification", s.error()));
    }
  }
  return Out{std::move(*block)};
}

// The positional reader may be null unless a compressed chunk is read. To walk a compressed file,
// pass the same cursor on each call; the other paths ignore it.
Result<std::optional<std::vector<std::uint8_t>>> read_chunk(SharedDataSource& source, const ReadAt* chunks,
                                                            std::string_view data_path, SSTableVersion version,
                                                            const ReaderTuning& settings,
                                                            const CompressionInfo* compression,
                                                            const ChunkChecksums* checksums,
                                                            std::atomic<std::uint64_t>& cursor) {
  using V = SSTableVersion;
  switch (version) {
    case V::V5_0Bti:
      if (!compression) return read_uncompressed_verified(source, settings, checksums);
      [[fallthrough]];
    case V::V5_0NewBig:
    case V::V5_0DataFormat:
    case V::V5_0FormatC:
    case V::V5_0FormatD:
    case V::V5_0FormatE:
    case V::V5_0FormatF:
    case V::V5_0FormatG:
    case V::V5_0StaticColumns:
    case V::V5_0ComplexTypes:
    case V::V5_0TypedCollections:
    case V::V5_0WideRows:
    case V::V5_0NewBigFormat:
      if (!compression) return read_uncompressed_verified(source, settings, checksums);
      if (chunks == nullptr) {
        return fail(Error::invalid_state(fmt::format("no positional reader of {} for its compressed chunks", data_path)));
      }
      return read_compressed_chunk(*chunks, data_path, *compression, cursor);
    case V::V5_0Uncompressed:
      return read_uncompressed_verified(source, settings, checksums);
    case V::Legacy:
    case V::V5_0Alpha:
    case V::V5_0Beta:
    case V::V5_0Release:
      // A version code that matches no enumerator also leaves the switch and is read as a legacy
      // block, which uses neither compression info, checksums nor cursor.
      break;
  }
  return read_legacy_block(source, data_path, settings);
}

Result<std::optional<std::vector<std::uint8_t>>> read_chunk(const SSTableReader& reader,
                                                            std::atomic<std::uint64_t>& cursor) {
  // Null compression info or checksums pass through as they are: the first selects the
  // uncompressed path for the newer versions, the second turns CRC checks off on that path.
  return read_chunk(*reader.data_source(), reader.read_at().get(), reader.path(),
                    static_cast<SSTableVersion>(reader.header().version_code), reader.reader_tuning(),
                    reader.compression_info().get(), reader.chunk_checksums().get(), cursor);
}

}  // namespace hx
