/*
 * Feeds CompressionInfo.db bytes to a strict and a lenient parser and checks the decoded fields or
 * the exact error text. The strict layout is big-endian: a length-prefixed class name, an option
 * count with key/value strings, chunk length, maximum compressed length, data length, chunk count
 * and 64-bit chunk offsets. The lenient layout has no options and gives each chunk a 16-byte
 * entry. Further tests pin the mapping from class names to algorithms, run the strict reader over
 * real tables, and check which file on disk belongs to a given Data.db.
 */
#include "format/compression/compression_info.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "sstable/compression_locator.h"
#include "sstable/sstable_test_files.h"
#include "test_support/cassandra_generations.h"
#include "test_support/legacy_fixtures.h"

namespace hx {
namespace {

using testing::Bytes;
using testing::encode_compression_info;
using testing::put_be32;
using testing::put_be64;
using testing::put_utf;

// Fully qualified on purpose: the strict reader is expected to drop the package and report just
// "LZ4Compressor".
constexpr const char* kLz4Class = "org.apache.cassandra.io.compress.LZ4Compressor";

TEST(CompressionInfoTest, ReadsCassandraLayout) {
  const Bytes bytes = encode_compression_info(kLz4Class, 16384, 40000, {0, 100, 250},
                                              {{"crc_check_chance", "1.0"}, {"enabled", "true"}});
  // One byte after the last offset must not change the result, so the reader takes what
  // chunk_count promises and ignores the rest.
  Bytes with_trailer = bytes;
  with_trailer.push_back(0xAB);
  for (const Bytes& b : {bytes, with_trailer}) {
    auto info = CompressionInfo::read(b);
    ASSERT_TRUE(info) << info.error().to_string();
    EXPECT_EQ(info->algorithm, "LZ4Compressor");
    ASSERT_EQ(info->options.size(), 2u);
    EXPECT_EQ(info->options[0].first, "crc_check_chance");
    EXPECT_EQ(info->options[1].second, "true");
    EXPECT_EQ(info->chunk_length, 16384u);
    // The test passes no such value, so this number comes from encode_compression_info itself.
    EXPECT_EQ(info->max_compressed_length, 0x7FFFFFFFu);
    EXPECT_EQ(info->data_length, 40000u);
    EXPECT_EQ(info->chunk_offsets, (std::vector<std::uint64_t>{0, 100, 250}));
  }
}

TEST(CompressionInfoTest, StrictReaderFailures) {
  struct Case {
    std::string name;
    Bytes bytes;
    std::string text;
  };
  // Six offsets, so that a cut near the end lands in chunk_offset[5]. This buffer is never read
  // whole, just in truncated copies.
  const Bytes good = encode_compression_info(kLz4Class, 16384, 1, {0, 8, 16, 24, 32, 40});
  auto cut = [&](size_t n) { return Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n)); };
  // Offset just past the class name: two length bytes plus the characters. The cuts below count
  // fields from here, so name_end + 2 leaves half of the four-byte option count.
  const size_t name_end = 2 + std::string(kLz4Class).size();
  auto header = [](const std::string& cls, std::uint32_t options) {
    Bytes b;
    put_utf(b, cls);
    put_be32(b, options);
    return b;
  };
  // Ends right after chunk_count, with no offsets behind it. A count that passes the limits must
  // therefore fail at chunk_offset[0], while a bad length or count has to be reported before that.
  auto with_counts = [&](std::uint32_t chunk_length, std::uint32_t chunk_count) {
    Bytes b = header("LZ4Compressor", 0);
    put_be32(b, chunk_length);
    put_be32(b, 0);
    put_be64(b, 0);
    put_be32(b, chunk_count);
    return b;
  };
  // Cases follow the order in which fields are read, and each stays valid up to the field it
  // targets. The limits are crossed by the smallest step: 257 options, 256 MiB plus one byte,
  // 1000001 chunks. The data_length cut keeps the option count, chunk length and maximum
  // compressed length (4 bytes each) and then 3 of the 8 bytes. Equal neighbouring offsets count
  // as out of order, so 100 after 100 is refused.
  const std::vector<Case> cases = {
      {"empty", {}, "Invalid format: Empty compression info data"},
      {"one byte", {0}, "Invalid format: Failed to read writeUTF length: failed to fill whole buffer"},
      {"short name", {0, 5, 'L', 'Z'}, "Invalid format: Failed to read writeUTF bytes (len=5): failed to fill whole buffer"},
      {"empty name", {0, 0, 0, 0, 0, 0}, "Invalid format: Compressor simple name is empty"},
      {"bad utf8", {0, 2, 0xC3, 0x28},
       "Invalid format: Invalid UTF-8 in writeUTF string: invalid utf-8 sequence starting at byte index 0 (0xc3)"},
      {"unsupported", header("GzipCompressor", 0),
       "Unsupported format: Unsupported compression algorithm 'GzipCompressor' in CompressionInfo.db. Halvex only "
       "supports: LZ4Compressor, SnappyCompressor, DeflateCompressor, ZstdCompressor, NoopCompressor. Cannot "
       "decompress this SSTable."},
      {"trailing dot", header("LZ4Compressor.", 0),
       "Unsupported format: Unsupported compression algorithm 'LZ4Compressor.' in CompressionInfo.db. Halvex only "
       "supports: LZ4Compressor, SnappyCompressor, DeflateCompressor, ZstdCompressor, NoopCompressor. Cannot "
       "decompress this SSTable."},
      {"no option count", cut(name_end + 2),
       "Invalid format: Failed to read option_count (u32 BE): failed to fill whole buffer"},
      {"257 options", header("LZ4Compressor", 257), "Invalid format: Unreasonably large option_count: 257 (max 256)"},
      {"missing option key", header("LZ4Compressor", 1),
       "Invalid format: Failed to read option key 0: Invalid format: Failed to read writeUTF length: failed to fill "
       "whole buffer"},
      {"missing option value",
       [&] {
         Bytes b = header("LZ4Compressor", 1);
         put_utf(b, "k");
         return b;
       }(),
       "Invalid format: Failed to read option value 0: Invalid format: Failed to read writeUTF length: failed to "
       "fill whole buffer"},
      {"zero chunk length", with_counts(0, 1), "Invalid format: chunk_length cannot be zero"},
      {"huge chunk length", with_counts(268435457, 1),
       "Invalid format: chunk_length too large: 268435457 bytes (max 256 MiB)"},
      {"zero chunks", with_counts(65536, 0), "Invalid format: chunk_count cannot be zero"},
      {"too many chunks", with_counts(65536, 1000001), "Invalid format: chunk_count too large: 1000001 (max 1,000,000)"},
      {"claims a million chunks", with_counts(65536, 1000000),
       "Invalid format: Failed to read chunk_offset[0] (u64 BE): failed to fill whole buffer"},
      {"cut in sixth offset", cut(good.size() - 3),
       "Invalid format: Failed to read chunk_offset[5] (u64 BE): failed to fill whole buffer"},
      {"cut in data_length", cut(name_end + 4 + 4 + 4 + 3),
       "Invalid format: Failed to read data_length (u64 BE): failed to fill whole buffer"},
      {"not ascending", encode_compression_info("LZ4Compressor", 16, 1, {0, 100, 100}),
       "Invalid format: Chunk offsets not in ascending order: offsets[2]=100 <= offsets[1]=100"},
  };
  for (const auto& c : cases) {
    auto info = CompressionInfo::read(c.bytes);
    // A failed ASSERT leaves the whole test, so later cases do not run; the name tells which one
    // stopped it. It also keeps error() from being called on a successful result.
    ASSERT_FALSE(info) << c.name;
    EXPECT_EQ(info.error().to_string(), c.text) << c.name;
  }
}

