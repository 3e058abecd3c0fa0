/*
 * Opens stored SSTable generations through SSTableReader::open and checks what the reader then
 * exposes: header, statistics, compression, filter, index and warnings. The tests share no state;
 * each picks its data files, opens them one at a time and asserts the result before dereferencing
 * it. The "big" and "bti" formats take different branches, because the first carries an index and
 * a summary and the second carries partition and row tries. Expected values come mostly from the
 * set and table names, so a new fixture has to follow the same naming.
 */
#include "sstable/sstable_reader.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "format/index/index_reader.h"
#include "sstable/fixture_paths.h"
#include "test_support/legacy_fixtures.h"

namespace hx {
namespace {

Config test_config() { return Config::default_config(); }

// Covers four versions times four table kinds. All sixteen tables hold the same five partitions,
// keyed "0" to "4", which is where the repeated 5 in the expectations comes from.
TEST(SSTableReaderTest, OpensEveryLegacyTable) {
  HX_LEGACY_FIXTURES(legacy);
  struct Case {
    // The set name doubles as the version string the reader must report, and it is also part of
    // the expected table name.
    std::string set;
    std::string format;
    std::uint8_t version_code;
  };
  const std::vector<Case> cases = {{"na", "big", 4}, {"nb", "big", 4}, {"oa", "big", 4}, {"da", "bti", 5}};
  for (const auto& c : cases) {
    // Each literal is turned into a std::string by value, since the body calls starts_with and
    // ends_with on it and concatenates it.
    for (const std::string kind : {"simple", "simple_counter", "clust", "clust_counter"}) {
      SCOPED_TRACE(c.set + " " + kind);
      const std::string path = legacy.data_file(c.set, kind);
      ASSERT_FALSE(path.empty());
      auto r = SSTableReader::open(path, test_config(), nullptr);
      ASSERT_TRUE(r) << r.error().to_string();
      // A reference into the object held by `r`, so it is valid only while this iteration's `r`
      // lives.
      const SSTableReader& reader = **r;
      EXPECT_EQ(reader.gates()->version, c.set);
      EXPECT_EQ(sstable_format_name(reader.gates()->format), c.format);
      EXPECT_EQ(reader.header().version_code, c.version_code);
      EXPECT_EQ(reader.data_offset(), 0u);
      EXPECT_EQ(reader.header().keyspace, "legacy_tables");
      // For set "nb" and kind "clust_counter" this expects "legacy_nb_clust_counter".
      EXPECT_EQ(reader.header().table_name, "legacy_" + c.set + "_" + kind);
      EXPECT_EQ(reader.generation(), 1u);
      ASSERT_TRUE(reader.compression());
      EXPECT_EQ(reader.compression()->algorithm, CompressionAlgorithm::Lz4);
      ASSERT_TRUE(reader.compression_info());
      EXPECT_EQ(reader.compression_info()->chunk_length, c.set == "na" ? 65536u : 16384u);
      // Compressed tables expose no separate chunk checksums; GeneratedTablesOpen checks the
      // opposite for uncompressed ones.
      EXPECT_FALSE(reader.chunk_checksums());
      ASSERT_TRUE(reader.statistics());
      EXPECT_EQ(reader.statistics()->partitioner, "org.apache.cassandra.dht.ByteOrderedPartitioner");
      EXPECT_TRUE(reader.byte_ordered_partitioner());
      EXPECT_EQ(reader.statistics()->estimated_partitions, 5u);
      EXPECT_LE(reader.statistics()->min_timestamp, reader.statistics()->max_timestamp);
      // Cassandra timestamps are by convention microseconds since the epoch, so a value in
      // milliseconds, near 1.4e12, would fail this bound.
      EXPECT_GT(reader.statistics()->min_timestamp, 1400000000000000);
      // Exactly one warning, the partitioner's: a component dropped at open would add a second and
      // fail here. The assert also makes the index below valid.
      ASSERT_EQ(reader.warnings().size(), 1u);
      EXPECT_NE(reader.warnings()[0].find("ByteOrderedPartitioner, not Murmur3Partitioner"), std::string::npos);
      // Header types.
      const bool clust = kind.starts_with("clust");
      // A simple table has its key and "val", two columns; a clustering column between them makes
      // three.
      ASSERT_EQ(reader.header().columns.size(), clust ? 3u : 2u);
      EXPECT_EQ(reader.header().columns[0].column_type, "text");
      EXPECT_TRUE(reader.header().columns[0].is_key_column);
      if (clust) {
        EXPECT_EQ(reader.header().columns[1].column_type, "text");
        EXPECT_TRUE(reader.header().columns[1].is_clustering_column);
      }
      EXPECT_EQ(reader.header().columns.back().name, "val");
      EXPECT_EQ(reader.header().columns.back().column_type, kind.ends_with("counter") ? "counter" : "text");
      ASSERT_TRUE(reader.header_schema());
      EXPECT_EQ(reader.header_schema()->partition_keys.size(), 1u);
      EXPECT_EQ(reader.header_schema()->clustering_keys.size(), clust ? 1u : 0u);
      ASSERT_TRUE(reader.bloom_filter());
      // A Bloom filter may accept an absent key but must accept every stored one, so only stored
      // keys are tried. The span is one byte long and leaves out the literal's terminator.
      for (const char* key : {"0", "1", "2", "3", "4"}) {
        EXPECT_TRUE(reader.bloom_filter()->might_contain(
            std::span(reinterpret_cast<const std::uint8_t*>(key), 1)));
      }
      // The remaining checks need an index, a catalogue and a summary, so "bti" tables leave the
      // iteration here. Without clustering, rows_db is present but has size 0, which is why
      // presence and size are checked separately.
      if (c.format == "bti") {
        ASSERT_TRUE(reader.partitions_db());
        ASSERT_TRUE(reader.rows_db());
        EXPECT_EQ(reader.rows_db()->size(), clust ? 508u : 0u);
        EXPECT_FALSE(reader.index());
        continue;
      }
      ASSERT_TRUE(reader.index());
      // Fatal on a mismatch, because the loop below indexes entries 0 to 4 directly.
      ASSERT_EQ(reader.index()->entries().size(), 5u);
      for (size_t i = 0; i < 5; ++i) {
        const IndexEntry e = reader.index()->entries()[i];
        EXPECT_EQ(std::vector<std::uint8_t>(e.key.begin(), e.key.end()), std::vector<std::uint8_t>{static_cast<std::uint8_t>('0' + i)});
        EXPECT_EQ(!e.promoted_index.empty(), clust);
        if (!e.promoted_index.empty()) {
          // The flag has to follow the version: true for oa, false for na and nb.
          // WidePartitionHasAPromotedIndex makes the same split.
          auto pi = decode_promoted_index(e.promoted_index, c.set == "oa", "promoted index");
          ASSERT_TRUE(pi) << pi.error().to_string();
          EXPECT_TRUE(pi->partition_deletion.live);
          EXPECT_EQ(pi->blocks.size(), 13u);
        }
      }
      ASSERT_TRUE(reader.catalogue());
      // The catalogue is keyed by "keyspace.table". Each index entry is then looked up by its key
      // bytes and must give the position the index holds, so the two cannot drift apart.
      const auto& keys = reader.catalogue()->sorted_keys().at("legacy_tables.legacy_" + c.set + "_" + kind);
      EXPECT_EQ(keys.size(), 5u);
      for (const IndexEntry& e : reader.index()->entries()) {
        const PartitionLocation* loc =
            reader.catalogue()->find("legacy_tables.legacy_" + c.set + "_" + kind, KeyBytes(e.key.begin(), e.key.end()));
        ASSERT_NE(loc, nullptr);
        EXPECT_EQ(loc->position, e.position);
      }
      ASSERT_TRUE(reader.summary());
      EXPECT_EQ(reader.summary()->data.first_key, std::vector<std::uint8_t>{'0'});
      EXPECT_EQ(reader.summary()->data.last_key, std::vector<std::uint8_t>{'4'});
    }
  }
}

}  // namespace
}  // namespace hx

