// Point reads by key, in both formats, against Cassandra's own export of
// every generation: each partition found by its key reads exactly as the
// export prints it, keys the generation lacks are absent, and clustering
// slices hold exactly the export's rows between their bounds.
#include "sstable/point_lookup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "format/bti/trie_walk.h"
#include "format/index/index_info.h"
#include "format/index/index_reader.h"
#include "format/values/byte_comparable.h"
#include "sstable/bti_lookup.h"
#include "sstable/cassandra_dump.h"
#include "sstable/fixture_paths.h"
#include "sstable/partition_walk.h"
#include "sstable/row_decoder.h"
#include "sstable/sstable_reader.h"
#include "schema/files/cql_loader.h"
#include "types/udt_registry.h"
#include "test_support/cassandra_encode.h"
#include "sstable/opened_generation.h"
#include "sstable/writer/sstable_writer.h"
#include "test_support/partition_text.h"
#include "test_support/temp_dir.h"

namespace hx {
namespace {

namespace fs = std::filesystem;
using namespace test;

// Every partition of the generation as the walk decodes it, in file order.
std::vector<Partition> walk_all(const OpenedGeneration& g) {
  std::vector<Partition> out;
  WalkOptions options;
  options.keep_raw_values = true;
  auto walked = walk_partitions(*g.reader, *g.decoder, options, [&](Partition& p) -> Status {
    out.push_back(std::move(p));
    return {};
  });
  EXPECT_TRUE(walked) << walked.error().to_string();
  return out;
}

std::string lookup_relative_name(const std::string& file) {
  return test::fixture_name(file);
}

TEST(PointLookupTest, EveryKeyReadsAsCassandrasExportOfItsPartition) {
  const auto files = all_generations();
  ASSERT_GT(files.size(), 100u);
  size_t bti = 0;
  for (const std::string& file : files) {
    for (const Caching caching : {Caching::Configured, Caching::KeepNothing}) {
      const std::string table = lookup_relative_name(file);
      SCOPED_TRACE(table + ", " + caching_name(caching));
      const auto dump = dump_of(file);
      ASSERT_TRUE(dump) << "no export beside " << table;
      const std::vector<std::string> lines = read_lines(*dump);
      const OpenedGeneration g = open_generation(file, caching);
      ASSERT_TRUE(g.decoder);
      bti += g.reader->partitions_db() ? 1 : 0;
      const std::vector<Partition> walked = walk_all(g);
      ASSERT_EQ(walked.size(), lines.size());
      const DumpRenderer render(*g.decoder);
      PointReadOptions options;
      options.keep_raw_values = true;
      // Read into one Partition, each key after the previous one's rows, so
      // every read writes over a different partition.
      Partition reused;
      for (size_t i = 0; i < walked.size(); ++i) {
        auto found = find_partition(*g.reader, *g.decoder, walked[i].key, options);
        ASSERT_TRUE(found) << "partition " << i << ": " << found.error().to_string();
        ASSERT_TRUE(found->has_value()) << "partition " << i << " not found by its key";
        EXPECT_EQ((*found)->offset, walked[i].offset);
        Json expected = parse_exact(lines[i]);
        strip_bookkeeping(expected);
        if (auto d = first_difference(expected, render.partition(**found), "partition " + std::to_string(i));
            !d.empty()) {
          ADD_FAILURE() << d;
          break;
        }
        auto into = find_partition_into(*g.reader, *g.decoder, walked[i].key, options, reused);
        ASSERT_TRUE(into) << "partition " << i << ": " << into.error().to_string();
        ASSERT_TRUE(*into) << "partition " << i << " not found by its key";
        EXPECT_EQ(reused.offset, walked[i].offset);
        EXPECT_EQ(reused.end_offset, (*found)->end_offset);
        if (auto d = first_difference(expected, render.partition(reused), "reused, partition " + std::to_string(i));
            !d.empty()) {
          ADD_FAILURE() << d;
          break;
        }
      }
    }
  }
  EXPECT_GT(bti, 60u);
}

// Keys next to present ones (one byte longer, one byte changed) and keys the
// trie or the bloom filter cannot rule out are absent, not errors.
TEST(PointLookupTest, AbsentKeysAreAbsent) {
  size_t trie_candidates = 0;
  size_t filter_false_positives = 0;
  for (const std::string& file : all_generations()) {
    SCOPED_TRACE(lookup_relative_name(file));
    const OpenedGeneration g = open_generation(file);
    ASSERT_TRUE(g.decoder);
    const std::vector<Partition> walked = walk_all(g);
    std::set<std::string> present;
    for (const Partition& p : walked) present.emplace(p.key.begin(), p.key.end());
    auto expect_absent = [&](const Bytes& key) {
      if (present.contains(std::string(key.begin(), key.end()))) return;
      auto found = find_partition(*g.reader, *g.decoder, key, PointReadOptions{});
      ASSERT_TRUE(found) << found.error().to_string();
      EXPECT_FALSE(found->has_value());
      if (g.reader->bloom_filter() && g.reader->bloom_filter()->might_contain(key)) ++filter_false_positives;
      if (g.reader->partitions_db()) {
        auto candidate = bti_lookup_partition(*g.reader, key);
        ASSERT_TRUE(candidate) << candidate.error().to_string();
        trie_candidates += candidate->has_value() ? 1 : 0;
      }
    };
    for (size_t i = 0; i < walked.size(); i += std::max<size_t>(1, walked.size() / 50)) {
      Bytes longer = walked[i].key;
      longer.push_back(0);
      expect_absent(longer);
      Bytes changed = walked[i].key;
      if (!changed.empty()) changed.back() ^= 0x01;
      expect_absent(changed);
    }
    // Many made-up keys: some pass the bloom filter, and in a large trie some
    // share a stored prefix (and hash byte) with a present key.
    for (int i = 0; i < 3000; ++i) {
      char text[24];
      const int n = std::snprintf(text, sizeof text, "absent-%06d", i);
      expect_absent(Bytes(text, text + n));
    }
  }
  EXPECT_GT(trie_candidates, 0u) << "no made-up key reached the header check";
  EXPECT_GT(filter_false_positives, 0u) << "no made-up key passed a bloom filter";
}

// The trie's candidate for each key names where the next partition of the
// file starts (none for the last), which is where a read of it stops.
TEST(PointLookupTest, BtiCandidatesNameTheNextPartition) {
  size_t checked = 0;
  for (const std::string& file : all_generations()) {
    const OpenedGeneration g = open_generation(file);
    ASSERT_TRUE(g.decoder);
    if (!g.reader->partitions_db()) continue;
    SCOPED_TRACE(lookup_relative_name(file));
    const std::vector<Partition> walked = walk_all(g);
    for (size_t i = 0; i < walked.size(); ++i) {
      auto candidate = bti_lookup_partition(*g.reader, walked[i].key);
      ASSERT_TRUE(candidate) << candidate.error().to_string();
      ASSERT_TRUE(candidate->has_value()) << "partition " << i;
      EXPECT_EQ((*candidate)->position + g.reader->data_offset(), walked[i].offset) << "partition " << i;
      if (i + 1 == walked.size()) {
        EXPECT_FALSE((*candidate)->next_position) << "the last partition has a successor";
      } else {
        ASSERT_TRUE((*candidate)->next_position) << "partition " << i << " of " << walked.size();
        EXPECT_EQ(*(*candidate)->next_position + g.reader->data_offset(), walked[i + 1].offset) << "partition " << i;
      }
      ++checked;
    }
  }
  EXPECT_GT(checked, 1000u);
}

// The row clusterings of a partition (its rows only) and the export's rows
// in the same order.
struct RowsOfPartition {
  std::vector<std::vector<std::optional<Bytes>>> clusterings;  // as stored
  std::vector<Json> exported;
};

RowsOfPartition rows_of(const ColumnLayout& layout, const Partition& p, const Json& exported) {
  RowsOfPartition out;
  for (const Unfiltered& u : p.unfiltereds) {
    const Row* r = std::get_if<Row>(&u);
    if (r == nullptr) continue;
    std::vector<std::optional<Bytes>> stored;
    for (size_t k = 0; k < r->clustering.size(); ++k) {
      if (r->clustering[k].is_null()) {
        stored.emplace_back(std::nullopt);
      } else {
        stored.emplace_back(test::encode_cassandra_value(layout.clustering[k].type, r->clustering[k]));
      }
    }
    out.clusterings.push_back(std::move(stored));
  }
  for (const Json& row : exported["rows"]) {
    if (row["type"] == "row") out.exported.push_back(row);
  }
  return out;
}

// Indices (among the partition's rows) of the first row of each index block
// after the first: from the promoted index ("big") or the Rows.db row index
// ("bti"); empty for a partition without one.
std::vector<size_t> block_first_rows(const OpenedGeneration& g, const Partition& p) {
  std::vector<std::uint64_t> offsets;  // from the partition start
  if (g.reader->index()) {
    const std::optional<IndexEntry> entry = g.reader->index()->get(p.key);
    if (!entry || entry->promoted_index.empty()) return {};
    auto index = decode_promoted_index(entry->promoted_index, g.decoder->context().v5_partition_deletion, "index");
    if (!index) return {};
    for (const auto& record : index->blocks) {
      auto info = decode_index_info(record, g.decoder->context(), "IndexInfo", 0);
      if (info) offsets.push_back(info->offset);
    }
  } else {
    auto candidate = bti_lookup_partition(*g.reader, p.key);
    if (!candidate || !*candidate || !(*candidate)->rows) return {};
    auto entries = bti::enumerate_row_index(bti::TrieImage{*g.reader->rows_db(), "Rows.db"}, (*candidate)->rows->trie_root);
    if (!entries) return {};
    for (const auto& e : *entries) offsets.push_back(static_cast<std::uint64_t>(e.payload.offset));
  }
  std::vector<size_t> out;
  size_t row_index = 0;
  for (const Unfiltered& u : p.unfiltereds) {
    const Row* r = std::get_if<Row>(&u);
    if (r == nullptr) continue;
    if (row_index > 0 && std::find(offsets.begin(), offsets.end(), r->offset - p.offset) != offsets.end()) {
      out.push_back(row_index);
    }
    ++row_index;
  }
  return out;
}

std::vector<Json> rows_json(const DumpRenderer& render, const Partition& p) {
  std::vector<Json> out;
  const Json rendered = render.partition(p);
  for (const Json& row : rendered["rows"]) {
    if (row["type"] == "row") out.push_back(row);
  }
  return out;
}

// Slices whose bounds are rows of the partition, on and around the edges of
// its index blocks and its ends, inclusive and exclusive, read forwards and
// backwards, hold the export's rows between them.
// Under the sanitizers every slice costs tens of times more; a fixed sample
// of the same slices (every kind of bound still appears) keeps the run short.
#ifdef HALVEX_SANITIZED
constexpr size_t kSliceSampling = 25;
#else
constexpr size_t kSliceSampling = 1;
#endif

// One test per caching, so that the test command's shards run the two halves
// of this long sweep side by side.
class ClusteringSlicesTest : public ::testing::TestWithParam<Caching> {};

TEST_P(ClusteringSlicesTest, HoldTheExportsRowsBetweenTheirBounds) {
  const Caching caching = GetParam();
  size_t slices = 0;
  size_t candidates = 0;
  size_t wide = 0;
  size_t indexed = 0;
  size_t unindexed = 0;
  for (const std::string& file : all_generations()) {
    const std::string table = lookup_relative_name(file);
    SCOPED_TRACE(table + ", " + caching_name(caching));
    const OpenedGeneration g = open_generation(file, caching);
    ASSERT_TRUE(g.decoder);
    if (g.decoder->layout().clustering.empty()) continue;
    const std::vector<std::string> lines = read_lines(*dump_of(file));
    const std::vector<Partition> walked = walk_all(g);
    ASSERT_EQ(walked.size(), lines.size());
    const DumpRenderer render(*g.decoder);
    PointReadOptions options;
    options.keep_raw_values = true;
    Partition reused;
    // A few partitions of a table of many; every one of a table of few.
    const size_t step = std::max<size_t>(1, walked.size() / 8);
    for (size_t i = 0; i < walked.size(); i += step) {
      Json exported = parse_exact(lines[i]);
      strip_bookkeeping(exported);
      const RowsOfPartition rows = rows_of(g.decoder->layout(), walked[i], exported);
      const size_t n = rows.clusterings.size();
      if (n == 0) continue;
      ASSERT_EQ(rows.exported.size(), n);
      wide += n > 1000 ? 1 : 0;
      std::set<size_t> edges{0, 1, n / 2, n - 1};
      if (n >= 2) edges.insert(n - 2);
      // The first rows of the partition's index blocks (and the rows just
      // before them): a few blocks of each indexed partition.
      const std::vector<size_t> starts = block_first_rows(g, walked[i]);
      ++(starts.empty() ? unindexed : indexed);
      for (size_t k = 0; k < starts.size(); k += std::max<size_t>(1, starts.size() / 4)) {
        edges.insert(starts[k]);
        if (starts[k] > 0) edges.insert(starts[k] - 1);
        if (starts[k] + 1 < n) edges.insert(starts[k] + 1);
      }
      const std::vector<size_t> ends(edges.begin(), edges.end());
      for (size_t ia = 0; ia < ends.size(); ++ia) {
        for (size_t ib = ia; ib < ends.size(); ++ib) {
          // Every pair in a small partition; in a wide one, a bound with the
          // next edge after it and with the last row.
          if (n > 100 && ib > ia + 1 && ib + 1 != ends.size()) continue;
          const size_t a = ends[ia];
          const size_t b = ends[ib];
          if (b >= n) continue;
          // Long runs of a wide partition once, from its first row to its last.
          if (n > 1000 && b - a > 2000 && (a != 0 || b != n - 1)) continue;
          for (int flags = 0; flags < 8; ++flags) {
            // A wide partition: each end inclusive and exclusive, each
            // direction, in four of the eight combinations.
            if (n > 1000 && flags != 0 && flags != 3 && flags != 5 && flags != 6) continue;
            if (candidates++ % kSliceSampling != 0) continue;
            ClusteringSlice slice;
            const bool start_inclusive = flags & 1;
            const bool end_inclusive = flags & 2;
            slice.reverse = flags & 4;
            slice.start = ClusteringBound{rows.clusterings[a], start_inclusive};
            slice.end = ClusteringBound{rows.clusterings[b], end_inclusive};
            const size_t first = start_inclusive ? a : a + 1;
            const size_t last = end_inclusive ? b + 1 : b;  // one past
            std::vector<Json> expected;
            for (size_t k = first; k < last; ++k) expected.push_back(rows.exported[k]);
            if (slice.reverse) std::reverse(expected.begin(), expected.end());
            auto read = read_clustering_slice(*g.reader, *g.decoder, walked[i].key, slice, options);
            ASSERT_TRUE(read) << read.error().to_string();
            ASSERT_TRUE(read->has_value());
            const std::vector<Json> actual = rows_json(render, **read);
            const std::string label = "partition " + std::to_string(i) + " rows [" + std::to_string(a) +
                                      (start_inclusive ? "=" : ">") + ", " + std::to_string(b) +
                                      (end_inclusive ? "=" : "<") + "]" + (slice.reverse ? " reversed" : "");
            ASSERT_EQ(first_difference(Json(expected), Json(actual), label), "");
            // The same slice into the partition the previous slices were
            // read into.
            auto into = read_clustering_slice_into(*g.reader, *g.decoder, walked[i].key, slice, options, reused);
            ASSERT_TRUE(into) << into.error().to_string();
            ASSERT_TRUE(*into);
            EXPECT_EQ(reused.static_row.has_value(), (*read)->static_row.has_value()) << label;
            EXPECT_EQ(reused.key, walked[i].key) << label;
            ASSERT_EQ(first_difference(Json(expected), Json(rows_json(render, reused)), label + ", reused"), "");
            ++slices;
          }
        }
      }
      // Unbounded on one side or both.
      for (int side = 0; side < 3; ++side) {
        ClusteringSlice slice;
        if (side == 1) slice.start = ClusteringBound{rows.clusterings[n / 2], true};
        if (side == 2) slice.end = ClusteringBound{rows.clusterings[n / 2], false};
        auto read = read_clustering_slice(*g.reader, *g.decoder, walked[i].key, slice, options);
        ASSERT_TRUE(read) << read.error().to_string();
        std::vector<Json> expected(rows.exported.begin() + (side == 1 ? n / 2 : 0),
                                   rows.exported.begin() + (side == 2 ? n / 2 : n));
        const std::string label = "unbounded " + std::to_string(side);
        ASSERT_EQ(first_difference(Json(expected), Json(rows_json(render, **read)), label), "");
      }
    }
  }
  EXPECT_GT(slices, 5000u / kSliceSampling);
  EXPECT_GT(wide, 1u);
  EXPECT_GT(indexed, 2u);
  EXPECT_GT(unindexed, 2u);
}

INSTANTIATE_TEST_SUITE_P(PointLookupTest, ClusteringSlicesTest,
                         ::testing::Values(Caching::Configured, Caching::KeepNothing),
                         [](const ::testing::TestParamInfo<Caching>& info) {
                           return info.param == Caching::Configured ? std::string("ConfiguredCache")
                                                                    : std::string("KeepNothing");
                         });

}  // namespace
}  // namespace hx

