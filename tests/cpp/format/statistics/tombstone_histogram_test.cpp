#include "format/statistics/tombstone_histogram.h"

#include <gtest/gtest.h>

#include <vector>

namespace hx {
namespace {

TEST(TombstoneHistogramTest, PointsRoundUpToAMinute) {
  TombstoneHistogramBuilder b;
  b.update(1717200000);  // a multiple of 60
  b.update(1717200001);
  b.update(1717200059);
  b.update(1717200060);
  b.update(kMaxDeletionTime);  // rounding would overflow: saturates
  const auto h = b.build();
  ASSERT_EQ(h.bins.size(), 2u + 1);
  EXPECT_EQ(h.bins[0], (std::pair<double, std::int64_t>{1717200000.0, 1}));
  EXPECT_EQ(h.bins[1], (std::pair<double, std::int64_t>{1717200060.0, 3}));
  EXPECT_EQ(h.bins[2].first, static_cast<double>(kMaxDeletionTime));
  EXPECT_EQ(h.max_bin_size, 3);
}

TEST(TombstoneHistogramTest, OneHundredAndOnePointsMergeTheClosestPair) {
  TombstoneHistogramBuilder b;
  // 101 points a minute apart except the pair (600, 660) ... all gaps equal:
  // the first pair on ties merges.
  for (int i = 0; i < 101; ++i) b.update(60 * (i + 1) * 2);
  const auto h = b.build();
  ASSERT_EQ(h.bins.size(), 100u);
  // Points 120 and 240 merge into their mean 180 with count 2.
  EXPECT_EQ(h.bins[0], (std::pair<double, std::int64_t>{180.0, 2}));
  EXPECT_EQ(h.bins[1], (std::pair<double, std::int64_t>{360.0, 1}));
}

TEST(TombstoneHistogramTest, WeightedMeanRoundsUp) {
  TombstoneHistogramBuilder b;
  for (int i = 0; i < 100; ++i) b.update(100000 * (i + 1));
  b.update(100000 + 60);  // closest to the first point
  b.update(100000);       // weight 2 on 100000 (rounded up: 100020)
  const auto h = b.build();
  ASSERT_EQ(h.bins.size(), 100u);
  // Points arrive from the spool in slot order, so the merge happens once
  // all 102 updates are flushed: 100020 (count 2) and 100080 (count 1)
  // merge to (2 x 100020 + 100080) / 3 = 100040, rounded up to 100080.
  EXPECT_EQ(h.bins[0].first, 100080.0);
  EXPECT_EQ(h.bins[0].second, 3);
}

TEST(TombstoneHistogramTest, SerialisedFormRoundTrips) {
  TombstoneHistogramBuilder b;
  for (int i = 0; i < 5; ++i) b.update(1000 * i);
  const auto h = b.build();
  ByteWriter out;
  append_tombstone_histogram(h, out);
  EXPECT_EQ(out.size(), 8u + 5 * 16);
  StatsCursor c(out.view());
  auto back = read_tombstone_histogram_data(c);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, h);
  StatsCursor short_cursor(std::span(out.view()).first(20));
  EXPECT_FALSE(read_tombstone_histogram_data(short_cursor));
}

}  // namespace
}  // namespace hx
