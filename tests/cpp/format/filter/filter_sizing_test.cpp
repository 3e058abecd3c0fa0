/*
 * Checks how a wanted false positive chance becomes a filter of the size Cassandra gives it.
 * table_bloom_filter_fp_chance takes the chance from the table options, bloom_spec_for turns it
 * into hashes and buckets per key, and bloom_filter_for_keys returns a filter sized for a key
 * count, still without keys. The strictest check rebuilds Cassandra's Filter.db files and compares
 * the bytes.
 */
#include "format/filter/filter_sizing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "format/index/index_reader.h"
#include "schema/table_schema.h"
#include "test_support/cassandra_generations.h"
#include "test_support/file_bytes.h"

namespace hx {
namespace {

TEST(FilterSizingTest, CassandrasTableOfRates) {
  struct Case {
    double chance;
    // Hashes first, then buckets per key.
    BloomSpec spec;
  };
  const std::vector<Case> cases = {
      {0.01, {5, 10}},   // 10 buckets are the first under 1%; 5 hashes still are
      {0.1, {3, 5}},
      {0.001, {7, 15}},
      {0.5, {2, 1}},     // above 0.393: Cassandra's swapped trivial case
      {0.393, {2, 1}},
      {6.71e-05, {14, 20}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chance);
    auto spec = bloom_spec_for(100, c.chance);
    ASSERT_TRUE(spec) << spec.error().to_string();
    EXPECT_EQ(*spec, c.spec);
  }
  EXPECT_FALSE(bloom_spec_for(100, 1e-6));
  // NaN compares false with every number, so a range check can let it through; it has to be
  // refused just as the too small 1e-6 is.
  EXPECT_FALSE(bloom_spec_for(100, std::nan("")));
}

TEST(FilterSizingTest, SizesAndRefusals) {
  auto f = bloom_filter_for_keys(4, 0.01);
  ASSERT_TRUE(f && *f);
  EXPECT_EQ((*f)->hash_count(), 5u);
  EXPECT_EQ((*f)->words().size(), 1u);  // 4 x 10 + 20 bits
  auto seven = bloom_filter_for_keys(5, 0.01);
  ASSERT_TRUE(seven && *seven);
  EXPECT_EQ((*seven)->words().size(), 2u);  // 70 bits
  // A chance of 1 is a valid way to ask for no filter: the call succeeds with an empty optional,
  // whereas 0 is refused as input.
  auto none = bloom_filter_for_keys(10, 1.0);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  for (double bad : {0.0, -0.5, 1.5, std::nan("")}) {
    auto r = bloom_filter_for_keys(10, bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::InvalidInput);
  }
}

TEST(FilterSizingTest, WrittenFilterReadsBack) {
  auto f = bloom_filter_for_keys(1000, 0.01);
  ASSERT_TRUE(f && *f);
  BloomFilter filter = std::move(**f);
  // Only even numbers are added, which leaves the 500 odd ones as absent keys. A key is its number
  // in two big-endian bytes: 300 is 01 2C.
  for (std::uint32_t i = 0; i < 1000; i += 2) {
    const std::vector<std::uint8_t> key = {std::uint8_t(i >> 8), std::uint8_t(i)};
    filter.add(key);
  }
  auto back = parse_bloom_filter(filter.serialize());
  ASSERT_TRUE(back);
  int false_positives = 0;
  for (std::uint32_t i = 0; i < 1000; ++i) {
    const std::vector<std::uint8_t> key = {std::uint8_t(i >> 8), std::uint8_t(i)};
    if (i % 2 == 0) EXPECT_TRUE(back->might_contain(key));
    else if (back->might_contain(key)) ++false_positives;
  }
  EXPECT_LT(false_positives, 25);  // 1% of 500, with room
}

// Filter.db of every generation Cassandra 4.1 wrote, rebuilt from the keys
// of its Index.db, sized for as many keys at the default chance.
TEST(FilterSizingTest, ReproducesCassandraFilterDb) {
  const auto generations = test::cassandra_generations("nb");
  ASSERT_FALSE(generations.empty());
  for (const auto& g : generations) {
    SCOPED_TRACE(g);
    auto index = parse_index_data(test::read_file(g + "Index.db"), g, {});
    ASSERT_TRUE(index);
    auto filter = bloom_filter_for_keys(index->entries.size(), kDefaultBloomFilterFpChance);
    ASSERT_TRUE(filter && *filter);
    for (const auto& e : index->entries) (*filter)->add(e.key);
    // Equal bytes need the same hashing, hash count, word count and byte order at once.
    EXPECT_EQ((*filter)->serialize(), test::read_file(g + "Filter.db"));
  }
}

}  // namespace
}  // namespace hx

namespace hx {
namespace {

TEST(FilterSizingTest, TableOptionGivesTheChance) {
  struct Case {
    std::optional<std::string> option;
    double chance;
  };
  // What cannot serve as a chance falls back to 0.01, among it 0, which bloom_filter_for_keys
  // would refuse. Spaces around the number are ignored.
  const std::vector<Case> cases = {
      {std::nullopt, 0.01}, {"1.0", 1.0},  {" 1 ", 1.0},   {"1", 1.0},  {"0.1", 0.1}, {"0", 0.01},
      {"1.5", 0.01},        {"abc", 0.01}, {"nan", 0.01}, {"-0.2", 0.01}, {"", 0.01},
  };
  for (const auto& c : cases) {
    TableSchema schema;
    // Set only when given, so a missing option and an empty one are separate cases.
    if (c.option) schema.options["bloom_filter_fp_chance"] = *c.option;
    EXPECT_EQ(table_bloom_filter_fp_chance(schema), c.chance) << c.option.value_or("(missing)");
  }
}

}  // namespace
}  // namespace hx