namespace hx {
namespace {

// Whatever is wrong with the range tombstones in these tables, opening them must succeed without a
// warning. They use Murmur3Partitioner, so the partitioner warning of the legacy tables is not
// expected either.
TEST(SSTableReaderTest, InvalidTombstoneTablesOpenWithoutWarnings) {
  HX_LEGACY_FIXTURES(legacy);
  struct Case {
    std::string table;
    size_t partitions;
  };
  const std::vector<Case> cases = {{"invalid_range_tombstone_compaction", 3}, {"invalid_range_tombstone_reader", 1}};
  const auto files = legacy.data_files("nb-invalid-tombstones");
  ASSERT_EQ(files.size(), 2u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    // The trailing "-" marks the end of the table name in the path, so a longer name that merely
    // begins the same way does not match.
    const auto it = std::find_if(files.begin(), files.end(),
                                 [&](const std::string& f) { return f.find(c.table + "-") != std::string::npos; });
    ASSERT_NE(it, files.end());
    auto r = SSTableReader::open(*it, Config::default_config(), nullptr);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_TRUE((*r)->warnings().empty());
    ASSERT_TRUE((*r)->statistics());
    EXPECT_EQ((*r)->statistics()->partitioner, kMurmur3Partitioner);
    EXPECT_FALSE((*r)->byte_ordered_partitioner());
    // The same count is expected from the statistics and, below, from the index entries, two
    // separate components that must agree.
    EXPECT_EQ((*r)->statistics()->estimated_partitions, c.partitions);
    ASSERT_TRUE((*r)->index());
    EXPECT_EQ((*r)->index()->entries().size(), c.partitions);
    ASSERT_TRUE((*r)->header_schema());
    EXPECT_EQ((*r)->header_schema()->keyspace, "cql_test_keyspace");
    // at(0) throws on an empty list, which the test reports as a failure, where operator[] would
    // be undefined behaviour.
    EXPECT_EQ((*r)->header_schema()->partition_keys.at(0).data_type, "int");
    EXPECT_EQ((*r)->header_schema()->clustering_keys.at(0).data_type, "int");
  }
}

// Open degrades instead of refusing: the undecodable STATS component and the unusable filter each
// leave a warning, and the reader is still returned.
TEST(SSTableReaderTest, PrereleaseCompactTablesOpenWithAWarning) {
  HX_LEGACY_FIXTURES(legacy);
  const auto files = legacy.data_files("na-prerelease-compact");
  ASSERT_EQ(files.size(), 4u);
  for (const auto& path : files) {
    SCOPED_TRACE(path);
    auto r = SSTableReader::open(path, Config::default_config(), nullptr);
    ASSERT_TRUE(r) << r.error().to_string();
    const auto& w = (*r)->warnings();
    // Searches all the warnings for a fragment of the text, so neither their order nor their
    // number matters.
    EXPECT_TRUE(std::any_of(w.begin(), w.end(), [](const std::string& s) {
      return s.find("STATS component does not decode as version na") != std::string::npos;
    }));
    // Their Filter.db words are in an older order: kept, they would hide
    // partitions that Index.db holds.
    EXPECT_FALSE((*r)->bloom_filter());
    EXPECT_TRUE(std::any_of(w.begin(), w.end(), [](const std::string& s) {
      return s.find("dropped: it rejects partition key") != std::string::npos;
    }));
  }
}

TEST(SSTableReaderTest, GeneratedTablesOpen) {
  const auto files = test::data_files_under("cassandra-generated");
  // Guards the loop below, which would pass without checking anything if no files were found.
  ASSERT_GT(files.size(), 60u);
  // An empty algorithm means the table is expected to be uncompressed.
  struct Expect {
    std::string table_prefix;
    std::optional<CompressionAlgorithm> algorithm;
  };
  const std::vector<Expect> compressions = {
      {"c_lz4", CompressionAlgorithm::Lz4},       {"c_snappy", CompressionAlgorithm::Snappy},
      {"c_deflate", CompressionAlgorithm::Deflate}, {"c_zstd", CompressionAlgorithm::Zstd},
      {"c_none", std::nullopt}};
  for (const auto& path : files) {
    SCOPED_TRACE(path);
    auto r = SSTableReader::open(path, Config::default_config(), nullptr);
    ASSERT_TRUE(r) << r.error().to_string();
    const SSTableReader& reader = **r;
    // The streamed front() is evaluated only when the expectation fails, which is when the list
    // has an element.
    EXPECT_TRUE(reader.warnings().empty()) << reader.warnings().front();
    EXPECT_EQ(reader.data_offset(), 0u);
    ASSERT_TRUE(reader.statistics());
    EXPECT_EQ(reader.statistics()->partitioner, kMurmur3Partitioner);
    EXPECT_FALSE(reader.byte_ordered_partitioner());
    EXPECT_GT(reader.statistics()->estimated_partitions, 0u);
    ASSERT_TRUE(reader.header_schema());
    EXPECT_EQ(reader.header_schema()->table, reader.header().table_name);
    if (reader.gates()->format == SSTableFormat::Bti) {
      EXPECT_TRUE(reader.partitions_db() && reader.rows_db());
    } else {
      ASSERT_TRUE(reader.index());
      EXPECT_FALSE(reader.index()->entries().empty());
      EXPECT_TRUE(reader.summary());
    }
    // Matching is by prefix: "c_lz4_1k" is checked as "c_lz4", while a name such as "many" matches
    // no entry and gets no compression check.
    for (const auto& e : compressions) {
      if (reader.header().table_name.starts_with(e.table_prefix)) {
        EXPECT_EQ(reader.compression().has_value(), e.algorithm.has_value());
        // The line above does not stop the test on failure, so the optional is tested again before
        // it is dereferenced.
        if (e.algorithm && reader.compression()) EXPECT_EQ(reader.compression()->algorithm, *e.algorithm);
        EXPECT_EQ(reader.chunk_checksums() != nullptr, !e.algorithm.has_value());
      }
    }
  }
}

TEST(SSTableReaderTest, WidePartitionHasAPromotedIndex) {
  // Only "big" sets are listed, since a "bti" reader has no index to walk.
  for (const char* set : {"nb", "oa"}) {
    SCOPED_TRACE(set);
    const auto files = test::data_files_under(std::string("cassandra-generated/") + set + "/set5_sizes");
    const auto it = std::find_if(files.begin(), files.end(),
                                 [](const std::string& f) { return f.find("/wide-") != std::string::npos; });
    ASSERT_NE(it, files.end());
    auto r = SSTableReader::open(*it, Config::default_config(), nullptr);
    ASSERT_TRUE(r) << r.error().to_string();
    ASSERT_TRUE((*r)->index());
    size_t promoted = 0;
    for (const IndexEntry& e : (*r)->index()->entries()) {
      // Entries without a promoted index are skipped, so the count after the loop is what proves
      // that at least one was decoded.
      if (e.promoted_index.empty()) continue;
      auto pi = decode_promoted_index(e.promoted_index, std::string(set) == "oa", "promoted index");
      ASSERT_TRUE(pi) << pi.error().to_string();
      EXPECT_GT(pi->blocks.size(), 1u);
      ++promoted;
    }
    EXPECT_GT(promoted, 0u);
  }
}

}  // namespace
}  // namespace hx
