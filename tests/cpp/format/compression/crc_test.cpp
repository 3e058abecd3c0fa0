/*
 * Exercises the reading side of CRC.db in three layers: the bounds of the chunk-size header, the
 * parsing of a byte buffer, and load_chunk_checksums, which starts from a Data.db path and weighs
 * the CRC.db beside it against the data's length. Two builders make the file bytes, and the
 * fixture's tests write them into a temporary directory before loading. A CRC.db that is absent or
 * does not apply is a successful result around an empty optional, so the result and the optional
 * are checked one after the other.
 */
#include "format/compression/crc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sstable/crc_loading.h"
#include "sstable/sstable_test_files.h"
#include "types/named_enums.h"

namespace hx {
namespace {

using testing::Bytes;
using testing::put_be32;

// The chunk size is signed so that a case can pass 0 or -1, and the cast keeps its bits. Extra
// zero bytes break the 4-byte grid: crc_db(65536, 2, 3) is 4 + 8 + 3 = 15 bytes, a body of 11.
Bytes crc_db(std::int32_t chunk_size, size_t entries, size_t extra_bytes = 0) {
  Bytes b;
  put_be32(b, static_cast<std::uint32_t>(chunk_size));
  for (size_t i = 0; i < entries; ++i) put_be32(b, 0x01020304u + static_cast<std::uint32_t>(i));
  b.resize(b.size() + extra_bytes, 0);
  return b;
}

// `entries` checksums of data, then one of no bytes (0), as a compaction's
// output ends its CRC.db.
Bytes crc_db_of_compaction(std::int32_t chunk_size, size_t entries, size_t extra_bytes = 0) {
  // The padding is not handed on to crc_db, because it must follow the zero checksum: (65536, 2,
  // 1) gives 4 + 8 + 4 + 1 = 17 bytes.
  Bytes b = crc_db(chunk_size, entries);
  put_be32(b, 0);
  b.resize(b.size() + extra_bytes, 0);
  return b;
}

// Error texts are compared whole, so this character has to match the one in the messages exactly.
constexpr const char* kEmDash = "\u2014";

TEST(CrcTest, ChunkSizeBounds) {
  // 4095 and 16777217 lie one step outside the two bounds, while 0 and -1 share the message for
  // non-positive sizes.
  const std::vector<std::pair<std::int32_t, std::string>> bad = {
      {-1, "Data corruption: CRC.db chunk-size header is non-positive (-1); expected a positive block size (Cassandra "
           "default 65536)"},
      {0, "Data corruption: CRC.db chunk-size header is non-positive (0); expected a positive block size (Cassandra "
          "default 65536)"},
      {4095, std::string("Data corruption: CRC.db chunk-size header is 4095 bytes ") + kEmDash +
                 " below the 4096-byte minimum (Cassandra uses 65536); a chunk size this small implies an unbounded "
                 "CRC entry count"},
      {16777217, std::string("Data corruption: CRC.db chunk-size header is 16777217 bytes ") + kEmDash +
                     " exceeds the 16777216-byte maximum (Cassandra default 65536); refusing to allocate an "
                     "unbounded verification buffer"},
  };
  for (const auto& [raw, text] : bad) {
    auto r = validate_crc_chunk_size(raw);
    ASSERT_FALSE(r) << raw;
    EXPECT_EQ(r.error().to_string(), text);
  }
  // Both bounds are inclusive.
  EXPECT_EQ(*validate_crc_chunk_size(4096), 4096u);
  EXPECT_EQ(*validate_crc_chunk_size(16777216), 16777216u);
}

TEST(CrcTest, ParsesAndRefusesTruncatedBodies) {
  auto ok = parse_crc_db(crc_db(65536, 3));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->chunk_size, 65536u);
  EXPECT_EQ(ok->crcs, (std::vector<std::uint32_t>{0x01020304, 0x01020305, 0x01020306}));

  auto short_file = parse_crc_db(Bytes{0, 1, 0});
  ASSERT_FALSE(short_file);
  EXPECT_EQ(short_file.error().to_string(),
            std::string("Data corruption: CRC.db is 3 bytes ") + kEmDash + " too short for the 4-byte chunk-size header");