namespace hx {
namespace {

// Read through the read shadow at the exports' reference time, each
// partition found by its key holds the rows Cassandra's SELECT returns for it
// (tables of one generation, where SELECT's answer is that generation's):
// every live row to the partition's end, whatever deletions come first.
TEST(PointLookupTest, LiveRowsOfEachPartitionMatchCassandrasSelect) {
  size_t tables = 0;
  for (const char* format : {"oa", "nb", "da"}) {
    const std::filesystem::path root = test::test_data_dir() / "cassandra-generated" / format;
    for (const auto& set : std::filesystem::directory_iterator(root)) {
      auto loaded = load_cql_schema_file(set.path() / "schema.cql");
      ASSERT_TRUE(loaded && *loaded) << set.path();
      UdtRegistry udts;
      for (const auto& [name, def] : (*loaded)->udts) udts.register_udt(def);
      for (const std::string& file : test::data_files_under(lookup_relative_name(set.path().string()))) {
        const std::filesystem::path table_dir = std::filesystem::path(file).parent_path();
        size_t generations = 0;
        for (const auto& e : std::filesystem::directory_iterator(table_dir)) {
          generations += e.path().filename().string().ends_with("-Data.db") ? 1 : 0;
        }
        if (generations != 1) continue;
        SCOPED_TRACE(lookup_relative_name(file));
        const std::string table_name = table_dir.filename().string();
        const std::string name =
            table_dir.parent_path().filename().string() + "." + table_name.substr(0, table_name.rfind('-'));
        const auto schema = (*loaded)->tables.find(name);
        if (schema == (*loaded)->tables.end()) continue;  // tables the schema loader cannot read yet
        std::string live = (std::filesystem::path(*dump_of(file)).parent_path() / "live-rows.jsonl").string();
        if (!std::filesystem::exists(live)) live += ".gz";
        const std::vector<std::string> lines = read_lines(live);
        auto reader = SSTableReader::open(file, Config::default_config(), nullptr);
        ASSERT_TRUE(reader) << reader.error().to_string();
        auto decoder = GenerationDecoder::create(**reader, &schema->second, &udts);
        ASSERT_TRUE(decoder) << decoder.error().to_string();
        std::vector<Bytes> keys;
        auto walked = walk_partitions(**reader, **decoder, WalkOptions{}, [&](Partition& p) -> Status {
          keys.push_back(p.key);
          return {};
        });
        ASSERT_TRUE(walked) << walked.error().to_string();
        const LiveRowRenderer render(**decoder);
        PointReadOptions options;
        options.decode.shadow_now = kDumpNow;
        size_t index = 0;
        for (const Bytes& key : keys) {
          auto found = find_partition(**reader, **decoder, key, options);
          ASSERT_TRUE(found) << found.error().to_string();
          ASSERT_TRUE(found->has_value());
          for (const Json& actual : render.rows(**found)) {
            ASSERT_LT(index, lines.size()) << "a row SELECT does not return: " << actual.dump();
            ASSERT_EQ(first_difference(parse_exact(lines[index]), actual, "row " + std::to_string(index)), "");
            ++index;
          }
        }
        EXPECT_EQ(index, lines.size()) << "SELECT returns more rows";
        ++tables;
      }
    }
  }
  EXPECT_GT(tables, 60u);
}

// Every promoted index of the big generations decodes block by block in the
// generation's own DeletionTime form: each block starts at a row of the
// partition whose clustering is the block's first name, and ends where the
// next block starts.
TEST(PointLookupTest, PromotedIndexBlocksMatchTheirRows) {
  size_t blocks_seen = 0;
  size_t largest = 0;
  std::set<std::string> versions;
  for (const std::string& file : all_generations()) {
    const OpenedGeneration g = open_generation(file);
    ASSERT_TRUE(g.decoder);
    if (!g.reader->index()) continue;
    SCOPED_TRACE(lookup_relative_name(file));
    const std::vector<Partition> walked = walk_all(g);
    for (const Partition& p : walked) {
      const std::optional<IndexEntry> entry = g.reader->index()->get(p.key);
      ASSERT_TRUE(entry);
      if (entry->promoted_index.empty()) continue;
      const RowDecodeContext& context = g.decoder->context();
      auto index = decode_promoted_index(entry->promoted_index, context.v5_partition_deletion, "promoted index");
      ASSERT_TRUE(index) << index.error().to_string();
      EXPECT_EQ(index->partition_deletion.live, !p.deletion.has_value());
      if (p.deletion) EXPECT_EQ(index->partition_deletion.marked_for_delete_at, p.deletion->marked_for_delete_at);
      std::map<std::uint64_t, const Unfiltered*> by_offset;
      for (const Unfiltered& u : p.unfiltereds) {
        const std::uint64_t at = std::visit([](const auto& x) { return x.offset; }, u);
        by_offset[at - p.offset] = &u;
      }
      std::uint64_t previous_end = 0;
      for (size_t b = 0; b < index->blocks.size(); ++b) {
        auto info = decode_index_info(index->blocks[b], context, "IndexInfo", 0);
        ASSERT_TRUE(info) << "block " << b << ": " << info.error().to_string();
        if (b > 0) EXPECT_EQ(info->offset, previous_end) << "block " << b;
        previous_end = info->offset + info->width;
        const auto at = by_offset.find(info->offset);
        ASSERT_NE(at, by_offset.end()) << "block " << b << " starts at no unfiltered";
        const auto& first = std::visit([](const auto& x) -> const std::vector<Value>& { return x.clustering; }, *at->second);
        ASSERT_EQ(first.size(), info->first.values.size()) << "block " << b;
        for (size_t k = 0; k < first.size(); ++k) {
          EXPECT_TRUE(values_equal(first[k], info->first.values[k])) << "block " << b << " value " << k;
        }
        ++blocks_seen;
      }
      EXPECT_LE(previous_end, p.end_offset - p.offset);
      largest = std::max(largest, index->blocks.size());
      versions.insert(std::filesystem::path(file).filename().string().substr(0, 2));
    }
  }
  EXPECT_GT(blocks_seen, 300u);
  EXPECT_GE(largest, 174u);
  EXPECT_TRUE(versions.contains("oa"));
  EXPECT_TRUE(versions.contains("nb"));
}

}  // namespace
}  // namespace hx