// The accepting side of the limits: 256 options and a chunk length of exactly 256 MiB pass, where
// one more of either fails in the test above. The 256 options share one key, so the size check
// also shows that duplicates are kept rather than merged.
TEST(CompressionInfoTest, Bounds) {
  auto make = [](std::uint32_t options, std::uint32_t chunk_length) {
    Bytes b;
    put_utf(b, "NoopCompressor");
    put_be32(b, options);
    for (std::uint32_t i = 0; i < options; ++i) {
      put_utf(b, "k");
      put_utf(b, "v");
    }
    put_be32(b, chunk_length);
    put_be32(b, 0);
    put_be64(b, 0);
    put_be32(b, 1);
    put_be64(b, 0);
    return b;
  };
  auto a = CompressionInfo::read(make(256, 268435456));
  ASSERT_TRUE(a) << a.error().to_string();
  EXPECT_EQ(a->options.size(), 256u);
  EXPECT_EQ(compression_algorithm_from_class_name(a->algorithm), CompressionAlgorithm::None);
}

TEST(CompressionInfoTest, LenientParser) {
  // Writes count independently of entries, so a file can claim more chunks than it holds. Entry i
  // has offset i * 10, followed by two 32-bit fields that the test does not check.
  auto lenient = [](const std::string& name, bool zero_byte, std::uint32_t count, size_t entries) {
    Bytes b;
    put_utf(b, name);
    // Without the separator the first byte of chunk_length must not be 0,
    // or the parser would take it for the separator.
    if (zero_byte) b.push_back(0);
    put_be32(b, zero_byte ? 65536 : 0x10000000);
    put_be64(b, 1000);
    put_be32(b, count);
    for (size_t i = 0; i < entries; ++i) {
      put_be64(b, i * 10);
      put_be32(b, 1);
      put_be32(b, 2);
    }
    return b;
  };
  struct Case {
    std::string name;
    bool zero;
    std::string algorithm;
  };
  // Short Snappy and LZ4 names are rewritten to "SNAPPY" and "LZ4", but a qualified class name and
  // NoopCompressor come back unchanged.
  for (const auto& c : std::vector<Case>{{"SnappyCompressor", true, "SNAPPY"},
                                         {"LZ4Compressor", false, "LZ4"},
                                         {"org.apache.cassandra.io.compress.SnappyCompressor", false,
                                          "org.apache.cassandra.io.compress.SnappyCompressor"},
                                         {"NoopCompressor", true, "NoopCompressor"}}) {
    auto info = LenientCompressionInfo::parse(lenient(c.name, c.zero, 2, 2));
    ASSERT_TRUE(info) << c.name << ": " << info.error().to_string();
    EXPECT_EQ(info->algorithm, c.algorithm);
    EXPECT_EQ(info->chunk_length, c.zero ? 65536u : 0x10000000u);
    EXPECT_EQ(info->data_length, 1000u);
    ASSERT_EQ(info->entries.size(), 2u);
    EXPECT_EQ(info->entries[1].offset, 10u);
    // Whatever spelling the parser returns, it must still resolve to the same algorithm as the
    // name in the file.
    EXPECT_EQ(compression_algorithm_from_class_name(info->algorithm),
              compression_algorithm_from_class_name(c.name));
  }
  struct Bad {
    Bytes bytes;
    std::string text;
  };
  // Claims 200 name bytes but holds 28. At 30 bytes in total it is long enough to get past the
  // minimum-size check that stops the 19-byte case, so the name length is what fails.
  Bytes long_name = {0, 200};
  long_name.resize(30, 'a');
  // In the overclaimed count, the header takes 2 + 13 + 4 + 8 + 4 = 31 bytes and the single entry
  // ends at 47, which is where chunk 1 is missed.
  const std::vector<Bad> bad = {
      {Bytes(19, 0), "Storage error: CompressionInfo.db too short"},
      {long_name, "Storage error: Invalid algorithm name length in CompressionInfo.db"},
      {lenient("LZ4Compressor", false, 0xFFFFFFFF, 1),
       "Storage error: CompressionInfo.db too short for chunk info: chunk 1, offset 47, data len 47"},
      {[] {
         Bytes b;
         put_utf(b, "LZ4Compressor");
         // Five bytes of 1: the first is not zero, so no separator is taken, four go to
         // chunk_length and one is left for the eight-byte data_length.
         b.resize(b.size() + 5, 1);
         return b;
       }(),
       "Storage error: CompressionInfo.db too short for data_length"},
  };
  for (const auto& c : bad) {
    auto info = LenientCompressionInfo::parse(c.bytes);
    ASSERT_FALSE(info) << c.text;
    EXPECT_EQ(info.error().to_string(), c.text);
  }
  // An unknown compressor has its own error kind, so callers can tell it from a damaged file. The
  // rest of this input is well formed, with zero chunks.
  auto unsupported = LenientCompressionInfo::parse(lenient("GzipCompressor", false, 0, 0));
  ASSERT_FALSE(unsupported);
  EXPECT_EQ(unsupported.error().kind(), ErrorKind::UnsupportedFormat);
}

