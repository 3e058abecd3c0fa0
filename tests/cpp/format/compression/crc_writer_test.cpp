/*
 * Checks the writing side of CRC.db and Digest.crc32. DataChecksums is fed the bytes of Data.db in
 * file order, in pieces of any size, and keeps both a checksum per 65536-byte chunk and one over
 * the whole file; the encoders turn these into file contents. The results are held against
 * checksums of direct slices, against the parser, and against files Cassandra wrote.
 */
#include "format/compression/crc_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/crc32.h"
#include "test_support/cassandra_generations.h"
#include "test_support/file_bytes.h"

namespace hx {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Narrowed to a byte, the sequence 7, 38, 69 and so on takes 256 different values before it
// repeats.
Bytes pattern(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 31 + 7);
  return b;
}

TEST(CrcWriterTest, ChunksCountOverTheWholeFile) {
  struct Case {
    size_t length;
    std::vector<size_t> pieces;  // how the bytes arrive
    size_t chunks;
  };
  const std::vector<Case> cases = {
      {0, {}, 0},
      {65536, {65536}, 1},
      {65537, {65537}, 2},
      {65537, {65000, 537}, 2},        // a partition completes the first chunk
      {200000, {1, 99999, 100000}, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    const Bytes data = pattern(c.length);
    DataChecksums sums;
    size_t at = 0;
    for (size_t p : c.pieces) {
      sums.update(std::span(data).subspan(at, p));
      at += p;
    }
    const ChunkChecksums chunks = sums.chunks();
    ASSERT_EQ(chunks.crcs.size(), c.chunks);
    for (size_t i = 0; i < c.chunks; ++i) {
      const size_t start = i * 65536;
      // The last chunk may be short: a length of 65537 gives chunks of 65536 bytes and 1 byte.
      const size_t len = std::min<size_t>(65536, c.length - start);
      EXPECT_EQ(chunks.crcs[i], crc32_ieee(std::span(data).subspan(start, len)));
    }
    EXPECT_EQ(sums.whole_file_crc(), crc32_ieee(data));
    EXPECT_EQ(sums.bytes(), c.length);
    const Bytes crc_db = encode_crc_db(chunks);
    EXPECT_EQ(crc_db.size(), 4 + 4 * c.chunks);
    auto parsed = parse_crc_db(crc_db);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->crcs, chunks.crcs);
    // The closing checksum is written only after at least one chunk; without data the file is the
    // header alone.
    EXPECT_EQ(encode_crc_db(chunks, true).size(), 4 + 4 * c.chunks + (c.chunks > 0 ? 4 : 0));
  }
}

TEST(CrcWriterTest, EmptyDataAndDigestText) {
  // These four bytes are 65536 in big-endian order.
  EXPECT_EQ(encode_crc_db(DataChecksums().chunks(), true), (Bytes{0x00, 0x01, 0x00, 0x00}));
  EXPECT_EQ(encode_digest(0), "0");
  // The digest is unsigned decimal text with no line end.
  EXPECT_EQ(encode_digest(0xFFFFFFFFu), "4294967295");
}

// CRC.db and Digest.crc32 of the uncompressed generations Cassandra wrote
// as nb (flushed by 4.1, compacted by 4.1 and 5.0: set6_compaction, whose
// CRC.db ends with the checksum of no bytes), from its Data.db passed
// through in uneven pieces.
TEST(CrcWriterTest, ReproducesCassandraChecksums) {
  int seen = 0;
  for (const auto& g : test::cassandra_generations("nb")) {
    if (!std::filesystem::exists(g + "CRC.db")) continue;
    SCOPED_TRACE(g);
    ++seen;
    const Bytes data = test::read_file(g + "Data.db");
    DataChecksums sums;
    for (size_t at = 0; at < data.size();) {
      // Pieces run from 1000 to 1776 bytes, so they do not keep step with the chunks: the first is
      // 1000 bytes, the second 1000 + 1000 % 777 = 1223.
      const size_t n = std::min<size_t>(data.size() - at, 1000 + at % 777);
      sums.update(std::span(data).subspan(at, n));
      at += n;
    }
    EXPECT_EQ(encode_crc_db(sums.chunks(), test::compaction_output(g)), test::read_file(g + "CRC.db"));
    const Bytes digest = test::read_file(g + "Digest.crc32");
    EXPECT_EQ(encode_digest(sums.whole_file_crc()), std::string(digest.begin(), digest.end()));
  }
  // Generations without a CRC.db are skipped, so this keeps the test from passing without having
  // compared anything.
  EXPECT_GE(seen, 1);
}

}  // namespace
}  // namespace hx