namespace hx {
namespace {

// A point read of a compressed generation reads the chunks its partition
// spans and no other, and a second read of it takes them from the block
// cache instead of reading and checking them again.
TEST(PointLookupTest, ReadsOnlyTheChunksOfItsPartition) {
  size_t checked = 0;
  for (const std::string& file : all_generations()) {
    OpenedGeneration g = open_generation(file);
    ASSERT_TRUE(g.decoder);
    if (!g.reader->compression_info() || !g.reader->block_cache()) continue;
    SCOPED_TRACE(lookup_relative_name(file));
    const std::vector<Partition> walked = walk_all(g);
    const std::uint64_t chunk = g.reader->compression_info()->chunk_length;
    for (size_t i = 0; i < walked.size(); i += std::max<size_t>(1, walked.size() / 5)) {
      OpenedGeneration fresh = open_generation(file);  // an empty block cache
      const std::uint64_t before = fresh.reader->block_cache()->misses();
      auto found = find_partition(*fresh.reader, *fresh.decoder, walked[i].key, PointReadOptions{});
      ASSERT_TRUE(found && *found);
      const std::uint64_t spanned = (walked[i].end_offset - 1) / chunk - walked[i].offset / chunk + 1;
      EXPECT_EQ(fresh.reader->block_cache()->misses() - before, spanned) << "partition " << i;
      const std::uint64_t after_first = fresh.reader->block_cache()->misses();
      auto again = find_partition(*fresh.reader, *fresh.decoder, walked[i].key, PointReadOptions{});
      ASSERT_TRUE(again && *again);
      EXPECT_EQ(fresh.reader->block_cache()->misses(), after_first) << "partition " << i;
      ++checked;
    }
  }
  EXPECT_GT(checked, 50u);
}

}  // namespace
}  // namespace hx

