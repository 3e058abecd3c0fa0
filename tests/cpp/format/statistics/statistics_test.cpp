/*
 * Tests the reading of Cassandra Statistics.db files: the table of contents, the STATS component,
 * the serialization header and the skipping of a covered clustering slice. Some tests read tables
 * from disk, which are located by directory and file name prefix, and check the decoded metadata
 * against what those tables are known to hold. Others assemble a file in memory: StatsWriter
 * encodes the fields, header_component and stats_component lay out one component, and
 * build_statistics puts a table of contents in front. The parsers then get those bytes together
 * with the gates for a version, because the field layout inside STATS depends on it. The byte
 * order in the builders is therefore part of what is tested, and a change there shifts the numbers
 * expected further down.
 */
#include "format/statistics/statistics.h"

#include <bit>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "format/statistics/covered_clustering.h"
#include "format/statistics/statistics_toc.h"
#include "base/vint.h"
#include "test_support/file_bytes.h"
#include "test_support/legacy_fixtures.h"

namespace hx {
namespace {

using test::read_file;

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Returns the first Statistics.db found for a table, or an empty path when no directory matches,
// so callers check for empty before reading. A missing set directory is different:
// directory_iterator throws for it.
fs::path statistics_of(const test::LegacyFixtures& legacy, const std::string& set, const std::string& table) {
  const fs::path dir = legacy / set / "legacy_tables";
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    // The dash ends the table name. Without it "legacy_oa_clust" would also match the directory of
    // "legacy_oa_clust_counter", and the test could read the wrong table.
    if (name.rfind(table + "-", 0) == 0) {
      for (const auto& f : fs::directory_iterator(entry.path())) {
        if (f.path().filename().string().ends_with("-Statistics.db")) return f.path();
      }
    }
  }
  return {};
}

// Maps a version to the layout switches the parser needs. "oa" and "da" get the same gates, and
// any other string falls into the older layout, so a new version must be added to the modern test
// explicitly. Exactly one of the two min/max flags is set.
StatisticsGates gates_for(const std::string& version) {
  StatisticsGates g;
  const bool modern = version == "oa" || version == "da";
  g.has_uint_deletion_time = modern;
  g.has_improved_min_max = modern;
  g.has_legacy_min_max = !modern;
  return g;
}

// Runs four versions times four table kinds through the parser. The tables share one shape, so the
// expected values depend only on whether the kind has a clustering column and whether its value is
// a counter.
TEST(StatisticsTest, RealLegacyTables) {
  HX_LEGACY_FIXTURES(legacy);
  for (const std::string v : {"na", "nb", "oa", "da"}) {
    for (const std::string kind : {"simple", "simple_counter", "clust", "clust_counter"}) {
      const std::string table = "legacy_" + v + "_" + kind;
      const fs::path path = statistics_of(legacy, v, table);
      ASSERT_FALSE(path.empty()) << table;
      const Bytes file = test::read_file(path);
      auto r = parse_statistics(file, gates_for(v));
      ASSERT_TRUE(r) << table << ": " << r.error().to_string();
      const StatisticsMetadata& s = *r;
      EXPECT_EQ(s.estimated_partitions, 5u) << table;
      // True for both "clust" and "clust_counter". Those tables hold 5 partitions of 50 rows,
      // hence 250 rows and 50.0 rows per partition; the simple ones hold one row per partition,
      // hence 5 and 1.0.
      const bool clust = kind.starts_with("clust");
      EXPECT_EQ(s.total_rows, clust ? 250u : 5u) << table;
      EXPECT_DOUBLE_EQ(s.rows_per_partition, clust ? 50.0 : 1.0) << table;
      EXPECT_EQ(s.partitioner, "org.apache.cassandra.dht.ByteOrderedPartitioner") << table;
      ASSERT_TRUE(s.bloom_filter_fp_chance);
      EXPECT_DOUBLE_EQ(*s.bloom_filter_fp_chance, 0.01);
      EXPECT_GT(s.min_timestamp, 1400000000000000) << table;  // microseconds, after 2014
      EXPECT_GE(s.max_timestamp, s.min_timestamp) << table;
      EXPECT_EQ(s.max_local_deletion_time, std::numeric_limits<std::int64_t>::max()) << table;  // nothing deleted
      ASSERT_EQ(s.header.partition_key_columns.size(), 1u);
      EXPECT_EQ(s.header.partition_key_columns[0].column_type, "text");
      // The name is made up by the reader from the key's position and type. A single text key gets
      // no number, while the parts of a composite key are numbered, as the synthetic test below
      // shows.
      EXPECT_EQ(s.header.partition_key_columns[0].name, "partition_key");
      EXPECT_EQ(s.header.partition_key_columns[0].key_position, 0);
      ASSERT_EQ(s.header.clustering_columns.size(), clust ? 1u : 0u) << table;
      if (clust) {
        EXPECT_EQ(s.header.clustering_columns[0].column_type, "text");
        EXPECT_EQ(s.header.clustering_columns[0].name, "clustering_key");
        EXPECT_FALSE(s.header.clustering_columns[0].is_reversed);
      }
      ASSERT_EQ(s.header.columns.size(), 1u) << table;
      EXPECT_EQ(s.header.columns[0].name, "val");
      EXPECT_EQ(s.header.columns[0].column_type, kind.ends_with("counter") ? "counter" : "text");
      EXPECT_FALSE(s.header.columns[0].is_static);
      EXPECT_EQ(s.prefix_words.size(), 7u);
    }
  }
}

TEST(StatisticsTest, RealMurmur3TablesWithIntKeys) {
  HX_LEGACY_FIXTURES(legacy);
  const fs::path dir = legacy / "nb-invalid-tombstones" / "cql_test_keyspace";
  // Counts the files that were really checked. Without the final comparison with 2, an empty or
  // renamed fixture directory would let the test pass with nothing parsed.
  int seen = 0;
  for (const auto& table : fs::directory_iterator(dir)) {
    for (const auto& f : fs::directory_iterator(table.path())) {
      if (!f.path().filename().string().ends_with("-Statistics.db")) continue;
      const Bytes file = test::read_file(f.path());
      auto r = parse_statistics(file, gates_for("nb"));
      ASSERT_TRUE(r) << f.path() << ": " << r.error().to_string();
      EXPECT_EQ(r->partitioner, "org.apache.cassandra.dht.Murmur3Partitioner");
      ASSERT_EQ(r->header.partition_key_columns.size(), 1u);
      EXPECT_EQ(r->header.partition_key_columns[0].column_type, "int");
      ASSERT_EQ(r->header.clustering_columns.size(), 1u);
      EXPECT_EQ(r->header.clustering_columns[0].column_type, "int");
      ASSERT_EQ(r->header.columns.size(), 1u);
      EXPECT_EQ(r->header.columns[0].name, "b");
      ++seen;
    }
  }
  EXPECT_EQ(seen, 2);
}

// Accepts both outcomes for these tables: an error is fine, but a successful parse must still
// yield exactly one partition key column. The main point is that the parser returns at all.
TEST(StatisticsTest, PrereleaseCompactTablesNeverCrash) {
  HX_LEGACY_FIXTURES(legacy);
  const fs::path dir = legacy / "na-prerelease-compact" / "legacy_tables";
  for (const auto& table : fs::directory_iterator(dir)) {
    for (const auto& f : fs::directory_iterator(table.path())) {
      if (!f.path().filename().string().ends_with("-Statistics.db")) continue;
      const Bytes file = test::read_file(f.path());
      auto r = parse_statistics(file, gates_for("na"));
      if (r) EXPECT_EQ(r->header.partition_key_columns.size(), 1u);
    }
  }
}

// Builds a Statistics.db: table of contents, then each component followed by
// a 4-byte trailer.
Bytes build_statistics(const std::vector<std::pair<std::uint32_t, Bytes>>& components) {
  // Components are written in the order given and types may repeat, which the table of contents
  // test uses to see which duplicate wins.
  Bytes out;
  auto put32 = [&](std::uint32_t v) {
    // Most significant byte first, the byte order the parser expects for fixed-width integers.
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
  };
  put32(static_cast<std::uint32_t>(components.size()));
  // Second word of the 8-byte preamble. It stays zero whatever the entries are, and files built
  // this way still parse in the tests that expect success.
  put32(0);
  // The first component starts right after the preamble and the 8-byte entries: with two
  // components that is 8 + 16 = 24. The sizes here must match what is written below, or the
  // offsets point into the wrong component.
  std::uint32_t offset = 8 + 8 * static_cast<std::uint32_t>(components.size());
  for (const auto& [type, bytes] : components) {
    put32(type);
    put32(offset);
    // The added 4 is the trailer, so a 10-byte component at 24 puts the next one at 24 + 10 + 4 =
    // 38.
    offset += static_cast<std::uint32_t>(bytes.size()) + 4;
  }
  for (const auto& [type, bytes] : components) {
    out.insert(out.end(), bytes.begin(), bytes.end());
    // A fixed filler instead of a computed value. Tests that expect success with it depend on the
    // parser not comparing the trailer with the component's content.
    put32(0xDEADBEEF);
  }
  return out;
}

// Appends encoded values to one growing buffer. Fixed-width integers are big-endian, and nothing
// is padded or aligned, so the sequence of calls alone decides the layout. Tests may also push raw
// bytes straight into the buffer for flags and bound kinds.
struct StatsWriter {
  Bytes b;
  void i32(std::int32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> s));
  }
  void i64(std::int64_t v) {
    for (int s = 56; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(v) >> s));
  }
  void u16(std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    b.push_back(static_cast<std::uint8_t>(v));
  }
  void uvint(std::uint64_t v) { write_unsigned_vint(v, b); }
  // The length goes first as an unsigned vint and counts bytes, not characters; there is no
  // terminator.
  void text(std::string_view s) {
    uvint(s.size());
    b.insert(b.end(), s.begin(), s.end());
  }
};

