/*
 * Checks SummaryBuilder and encode_summary, which turn a generation's keys and Index.db entry
 * positions into Summary.db bytes. Partitions are added in order, the builder samples the first
 * and then each 128th after it, and the encoder writes the result. Small vectors are read back
 * with parse_summary or compared byte by byte. Summaries rebuilt from Cassandra's Index.db files
 * must equal the Summary.db beside them.
 */
#include "format/index/summary_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/byte_cursor.h"
#include "format/index/index_reader.h"
#include "test_support/cassandra_generations.h"
#include "test_support/file_bytes.h"

namespace hx {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Big-endian, so the keys sort in the same order as their numbers.
Bytes key_of(std::uint32_t i) {
  return {static_cast<std::uint8_t>(i >> 24), static_cast<std::uint8_t>(i >> 16), static_cast<std::uint8_t>(i >> 8),
          static_cast<std::uint8_t>(i)};
}

SummaryData summary_of(std::uint32_t partitions) {
  SummaryBuilder b;
  for (std::uint32_t i = 0; i < partitions; ++i) b.add(key_of(i), i * 10);
  return b.build();
}

TEST(SummaryWriterTest, AcceptanceVectors) {
  struct Case {
    std::uint32_t partitions;
    std::vector<std::uint64_t> sampled;  // partition numbers
    std::uint32_t last;
  };
  // The cases sit on both sides of a sampling boundary: 128 partitions give one sample, and the
  // 129th, number 128, gives the second. The last key is that of the final partition, sampled or
  // not, such as 127 in the second case.
  const std::vector<Case> cases = {{1, {0}, 0}, {128, {0}, 127}, {129, {0, 128}, 128}, {257, {0, 128, 256}, 256}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.partitions);
    const SummaryData s = summary_of(c.partitions);
    auto bytes = encode_summary(s);
    ASSERT_TRUE(bytes);
    auto parsed = parse_summary(*bytes);
    ASSERT_TRUE(parsed) << parsed.error().to_string();
    EXPECT_EQ(parsed->min_index_interval, 128u);
    EXPECT_EQ(parsed->sampling_level, 128u);
    EXPECT_EQ(parsed->entry_count, c.sampled.size());
    EXPECT_EQ(parsed->size_at_full_sampling, c.sampled.size());
    // Each sample costs 4 bytes of offset, 4 of key and 8 of position, so the size includes the
    // offset table.
    EXPECT_EQ(parsed->summary_entries_size, c.sampled.size() * (4 + 4 + 8));
    ASSERT_EQ(parsed->entries.size(), c.sampled.size());
    for (size_t i = 0; i < c.sampled.size(); ++i) {
      EXPECT_EQ(parsed->entries[i].key, key_of(static_cast<std::uint32_t>(c.sampled[i])));
      EXPECT_EQ(parsed->entries[i].position, c.sampled[i] * 10);
    }
    EXPECT_EQ(parsed->first_key, key_of(0));
    EXPECT_EQ(parsed->last_key, key_of(c.last));
  }
}

TEST(SummaryWriterTest, OnePartitionLayout) {
  auto bytes = encode_summary(summary_of(1));
  ASSERT_TRUE(bytes);
  const Bytes expected = {0, 0, 0, 128, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 16, 0, 0, 0, 128, 0, 0, 0, 1,
                          // offset 4, little-endian, from the start of the offset table
                          4, 0, 0, 0,
                          // key, position 0 little-endian
                          0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                          // first and last key
                          0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0};
  EXPECT_EQ(*bytes, expected);
}

TEST(SummaryWriterTest, EmptyGenerationIsTheHeaderAlone) {
  // With no partitions there are no first and last keys, not even as zero lengths. The reader must
  // accept input that ends after the 24 header bytes.
  auto bytes = encode_summary(summary_of(0));
  ASSERT_TRUE(bytes);
  const Bytes expected = {0, 0, 0, 128, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 128, 0, 0, 0, 0};
  EXPECT_EQ(*bytes, expected);
  auto parsed = parse_summary(*bytes);
  ASSERT_TRUE(parsed) << parsed.error().to_string();
  EXPECT_TRUE(parsed->entries.empty());
  EXPECT_TRUE(parsed->first_key.empty());
}

TEST(SummaryWriterTest, SecondEntryOffsetFollowsTheFirstKey) {
  SummaryBuilder b;
  const Bytes k0(5, 0xAA), k1(3, 0xBB);
  // 129 additions are the fewest that give a second sample, number 128, which has the shorter key.
  for (int i = 0; i < 129; ++i) b.add(i == 0 ? k0 : k1, static_cast<std::uint64_t>(i));
  auto bytes = encode_summary(b.build());
  ASSERT_TRUE(bytes);
  // Offsets 8 and 8 + 5 + 8.
  EXPECT_EQ((*bytes)[24], 8);
  EXPECT_EQ((*bytes)[28], 8 + 5 + 8);
}

// Summary.db of every generation Cassandra 4.1 wrote, rebuilt from the keys
// and entry positions of its Index.db.
TEST(SummaryWriterTest, ReproducesCassandraSummaryDb) {
  const auto generations = test::cassandra_generations("nb");
  ASSERT_FALSE(generations.empty());
  bool sampled_twice = false;
  for (const auto& g : generations) {
    SCOPED_TRACE(g);
    const Bytes index = test::read_file(g + "Index.db");
    auto parsed = parse_index_data(index, g, {});
    ASSERT_TRUE(parsed) << parsed.error().to_string();
    // Entry positions, walked from the bytes.
    std::vector<std::uint64_t> positions;
    ByteCursor cur(index, g);
    while (!cur.at_end()) {
      // Noted before the entry is read, because the summary points to where an entry starts in
      // Index.db. The position field inside the entry refers to Data.db and must not be used here.
      positions.push_back(cur.position());
      auto len = cur.u16_be();
      // The length is tested before it is dereferenced, and the vint skipped last is the Data.db
      // position.
      ASSERT_TRUE(len && cur.skip(*len) && cur.unsigned_vint());
      auto promoted = cur.unsigned_vint();
      ASSERT_TRUE(promoted && cur.skip(*promoted));
    }
    const std::uint64_t at = cur.position();
    EXPECT_EQ(at, index.size());
    SummaryBuilder b;
    for (size_t i = 0; i < parsed->entries.size(); ++i) b.add(parsed->entries[i].key, positions[i]);
    // build is called twice on the same builder, so it must leave the collected samples in place.
    sampled_twice = sampled_twice || b.build().entries.size() > 1;
    auto bytes = encode_summary(b.build());
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, test::read_file(g + "Summary.db"));
  }
  // At least one generation must have more than one sample, or the sampling interval would go
  // untested against real files.
  EXPECT_TRUE(sampled_twice);  // the 20000-partition table
}

}  // namespace
}  // namespace hx