namespace hx {
namespace {

// A damaged Partitions.db or Rows.db makes a lookup fail as Corruption; it is
// never read as a miss or as another partition.
TEST(PointLookupTest, DamagedTriesAreCorruption) {
  const auto files = test::data_files_under("cassandra-generated/da/set5_sizes");
  size_t damaged = 0;
  for (const std::string& file : files) {
    SCOPED_TRACE(lookup_relative_name(file));
    OpenedGeneration g = open_generation(file);
    ASSERT_TRUE(g.decoder);
    const std::vector<Partition> walked = walk_all(g);
    ASSERT_FALSE(walked.empty());
    const auto partitions = g.reader->partitions_db();
    const auto rows = g.reader->rows_db();
    struct Damage {
      const char* name;
      std::function<void(SSTableParts&)> apply;
    };
    const std::vector<Damage> damages = {
        {"Partitions.db cut short",
         [&](SSTableParts& r) {
           r.partitions_db = std::make_shared<const Bytes>(partitions->begin(), partitions->begin() + partitions->size() / 2);
         }},
        {"Partitions.db root past the trie",
         [&](SSTableParts& r) {
           Bytes b = *partitions;
           for (size_t k = b.size() - 8; k < b.size(); ++k) b[k] = 0x7F;
           r.partitions_db = std::make_shared<const Bytes>(std::move(b));
         }},
        {"Rows.db missing", [&](SSTableParts& r) { r.rows_db = nullptr; }},
        {"Rows.db cut short",
         [&](SSTableParts& r) {
           if (rows) r.rows_db = std::make_shared<const Bytes>(rows->begin(), rows->begin() + rows->size() / 3);
         }},
    };
    for (const Damage& d : damages) {
      SCOPED_TRACE(d.name);
      OpenedGeneration broken = open_generation(file);
      SSTableParts parts = broken.reader->parts();
      d.apply(parts);
      broken.reader = SSTableReader::from_parts(std::move(parts));
      size_t failures = 0;
      for (const Partition& p : walked) {
        auto found = find_partition(*broken.reader, *broken.decoder, p.key, PointReadOptions{});
        if (found) {
          // What still reads must be the partition itself.
          if (*found) EXPECT_EQ((*found)->key, p.key);
          continue;
        }
        EXPECT_EQ(found.error().kind(), ErrorKind::Corruption) << found.error().to_string();
        ++failures;
      }
      // Damage to the partition index fails every lookup; a damaged Rows.db
      // fails those of the partitions it indexes.
      if (d.name[0] == 'P') EXPECT_EQ(failures, walked.size());
      if (rows && d.name[0] == 'R' && walked.size() < 100) EXPECT_GT(failures, 0u);
      damaged += failures;
    }
  }
  EXPECT_GT(damaged, 0u);
}

}  // namespace
}  // namespace hx