Bytes header_component(std::string_view key_type, std::vector<std::string> clustering,
                       std::vector<std::pair<std::string, std::string>> regular) {
  // Order matters here: three minimums, key type, clustering types, static columns, regular
  // columns. Clustering entries carry only a type, so their names must be invented by the reader,
  // while regular columns carry a name and a type.
  StatsWriter w;
  // Minimum timestamp, deletion time and TTL, the first two stored as distances from fixed epochs.
  // The reader adds the epochs back, so 5 becomes kEncodingStatsTimestampEpoch + 5, and the TTL of
  // 7 is expected unchanged.
  w.uvint(5);
  w.uvint(6);
  w.uvint(7);
  w.text(key_type);
  w.uvint(clustering.size());
  for (const auto& c : clustering) w.text(c);
  // Number of static columns. It must be present even when zero, because the reader would
  // otherwise take the regular count for it.
  w.uvint(0);
  w.uvint(regular.size());
  for (const auto& [name, type] : regular) {
    w.text(name);
    w.text(type);
  }
  return w.b;
}

// STATS for "oa": histograms, bounds, a TombstoneHistogram, no clustering.
Bytes stats_component(std::int32_t max_ldt, std::vector<std::pair<std::int64_t, std::int32_t>> bins,
                      std::int64_t partition_bucket_value = 5, std::int64_t rows = 9) {
  // There are no field tags, so a field added or dropped moves everything behind it. The minimums
  // written here (10, 0 and 3) differ on purpose-relevant values from those in header_component,
  // which lets a test tell which source filled a result.
  StatsWriter w;
  w.i32(1);  // partition-size histogram: one bucket
  w.i64(100);
  // With a single bucket this count is the whole partition estimate, so the default gives 5
  // estimated partitions. A negative value here drives the estimate test further down.
  w.i64(partition_bucket_value);
  w.i32(0);  // cells-per-partition histogram
  // The bound takes 12 bytes, this 8-byte part and the 4-byte part after it.
  w.i64(0);  // commit-log upper bound
  w.i32(0);
  w.i64(10);   // min timestamp
  w.i64(20);   // max timestamp
  w.i32(0);    // min local deletion time
  w.i32(max_ldt);
  w.i32(3);    // min TTL
  w.i32(86400);  // max TTL
  w.i64(0);    // compression ratio
  w.i32(0);    // max bin size
  w.i32(static_cast<std::int32_t>(bins.size()));
  // Each bin takes 12 bytes in this layout, an 8-byte point and a 4-byte count. The older layout
  // tested further down uses 16, a double and an 8-byte count.
  for (const auto& [p, v] : bins) {
    w.i64(p);
    w.i32(v);
  }
  w.i32(0);   // level
  w.i64(0);   // repairedAt
  w.uvint(0);  // no clustering types
  // Start and end bound of the covered slice, each a kind byte and a value count of zero. With no
  // values, no null bits or value bytes follow.
  for (int bound = 0; bound < 2; ++bound) {
    w.b.push_back(0);
    w.u16(0);
  }
  w.b.push_back(0);  // counter shards flag
  w.i64(0);          // columns set
  w.i64(rows);
  return w.b;
}