  // Two entries and three stray bytes: the message counts the 11 bytes of the body, without the
  // header.
  auto truncated = parse_crc_db(crc_db(65536, 2, 3));
  ASSERT_FALSE(truncated);
  EXPECT_EQ(truncated.error().to_string(), std::string("Data corruption: CRC.db body is 11 bytes ") + kEmDash +
                                               " not a whole number of 4-byte CRC32 entries (truncated)");
  // The body is one whole entry, so the refusal comes from the chunk size of 100: parsing applies
  // the header's bounds too.
  EXPECT_FALSE(parse_crc_db(crc_db(100, 1)));
}

// Both names share the prefix "nb-1-big-", since the loader is given the Data.db path and has to
// derive the CRC.db name from it. No test here creates the Data.db itself; its length is an
// argument.
class CrcLoadTest : public ::testing::Test {
 protected:
  std::string data() const { return dir_.file("nb-1-big-Data.db"); }
  std::string crc() const { return dir_.file("nb-1-big-CRC.db"); }
  auto load(std::uint64_t data_length, bool compressed = false) {
    return load_chunk_checksums(data(), data_length, compressed);
  }
  testing::TempDir dir_;
};

TEST_F(CrcLoadTest, MissingOrNotApplicable) {
  auto missing = load(131072);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->has_value());
  // From here on a CRC.db exists, so the empty optional below is due to the compressed flag and
  // not to a missing file.
  testing::write_file(crc(), crc_db(65536, 2));
  auto compressed = load(131072, true);
  ASSERT_TRUE(compressed);
  EXPECT_FALSE(compressed->has_value());
  // Uncompressed "bti" generations carry a CRC.db too, and it is read.
  testing::write_file(dir_.file("da-1-bti-CRC.db"), crc_db(65536, 2));
  auto bti = load_chunk_checksums(dir_.file("da-1-bti-Data.db"), 131072, false);
  ASSERT_TRUE(bti);
  EXPECT_TRUE(bti->has_value());
  // A bare "Data.db" has no base name to build a CRC.db name from. That counts as nothing to load,
  // not as an error, and the other CRC.db files in the directory are not picked up.
  auto no_base = load_chunk_checksums(dir_.file("Data.db"), 131072, false);
  ASSERT_TRUE(no_base);
  EXPECT_FALSE(no_base->has_value());
}

