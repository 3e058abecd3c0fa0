/*
 * Opens sixteen on-disk tables, four format versions times four table shapes, and checks what the
 * reader loaded from each. One loop body serves them all, with expectations derived from the
 * version and the shape name. Checks shared by both formats come first; the "bti" tables then
 * leave the iteration early, so the index, catalogue and summary checks run for "big" tables only.
 * A failed ASSERT ends the whole test, leaving later tables unchecked, while a failed EXPECT lets
 * the loop go on.
 */
#include "storage/sstable/reader/sstable_reader.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "storage/sstable/index_reader.h"
#include "storage/sstable/reader/fixture_paths.h"

namespace hx {
namespace {

using test::legacy_data_file;

Config test_config() { return Config::default_config(); }

TEST(SSTableReaderTest, OpensEveryLegacyTable) {
  struct Case {
    std::string set;
    std::string format;
    std::uint8_t version_code;
  };
  const std::vector<Case> cases = {{"na", "big", 4}, {"nb", "big", 4}, {"oa", "big", 4}, {"da", "bti", 5}};
  for (const auto& c : cases) {
    for (const std::string kind : {"simple", "simple_counter", "clust", "clust_counter"}) {
      // Adds the current combination, such as "nb clust", to failure messages, which would
      // otherwise not tell which iteration failed.
      SCOPED_TRACE(c.set + " " + kind);
      const std::string path = legacy_data_file(c.set, kind);
      ASSERT_FALSE(path.empty());
      auto r = SSTableReader::open(path, test_config(), nullptr);
      ASSERT_TRUE(r) << r.error().to_string();
      const SSTableReader& reader = **r;
      EXPECT_EQ(reader.gates->version, c.set);
      EXPECT_EQ(sstable_format_name(reader.gates->format), c.format);
      EXPECT_EQ(reader.header.version_code, c.version_code);
      EXPECT_EQ(reader.data_offset, 0u);
      EXPECT_EQ(reader.header.keyspace, "legacy_tables");
      EXPECT_EQ(reader.header.table_name, "legacy_" + c.set + "_" + kind);
      EXPECT_EQ(reader.generation, 1u);
      ASSERT_TRUE(reader.compression);
      EXPECT_EQ(reader.compression->algorithm, CompressionAlgorithm::Lz4);
      ASSERT_TRUE(reader.compression_info);
      EXPECT_EQ(reader.compression_info->chunk_length, c.set == "na" ? 65536u : 16384u);
      EXPECT_FALSE(reader.chunk_checksums);
      ASSERT_TRUE(reader.statistics);
      EXPECT_EQ(reader.statistics->partitioner, "org.apache.cassandra.dht.ByteOrderedPartitioner");
      EXPECT_EQ(reader.statistics->estimated_partitions, 5u);
      EXPECT_LE(reader.statistics->min_timestamp, reader.statistics->max_timestamp);
      EXPECT_GT(reader.statistics->min_timestamp, 1400000000000000);
      // Exactly one warning is allowed, the one about the partitioner, so an extra warning from
      // opening a table fails here.
      ASSERT_EQ(reader.warnings.size(), 1u);
      EXPECT_NE(reader.warnings[0].find("ByteOrderedPartitioner, not Murmur3Partitioner"), std::string::npos);
      // Header types.
      const bool clust = kind.starts_with("clust");
      // Clustered tables have key, clustering and value columns; simple ones lack the middle one.
      // The value column is last in both, which is why back() finds it below.
      ASSERT_EQ(reader.header.columns.size(), clust ? 3u : 2u);
      EXPECT_EQ(reader.header.columns[0].column_type, "text");
      EXPECT_TRUE(reader.header.columns[0].is_key_column);
      if (clust) {
        EXPECT_EQ(reader.header.columns[1].column_type, "text");
        EXPECT_TRUE(reader.header.columns[1].is_clustering_column);
      }
      EXPECT_EQ(reader.header.columns.back().name, "val");
      EXPECT_EQ(reader.header.columns.back().column_type, kind.ends_with("counter") ? "counter" : "text");
      ASSERT_TRUE(reader.header_schema);
      EXPECT_EQ(reader.header_schema->partition_keys.size(), 1u);
      EXPECT_EQ(reader.header_schema->clustering_keys.size(), clust ? 1u : 0u);
      ASSERT_TRUE(reader.bloom_filter);
      // A Bloom filter has no false negatives, so stored keys must match. The span length of 1
      // leaves out the string's terminating zero.
      for (const char* key : {"0", "1", "2", "3", "4"}) {
        EXPECT_TRUE(reader.bloom_filter->might_contain(
            std::span(reinterpret_cast<const std::uint8_t*>(key), 1)));
      }
      if (c.format == "bti") {
        ASSERT_TRUE(reader.partitions_db);
        ASSERT_TRUE(reader.rows_db);
        EXPECT_EQ(reader.rows_db->size(), clust ? 508u : 0u);
        EXPECT_FALSE(reader.index);
        continue;
      }
      ASSERT_TRUE(reader.index);
      ASSERT_EQ(reader.index->entries().size(), 5u);
      for (size_t i = 0; i < 5; ++i) {
        const IndexEntry& e = reader.index->entries()[i];
        // Byte-ordered partitioning sorts by raw key bytes, so position matches digit: entry 3
        // holds the single byte '3'. Hash ordering would break this.
        EXPECT_EQ(*e.key, std::vector<std::uint8_t>{static_cast<std::uint8_t>('0' + i)});
        EXPECT_EQ(e.promoted_index.has_value(), clust);
        if (e.promoted_index) {
          // The flag is true for "oa" and false for "na" and "nb"; "da" never gets this far.
          auto pi = decode_promoted_index(*e.promoted_index, c.set == "oa", "promoted index");
          ASSERT_TRUE(pi) << pi.error().to_string();
          EXPECT_TRUE(pi->partition_deletion.live);
          EXPECT_EQ(pi->blocks.size(), 13u);
        }
      }
      ASSERT_TRUE(reader.catalogue);
      // Keys are grouped under "keyspace.table", for example "legacy_tables.legacy_nb_clust".
      const auto& keys = reader.catalogue->sorted_keys().at("legacy_tables.legacy_" + c.set + "_" + kind);
      EXPECT_EQ(keys.size(), 5u);
      ASSERT_TRUE(reader.summary);
      EXPECT_EQ(reader.summary->data.first_key, std::vector<std::uint8_t>{'0'});
      EXPECT_EQ(reader.summary->data.last_key, std::vector<std::uint8_t>{'4'});
    }
  }
}

}  // namespace
}  // namespace hx