// A STATS component cut short before its TTL fields leaves the maximum TTL
// unknown: the minimum is not a bound on the maximum and is never passed off
// as one, whatever the STATS walk could not reach.
TEST(StatisticsTest, UnreadableStatsLeavesMaxTtlUnknown) {
  const std::string text = "org.apache.cassandra.db.marshal.UTF8Type";
  const Bytes full = stats_component(1234, {});
  // Cut inside the TTL pair, and inside the first histogram.
  for (size_t keep : {size_t{60}, size_t{2}}) {
    SCOPED_TRACE(keep);
    const Bytes cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(keep));
    const Bytes file = build_statistics(
        {{kMetadataTypeStats, cut}, {kMetadataTypeHeader, header_component(text, {}, {{"v", text}})}});
    auto r = parse_statistics(file, gates_for("oa"));
    ASSERT_TRUE(r) << r.error().to_string();
    // The minimum still comes out as 7 because it is taken from the header component, which is
    // intact. This also shows that a short STATS does not fail the whole parse.
    EXPECT_EQ(r->min_ttl, 7);
    EXPECT_EQ(r->max_ttl, std::nullopt);
  }
}

TEST(StatisticsTest, SyntheticFileReadsEveryField) {
  const std::string text = "org.apache.cassandra.db.marshal.UTF8Type";
  const std::string rev = "org.apache.cassandra.db.marshal.ReversedType(org.apache.cassandra.db.marshal.Int32Type)";
  const std::string composite =
      "org.apache.cassandra.db.marshal.CompositeType(org.apache.cassandra.db.marshal.UUIDType,"
      "org.apache.cassandra.db.marshal.Int32Type)";
  // The composite key should split into two key columns, and the clustering types cover one
  // reversed and one plain column, so both the unwrapping of ReversedType and the numbering of
  // names are exercised.
  const Bytes file = build_statistics({{kMetadataTypeStats, stats_component(1234, {{1700000000, 2}})},
                                       {kMetadataTypeHeader, header_component(composite, {rev, text}, {{"v", text}})}});
  auto r = parse_statistics(file, gates_for("oa"));
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->estimated_partitions, 5u);
  EXPECT_EQ(r->total_rows, 9u);
  // The header's minimum wins over the one in STATS, which was written as 10. The maximum exists
  // only in STATS and comes out as stored.
  EXPECT_EQ(r->min_timestamp, kEncodingStatsTimestampEpoch + 5);
  EXPECT_EQ(r->max_timestamp, 20);
  EXPECT_EQ(r->min_local_deletion_time, kEncodingStatsDeletionEpoch + 6);
  EXPECT_EQ(r->max_local_deletion_time, 1234);
  EXPECT_EQ(r->min_ttl, 7);
  EXPECT_EQ(r->max_ttl, 86400);  // read from STATS, not copied from the minimum
  ASSERT_EQ(r->tombstone_drop_times.size(), 1u);
  EXPECT_EQ(r->tombstone_drop_times[0], (TombstoneBin{1700000000, 2}));
  ASSERT_EQ(r->header.partition_key_columns.size(), 2u);
  EXPECT_EQ(r->header.partition_key_columns[0].name, "partition_key_0");
  EXPECT_EQ(r->header.partition_key_columns[0].column_type, "uuid");
  EXPECT_EQ(r->header.partition_key_columns[1].column_type, "int");
  EXPECT_EQ(r->header.partition_key_columns[1].key_position, 1);
  ASSERT_EQ(r->header.clustering_columns.size(), 2u);
  EXPECT_EQ(r->header.clustering_columns[0].name, "clustering_key_0");
  EXPECT_TRUE(r->header.clustering_columns[0].is_reversed);
  EXPECT_EQ(r->header.clustering_columns[0].column_type, "int");
  EXPECT_FALSE(r->header.clustering_columns[1].is_reversed);

  // Without gates the walk stops after the histograms.
  auto ungated = parse_statistics(file, std::nullopt);
  ASSERT_TRUE(ungated);
  EXPECT_EQ(ungated->estimated_partitions, 5u);
  EXPECT_EQ(ungated->total_rows, 0u);
  EXPECT_EQ(ungated->rows_per_partition, 0.0);
}

