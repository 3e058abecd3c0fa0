/*
 * Checks that encode_statistics and decode_statistics undo each other. Cassandra's files must
 * decode and encode back to the same bytes, and images built by hand must come back equal. Fixed
 * byte sequences pin the layout, so a mistake shared by both directions still shows, and
 * parse_statistics, a separate reader, is run on the encoder's output as a further check. Damaged
 * or shortened input must give Corruption, while an image that cannot be written gives
 * InvalidInput.
 */
#include "format/statistics/statistics_image.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/byte_cursor.h"
#include "format/statistics/metadata_collector.h"
#include "format/statistics/statistics.h"
#include "format/statistics/statistics_toc.h"
#include "test_support/cassandra_generations.h"
#include "test_support/file_bytes.h"

namespace hx {
namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr const char* kInt = "org.apache.cassandra.db.marshal.Int32Type";
constexpr const char* kText = "org.apache.cassandra.db.marshal.UTF8Type";

// An image with the statistics of a collector that saw no updates and a one-column schema. Tests
// start from it and change the fields they are about.
StatisticsImage empty_image() {
  StatisticsImage image;
  image.cardinality = empty_cardinality_estimate();
  image.stats = MetadataCollector().stats({});
  image.header.partition_key_type = kInt;
  image.header.regular_columns = {{"v", kText}};
  return image;
}

// Every Statistics.db Cassandra wrote as nb (4.1, and 5.0 in its storage
// compatibility mode, whose partition-size histogram has 155 buckets)
// decodes to fields that encode to the same bytes.
TEST(StatisticsImageTest, ReproducesCassandraStatisticsDb) {
  const auto generations = test::cassandra_generations("nb");
  ASSERT_FALSE(generations.empty());
  for (const auto& g : generations) {
    SCOPED_TRACE(g);
    const Bytes original = test::read_file(g + "Statistics.db");
    auto image = decode_statistics(original);
    ASSERT_TRUE(image) << image.error().to_string();
    EXPECT_EQ(image->partitioner, kDefaultPartitioner);
    EXPECT_EQ(image->bloom_filter_fp_chance, 0.01);
    // The number of partition-size offsets depends on the writer, so the decoder has to take it
    // from the file and the encoder has to keep it.
    const int partition_size_offsets = test::nb_written_by_cassandra_50(g) ? 155 : kPartitionSizeHistogramOffsets;
    EXPECT_EQ(image->stats.partition_sizes.offsets.size(), static_cast<size_t>(partition_size_offsets));
    EXPECT_EQ(image->stats.cells_per_partition.offsets.size(), 118u);
    // The offsets read from the file must be the very series with_offsets generates, not merely as
    // many.
    EXPECT_EQ(image->stats.partition_sizes.offsets, EstimatedHistogram::with_offsets(partition_size_offsets).offsets);
    auto bytes = encode_statistics(*image);
    ASSERT_TRUE(bytes) << bytes.error().to_string();
    // Comparing whole files covers the table of contents and the checksums too, which the decoded
    // fields do not show.
    EXPECT_EQ(*bytes, original);
  }
}

TEST(StatisticsImageTest, LayoutOfAnEmptyGeneration) {
  StatisticsImage image = empty_image();
  image.header.encoding_stats = {0, 0, 0};  // Data.db held nothing to encode
  auto bytes = encode_statistics(image);
  ASSERT_TRUE(bytes);
  // Table of contents: 4 components at 44, 44 + 53 + 4, then after the
  // 12-byte compaction component (8 estimator bytes) and its checksum.
  auto entries = read_statistics_toc_entries(*bytes);
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 4u);
  // An 8-byte header, four 8-byte entries and the table's 4-byte checksum: 8 + 32 + 4 = 44.
  EXPECT_EQ((*entries)[0].offset, 44u);
  EXPECT_EQ((*entries)[1].offset, 101u);
  // The 12 bytes are a 4-byte length and the 8 estimator bytes; the final 4 are the component's
  // checksum.
  EXPECT_EQ((*entries)[2].offset, 101u + 12 + 4);
  // Validation: the partitioner and 0.01.
  const Bytes chance = {0x3F, 0x84, 0x7A, 0xE1, 0x47, 0xAE, 0x14, 0x7B};
  // The component starts with a 2-byte length and the 43 characters of the partitioner's name. The
  // chance follows as a big-endian double, which makes up the 53 bytes: 2 + 43 + 8.
  EXPECT_TRUE(std::equal(chance.begin(), chance.end(), bytes->begin() + 44 + 2 + 43));
  // STATS: empty histograms; timestamps 0, local deletion times 7FFFFFFF,
  // TTLs 0, ratio -1, no tombstone points.
  StatsCursor c{std::span<const std::uint8_t>(*bytes).subspan((*entries)[2].offset)};
  for (int h = 0; h < 2; ++h) ASSERT_TRUE(c.skip_estimated_histogram());
  // The commit log upper bound: a 64-bit segment id and a 32-bit position.
  ASSERT_TRUE(c.skip(12));
  EXPECT_EQ(c.read_i64().value(), 0);
  EXPECT_EQ(c.read_i64().value(), 0);
  EXPECT_EQ(c.read_i32().value(), 0x7FFFFFFF);
  EXPECT_EQ(c.read_i32().value(), 0x7FFFFFFF);
  EXPECT_EQ(c.read_i32().value(), 0);
  EXPECT_EQ(c.read_i32().value(), 0);
  // The ratio is a double read here as raw bits; this pattern is -1.0.
  EXPECT_EQ(c.read_i64().value(), static_cast<std::int64_t>(0xBFF0000000000000ull));
  EXPECT_EQ(c.read_i32().value(), 0);
  EXPECT_EQ(c.read_i32().value(), 0);
  // Header: minima of 0 are below the 2015 epoch, so their deltas are
  // negative and take 9 bytes each; the TTL 0 takes one.
  const Bytes header_start = {0xFF, 0xFF, 0xFA, 0xDF, 0xB5, 0x52, 0x25, 0x80, 0x00, 0xFF,
                              0xFF, 0xFF, 0xFF, 0xFF, 0xA9, 0xFF, 0x66, 0x00, 0x00};
  // Nineteen bytes: two 9-byte vints, each 0xFF followed by the wrapped 64-bit delta, then a
  // single zero for the TTL.
  EXPECT_TRUE(std::equal(header_start.begin(), header_start.end(), bytes->begin() + (*entries)[3].offset));
  // The existing reader takes it whole.
  auto meta = parse_statistics(*bytes, StatisticsGates{});
  ASSERT_TRUE(meta) << meta.error().to_string();
  EXPECT_EQ(meta->header.encoding_stats.min_timestamp, 0);
  EXPECT_EQ(meta->header.encoding_stats.min_local_deletion_time, 0);
  EXPECT_EQ(meta->partitioner, kDefaultPartitioner);
  auto back = decode_statistics(*bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, image);
}