namespace hx {
namespace {

// A generation of this system's writer whose partitions have no row index
// and whose first rows do not fit the first bytes a bounded slice views of
// such a partition: a key longer than those bytes, rows each larger, a
// large static row, and small rows that do fit.
struct PieceGeneration {
  test::TempDir dir;
  TableSchema schema;
  std::string data_path;
  std::vector<Bytes> keys;
};

void write_piece_generation(PieceGeneration& g) {
  g.schema.keyspace = "ks";
  g.schema.table = "t";
  g.schema.partition_keys = {{"pk", "text", 0}};
  g.schema.clustering_keys = {{"ck", "int", 0, ClusteringOrder::Asc}};
  g.schema.columns = {{"pk", "text", false, false},
                      {"ck", "int", false, false},
                      {"s", "text", true, true},
                      {"v", "text", true, false}};
  struct Shape {
    std::string key;
    int rows;
    size_t value_size;
    size_t static_size;  // 0: none
  };
  const std::vector<Shape> shapes = {{std::string(900, 'k'), 6, 100, 0},
                                     {"large rows", 5, 1500, 0},
                                     {"large static row", 4, 20, 800},
                                     {"small rows", 40, 10, 0},
                                     {"one large row", 1, 3000, 0}};
  constexpr std::int64_t kWritten = 1'750'000'000'000'000;
  std::vector<PartitionMutations> input;
  for (const Shape& shape : shapes) {
    PartitionMutations p;
    p.key = Bytes(shape.key.begin(), shape.key.end());
    if (shape.static_size > 0) {
      Mutation m;
      m.keyspace = "ks";
      m.table = "t";
      m.write_timestamp = kWritten;
      m.operations.push_back({CellOperation::Write{"s", Value::text(std::string(shape.static_size, 's'))}});
      p.mutations.push_back(m);
    }
    for (int r = 0; r < shape.rows; ++r) {
      Mutation m;
      m.keyspace = "ks";
      m.table = "t";
      m.write_timestamp = kWritten + r;
      m.clustering_key = ClusteringKey{{{"ck", Value::integer(r * 10)}}};
      m.operations.push_back(
          {CellOperation::Write{"v", Value::text(std::string(shape.value_size, static_cast<char>('a' + r % 26)))}});
      p.mutations.push_back(m);
    }
    g.keys.push_back(p.key);
    input.push_back(std::move(p));
  }
  SSTableWriterOptions options;
  options.now_seconds = 1'750'000'000;
  auto finished = write_generation(g.dir.path() / "ks" / "t", 1, g.schema, input, options);
  ASSERT_TRUE(finished) << finished.error().to_string();
  g.data_path = finished->data_path;
}

std::optional<Bytes> stored_int(int v) {
  const auto u = static_cast<std::uint32_t>(v);
  return Bytes{static_cast<std::uint8_t>(u >> 24), static_cast<std::uint8_t>(u >> 16),
               static_cast<std::uint8_t>(u >> 8), static_cast<std::uint8_t>(u)};
}

// Bounded slices of partitions whose first rows (or key, or static row) run
// past the first bytes viewed read exactly the rows the whole partition
// holds between their bounds, through a reader that has not yet learned to
// view more and through one that has; a row larger than those bytes makes
// the reader view more from then on.
TEST(PointLookupTest, BoundedSlicesPastTheFirstBytesViewedReadAsTheWholePartition) {
  PieceGeneration g;
  write_piece_generation(g);
  ASSERT_FALSE(g.data_path.empty());
  struct Case {
    const char* name;
    std::optional<int> start;  // clustering values; none: unbounded
    bool start_inclusive;
    std::optional<int> end;
    bool end_inclusive;
    bool reverse;
  };
  const std::vector<Case> cases = {
      {"first row", std::nullopt, true, 0, true, false},
      {"first two rows", std::nullopt, true, 10, true, false},
      {"second to fourth", 10, true, 30, true, false},
      {"after the first, exclusive", 0, false, 20, false, false},
      {"to past the last row", std::nullopt, true, 1000, true, false},
      {"second to fourth, reversed", 10, true, 30, true, true},
  };
  const auto layout = ColumnLayout::build(nullptr, &g.schema, nullptr, "ks");
  ASSERT_TRUE(layout);
  for (const Case& c : cases) {
    for (const bool fresh : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (fresh ? ", fresh reader" : ", reader that has learned"));
      auto reader = SSTableReader::open(g.data_path, Config::default_config(), nullptr);
      ASSERT_TRUE(reader) << reader.error().to_string();
      auto decoder = GenerationDecoder::create(**reader, &g.schema, nullptr);
      ASSERT_TRUE(decoder) << decoder.error().to_string();
      if (!fresh) (*reader)->need_first_piece_bytes(1u << 16);
      ClusteringSlice slice;
      if (c.start) slice.start = ClusteringBound{{stored_int(*c.start)}, c.start_inclusive};
      if (c.end) slice.end = ClusteringBound{{stored_int(*c.end)}, c.end_inclusive};
      slice.reverse = c.reverse;
      for (const Bytes& key : g.keys) {
        const size_t shown = std::min<size_t>(key.size(), 20);
        SCOPED_TRACE(std::string(key.begin(), key.begin() + static_cast<std::ptrdiff_t>(shown)));
        auto whole = find_partition(**reader, **decoder, key, PointReadOptions{});
        ASSERT_TRUE(whole) << whole.error().to_string();
        ASSERT_TRUE(whole->has_value());
        Partition expected = **whole;
        std::vector<Unfiltered> kept;
        for (const Unfiltered& u : expected.unfiltereds) {
          const auto& row = std::get<Row>(u);
          const auto ck = row.clustering[0].get_if<Value::Kind::Integer>();
          ASSERT_NE(ck, nullptr);
          const bool after_start = !c.start || (c.start_inclusive ? *ck >= *c.start : *ck > *c.start);
          const bool before_end = !c.end || (c.end_inclusive ? *ck <= *c.end : *ck < *c.end);
          if (after_start && before_end) kept.push_back(u);
        }
        if (c.reverse) std::reverse(kept.begin(), kept.end());
        expected.unfiltereds = std::move(kept);
        auto read = read_clustering_slice(**reader, **decoder, key, slice, PointReadOptions{});
        ASSERT_TRUE(read) << read.error().to_string();
        ASSERT_TRUE(read->has_value());
        EXPECT_EQ(test::text_difference(test::partition_text(**read, *layout), test::partition_text(expected, *layout)),
                  "");
      }
      // Rows of 1500 bytes do not fit 512: the reader has learned to view more.
      if (fresh) EXPECT_GT((*reader)->first_piece_bytes(), 1500u);
    }
  }
}

}  // namespace
}  // namespace hx

