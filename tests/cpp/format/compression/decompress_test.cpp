/*
 * Covers the decoding of one compressed chunk, either whole into a new buffer (decompress_chunk)
 * or only its leading bytes into the caller's buffer (decompress_chunk_prefix). Payloads come from
 * compress_payload and are then decoded as they are, or after single bytes were changed or cut
 * off. The whole decode refuses outputs above 134217728 bytes. The prefix decode takes the
 * buffer's size as the length the chunk should have, and tells a wrong length (Corruption) from
 * bytes that do not decode (Storage).
 */
#include "format/compression/decompress.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sstable/sstable_test_files.h"

namespace hx {
namespace {

using testing::Bytes;
using testing::compress_payload;

TEST(DecompressTest, RoundTripsEveryAlgorithm) {
  // The inputs range from a single byte, through a run of zeros, to a text longer than 65536
  // bytes.
  const std::vector<Bytes> inputs = {testing::sample_text(65536), testing::sample_text(1), Bytes(16384, 0),
                                     testing::sample_text(70001, 3)};
  for (auto algorithm : {CompressionAlgorithm::None, CompressionAlgorithm::Lz4, CompressionAlgorithm::Snappy,
                         CompressionAlgorithm::Deflate, CompressionAlgorithm::Zstd}) {
    for (const Bytes& raw : inputs) {
      const Bytes payload = compress_payload(algorithm, raw);
      auto out = decompress_chunk(algorithm, payload);
      ASSERT_TRUE(out) << compression_algorithm_name(algorithm) << ": " << out.error().to_string();
      EXPECT_EQ(*out, raw) << compression_algorithm_name(algorithm);
    }
  }
  // An empty payload is a valid empty chunk only when nothing is compressed; the malformed cases
  // below show the other algorithms refusing one or one too short to hold a length.
  auto empty = decompress_chunk(CompressionAlgorithm::None, {});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(DecompressTest, MalformedPayloads) {
  const Bytes text = testing::sample_text(5000);
  // The payload is taken by value, so the original stays whole for the truncation cases that also
  // use it.
  auto corrupt = [](Bytes b, size_t at) {
    b[at] ^= 0xFF;
    return b;
  };
  Bytes lz4 = compress_payload(CompressionAlgorithm::Lz4, text);
  Bytes lz4_small_announce = lz4;
  // An LZ4 payload starts with its decoded length as four little-endian bytes. 5000 is 0x1388, so
  // its upper two bytes are already zero and changing the lower two announces 10. The block then
  // yields more than the room announced for it.
  lz4_small_announce[0] = 10;
  lz4_small_announce[1] = 0;
  // Read as little-endian, 0x08000001 is 134217729, one byte over the limit.
  Bytes lz4_bomb = {0x01, 0x00, 0x00, 0x08, 0x00};  // announces 134217729
  // Each varint byte gives seven bits, lowest first: 1 + 0 + 0 + (0x40 << 21) = 134217729.
  Bytes snappy_bomb = {0x81, 0x80, 0x80, 0x40, 0x00};  // varint 134217729
  Bytes deflate = compress_payload(CompressionAlgorithm::Deflate, text);
  Bytes zstd = compress_payload(CompressionAlgorithm::Zstd, text);
  struct Case {
    std::string name;
    CompressionAlgorithm algorithm;
    Bytes payload;
    // Only the start of the text is compared, so the detail that follows the colon is left open.
    std::string prefix;
  };
  // The last byte of a zlib stream belongs to its Adler-32 checksum, so flipping it leaves the
  // data decodable but the check failing. Cutting six bytes removes that 4-byte checksum and the
  // two bytes before it, and dropping the first two leaves deflate data without its zlib header.
  // The six 0xFF bytes for Snappy each have the continuation bit set, so the length never ends.
  // The LZ4 garbage announces 16 bytes, but its literal run asks for more input than there is.
  const std::vector<Case> cases = {
      {"lz4 3 bytes", CompressionAlgorithm::Lz4, {1, 2, 3}, "Storage error: Invalid LZ4 data: too short"},
      {"lz4 empty block", CompressionAlgorithm::Lz4, {0, 0, 0, 0}, "Storage error: LZ4 decompression failed: "},
      {"lz4 bomb", CompressionAlgorithm::Lz4, lz4_bomb,
       "Storage error: Decompression bomb protection: size 134217729 exceeds limit 134217728 (128MB)"},
      {"lz4 announces too little", CompressionAlgorithm::Lz4, lz4_small_announce,
       "Storage error: LZ4 decompression failed: "},
      {"lz4 garbage", CompressionAlgorithm::Lz4, {0x10, 0, 0, 0, 0xF0, 0xFF}, "Storage error: LZ4 decompression failed: "},
      {"snappy empty", CompressionAlgorithm::Snappy, {}, "Storage error: Snappy (raw) decompression failed: "},
      {"snappy bad header", CompressionAlgorithm::Snappy, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
       "Storage error: Snappy (raw) length decode failed: "},
      {"snappy bomb", CompressionAlgorithm::Snappy, snappy_bomb,
       "Storage error: Decompression bomb protection: advertised size 134217729 exceeds limit 134217728 (128MB)"},
      {"snappy corrupt", CompressionAlgorithm::Snappy, {0x0A, 0xFF, 0xFF},
       "Storage error: Snappy (raw) decompression failed: "},
      {"deflate empty", CompressionAlgorithm::Deflate, {}, "Storage error: Invalid Deflate data: empty chunk"},
      {"deflate bad adler", CompressionAlgorithm::Deflate, corrupt(deflate, deflate.size() - 1),
       "Storage error: Deflate decompression failed: "},
      {"deflate truncated", CompressionAlgorithm::Deflate, Bytes(deflate.begin(), deflate.end() - 6),
       "Storage error: Deflate decompression failed: "},
      {"bare deflate", CompressionAlgorithm::Deflate, Bytes(deflate.begin() + 2, deflate.end()),
       "Storage error: Deflate decompression failed: "},
      {"zstd empty", CompressionAlgorithm::Zstd, {}, "Storage error: Invalid Zstd data: empty chunk"},
      {"zstd garbage", CompressionAlgorithm::Zstd, {1, 2, 3, 4, 5, 6, 7, 8},
       "Storage error: Zstd decompression failed: "},
      {"zstd truncated", CompressionAlgorithm::Zstd, Bytes(zstd.begin(), zstd.end() - 3),
       "Storage error: Zstd decompression failed: "},
  };
  for (const auto& c : cases) {
    auto out = decompress_chunk(c.algorithm, c.payload);
    ASSERT_FALSE(out) << c.name;
    EXPECT_EQ(out.error().kind(), ErrorKind::Storage) << c.name;
    EXPECT_TRUE(out.error().to_string().starts_with(c.prefix)) << c.name << ": " << out.error().to_string();
  }
}

TEST(DecompressTest, ShorterLz4BlockThanAnnouncedIsNotAnError) {
  const Bytes raw = testing::sample_text(1000);
  Bytes payload = compress_payload(CompressionAlgorithm::Lz4, raw);
  // The block holds 1000 bytes (0x03E8) and now announces 0x07E8. The announced length is an upper
  // bound, and the output is cut to what the block really gave.
  payload[0] = 0xE8;  // announce 2024 bytes
  payload[1] = 0x07;
  auto out = decompress_chunk(CompressionAlgorithm::Lz4, payload);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, raw);
}

TEST(DecompressTest, StreamingLimitIsExact) {
  // Exactly the limit is accepted; one byte more is refused, for the two
  // algorithms whose size is only known by decoding.
  for (auto algorithm : {CompressionAlgorithm::Deflate, CompressionAlgorithm::Zstd}) {
    for (std::uint64_t size : {kMaxDecompressedChunk, kMaxDecompressedChunk + 1}) {
      // A single repeated byte keeps the payload small although the decoded size is 128 MiB or one
      // byte more.
      const Bytes payload = compress_payload(algorithm, Bytes(size, 'a'));
      auto out = decompress_chunk(algorithm, payload);
      if (size == kMaxDecompressedChunk) {
        ASSERT_TRUE(out) << out.error().to_string();
        EXPECT_EQ(out->size(), size);
      } else {
        ASSERT_FALSE(out);
        EXPECT_NE(out.error().to_string().find("output exceeds limit 134217728 (128MB)"), std::string::npos);
      }
    }
  }
}

}  // namespace
}  // namespace hx