// A lone UUID-like key is named "id" instead of "partition_key". The file has no STATS component,
// so the test also fixes the defaults: zero partitions, and a maximum deletion time that means
// nothing is deleted.
TEST(StatisticsTest, SingleUuidKeyIsNamedId) {
  const Bytes file = build_statistics(
      {{kMetadataTypeHeader, header_component("org.apache.cassandra.db.marshal.TimeUUIDType", {}, {})}});
  auto r = parse_statistics(file, gates_for("oa"));
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->header.partition_key_columns[0].name, "id");
  EXPECT_EQ(r->header.partition_key_columns[0].column_type, "timeuuid");
  EXPECT_EQ(r->estimated_partitions, 0u);  // no STATS component
  EXPECT_EQ(r->max_local_deletion_time, std::numeric_limits<std::int64_t>::max());
}

// The same 32 bits mean different things depending on the deletion time flag. Read as unsigned, -1
// is 0xFFFFFFFF and stands for no deletion, while 0x7FFFFFFF is an ordinary time. Read as signed,
// 0x7FFFFFFF is the no-deletion marker and -1 stays -1.
TEST(StatisticsTest, MaxLocalDeletionTimeNormalisation) {
  struct Case {
    std::int32_t raw;
    bool uint_times;
    std::int64_t expected;
  };
  for (const Case& c : std::vector<Case>{{-1, true, std::numeric_limits<std::int64_t>::max()},
                                         {-1, false, -1},
                                         {0x7FFFFFFF, false, std::numeric_limits<std::int64_t>::max()},
                                         {0x7FFFFFFF, true, 0x7FFFFFFF}}) {
    // No bins are passed, so the flag can be switched without the encoding of the bins playing a
    // part. The component is decoded directly because parse_statistics refuses a file without a
    // header component.
    const Bytes file = build_statistics({{kMetadataTypeStats, stats_component(c.raw, {})}});
    StatisticsGates g = gates_for("oa");
    g.has_uint_deletion_time = c.uint_times;
    auto s = decode_stats_component(file, g);
    ASSERT_TRUE(s) << s.error().to_string();
    EXPECT_EQ(s->max_local_deletion_time, c.expected) << c.raw << " " << c.uint_times;
  }
}

