/*
 * Takes the Bloom filter from sizing through adding and lookup to the Filter.db bytes and back,
 * ending with filters Cassandra wrote. The rule throughout is that a filter may wrongly report a
 * key as present but must not miss one it holds. parse_bloom_filter checks the bytes strictly;
 * load_bloom_filter has one more outcome, success without a filter, for data that says nothing
 * about the keys.
 */
#include "format/filter/bloom_filter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "sstable/sstable_test_files.h"
#include "test_support/legacy_fixtures.h"

namespace hx {
namespace {

using testing::Bytes;

// The span borrows the bytes of s. A temporary string lives until the end of the full expression,
// so key(std::to_string(i)) works as a call argument but its result must not be kept.
std::span<const std::uint8_t> key(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(BloomFilterTest, Sizing) {
  struct Case {
    std::uint64_t items;
    double rate;
    std::uint32_t hashes;
    std::uint64_t bits;
  };
  // The bits match n * |ln p| / (ln 2)^2 rounded up to whole 64-bit words: 1000 keys at 1% need
  // about 9585.1, so 150 words or 9600 bits; 100 keys at 10% need about 479.3, so 8 words or 512
  // bits.
  const std::vector<Case> cases = {{1000, 0.01, 7, 9600}, {1, 0.5, 2, 64}, {100, 0.1, 4, 512}};
  for (const auto& c : cases) {
    auto f = BloomFilter::create(c.items, c.rate);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->hash_count(), c.hashes) << c.items;
    EXPECT_EQ(f->num_bits(), c.bits) << c.items;
    EXPECT_FALSE(f->might_contain(key("anything")));
  }
  for (double bad : {0.0, 1.0, -0.5, 2.0}) {
    auto f = BloomFilter::create(10, bad);
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error().to_string(), "Configuration error: false_positive_rate must be between 0 and 1");
  }
}

TEST(BloomFilterTest, AddedKeysRoundTripThroughFilterDb) {
  auto f = *BloomFilter::create(100, 0.01);
  std::vector<std::string> keys;
  for (int i = 0; i < 100; ++i) keys.push_back("key-" + std::to_string(i) + "\x80\xff");
  for (const auto& k : keys) f.add(key(k));
  for (const auto& k : keys) EXPECT_TRUE(f.might_contain(key(k)));
  const Bytes bytes = f.serialize();
  // Four bytes of hash count, four of word count, then eight for each word.
  ASSERT_EQ(bytes.size(), 8 + 8 * f.words().size());
  auto back = parse_bloom_filter(bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->words(), f.words());
  EXPECT_EQ(back->hash_count(), f.hash_count());
  int false_positives = 0;
  for (int i = 0; i < 1000; ++i) false_positives += back->might_contain(key("absent-" + std::to_string(i)));
  // At 1% about 10 of the 1000 absent keys are expected to pass; 50 leaves room.
  EXPECT_LT(false_positives, 50);
}

TEST(BloomFilterTest, EmptyFilterMeansNoFilter) {
  // An empty Filter.db, or one with no bit set, must never exclude a key.
  auto none = load_bloom_filter({});
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  const Bytes zero_words = {0, 0, 0, 7, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  auto all_clear = load_bloom_filter(zero_words);
  ASSERT_TRUE(all_clear);
  EXPECT_FALSE(all_clear->has_value());
  // A filter without any bits carries no information.
  BloomFilter no_bits({}, 3);
  EXPECT_TRUE(no_bits.might_contain(key("x")));
  // Sized for no keys, the filter answers true, unlike the sized but still empty filters in the
  // Sizing test, which exclude the key.
  auto zero_items = BloomFilter::create(0, 0.01);
  ASSERT_TRUE(zero_items);
  EXPECT_TRUE(zero_items->might_contain(key("x")));
}

TEST(BloomFilterTest, MalformedFilterDb) {
  struct Case {
    Bytes bytes;
    std::string text;
  };
  // Both counts are read as signed big-endian numbers, so FF FF FF FE is -2 and 80 00 00 00 is
  // -2147483648. A bad count is reported before the size is compared, though those rows hold no
  // words at all.
  const std::vector<Case> cases = {
      {{0, 0, 0, 1, 0, 0, 0}, "Serialization error: Invalid bloom filter data: too short"},
      {{0, 0, 0, 0, 0, 0, 0, 1},
       "Data corruption: Invalid bloom filter header: hash_count is 0 (must be > 0; unsupported/malformed/corrupt "
       "filter metadata)"},
      {{0xFF, 0xFF, 0xFF, 0xFE, 0, 0, 0, 1},
       "Data corruption: Invalid bloom filter header: hash_count is -2 (must be > 0; unsupported/malformed/corrupt "
       "filter metadata)"},
      {{0, 0, 4, 1, 0, 0, 0, 1},
       "Data corruption: Invalid bloom filter header: hash_count 1025 exceeds the maximum supported (1024); "
       "malformed/corrupt filter metadata"},
      {{0, 0, 0, 3, 0x80, 0, 0, 0},
       "Data corruption: Invalid bloom filter header: num_longs is -2147483648 (must be > 0; malformed/corrupt "
       "filter, zero or negative bits)"},
      {{0, 0, 0, 3, 0, 0, 0, 0},
       "Data corruption: Invalid bloom filter header: num_longs is 0 (must be > 0; malformed/corrupt filter, zero "
       "or negative bits)"},
      // Says 2 words, holds 3.
      {[] {
         Bytes b = {0, 0, 0, 3, 0, 0, 0, 2};
         b.resize(8 + 24, 1);
         return b;
       }(),
       "Serialization error: Invalid bloom filter data: incorrect size"},
      // Says a huge count, holds one word: refused before any allocation.
      {[] {
         // 0x7FFFFFFF words would take about 17 GB, while the input is 16 bytes long.
         Bytes b = {0, 0, 0, 3, 0x7F, 0xFF, 0xFF, 0xFF};
         b.resize(16, 1);
         return b;
       }(),
       "Serialization error: Invalid bloom filter data: incorrect size"},
  };
  for (const auto& c : cases) {
    auto f = parse_bloom_filter(c.bytes);
    ASSERT_FALSE(f) << c.text;
    EXPECT_EQ(f.error().to_string(), c.text);
    // Loading must pass these on as errors; only an empty file or clear bits may turn into the
    // no-filter outcome.
    EXPECT_FALSE(load_bloom_filter(c.bytes)) << c.text;
  }
  auto ok = parse_bloom_filter(Bytes{0, 0, 4, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0});
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->hash_count(), 1024u);
}

// Every table of the legacy fixtures holds the partitions "0".."4"; their
// filters hash the key bytes with Murmur3 although the tables are
// ByteOrdered.
TEST(BloomFilterTest, RealCassandraFilters) {
  HX_LEGACY_FIXTURES(legacy);
  const std::filesystem::path root = legacy.dir();
  int filters = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const std::string name = entry.path().filename().string();
    if (!name.ends_with("-Filter.db")) continue;
    // The negative sets (other keys, an older filter layout) are tested elsewhere.
    const std::string p = entry.path().string();
    if (p.find("/na-prerelease-compact/") != std::string::npos || p.find("/nb-invalid-tombstones/") != std::string::npos) {
      continue;
    }
    ++filters;
    const Bytes bytes = testing::read_file(entry.path().string());
    auto loaded = load_bloom_filter(bytes);
    ASSERT_TRUE(loaded) << entry.path() << ": " << loaded.error().to_string();
    ASSERT_TRUE(loaded->has_value()) << entry.path();
    // The first star opens the result, the second the optional. f refers into loaded, which lives
    // until the end of this pass.
    const BloomFilter& f = **loaded;
    for (const char* k : {"0", "1", "2", "3", "4"}) EXPECT_TRUE(f.might_contain(key(k))) << entry.path() << " " << k;
    int excluded = 0;
    for (int i = 5; i < 105; ++i) excluded += !f.might_contain(key(std::to_string(i)));
    EXPECT_GT(excluded, 80) << entry.path();
    EXPECT_EQ(f.serialize(), bytes) << entry.path();
  }
  // Guards against a walk that finds too few filters and so passes with little checked.
  EXPECT_EQ(filters, 16);
}

}  // namespace
}  // namespace hx