namespace hx {
namespace {

// A highly repetitive block near the 255-fold expansion limit still decodes
// whole, and an inflated length prefix gives the block's real output.
TEST(DecompressTest, Lz4ExpansionLimitKeepsRealOutputs) {
  // 1 MiB of one value is about as dense as LZ4 gets: near 255 to 1, the payload is only some 4
  // KiB.
  const testing::Bytes zeros(1 << 20, 0);
  testing::Bytes payload = testing::compress_payload(CompressionAlgorithm::Lz4, zeros);
  auto out = decompress_chunk(CompressionAlgorithm::Lz4, payload);
  ASSERT_TRUE(out) << out.error().to_string();
  EXPECT_EQ(*out, zeros);
  // This is the top byte of the little-endian length, which was 0x00100000. The new value stays
  // under the limit of 0x08000000, so the bomb check does not refuse it, yet it is far more than
  // so small a block could expand to.
  payload[3] = 0x07;  // announce 0x07100000 bytes (118 MiB)
  auto inflated = decompress_chunk(CompressionAlgorithm::Lz4, payload);
  ASSERT_TRUE(inflated) << inflated.error().to_string();
  EXPECT_EQ(*inflated, zeros);
}

}  // namespace
}  // namespace hx

namespace hx {
namespace {

constexpr CompressionAlgorithm kEveryAlgorithm[] = {CompressionAlgorithm::None, CompressionAlgorithm::Lz4,
                                                    CompressionAlgorithm::Snappy, CompressionAlgorithm::Deflate,
                                                    CompressionAlgorithm::Zstd};

// However far a read asks, the bytes it is given are the chunk's own, and
// asking for the whole chunk decodes it whole.
TEST(DecompressTest, PrefixesAreTheChunksLeadingBytes) {
  const testing::Bytes raw = testing::sample_text(16384, 21);
  for (const CompressionAlgorithm algorithm : kEveryAlgorithm) {
    const testing::Bytes payload = testing::compress_payload(algorithm, raw);
    // The lengths include nothing at all, one byte short of the chunk, exactly the chunk, and far
    // past its end. The last is accepted here because the buffer has the chunk's true length.
    for (const size_t want : {size_t{0}, size_t{1}, size_t{100}, size_t{8191}, size_t{16383}, size_t{16384},
                              size_t{1} << 20}) {
      SCOPED_TRACE(fmt::format("{}, first {} bytes", compression_algorithm_name(algorithm), want));
      // The filler makes bytes that were not written visible. Only the first n bytes are compared
      // afterwards, so a decoder may write more of the buffer than was asked for.
      testing::Bytes out(raw.size(), 0xEE);
      const Status decoded = decompress_chunk_prefix(algorithm, payload, out, want);
      ASSERT_TRUE(decoded) << decoded.error().to_string();
      const size_t n = std::min(want, raw.size());
      EXPECT_TRUE(std::equal(raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(n), out.begin()));
      // A request at or past the end is a whole read, so no filler may remain.
      if (want >= raw.size()) EXPECT_EQ(out, raw);
    }
  }
}

// A chunk that holds fewer bytes than asked for, or (read whole) another
// length than its place in the file gives it, is Corruption, never a short
// or padded read; a malformed one stays a decoding (Storage) error.
TEST(DecompressTest, PrefixesOfTheWrongLength) {
  const testing::Bytes raw = testing::sample_text(5000, 4);
  for (const CompressionAlgorithm algorithm : kEveryAlgorithm) {
    const testing::Bytes payload = testing::compress_payload(algorithm, raw);
    struct Case {
      std::string name;
      size_t room;  // the chunk's length as the file gives it
      size_t want;
    };
    // In the first two cases the request equals the room, a whole read, and the chunk's 5000 bytes
    // must match 5001 or 4999 exactly. In the third the room is 5100 and the request 5050: not a
    // whole read, but still 50 bytes more than the chunk holds.
    const std::vector<Case> cases = {
        {"whole, one byte longer", raw.size() + 1, raw.size() + 1},
        {"whole, one byte shorter", raw.size() - 1, raw.size() - 1},
        {"prefix past its end", raw.size() + 100, raw.size() + 50},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(fmt::format("{}: {}", compression_algorithm_name(algorithm), c.name));
      testing::Bytes out(c.room);
      const Status decoded = decompress_chunk_prefix(algorithm, payload, out, c.want);
      ASSERT_FALSE(decoded);
      // An LZ4 block finds no room for its last bytes: malformed for the
      // room it has, as the whole-chunk decode reports it.
      const bool lz4_overflow = algorithm == CompressionAlgorithm::Lz4 && c.room < raw.size();
      EXPECT_EQ(decoded.error().kind(), lz4_overflow ? ErrorKind::Storage : ErrorKind::Corruption)
          << decoded.error().to_string();
    }
  }
  // The buffer and the request are plausible here, so the refusal is due to the block itself, and
  // the kind is Storage as in the whole decode.
  testing::Bytes out(5000);
  const testing::Bytes garbage = {0x10, 0, 0, 0, 0xF0, 0xFF};
  const Status lz4 = decompress_chunk_prefix(CompressionAlgorithm::Lz4, garbage, out, 100);
  ASSERT_FALSE(lz4);
  EXPECT_EQ(lz4.error().kind(), ErrorKind::Storage);
  const std::string text = lz4.error().to_string();
  EXPECT_TRUE(text.starts_with("Storage error: LZ4 decompression failed")) << text;
}

}  // namespace
}  // namespace hx