// Lookup ignores case, strips the package and accepts both short and class-style names; unknown or
// empty names give nullopt.
TEST(CompressionInfoTest, ClassNames) {
  const std::vector<std::pair<std::string, std::optional<CompressionAlgorithm>>> cases = {
      {"lz4compressor", CompressionAlgorithm::Lz4},
      {"Lz4", CompressionAlgorithm::Lz4},
      {kLz4Class, CompressionAlgorithm::Lz4},
      {"SNAPPY", CompressionAlgorithm::Snappy},
      {"org.apache.cassandra.io.compress.DeflateCompressor", CompressionAlgorithm::Deflate},
      {"ZstdCompressor", CompressionAlgorithm::Zstd},
      {"NoopCompressor", CompressionAlgorithm::None},
      {"NONE", CompressionAlgorithm::None},
      {"GzipCompressor", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [name, algorithm] : cases) EXPECT_EQ(compression_algorithm_from_class_name(name), algorithm) << name;
  EXPECT_TRUE(is_supported_compressor(kLz4Class));
  // Unlike the lookup above, this check is case-sensitive: the same lowercase name resolves to Lz4
  // there but is not supported here.
  EXPECT_FALSE(is_supported_compressor("lz4compressor"));
}

// Every real CompressionInfo.db parses; its chunks cover data_length, and
// a compaction's output (set6_compaction) lists one chunk of nothing more.
TEST(CompressionInfoTest, RealCassandraFiles) {
  int files = 0;
  std::vector<std::filesystem::path> roots = {std::filesystem::path(HALVEX_TEST_DATA_DIR) / "cassandra-generated"};
  const auto legacy = hx::test::legacy_fixtures_if_present();
  // The legacy tables are optional, so without them just the generated ones are walked.
  if (legacy) roots.push_back(legacy->dir());
  for (const std::filesystem::path& root : roots) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
      if (!entry.path().filename().string().ends_with("-CompressionInfo.db")) continue;
      ++files;
      auto info = CompressionInfo::read(testing::read_file(entry.path().string()));
      ASSERT_TRUE(info) << entry.path() << ": " << info.error().to_string();
      EXPECT_TRUE(compression_algorithm_from_class_name(info->algorithm)) << info->algorithm;
      // Rounds up: 40000 bytes in chunks of 16384 need (40000 + 16383) / 16384 = 3. The division
      // is sound because the strict reader has already refused a zero chunk_length.
      const std::uint64_t chunks = (info->data_length + info->chunk_length - 1) / info->chunk_length;
      // Empty data still lists one chunk, since a count of zero is refused by the reader; hence
      // the lower bound of 1.
      EXPECT_EQ(info->chunk_offsets.size(),
                hx::test::compaction_output(entry.path().string()) ? chunks + 1 : std::max<std::uint64_t>(chunks, 1))
          << entry.path();
    }
  }
  if (!legacy) return;  // the count below includes the legacy tables
  EXPECT_GE(files, 16);
}

