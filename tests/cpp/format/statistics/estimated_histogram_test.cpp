#include "format/statistics/estimated_histogram.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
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

// The sum of the values a histogram counts lies between the sums of their
// buckets' bounds.
TEST(EstimatedHistogramTest, TheSumOfTheValuesCountedLiesBetweenTheBucketBounds) {
  // Offsets 1, 2, 3, 4, 5, 6, 7, 8, 10, 12.
  struct Case {
    std::vector<std::int64_t> values;
    std::optional<HistogramSum> sum;
  };
  const std::vector<Case> cases = {
      {{}, std::nullopt},                             // nothing counted
      {{0, 1}, HistogramSum{0, 2}},                   // bucket 0: at least 0, at most 1
      {{9, 10}, HistogramSum{18, 20}},                // bucket of 10: above 8
      {{3, 3, 12}, HistogramSum{3 + 3 + 11, 18}},     // the last offset's bucket
      {{3, 1000}, HistogramSum{3 + 13, std::nullopt}},  // past the last offset: no upper bound
  };
  for (const auto& c : cases) {
    auto h = EstimatedHistogram::with_offsets(10);
    for (const std::int64_t v : c.values) h.add(v);
    EXPECT_EQ(histogram_sum(h), c.sum) << ::testing::PrintToString(c.values);
  }
  std::mt19937_64 rng(5);
  auto h = EstimatedHistogram::with_offsets(kPartitionSizeHistogramOffsets);
  std::uint64_t total = 0;
  for (int i = 0; i < 500; ++i) {
    const auto v = static_cast<std::int64_t>(rng() % (std::uint64_t{1} << (rng() % 40)));
    h.add(v);
    total += static_cast<std::uint64_t>(v);
  }
  const auto sum = histogram_sum(h);
  ASSERT_TRUE(sum && sum->max);
  EXPECT_LE(sum->min, total);
  EXPECT_GE(*sum->max, total);
  // Bounds that could have counted nothing give no sum.
  auto unordered = EstimatedHistogram::with_offsets(10);
  unordered.add(5);
  std::swap(unordered.offsets[3], unordered.offsets[4]);
  EXPECT_FALSE(histogram_sum(unordered));
  auto negative = EstimatedHistogram::with_offsets(10);
  negative.add(5);
  negative.counts[0] = -1;
  EXPECT_FALSE(histogram_sum(negative));
}

// The partition sizes of the uncompressed generation: from the Index.db
// positions and the Data.db length, as Cassandra counted them (in 155
// buckets where 5.0 wrote the nb generation).
TEST(EstimatedHistogramTest, PartitionSizesAsCassandraCountsThem) {
  int seen = 0;
  for (const auto& g : test::cassandra_generations("nb")) {
    if (!std::filesystem::exists(g + "CRC.db")) continue;
    ++seen;
    auto index = parse_index_data(test::read_file(g + "Index.db"), g, {});
    ASSERT_TRUE(index);
    const auto data_length = test::read_file(g + "Data.db").size();
    auto h = EstimatedHistogram::with_offsets(test::nb_written_by_cassandra_50(g) ? 155
                                                                                  : kPartitionSizeHistogramOffsets);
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
