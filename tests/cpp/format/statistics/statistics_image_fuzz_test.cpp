// Mutated Cassandra files through the decoders added beside the writers:
// each returns its fields or a Corruption error, never reads outside its
// input and never sizes an allocation from a damaged count.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/crc32.h"
#include "format/descriptor/component.h"
#include "format/index/index_entry_writer.h"
#include "format/index/index_info.h"
#include "format/index/index_reader.h"
#include "format/rows/column_layout.h"
#include "format/statistics/statistics_image.h"
#include "format/statistics/statistics_toc.h"
#include "test_support/cassandra_generations.h"
#include "test_support/file_bytes.h"
#include "test_support/int_clustering.h"

namespace hx {
namespace {

using B = std::vector<std::uint8_t>;

// Flips, overwrites with extreme bytes, truncates and extends the input.
std::vector<B> mutations(const B& seed, std::mt19937& rng, int count) {
  std::vector<B> out;
  std::uniform_int_distribution<int> byte(0, 255);
  for (int i = 0; i < count && !seed.empty(); ++i) {
    B m = seed;
    std::uniform_int_distribution<size_t> at(0, m.size() - 1);
    switch (i % 4) {
      case 0: m[at(rng)] ^= static_cast<std::uint8_t>(1 << (i % 8)); break;
      case 1: m[at(rng)] = (i % 8 < 4) ? 0xFF : 0x7F; break;
      case 2: m.resize(at(rng)); break;
      default: m.insert(m.begin() + static_cast<std::ptrdiff_t>(at(rng)), static_cast<std::uint8_t>(byte(rng))); break;
    }
    out.push_back(std::move(m));
  }
  return out;
}

TEST(StatisticsImageFuzzTest, MutatedCassandraFiles) {
  std::mt19937 rng(20240601);
  for (const auto& g : test::cassandra_generations("nb")) {
    const B statistics = test::read_file(g + "Statistics.db");
    for (const B& m : mutations(statistics, rng, 200)) {
      auto r = decode_statistics(m);
      if (!r) {
        EXPECT_EQ(r.error().kind(), ErrorKind::Corruption) << r.error().to_string();
      }
    }
  }
}

// The checksums catch most damage before a field is read; the field walks
// must hold on their own too, so bytes inside STATS and the header are
// overwritten and their component's checksum recomputed.
TEST(StatisticsImageFuzzTest, DamagedFieldsBehindValidChecksums) {
  std::mt19937 rng(7);
  for (const auto& g : test::cassandra_generations("nb")) {
    const B original = test::read_file(g + "Statistics.db");
    auto entries = read_statistics_toc_entries(original);
    ASSERT_TRUE(entries);
    for (size_t component : {size_t{2}, size_t{3}}) {
      const size_t begin = (*entries)[component].offset;
      const size_t end = (component + 1 < entries->size() ? (*entries)[component + 1].offset : original.size()) - 4;
      std::uniform_int_distribution<size_t> at(begin, end - 1);
      for (int i = 0; i < 150; ++i) {
        B m = original;
        m[at(rng)] = static_cast<std::uint8_t>(i % 3 == 0 ? 0xFF : i % 3 == 1 ? 0x80 : rng());
        const std::uint32_t crc = crc32_ieee(std::span(m).subspan(begin, end - begin));
        for (int b = 0; b < 4; ++b) m[end + static_cast<size_t>(b)] = static_cast<std::uint8_t>(crc >> (24 - 8 * b));
        auto r = decode_statistics(m);
        if (!r) EXPECT_EQ(r.error().kind(), ErrorKind::Corruption) << r.error().to_string();
      }
    }
  }
}

TEST(StatisticsImageFuzzTest, MutatedIndexInfoAndToc) {
  std::mt19937 rng(11);
  IndexInfoRecord block{{4, 0, 0, 0, 0, 1}, {4, 0, 0, 0, 0, 9}, 18, 1046, BigDeletionTime{5, 6}};
  ByteWriter w;
  append_index_info(block, w);
  // The names are rows of one int clustering column.
  const ColumnLayout layout = test::int_clustering_layout();
  RowDecodeContext context;
  context.layout = &layout;
  context.v5_partition_deletion = false;
  ASSERT_TRUE(decode_index_info(w.view(), context, "IndexInfo", 0));
  for (const B& m : mutations(w.view(), rng, 400)) {
    auto r = decode_index_info(m, context, "IndexInfo", 0);
    if (!r) EXPECT_EQ(r.error().kind(), ErrorKind::Corruption);
  }
  const std::string toc = "Data.db\nIndex.db\nTOC.txt\n";
  for (const B& m : mutations(B(toc.begin(), toc.end()), rng, 200)) {
    auto r = parse_toc(std::string(m.begin(), m.end()));
    if (!r) EXPECT_EQ(r.error().kind(), ErrorKind::Corruption);
  }
}

}  // namespace
}  // namespace hx