namespace hx {
namespace {

// A reader of the same files that lost its Index.db at the open (a
// generation written without one, or one whose index was dropped).
OpenedGeneration without_index(const OpenedGeneration& g) {
  SSTableParts parts = g.reader->parts();
  parts.index.reset();
  parts.summary.reset();
  auto reader = SSTableReader::from_parts(std::move(parts));
  auto decoder = GenerationDecoder::create(*reader);
  EXPECT_TRUE(decoder) << decoder.error().to_string();
  return {reader, decoder ? *decoder : nullptr};
}

// Every partition a walk of an unindexed generation finds is found by its
// key, whole and sliced, as the indexed reader finds it; other keys are
// absent. The byte-ordered legacy tables are among them: the walk's map
// does not depend on the partitioner.
TEST(PointLookupTest, AGenerationWithoutAnIndexFindsEveryPartitionItHolds) {
  std::vector<std::string> files;
  for (const std::string format : {"nb", "oa"}) {
    for (const std::string& file : data_files_under("cassandra-generated/" + format + "/set1_types")) {
      const std::string dir = fs::path(file).parent_path().filename().string();
      if (dir.starts_with("clustering_mixed-") || dir.starts_with("scalars-")) files.push_back(file);
    }
  }
  ASSERT_EQ(files.size(), 4u);
  if (const auto legacy = test::legacy_fixtures_if_present()) files.push_back(legacy->data_file("nb", "clust"));
  size_t slices = 0;
  for (const std::string& file : files) {
    SCOPED_TRACE(lookup_relative_name(file));
    const OpenedGeneration indexed = open_generation(file);
    ASSERT_TRUE(indexed.decoder);
    ASSERT_TRUE(indexed.reader->index());
    const OpenedGeneration g = without_index(indexed);
    ASSERT_TRUE(g.decoder);
    const std::vector<Partition> walked = walk_all(g);
    ASSERT_FALSE(walked.empty());
    ClusteringSlice first_rows;
    for (const Partition& p : walked) {
      auto found = find_partition(*g.reader, *g.decoder, p.key, PointReadOptions{});
      ASSERT_TRUE(found) << found.error().to_string();
      ASSERT_TRUE(found->has_value());
      auto want = find_partition(*indexed.reader, *indexed.decoder, p.key, PointReadOptions{});
      ASSERT_TRUE(want && want->has_value());
      EXPECT_EQ(partition_text(**found, g.decoder->layout()), partition_text(**want, g.decoder->layout()));
      if (g.decoder->layout().clustering.empty() || p.unfiltereds.empty()) continue;
      // The slice up to the first row's clustering.
      const RowsOfPartition rows = rows_of(g.decoder->layout(), p, Json{{"rows", Json::array()}});
      if (rows.clusterings.empty()) continue;
      first_rows.end = ClusteringBound{rows.clusterings.front(), true};
      auto sliced = read_clustering_slice(*g.reader, *g.decoder, p.key, first_rows, PointReadOptions{});
      auto sliced_indexed =
          read_clustering_slice(*indexed.reader, *indexed.decoder, p.key, first_rows, PointReadOptions{});
      ASSERT_TRUE(sliced && sliced_indexed);
      ASSERT_TRUE(sliced->has_value());
      EXPECT_FALSE((*sliced)->unfiltereds.empty());
      ++slices;
      EXPECT_EQ(partition_text(**sliced, g.decoder->layout()), partition_text(**sliced_indexed, g.decoder->layout()));
    }
    Bytes absent = walked.front().key;
    absent.push_back(0);
    auto found = find_partition(*g.reader, *g.decoder, absent, PointReadOptions{});
    ASSERT_TRUE(found) << found.error().to_string();
    EXPECT_FALSE(found->has_value());
  }
  EXPECT_GT(slices, 1u);
}

}  // namespace
}  // namespace hx
