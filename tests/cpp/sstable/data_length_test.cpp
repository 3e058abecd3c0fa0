/*
 * Pins down which lengths of a Data.db pass and which complaint each wrong length draws. One table
 * hands check_length_against_crc a length, a count of checksums and the last checksum. The other
 * goes through check(), which builds in memory the parts and the name that check_data_length
 * judges. verdict() turns either Status into a short word, so a row needs only its inputs and that
 * word. The tests write no files: the paths serve as names.
 */
#include "sstable/data_length.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sstable/chunk_reader.h"

namespace hx {
namespace {

// check() gives the same base, nb-1-big, in its GenerationName, and verdict() looks for this whole
// path in every error.
constexpr const char* kData = "/d/ks/t-0123456789abcdef0123456789abcdef/nb-1-big-Data.db";

// What a check said: "" when it passed, else the words that tell its cases
// apart.
std::string verdict(const Status& s) {
  if (s) return "";
  const std::string text = s.error().to_string();
  // A failure must name the file; an EXPECT lets the message still be classified when it does not.
  EXPECT_NE(text.find(kData), std::string::npos) << text;
  if (text.find("the file was cut short") != std::string::npos) return "cut short";
  if (text.find("holds bytes no read would reach") != std::string::npos) return "too long";
  // Too few chunks for the data and too many share one word, so the rows do not tell these two
  // apart.
  if (text.find("cannot hold") != std::string::npos || text.find("more chunks than") != std::string::npos) {
    return "chunks";
  }
  if (text.find("is not this generation's") != std::string::npos) return "statistics";
  // An unknown message comes back whole, so the failed comparison prints it.
  return text;
}

// CRC.db holds a checksum for every chunk, and maybe one more of no bytes
// (00000000), which a compaction's output ends with; a last checksum of
// data says the data reached into its chunk.
TEST(DataLengthTest, CrcDbChunksBoundTheLength) {
  struct Case {
    std::uint64_t length;
    std::uint64_t checksums;
    std::uint32_t last;  // the last checksum
    std::string expected;
  };
  constexpr std::uint64_t k = 65536;
  constexpr std::uint32_t data = 0x96d1d7bf;  // a checksum of some bytes
  // With n checksums, the last one of data, a length passes when (n - 1) * k < length <= n * k:
  // for two, k is cut short because the second chunk must hold a byte. With a last checksum of 0,
  // four leave three for data, so 2 * k + 5 passes and 2 * k, which fills two, does not.
  const std::vector<Case> cases = {
      {0, 0, 0, ""},
      {0, 1, 0, ""},
      {0, 1, data, "cut short"},
      {1, 1, data, ""},
      {k, 1, data, ""},
      {k + 1, 1, data, "too long"},
      {k, 2, 0, ""},
      {k, 2, data, "cut short"},
      {k - 1, 2, data, "cut short"},
      {2 * k + 5, 3, data, ""},
      {k, 3, data, "cut short"},
      {3 * k, 3, data, ""},
      {3 * k + 1, 3, data, "too long"},
      // A compaction's output: the data's checksums, then one of nothing.
      {98, 2, 0, ""},
      {k - 1, 2, 0, ""},
      {2 * k + 5, 4, 0, ""},
      {2 * k, 4, 0, "cut short"},
      {k, 3, 0, "cut short"},
      {3 * k + 1, 3, 0, "too long"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(verdict(check_length_against_crc(kData, c.length, "/d/CRC.db", c.checksums, k, c.last)), c.expected)
        << c.length << " bytes, " << c.checksums << " checksums, the last " << c.last;
  }
}

struct Generation {
  std::uint64_t file_size = 0;
  // Unset means uncompressed, where the file's size itself is held against the partitions' bounds.
  std::optional<CompressionInfo> info;
  // The least and the most bytes the partitions take; an unset second value sets no upper limit.
  std::optional<HistogramSum> partitions;
  // Any value but 0 marks a layout the histogram does not bound: 10 bytes pass against a minimum
  // of 900.
  std::uint64_t data_offset = 0;
  bool cassandra_named = true;
};

std::string check(const Generation& g) {
  SSTableParts r;
  r.path = kData;
  r.file_size = g.file_size;
  r.data_offset = g.data_offset;
  if (g.info) r.compression_info = std::make_shared<const CompressionInfo>(*g.info);
  // Always present, so an unset histogram means statistics without one, not missing statistics.
  r.statistics.emplace();
  r.statistics->estimated_partitions = 3;
  r.statistics->data_length = g.partitions;
  GenerationName name;
  name.cassandra_named = g.cassandra_named;
  name.base = "nb-1-big";
  return verdict(check_data_length(r, name));
}

// data_length counts uncompressed bytes, while the offsets are places in the compressed file.
CompressionInfo chunks(std::uint32_t chunk_length, std::uint64_t data_length, std::vector<std::uint64_t> offsets) {
  CompressionInfo info;
  info.algorithm = "LZ4Compressor";
  info.chunk_length = chunk_length;
  info.data_length = data_length;
  info.chunk_offsets = std::move(offsets);
  return info;
}

TEST(DataLengthTest, StatisticsAndCompressionInfoBoundTheLength) {
  // The span includes the chunk's checksum: a last chunk at 2000 may end the file at 2000 + span,
  // and one byte more is too long.
  const std::uint64_t span = largest_chunk_span(4096);
  const std::uint64_t nothing = largest_chunk_span(0);
  // 9000 bytes need all three chunks, the last holding 808, so this layout has no chunk of
  // nothing.
  const CompressionInfo three = chunks(4096, 9000, {0, 1000, 2000});
  struct Case {
    const char* what;
    Generation g;
    std::string expected;
  };
  // A checksum takes 4 bytes, so with the last chunk at 2000 a file of 2004 has no room for data
  // and 2005 is the shortest that passes. When data_length is 8191, two chunks hold it all and the
  // third is empty, so 2004 passes and 2003 is cut short. The "statistics" rows compare the 9000
  // uncompressed bytes, not the file's 2500, with the partitions' bounds.
  const std::vector<Case> cases = {
      {"uncompressed, within the partitions' bounds", {1000, {}, HistogramSum{900, 1100}}, ""},
      {"uncompressed, below them", {899, {}, HistogramSum{900, 1100}}, "cut short"},
      {"uncompressed, above them", {1101, {}, HistogramSum{900, 1100}}, "too long"},
      {"a partition past the last bucket", {1 << 30, {}, HistogramSum{900, std::nullopt}}, ""},
      {"no histogram", {1, {}, std::nullopt}, ""},
      {"a layout of our own: a header before the data", {10, {}, HistogramSum{900, 1100}, 64}, ""},
      {"a name not Cassandra's", {10, {}, HistogramSum{900, 1100}, 0, false}, ""},
      {"compressed, whole", {2500, three, HistogramSum{8000, 10000}}, ""},
      {"compressed, the last chunk not there", {2000, three, std::nullopt}, "cut short"},
      {"compressed, only its checksum's room", {2004, three, std::nullopt}, "cut short"},
      {"compressed, one byte and the checksum", {2005, three, std::nullopt}, ""},
      {"compressed, longer than the last chunk can be", {2000 + span + 1, three, std::nullopt}, "too long"},
      {"compressed, as long as it can be", {2000 + span, three, std::nullopt}, ""},
      {"chunks too few for the data", {2500, chunks(4096, 12289, {0, 1000, 2000}), std::nullopt}, "chunks"},
      {"a chunk past the data longer than a chunk of nothing",
       {2500, chunks(4096, 8191, {0, 1000, 2000}), std::nullopt},
       "too long"},
      {"two chunks past the data", {2009, chunks(4096, 4095, {0, 1000, 2000}), std::nullopt}, "chunks"},
      {"a last chunk of nothing", {2004, chunks(4096, 8192, {0, 1000, 2000}), std::nullopt}, ""},
      // A compaction's output: a chunk of nothing after the data's last,
      // which holds it in part. LZ4 makes 5 bytes of nothing, Deflate none.
      {"LZ4's chunk of nothing", {2009, chunks(4096, 8191, {0, 1000, 2000}), std::nullopt}, ""},
      {"Deflate's chunk of nothing", {2004, chunks(4096, 8191, {0, 1000, 2000}), std::nullopt}, ""},
      {"a chunk of nothing without its checksum", {2003, chunks(4096, 8191, {0, 1000, 2000}), std::nullopt},
       "cut short"},
      {"a chunk of nothing as long as it can be", {2000 + nothing, chunks(4096, 8191, {0, 1000, 2000}), std::nullopt},
       ""},
      {"grown past a chunk of nothing", {2001 + nothing, chunks(4096, 8191, {0, 1000, 2000}), std::nullopt},
       "too long"},
      {"a cut inside the data before a chunk of nothing", {1999, chunks(4096, 8191, {0, 1000, 2000}), std::nullopt},
       "cut short"},
      {"no data, one chunk of nothing", {9, chunks(4096, 0, {0}), std::nullopt}, ""},
      {"no data, two chunks of nothing", {18, chunks(4096, 0, {0, 9}), std::nullopt}, "chunks"},
      {"compressed, less data than the partitions take", {2500, three, HistogramSum{9001, 10000}}, "statistics"},
      {"compressed, more data than they can take", {2500, three, HistogramSum{8000, 8999}}, "statistics"},
  };
  for (const auto& c : cases) EXPECT_EQ(check(c.g), c.expected) << c.what;
}

}  // namespace
}  // namespace hx
