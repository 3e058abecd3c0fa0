#include "format/statistics/estimated_histogram.h"

#include <gtest/gtest.h>

#include <vector>

#include "format/index/index_reader.h"
#include "format/statistics/statistics_image.h"
#include "test_support/cassandra_generations.h"
#include "test_support/file_bytes.h"

namespace hx {
namespace {

TEST(EstimatedHistogramTest, OffsetsGrowByAFifth) {
  const auto h = EstimatedHistogram::with_offsets(155);
  const std::vector<std::int64_t> start = {1,  2,  3,  4,  5,  6,  7,  8,  10, 12, 14, 17,
                                           20, 24, 29, 35, 42, 50, 60, 72, 86, 103, 124};
  EXPECT_TRUE(std::equal(start.begin(), start.end(), h.offsets.begin()));
  // Cassandra's comment on the 150-offset histogram quotes a larger bound;
  // this is what its code computes, and the 150 offsets match every
  // Statistics.db it wrote (statistics_image_test).
  EXPECT_EQ(h.offsets.back(), 3520571548412);
  EXPECT_EQ(EstimatedHistogram::with_offsets(150).offsets.back(), 1414838745986);
  EXPECT_EQ(EstimatedHistogram::with_offsets(118).offsets.back(), 4139110981);
  EXPECT_EQ(h.counts.size(), 156u);
}

TEST(EstimatedHistogramTest, ValuesLandInTheFirstBucketAtLeastAsLarge) {
  struct Case {
    std::int64_t value;
    size_t bucket;
  };
  const std::vector<Case> cases = {{0, 0}, {1, 0}, {2, 1}, {9, 8}, {10, 8}, {11, 9}, {4139110981, 117},
                                   {4139110982, 118}, {-5, 0}};
  for (const auto& c : cases) {
    auto h = EstimatedHistogram::with_offsets(118);
    h.add(c.value);
    EXPECT_EQ(h.counts[c.bucket], 1) << c.value;
  }
  auto h = EstimatedHistogram::with_offsets(2);
  h.counts[2] = std::numeric_limits<std::int64_t>::max();
  h.add(100);
  EXPECT_EQ(h.counts[2], std::numeric_limits<std::int64_t>::max());
}

TEST(EstimatedHistogramTest, SerialisedFormRoundTrips) {
  auto h = EstimatedHistogram::with_offsets(10);
  h.add(3);
  h.add(3);
  h.add(1000);
  ByteWriter out;
  append_estimated_histogram(h, out);
  ASSERT_EQ(out.size(), 4u + 11 * 16);
  // The first two buckets both carry the first offset.
  EXPECT_EQ(out.view()[4 + 7], 1);
  EXPECT_EQ(out.view()[4 + 16 + 7], 1);
  StatsCursor c(out.view());
  auto back = read_estimated_histogram(c);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, h);
  StatsCursor damaged(std::span(out.view()).first(40));
  EXPECT_FALSE(read_estimated_histogram(damaged));
}

// The partition sizes of the uncompressed generation: from the Index.db
// positions and the Data.db length, as Cassandra counted them.
TEST(EstimatedHistogramTest, PartitionSizesAsCassandraCountsThem) {
  int seen = 0;
  for (const auto& g : test::cassandra_generations("nb")) {
    if (!std::filesystem::exists(g + "CRC.db")) continue;
    ++seen;
    auto index = parse_index_data(test::read_file(g + "Index.db"), g, {});
    ASSERT_TRUE(index);
    const auto data_length = test::read_file(g + "Data.db").size();
    auto h = EstimatedHistogram::with_offsets(kPartitionSizeHistogramOffsets);
    for (size_t i = 0; i < index->entries.size(); ++i) {
      const std::uint64_t end = i + 1 < index->entries.size() ? index->entries[i + 1].position : data_length;
      h.add(static_cast<std::int64_t>(end - index->entries[i].position));
    }
    auto image = decode_statistics(test::read_file(g + "Statistics.db"));
    ASSERT_TRUE(image);
    EXPECT_EQ(h, image->stats.partition_sizes);
  }
  EXPECT_GE(seen, 1);
}

}  // namespace
}  // namespace hx
