// Every table Cassandra wrote under tests/data/cassandra-generated, all its
// generations merged at the reference time, compared row by row and value by
// value with Cassandra's own SELECT JSON * over the same generations
// (live-rows.jsonl). Multi-generation tables (deletions over three
// generations, counters written on several nodes) are the point; tables of
// one generation check that the merge of one input changes nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "merge/generation_producer.h"
#include "sstable/fixture_paths.h"
#include "sstable/row_decoder.h"
#include "sstable/sstable_reader.h"
#include "test_support/cassandra_generated_sets.h"
#include "test_support/cassandra_rows_json.h"
#include "types/udt_registry.h"

namespace hx {
namespace {

namespace fs = std::filesystem;
using test::LiveRowRenderer;
using test::read_lines;

// The reference time of live-rows.jsonl (2025-01-01T00:00:00Z).
constexpr std::int64_t kReferenceNow = 1735689600;

// One table of a generated set, its generations opened newest first.
struct OpenedTable {
  std::string qualified;
  std::string keyspace;
  fs::path dump_dir;
  size_t generations = 0;
  std::vector<GenerationInput> inputs;
  std::optional<ColumnLayout> layout;
};

// Calls `visit` with every table of every generated set whose schema loads.
template <typename Visit>
void for_each_table(Visit&& visit) {
  for (const test::GeneratedSet& set : test::generated_sets()) {
    ASSERT_TRUE(set.schema) << set.dir << ": " << set.error;
    const LoadedSchemas& loaded = *set.schema;
    for (const auto& ks : fs::directory_iterator(set.dir / "data")) {
      for (const auto& table_entry : fs::directory_iterator(ks.path())) {
        const fs::path table_dir = table_entry.path();
        OpenedTable table;
        table.keyspace = ks.path().filename().string();
        const std::string dir_name = table_dir.filename().string();
        table.qualified = table.keyspace + "." + dir_name.substr(0, dir_name.rfind('-'));
        table.dump_dir = set.dir / "dump" / table.keyspace / dir_name;
        SCOPED_TRACE(table_dir.string());
        const auto schema = loaded.tables.find(table.qualified);
        // Tables the schema-file loader cannot read yet (vector columns).
        if (schema == loaded.tables.end()) {
          EXPECT_FALSE(loaded.warnings.empty()) << table.qualified << " is missing from schema.cql";
          continue;
        }
        std::vector<std::string> files;
        for (const auto& e : fs::directory_iterator(table_dir)) {
          if (e.path().filename().string().ends_with("-Data.db")) files.push_back(e.path().string());
        }
        // Directory order is no order: list the generations newest first,
        // the reverse of how they were written.
        std::sort(files.rbegin(), files.rend());
        table.generations = files.size();
        for (const std::string& file : files) {
          auto opened = SSTableReader::open(file, Config::default_config(), nullptr);
          ASSERT_TRUE(opened) << opened.error().to_string();
          auto decoder = GenerationDecoder::create(**opened, &schema->second, set.udts.get());
          ASSERT_TRUE(decoder) << decoder.error().to_string();
          table.inputs.push_back(GenerationInput{*opened, *decoder});
        }
        auto layout = ColumnLayout::build(nullptr, &schema->second, set.udts.get(), table.keyspace);
        ASSERT_TRUE(layout) << layout.error().to_string();
        table.layout = std::move(*layout);
        visit(set.format, table);
      }
    }
  }
}

TEST(CassandraMergeTest, EveryTableMergedAtTheReferenceTimeIsCassandrasSelect) {
  size_t tables = 0;
  size_t multi_generation = 0;
  for_each_table([&](const std::string& format, const OpenedTable& table) {
    std::string live = (table.dump_dir / "live-rows.jsonl").string();
    if (!fs::exists(live)) live += ".gz";
    const std::vector<std::string> lines = read_lines(live);
    const LiveRowRenderer render(*table.layout, table.inputs.front().decoder->context());
    ++tables;
    multi_generation += table.generations > 1 ? 1 : 0;
    // The generations read by producer tasks, and on the merge's thread.
    for (const GenerationReading reading : {GenerationReading::Producers, GenerationReading::Caller}) {
      const std::string where =
          table.qualified + " (" + format + (reading == GenerationReading::Caller ? ", on the caller" : "") + ")";
      size_t index = 0;
      MergeOptions options;
      options.now = kReferenceNow;
      auto merged = merge_generations(
          table.inputs, *table.layout, options,
          [&](Partition& p) -> Status { return test::expect_live_rows(render.rows(p), lines, index, "merged"); },
          launch_on_blocking_pool, reading);
      if (!merged) {
        ADD_FAILURE() << where << ": " << merged.error().to_string();
        continue;
      }
      EXPECT_EQ(index, lines.size()) << where << ": SELECT returns more rows";
    }
  });
  EXPECT_GT(tables, 60u);
  EXPECT_EQ(multi_generation, 12u);
}

// A compaction hands on every partition deletion, the newest of each key,
// also where no row of the partition is left: dropping such a partition
// would let older data of it come back from a generation outside the
// compaction.
TEST(CassandraMergeTest, CompactionKeepsEveryPartitionDeletionEvenWithoutRows) {
  size_t deletions = 0;
  for_each_table([&](const std::string& format, const OpenedTable& table) {
    // The newest partition deletion of each key, from Cassandra's export of
    // each generation.
    std::map<std::string, std::int64_t> newest;
    for (const auto& e : fs::directory_iterator(table.dump_dir)) {
      const std::string name = e.path().filename().string();
      if (name.starts_with("live-rows") || !(name.ends_with(".jsonl") || name.ends_with(".jsonl.gz"))) continue;
      for (const std::string& line : read_lines(e.path().string())) {
        const auto json = nlohmann::json::parse(line);
        const auto& partition = json.at("partition");
        if (!partition.contains("deletion_info")) continue;
        const std::int64_t ts = std::stoll(partition.at("deletion_info").at("marked_deleted").get<std::string>());
        auto [it, added] = newest.emplace(partition.at("key").dump(), ts);
        if (!added) it->second = std::max(it->second, ts);
      }
    }
    if (newest.empty()) return;
    std::multiset<std::int64_t> expected;
    for (const auto& [key, ts] : newest) expected.insert(ts);
    std::multiset<std::int64_t> kept;
    MergeOptions options;
    options.now = kReferenceNow;
    options.keep_tombstones = true;
    auto merged = merge_generations(table.inputs, *table.layout, options, [&](Partition& p) -> Status {
      if (p.deletion) kept.insert(p.deletion->marked_for_delete_at);
      return {};
    });
    ASSERT_TRUE(merged) << merged.error().to_string();
    EXPECT_EQ(kept, expected) << table.qualified << " (" << format << ")";
    deletions += expected.size();
  });
  EXPECT_GT(deletions, 0u);
}

}  // namespace
}  // namespace hx