TEST(StatisticsImageTest, HeaderCarriesTheDataEncodingMinima) {
  struct Case {
    EncodingStats stats;
    Bytes start;
  };
  // The vints' edges. 0x7F is the largest value that fits one byte, and 0x80 needs two, 0x80 0x80.
  // In the last case the delta is 0x7FFFFFFF - 1442880000 = 0x29FF65FF, written as 0xF0, whose
  // four leading one bits announce four more bytes.
  const std::vector<Case> cases = {
      {{kEncodingStatsTimestampEpoch, kEncodingStatsDeletionEpoch, 0}, {0x00, 0x00, 0x00}},
      {{kEncodingStatsTimestampEpoch + 1, kEncodingStatsDeletionEpoch + 0x7F, 0x80}, {0x01, 0x7F, 0x80, 0x80}},
      {{kEncodingStatsTimestampEpoch, 0x7FFFFFFF, 0}, {0x00, 0xF0, 0x29, 0xFF, 0x65, 0xFF, 0x00}},
  };
  for (const auto& c : cases) {
    SerializationHeaderFields h;
    h.encoding_stats = c.stats;
    h.partition_key_type = kInt;
    const Bytes bytes = encode_header_component(h);
    // Only the start is compared, because the key type and the column lists follow it.
    EXPECT_TRUE(std::equal(c.start.begin(), c.start.end(), bytes.begin()));
    auto read = read_encoding_stats(bytes);
    ASSERT_TRUE(read);
    // The reader must add the epochs back: the bytes hold deltas, the fields absolute values.
    EXPECT_EQ(read->first.min_timestamp, c.stats.min_timestamp);
    EXPECT_EQ(read->first.min_local_deletion_time, c.stats.min_local_deletion_time);
    EXPECT_EQ(read->first.min_ttl, c.stats.min_ttl);
  }
}

