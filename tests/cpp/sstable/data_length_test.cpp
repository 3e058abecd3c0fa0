#include "sstable/data_length.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sstable/chunk_reader.h"

namespace hx {
namespace {

constexpr const char* kData = "/d/ks/t-0123456789abcdef0123456789abcdef/nb-1-big-Data.db";

// What a check said: "" when it passed, else the words that tell its cases
// apart.
std::string verdict(const Status& s) {
  if (s) return "";
  const std::string text = s.error().to_string();
  EXPECT_NE(text.find(kData), std::string::npos) << text;
  if (text.find("the file was cut short") != std::string::npos) return "cut short";
  if (text.find("holds bytes no read would reach") != std::string::npos) return "too long";
  if (text.find("cannot hold") != std::string::npos) return "chunks";
  if (text.find("is not this generation's") != std::string::npos) return "statistics";
  return text;
}

// CRC.db holds a checksum for every chunk, and one of no bytes after a
// last full chunk.
TEST(DataLengthTest, CrcDbChunksBoundTheLength) {
  struct Case {
    std::uint64_t length;
    std::uint64_t checksums;
    std::string expected;
  };
  constexpr std::uint64_t k = 65536;
  const std::vector<Case> cases = {
      {0, 0, ""},          {0, 1, ""},          {1, 1, ""},      {k, 1, ""},
      {k + 1, 1, "too long"}, {k, 2, ""},        {k - 1, 2, "cut short"}, {2 * k + 5, 3, ""},
      {k, 3, "cut short"},    {3 * k, 3, ""},    {3 * k + 1, 3, "too long"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(verdict(check_length_against_crc(kData, c.length, "/d/CRC.db", c.checksums, k)), c.expected)
        << c.length << " bytes, " << c.checksums << " checksums";
  }
}

struct Generation {
  std::uint64_t file_size = 0;
  std::optional<CompressionInfo> info;
  std::optional<HistogramSum> partitions;
  std::uint64_t data_offset = 0;
  bool cassandra_named = true;
};

std::string check(const Generation& g) {
  SSTableParts r;
  r.path = kData;
  r.file_size = g.file_size;
  r.data_offset = g.data_offset;
  if (g.info) r.compression_info = std::make_shared<const CompressionInfo>(*g.info);
  r.statistics.emplace();
  r.statistics->estimated_partitions = 3;
  r.statistics->data_length = g.partitions;
  GenerationName name;
  name.cassandra_named = g.cassandra_named;
  name.base = "nb-1-big";
  return verdict(check_data_length(r, name));
}

CompressionInfo chunks(std::uint32_t chunk_length, std::uint64_t data_length, std::vector<std::uint64_t> offsets) {
  CompressionInfo info;
  info.algorithm = "LZ4Compressor";
  info.chunk_length = chunk_length;
  info.data_length = data_length;
  info.chunk_offsets = std::move(offsets);
  return info;
}

TEST(DataLengthTest, StatisticsAndCompressionInfoBoundTheLength) {
  const std::uint64_t span = largest_chunk_span(4096);
  const CompressionInfo three = chunks(4096, 9000, {0, 1000, 2000});
  struct Case {
    const char* what;
    Generation g;
    std::string expected;
  };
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
      {"a chunk past the data", {2500, chunks(4096, 8191, {0, 1000, 2000}), std::nullopt}, "chunks"},
      {"a last chunk of nothing", {2004, chunks(4096, 8192, {0, 1000, 2000}), std::nullopt}, ""},
      {"compressed, less data than the partitions take", {2500, three, HistogramSum{9001, 10000}}, "statistics"},
      {"compressed, more data than they can take", {2500, three, HistogramSum{8000, 8999}}, "statistics"},
  };
  for (const auto& c : cases) EXPECT_EQ(check(c.g), c.expected) << c.what;
}

}  // namespace
}  // namespace hx