// Older files store histogram points as doubles, which may not fit a 64-bit integer. Converting
// such a value with a plain cast is undefined in C++, so the decoder must clamp: NaN becomes 0,
// and 1e30 and -1e30 become the largest and smallest integer.
TEST(StatisticsTest, LegacyHistogramPointsSaturate) {
  StatsWriter w;
  w.i32(0);  // two empty histograms
  w.i32(0);
  w.b.resize(w.b.size() + 12 + 16 + 8 + 8, 0);  // commit-log bound, timestamps, deletion times, TTLs
  w.i64(0);                                     // ratio
  w.i32(0);
  w.i32(3);
  for (double point : {std::nan(""), 1e30, -1e30}) {
    // The writer takes integers only, so bit_cast passes the double's exact bit pattern through,
    // including that of NaN.
    w.i64(std::bit_cast<std::int64_t>(point));
    w.i64(7);
  }
  const Bytes file = build_statistics({{kMetadataTypeStats, w.b}});
  auto s = decode_stats_component(file, std::nullopt);
  ASSERT_TRUE(s) << s.error().to_string();
  ASSERT_EQ(s->tombstone_drop_times.size(), 3u);
  EXPECT_EQ(s->tombstone_drop_times[0].first, 0);
  EXPECT_EQ(s->tombstone_drop_times[1].first, std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(s->tombstone_drop_times[2].first, std::numeric_limits<std::int64_t>::min());
}

// A bucket count of -1 makes the histogram useless for estimates. Both the partition and the row
// estimate drop to 0, although the component still stores 9 rows, but the walk goes on and the
// timestamps behind it are read.
TEST(StatisticsTest, NegativeBucketValueZeroesOnlyTheEstimates) {
  const Bytes file = build_statistics({{kMetadataTypeStats, stats_component(5, {}, -1)},
                                       {kMetadataTypeHeader, header_component("Int32Type", {}, {})}});
  auto r = parse_statistics(file, gates_for("oa"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->estimated_partitions, 0u);
  EXPECT_EQ(r->total_rows, 0u);
  EXPECT_EQ(r->max_timestamp, 20);  // the other members are still filled
}

TEST(StatisticsTest, TableOfContentsBounds) {
  // Builds a zeroed buffer of the requested size and sets only the lowest byte of the big-endian
  // count. Count and size can thus disagree, which real writers would not produce; the count must
  // fit in one byte.
  auto toc = [](std::uint32_t count, size_t total) {
    Bytes b(total, 0);
    b[3] = static_cast<std::uint8_t>(count);
    return b;
  };
  EXPECT_EQ(parse_statistics_toc(toc(0, 16)).error().to_string(),
            "Data corruption: Statistics.db TOC component count out of range: 0");
  EXPECT_EQ(parse_statistics_toc(toc(101, 1000)).error().to_string(),
            "Data corruption: Statistics.db TOC component count out of range: 101");
  // The largest count allowed, in the smallest buffer that holds it: 8 + 100 * 8 = 808 bytes.
  EXPECT_TRUE(parse_statistics_toc(toc(100, 808)));
  // Two entries need 8 + 2 * 8 = 24 bytes, so a 20-byte buffer is 4 short.
  EXPECT_EQ(parse_statistics_toc(toc(2, 20)).error().to_string(),
            "Data corruption: Statistics.db TOC truncated: need 24 bytes, have 20");
  EXPECT_EQ(parse_statistics_toc(Bytes(7, 0)).error().to_string(),
            "Data corruption: Statistics.db too short for a metadata TOC header: 7 bytes");

  // STATS last: ends 4 bytes before the file's end; followed by a component
  // at offset o: ends at o - 4. The later of two type-2 entries wins.
  const Bytes a = build_statistics({{0, Bytes(10, 1)}, {kMetadataTypeStats, Bytes(6, 2)}});
  auto last = parse_statistics_toc(a).value();
  EXPECT_EQ(last->end, a.size() - 4);
  const Bytes b = build_statistics({{kMetadataTypeStats, Bytes(6, 2)}, {kMetadataTypeStats, Bytes(9, 2)}, {1, Bytes(3, 0)}});
  auto second = parse_statistics_toc(b).value();
  // Three entries make the table 8 + 24 = 32 bytes long, and the first STATS takes 6 bytes plus
  // its 4-byte trailer, so the second starts at 42. It ends at 51, 4 bytes before the next
  // component at 55.
  EXPECT_EQ(second->start, 8u + 24 + 10);
  EXPECT_EQ(second->end, second->start + 9);
}

TEST(StatisticsTest, ShortOrHeaderlessFilesFail) {
  EXPECT_FALSE(parse_statistics(Bytes(31, 0), std::nullopt));
  const Bytes no_header = build_statistics({{kMetadataTypeStats, stats_component(0, {})}});
  auto r = parse_statistics(no_header, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::Corruption);
  // A clustering count above the bound is refused, not guessed around.
  StatsWriter w;
  // Three zero minimums and the key type come first, so that the clustering count is what the
  // reader meets next. No types follow it: the count itself has to be refused before anything is
  // read on its strength.
  w.uvint(0);
  w.uvint(0);
  w.uvint(0);
  w.text("Int32Type");
  w.uvint(1001);
  const Bytes too_many = build_statistics({{kMetadataTypeHeader, w.b}});
  auto e = parse_statistics(too_many, std::nullopt);
  ASSERT_FALSE(e);
  EXPECT_NE(e.error().message().find("clustering count 1001"), std::string::npos) << e.error().to_string();
}

// Each step tries two kinds of damage: the file cut to a prefix, starting with an empty one, and
// the full file with one byte inverted at the same position. The step of 7 keeps the run short
// while still landing on varying positions within the fields.
TEST(StatisticsTest, TruncatedRealFilesNeverCrash) {
  HX_LEGACY_FIXTURES(legacy);
  const Bytes file = test::read_file(statistics_of(legacy, "oa", "legacy_oa_clust"));
  for (size_t cut = 0; cut < file.size(); cut += 7) {
    Bytes part(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut));
    auto r = parse_statistics(part, gates_for("oa"));
    (void)r;  // any outcome but a crash
    Bytes flipped = file;
    flipped[cut] ^= 0xFF;
    auto f = parse_statistics(flipped, gates_for("oa"));
    (void)f;
  }
}

TEST(CoveredClusteringTest, Classes) {
  using K = ClusteringValueClass::Kind;
  struct Case {
    std::string name;
    K kind;
    int width;
  };
  // Pins how a type name decides whether a value can be skipped. A reversed type takes the class
  // of its inner type, even when nested, and a vector of fixed elements multiplies: 3 floats of 4
  // bytes give 12. EmptyType is fixed with width 0, so the width alone does not tell the kinds
  // apart.
  const std::vector<Case> cases = {
      {"org.apache.cassandra.db.marshal.Int32Type", K::Fixed, 4},
      {"org.apache.cassandra.db.marshal.ReversedType(org.apache.cassandra.db.marshal.Int32Type)", K::Fixed, 4},
      {"ReversedType(ReversedType(Int32Type))", K::Fixed, 4},
      {"org.apache.cassandra.db.marshal.DateType", K::Fixed, 8},
      {"org.apache.cassandra.db.marshal.SimpleDateType", K::LengthPrefixed, 0},
      {"VectorType(FloatType,3)", K::Fixed, 12},
      {"VectorType(UTF8Type,2)", K::LengthPrefixed, 0},
      {"org.example.SomeCustomType", K::Unknown, 0},
      {"TimeUUIDType", K::Fixed, 16},
      {"ShortType", K::LengthPrefixed, 0},
      {"UTF8Type", K::LengthPrefixed, 0},
      {"CounterColumnType", K::Unknown, 0},
      {"EmptyType", K::Fixed, 0},
  };
  for (const auto& c : cases) {
    auto cls = classify_clustering_type(c.name);
    EXPECT_EQ(cls.kind, c.kind) << c.name;
    EXPECT_EQ(cls.width, c.width) << c.name;
  }
}

// Checks the three outcomes of the skip: true with the cursor just past both bounds, and false,
// which is not an error, when a bound has more values than types or a type's width is unknown.
TEST(CoveredClusteringTest, SkipsSliceOrStopsWhenWidthUnknown) {
  StatsWriter w;
  w.uvint(2);
  w.text("Int32Type");
  w.text("UTF8Type");
  w.b.push_back(1);  // start bound: both values
  w.u16(2);
  // The null bits for the bound, two per value. Zero means both values are present, so a bare
  // 4-byte integer and a length-prefixed text follow.
  w.uvint(0);
  w.i32(42);
  w.text("abc");
  w.b.push_back(2);  // end bound: first value null (bits 01), second present
  w.u16(2);
  // The bits for the first value say that no bytes are stored for it, so the text written next
  // belongs to the second value.
  w.uvint(0b0001);
  w.text("z");
  // A marker behind the slice. One remaining byte afterwards proves that the skip consumed both
  // bounds and nothing more.
  w.b.push_back(0xAA);
  StatsCursor c(w.b);
  auto r = skip_covered_clustering(c);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_TRUE(*r);
  EXPECT_EQ(c.remaining(), 1u);

  StatsWriter more;
  more.uvint(1);
  more.text("Int32Type");
  more.b.push_back(1);
  more.u16(2);  // more values than types
  StatsCursor c2(more.b);
  EXPECT_FALSE(skip_covered_clustering(c2).value());

  StatsWriter counter;
  counter.uvint(1);
  counter.text("CounterColumnType");
  counter.b.push_back(1);
  counter.u16(1);
  counter.uvint(0);
  StatsCursor c3(counter.b);
  EXPECT_FALSE(skip_covered_clustering(c3).value());
}

// Fixes the error text, including the offset where the read began. A histogram count of 2 needs 2
// * 16 = 32 bytes, and the offset is 4 because the count has already been consumed.
TEST(StatsCursorTest, TruncationMessage) {
  const Bytes three(3, 0);
  StatsCursor c(three);
  auto r = c.read_i32();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Data corruption: STATS component truncated: need 4 bytes at offset 0 but only 3 remain");
  Bytes histogram = {0x00, 0x00, 0x00, 0x02};
  StatsCursor h(histogram);
  EXPECT_EQ(h.skip_estimated_histogram().error().to_string(),
            "Data corruption: STATS component truncated: need 32 bytes at offset 4 but only 0 remain");
}

}  // namespace
}  // namespace hx

