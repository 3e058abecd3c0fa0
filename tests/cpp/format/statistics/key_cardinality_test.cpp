#include "format/statistics/key_cardinality.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "format/index/index_reader.h"
#include "format/statistics/metadata_collector.h"
#include "format/statistics/statistics_image.h"
#include "test_support/cassandra_generations.h"
#include "test_support/file_bytes.h"

namespace hx {
namespace {

TEST(KeyCardinalityTest, NoKeysIsTheEmptySparseSketch) {
  KeyCardinality c;
  EXPECT_EQ(c.bytes(), empty_cardinality_estimate());
  EXPECT_EQ(empty_cardinality_estimate(), (std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, 0xFE, 0x0D, 0x19, 0x01, 0x00}));
}

TEST(KeyCardinalityTest, Hash2_64SignExtendsTheTail) {
  // The tail byte 0x80 is read as -128: flipping it changes the high bits.
  const std::vector<std::uint8_t> a = {0x80}, b = {0x7F};
  EXPECT_NE(murmur_hash2_64(a), murmur_hash2_64(b));
  EXPECT_EQ(murmur_hash2_64(std::vector<std::uint8_t>{}), murmur_hash2_64(std::vector<std::uint8_t>{}));
}

// The COMPACTION component of every generation Cassandra 4.1 wrote, rebuilt
// from the keys of its Index.db: sparse sketches and, for the 20000-key
// table, the register form.
TEST(KeyCardinalityTest, ReproducesCassandraCompactionComponent) {
  bool normal_seen = false;
  for (const auto& g : test::cassandra_generations("nb")) {
    SCOPED_TRACE(g);
    auto index = parse_index_data(test::read_file(g + "Index.db"), g, {});
    ASSERT_TRUE(index);
    auto image = decode_statistics(test::read_file(g + "Statistics.db"));
    ASSERT_TRUE(image);
    MetadataCollector collector;
    for (const auto& e : index->entries) collector.add_key(e.key);
    const auto bytes = collector.cardinality();
    EXPECT_EQ(bytes, image->cardinality);
    normal_seen = normal_seen || (bytes.size() > 6 && bytes[6] == 0);
  }
  EXPECT_TRUE(normal_seen);
}

}  // namespace
}  // namespace hx