TEST(StatisticsImageTest, EveryFieldRoundTrips) {
  StatisticsImage image = empty_image();
  image.bloom_filter_fp_chance = 0.1;
  // Not a valid sketch: the estimator bytes are carried as they are, without being interpreted.
  image.cardinality = {1, 2, 3};
  // A reference into the image, so the assignments below change what is encoded.
  StatsComponent& s = image.stats;
  s.partition_sizes.add(9);
  s.cells_per_partition.add(1);
  s.commit_log_upper_bound = {5, 6};
  // A negative timestamp shows that the sign survives.
  s.min_timestamp = -3;
  s.max_timestamp = 1717200000000000;
  s.min_local_deletion_time = 100;
  s.max_local_deletion_time = 0x7FFFFFFF;
  s.min_ttl = 0;
  s.max_ttl = 86400;
  s.tombstone_drop_times = {2, {{60.0, 3}, {120.0, 1}}};
  s.sstable_level = 2;
  s.repaired_at = 77;
  // Two minimum values against one maximum: each list carries its own count, so their lengths may
  // differ.
  s.min_clustering_values = {{0, 0, 0, 1}, {'a'}};
  s.max_clustering_values = {{0, 0, 0, 9}};
  s.has_legacy_counter_shards = true;
  s.total_columns_set = 12;
  s.total_rows = 4;
  s.commit_log_lower_bound = {1, 2};
  s.commit_log_intervals = {{{1, 2}, {5, 6}}};
  s.pending_repair = Uuid16{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  s.is_transient = true;
  s.originating_host_id = Uuid16{9};
  image.header.encoding_stats = {1717200000000000, 1717200000, 60};
  image.header.clustering_types = {kInt, "org.apache.cassandra.db.marshal.ReversedType(" + std::string(kText) + ")"};
  image.header.static_columns = {{"s", kInt}};
  auto bytes = encode_statistics(image);
  ASSERT_TRUE(bytes);
  auto back = decode_statistics(*bytes);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, image);
  // "na" has no originating host id.
  image.stats.originating_host_id.reset();
  // The host id was reset first because this layout has no place for it, and the decoded image
  // could not equal one that still held it. The same gate must be passed to both directions, as
  // the bytes do not say which layout they use.
  auto na = encode_statistics(image, {.has_originating_host_id = false});
  ASSERT_TRUE(na);
  // The field takes 17 bytes when set: one presence byte and the 16 bytes of the id.
  EXPECT_EQ(na->size(), bytes->size() - 17);
  auto na_back = decode_statistics(*na, {.has_originating_host_id = false});
  ASSERT_TRUE(na_back);
  EXPECT_EQ(*na_back, image);
  // The existing reader agrees on what it reads.
  auto meta = parse_statistics(*bytes, StatisticsGates{});
  // Reads the first encoding, the one with the host id, not the shorter "na" one.
  ASSERT_TRUE(meta) << meta.error().to_string();
  EXPECT_EQ(meta->max_timestamp, s.max_timestamp);
  EXPECT_EQ(meta->max_ttl, 86400);
  EXPECT_EQ(meta->total_rows, 4u);
  EXPECT_EQ(meta->header.encoding_stats.min_ttl, 60);
  ASSERT_EQ(meta->tombstone_drop_times.size(), 2u);
  EXPECT_EQ(meta->tombstone_drop_times[0], (TombstoneBin{60, 3}));
}

TEST(StatisticsImageTest, DamageIsCorruption) {
  auto bytes = encode_statistics(empty_image());
  ASSERT_TRUE(bytes);
  // One flip in each of the count, the table of contents, the validation component (44 to 96),
  // STATS (from 117) and the header component, where size - 6 falls just before the 4-byte
  // checksum at the end.
  for (size_t at : {size_t{0}, size_t{10}, size_t{50}, size_t{130}, bytes->size() - 6}) {
    Bytes damaged = *bytes;
    damaged[at] ^= 0x40;
    auto r = decode_statistics(damaged);
    ASSERT_FALSE(r) << at;
    EXPECT_EQ(r.error().kind(), ErrorKind::Corruption);
  }
  // The cuts leave nothing, the count and its checksum without entries, a table checksum one byte
  // short (it ends at 44), and a last component checksum one byte short.
  for (size_t keep : {size_t{0}, size_t{8}, size_t{43}, bytes->size() - 1}) {
    auto r = decode_statistics(std::span(*bytes).first(keep));
    ASSERT_FALSE(r) << keep;
    EXPECT_EQ(r.error().kind(), ErrorKind::Corruption);
  }
}

TEST(StatisticsImageTest, RefusesWhatDoesNotFitItsWidth) {
  StatisticsImage image = empty_image();
  // A clustering value is written behind a 2-byte length, which ends at 65535, so 70000 bytes must
  // be refused, not cut or wrapped. The kind is InvalidInput because the fault lies in the
  // caller's fields and not in a file.
  image.stats.min_clustering_values = {Bytes(70000, 1)};
  auto r = encode_statistics(image);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::InvalidInput);
}

}  // namespace
}  // namespace hx