namespace hx {
namespace {

// Tables written by Cassandra 5.0 (oa, da) and 4.1 (nb) through our fixture
// tool; their schema.cql says what the header must hold.
fs::path generated_statistics(const std::string& version, const std::string& set, const std::string& table) {
  // Returns an empty path both when the data is absent and when no file matches, so a caller can
  // skip instead of fail.
  const fs::path dir = fs::path(HALVEX_TEST_DATA_DIR) / "cassandra-generated" / version / set / "data" / set;
  if (!fs::exists(dir)) return {};
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().filename().string().rfind(table + "-", 0) != 0) continue;
    for (const auto& f : fs::directory_iterator(entry.path())) {
      const std::string name = f.path().filename().string();
      // Takes the file with "-1-" in its name, so a table with several files does not give a
      // result that depends on directory order.
      if (name.ends_with("-Statistics.db") && name.find("-1-") != std::string::npos) return f.path();
    }
  }
  return {};
}

// Lets the tests look columns up without relying on their order in the header. A missing column
// makes at() throw, which fails the test.
std::map<std::string, std::string> types_by_name(const std::vector<HeaderColumn>& columns) {
  std::map<std::string, std::string> out;
  for (const auto& c : columns) out[c.name] = c.column_type;
  return out;
}

TEST(StatisticsGeneratedTest, HeaderTypesMatchTheSchema) {
  // The order is significant: it is compared by index with the parts of the composite key and with
  // the clustering columns of clustering_desc.
  const std::vector<std::string> key_types = {"ascii", "bigint", "blob",     "boolean",   "date",     "decimal",
                                              "double", "float", "inet",     "int",       "smallint", "text",
                                              "time",  "timestamp", "timeuuid", "tinyint", "uuid",     "varint"};
  for (const std::string v : {"oa", "da", "nb"}) {
    const auto gates = gates_for(v == "nb" ? "nb" : "oa");

    const fs::path composite = generated_statistics(v, "set1_types", "composite_key");
    // Only this first table is checked for presence; the ones below are taken to exist with it.
    // GTEST_SKIP leaves the whole test, so the remaining versions are not tried either.
    if (composite.empty()) GTEST_SKIP() << "generated data for " << v << " not present";
    auto c = parse_statistics(test::read_file(composite), gates);
    ASSERT_TRUE(c) << composite << ": " << c.error().to_string();
    EXPECT_EQ(c->partitioner, "org.apache.cassandra.dht.Murmur3Partitioner");
    ASSERT_EQ(c->header.partition_key_columns.size(), key_types.size()) << v;
    for (size_t i = 0; i < key_types.size(); ++i) {
      EXPECT_EQ(c->header.partition_key_columns[i].column_type, key_types[i]) << v << " " << i;
      EXPECT_EQ(c->header.partition_key_columns[i].key_position, i);
    }

    auto desc = parse_statistics(test::read_file(generated_statistics(v, "set1_types", "clustering_desc")), gates);
    ASSERT_TRUE(desc) << desc.error().to_string();
    ASSERT_EQ(desc->header.clustering_columns.size(), key_types.size());
    for (size_t i = 0; i < key_types.size(); ++i) {
      EXPECT_EQ(desc->header.clustering_columns[i].column_type, key_types[i]) << v << " " << i;
      EXPECT_TRUE(desc->header.clustering_columns[i].is_reversed);
    }

    auto mixed = parse_statistics(test::read_file(generated_statistics(v, "set1_types", "clustering_mixed")), gates);
    ASSERT_TRUE(mixed) << mixed.error().to_string();
    ASSERT_EQ(mixed->header.clustering_columns.size(), 3u);
    EXPECT_FALSE(mixed->header.clustering_columns[0].is_reversed);
    EXPECT_TRUE(mixed->header.clustering_columns[1].is_reversed);
    EXPECT_EQ(mixed->header.clustering_columns[2].column_type, "timestamp");

    auto coll = parse_statistics(test::read_file(generated_statistics(v, "set2_collections", "collections")), gates);
    ASSERT_TRUE(coll) << coll.error().to_string();
    const auto types = types_by_name(coll->header.columns);
    EXPECT_EQ(types.at("l"), "list<int>");
    EXPECT_EQ(types.at("s"), "set<text>");
    EXPECT_EQ(types.at("m"), "map<text, int>");
    EXPECT_EQ(types.at("fl"), "frozen<list<text>>");
    // Inside a frozen collection Cassandra writes the nested types without
    // their own FrozenType: they are frozen by being inside it.
    EXPECT_EQ(types.at("nested"), "frozen<map<text, list<set<int>>>>");
    EXPECT_EQ(types.at("lfm"), "list<frozen<map<int, text>>>");
    EXPECT_EQ(types.at("sft"), "set<tuple<int, text>>");
    EXPECT_NE(types.at("t").find("tuple<int, text, double>"), std::string::npos) << types.at("t");
    EXPECT_NE(types.at("u").find("UserType("), std::string::npos);  // decoded from its class text later
    EXPECT_NE(types.at("mp").find("UserType("), std::string::npos);

    auto statics = parse_statistics(test::read_file(generated_statistics(v, "set2_collections", "statics")), gates);
    ASSERT_TRUE(statics) << statics.error().to_string();
    int static_count = 0;
    for (const auto& col : statics->header.columns) static_count += col.is_static ? 1 : 0;
    EXPECT_EQ(static_count, 3);
    EXPECT_EQ(types_by_name(statics->header.columns).at("sfs"), "frozen<set<int>>");

    // The vectors table is checked only for the 5.0 formats, since Cassandra 4.1 has no vector
    // type.
    if (v != "nb") {
      auto vec = parse_statistics(test::read_file(generated_statistics(v, "set1_types", "vectors")), gates);
      ASSERT_TRUE(vec) << vec.error().to_string();
      EXPECT_EQ(types_by_name(vec->header.columns).at("vf"), "vector<float, 3>");
    }

    auto wide = parse_statistics(test::read_file(generated_statistics(v, "set5_sizes", "wide")), gates);
    ASSERT_TRUE(wide) << wide.error().to_string();
    EXPECT_GE(wide->estimated_partitions, 1u) << v;
    EXPECT_GT(wide->total_rows, 1000u) << v;
  }
}

TEST(StatisticsGeneratedTest, EveryGeneratedStatisticsFileParses) {
  const fs::path root = fs::path(HALVEX_TEST_DATA_DIR) / "cassandra-generated";
  if (!fs::exists(root)) GTEST_SKIP();
  int count = 0;
  for (const auto& f : fs::recursive_directory_iterator(root)) {
    const std::string name = f.path().filename().string();
    if (!name.ends_with("-Statistics.db")) continue;
    // The file name begins with the two-letter version. Everything except "nb" gets the "oa"
    // gates, which are the same as those for "da".
    const std::string version = name.substr(0, 2);
    auto r = parse_statistics(test::read_file(f.path()), gates_for(version == "nb" ? "nb" : "oa"));
    ASSERT_TRUE(r) << f.path() << ": " << r.error().to_string();
    EXPECT_GT(r->estimated_partitions, 0u) << f.path();
    EXPECT_FALSE(r->header.partition_key_columns.empty()) << f.path();
    ++count;
  }
  // A lower bound instead of an exact number, so tables can be added to the generated data while a
  // nearly empty directory still fails.
  EXPECT_GT(count, 20);
}

}  // namespace
}  // namespace hx