TEST(CompressionInfoTest, OnlyTheGenerationsOwnFileCounts) {
  testing::TempDir dir;
  const std::string data = dir.file("nb-7-big-Data.db");
  testing::write_file(data, Bytes(10, 0));
  // Another generation's CompressionInfo.db is never borrowed.
  testing::write_file(dir.file("nb-3-big-CompressionInfo.db"), encode_compression_info(kLz4Class, 16, 10, {0}));
  testing::write_file(dir.file("CompressionInfo.db"), encode_compression_info(kLz4Class, 16, 10, {0}));
  // Both decoys are valid files, so picking up either one would yield a value here instead of an
  // empty result.
  auto none = load_own_compression_info(data);
  // Absence is a success holding an empty optional, not an error; the outer result is reserved for
  // files that exist but cannot be read.
  ASSERT_TRUE(none) << none.error().to_string();
  EXPECT_FALSE(none->has_value());

  testing::write_file(dir.file("nb-7-big-CompressionInfo.db"),
                      encode_compression_info("org.apache.cassandra.io.compress.ZstdCompressor", 16, 10, {0}));
  auto own = load_own_compression_info(data);
  ASSERT_TRUE(own);
  ASSERT_TRUE(own->has_value());
  EXPECT_EQ((**own)->algorithm, "ZstdCompressor");
  EXPECT_EQ(own_compression_info_path(data), dir.file("nb-7-big-CompressionInfo.db"));

  // Replaces the valid file with one that claims a 3-byte name and holds one byte. Damage in the
  // generation's own file must surface as corruption with the path and the parser's message, not
  // as "no compression info".
  testing::write_file(dir.file("nb-7-big-CompressionInfo.db"), Bytes{0, 3, 'a'});
  auto broken = load_own_compression_info(data);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().to_string(),
            "Data corruption: Failed to parse CompressionInfo.db at " + dir.file("nb-7-big-CompressionInfo.db") +
                ": Invalid format: Failed to read writeUTF bytes (len=3): failed to fill whole buffer");
}

}  // namespace
}  // namespace hx