TEST_F(CrcLoadTest, SizesAgainstDataLength) {
  struct Case {
    std::uint64_t data_length;
    Bytes file;
    // "{}" stands for the CRC.db path and "{data}" for the Data.db path, both filled in by the
    // loop because the temporary directory is known only at run time.
    std::string error;  // empty: accepted
  };
  const std::string prefix = "Data corruption: Failed to parse CRC.db at ";
  // With 65536-byte chunks, n checksums of data fit lengths from (n - 1) * 65536 + 1 to n * 65536,
  // so three fit 131073 to 196608. A closing zero checksum is left out of n. The largest file for
  // 131072 bytes of data is 4 + 2 * 4 + 4 = 16 bytes.
  const std::vector<Case> cases = {
      {131072, crc_db_of_compaction(65536, 2), ""},
      {131072, crc_db(65536, 2), ""},
      {131071, crc_db_of_compaction(65536, 2), ""},
      {131072, crc_db(65536, 2, 3),
       "Data corruption: CRC.db body is 11 bytes \u2014 not a whole number of 4-byte CRC32 entries (truncated)"},
      {131072, crc_db_of_compaction(65536, 2, 1),
       "Data corruption: CRC.db at {} is 17 bytes \u2014 exceeds the 16-byte maximum implied by a 131072-byte Data.db "
       "(chunk_size=65536, 2 chunks + optional trailer); refusing to read an oversized sidecar"},
      {0, crc_db(65536, 0), ""},
      {0, crc_db_of_compaction(65536, 0), ""},
      // Data.db's length, which CRC.db's size tells before its body is
      // read, is Data.db's error.
      {0, crc_db(65536, 2),
       "Data corruption: {data} is 0 bytes, less than the 65537 bytes the 2 checksums of 65536-byte chunks in {} "
       "need: the file was cut short"},
      {131071, crc_db(65536, 3),
       "Data corruption: {data} is 131071 bytes, less than the 131073 bytes the 3 checksums of 65536-byte chunks in "
       "{} need: the file was cut short"},
      // The last checksum is of data: the data reached into its chunk.
      {131072, crc_db(65536, 3),
       "Data corruption: {data} is 131072 bytes, less than the 131073 bytes the 3 checksums of 65536-byte chunks in "
       "{} need: the file was cut short"},
      {0, crc_db(65536, 1),
       "Data corruption: {data} is 0 bytes, less than the 1 bytes the 1 checksums of 65536-byte chunks in {} need: "
       "the file was cut short"},
      {65536, crc_db_of_compaction(65536, 2),
       "Data corruption: {data} is 65536 bytes, less than the 65537 bytes the 3 checksums of 65536-byte chunks in {} "
       "(the last of no bytes) need: the file was cut short"},
      {196609, crc_db(65536, 3),
       "Data corruption: {data} is 196609 bytes, more than the 196608 bytes the 3 checksums of 65536-byte chunks in "
       "{} cover: it holds bytes no read would reach (it was written to after its components, or they are another "
       "generation's)"},
      {131072, Bytes{0, 1}, "Data corruption: CRC.db at {} is too short for the 4-byte chunk-size header: early eof"},
      {131072, Bytes{}, "Data corruption: CRC.db at {} is too short for the 4-byte chunk-size header: early eof"},
      {131072, crc_db(0, 2),
       "Data corruption: CRC.db chunk-size header is non-positive (0); expected a positive block size (Cassandra "
       "default 65536)"},
  };
  for (const auto& c : cases) {
    testing::write_file(crc(), c.file);
    auto r = load(c.data_length);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error().to_string();
      ASSERT_TRUE(r->has_value());
      // The closing zero checksum stays in the list: a 16-byte file yields (16 - 4) / 4 = 3
      // entries for two chunks of data.
      EXPECT_EQ((**r)->crcs.size(), (c.file.size() - 4) / 4);
      continue;
    }
    ASSERT_FALSE(r) << c.error;
    std::string inner = c.error;
    if (auto at = inner.find("{}"); at != std::string::npos) inner.replace(at, 2, crc());
    // Errors that blame Data.db carry no "Failed to parse CRC.db" prefix, so these are compared as
    // they stand.
    if (auto at = inner.find("{data}"); at != std::string::npos) {
      inner.replace(at, 6, data());
      EXPECT_EQ(r.error().to_string(), inner);
      continue;
    }
    EXPECT_EQ(r.error().to_string(), prefix + crc() + ": " + inner);
  }
}

TEST_F(CrcLoadTest, AbsoluteCeiling) {
  // Sparse files: 64 MiB passes the ceiling, one byte more does not.
  for (std::uint64_t size : {kMaxCrcFileSize, kMaxCrcFileSize + 1}) {
    Bytes header = crc_db(65536, 0);
    testing::write_file(crc(), header);
    // Growing the file keeps the 4-byte header and fills the rest with zeros. At the ceiling that
    // makes (67108864 - 4) / 4 = 16777215 entries.
    std::filesystem::resize_file(crc(), size);
    // The Data.db length its checksums cover.
    auto r = load((kMaxCrcFileSize - 4) / 4 * 65536);
    if (size == kMaxCrcFileSize) {
      ASSERT_TRUE(r) << r.error().to_string();
      EXPECT_EQ((**r)->crcs.size(), (size - 4) / 4);
    } else {
      // The data length would allow a file of 67108868 bytes, counting the optional trailer, so
      // 67108865 is within that limit and it is the absolute ceiling that must refuse it.
      ASSERT_FALSE(r);
      EXPECT_NE(r.error().to_string().find("67108865 bytes \u2014 exceeds the absolute 67108864-byte ceiling"),
                std::string::npos)
          << r.error().to_string();
    }
  }
}

}  // namespace
}  // namespace hx
