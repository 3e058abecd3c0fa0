// Cassandra as the oracle of purging: the "nb" tables of several generations
// are compacted by our compaction and by Cassandra's own (the fixture tool's
// compact-dump, at the same now and gc_grace_seconds), and the tombstones the
// two outputs keep (partition, row, range and cell deletions, complex
// deletions, expired cells turned into tombstones) and the partitions they
// keep must be the same, compared in the shape of Cassandra's export.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "config/config.h"
#include "sstable/cassandra_dump.h"
#include "sstable/partition_walk.h"
#include "sstable/sstable_reader.h"
#include "test_support/cassandra_generated_sets.h"
#include "test_support/cassandra_rows_json.h"
#include "test_support/temp_dir.h"
#include "write/compaction/compaction.h"

namespace hx::cassandra_purge_test {
namespace {

namespace fs = std::filesystem;
using test::Json;

constexpr std::uint64_t kOutputGeneration = 100;
constexpr std::int64_t kTableGcGrace = 864000;

// What an export line keeps of deletions: the partition's key, its deletion,
// and every object that carries a deletion, with the row or bound it is in.
// The export's bookkeeping and the "expired" flags (judged at the dumping
// tool's clock) are left out.
std::vector<std::string> tombstones(Json line) {
  test::strip_bookkeeping(line);
  std::vector<std::string> out;
  const Json& partition = line["partition"];
  const std::string key = partition["key"].dump();
  out.push_back("partition " + key);
  if (partition.contains("deletion_info")) out.push_back("partition deletion " + partition["deletion_info"].dump());
  for (const Json& r : line["rows"]) {
    const std::string type = r.value("type", "");
    if (type.starts_with("range_tombstone")) {
      out.push_back(key + " marker " + r.dump());
      continue;
    }
    const std::string where = key + " " + type + " " + (r.contains("clustering") ? r["clustering"].dump() : "");
    if (r.contains("deletion_info")) out.push_back(where + " deletion " + r["deletion_info"].dump());
    for (Json c : r.value("cells", Json::array())) {
      if (!c.contains("deletion_info")) continue;
      c.erase("expired");
      out.push_back(where + " cell " + c.dump());
    }
  }
  return out;
}

struct Table {
  std::string set;
  std::string keyspace;
  std::string dir_name;
};

// The tables of several generations in "nb".
const std::vector<Table>& tables() {
  static const std::vector<Table> kTables = {
      {"set1_types", "set1_types", "counters-39940ca415c63230b7e3ecc387d31040"},
      {"set3_deletions", "set3_deletions", "events-0f21119221fa345e9ded7b12bc99c017"},
      {"set3_deletions", "set3_deletions", "ranges-b7fa7c407c163554b58e1deab5a0fabb"},
      {"set3_deletions", "set3_deletions", "ttl_cells-b592bbc5d7cc361e9653c7acd00014c0"},
  };
  return kTables;
}

std::vector<std::string> cassandras_tombstones(const fs::path& dump_dir) {
  std::vector<std::string> out;
  size_t outputs = 0;
  for (const auto& f : fs::directory_iterator(dump_dir)) {
    const std::string name = f.path().filename().string();
    if (name == "live-rows.jsonl" || !name.ends_with(".jsonl")) continue;
    ++outputs;
    for (const std::string& line : test::read_lines(f.path().string())) {
      if (line.empty()) continue;
      for (std::string& t : tombstones(test::parse_exact(line))) out.push_back(std::move(t));
    }
  }
  EXPECT_EQ(outputs, 1u) << dump_dir;
  return out;
}

std::vector<std::string> our_tombstones(const fs::path& output) {
  std::vector<std::string> out;
  auto reader = SSTableReader::open(output.string(), Config::default_config(), nullptr);
  EXPECT_TRUE(reader) << reader.error().to_string();
  if (!reader) return out;
  auto decoder = GenerationDecoder::create(**reader);
  EXPECT_TRUE(decoder) << decoder.error().to_string();
  if (!decoder) return out;
  const test::DumpRenderer render(**decoder);
  WalkOptions options;
  options.keep_raw_values = true;
  auto walked = walk_partitions(**reader, **decoder, options, [&](Partition& p) -> Status {
    for (std::string& t : tombstones(render.partition(p))) out.push_back(std::move(t));
    return {};
  });
  EXPECT_TRUE(walked) << walked.error().to_string();
  return out;
}

TEST(CassandraPurgeTest, OurCompactionKeepsAndPurgesTheTombstonesCassandrasKeepsAndPurges) {
  struct Case {
    std::int64_t now;
    std::int64_t gc_grace;
    std::string dir;
  };
  const std::vector<Case> cases = {
      {1735689600, 0, "now_1735689600/gc_grace_0"},
      {1735689600, kTableGcGrace, "now_1735689600/gc_grace_default"},
      {1717200060, 0, "now_1717200060/gc_grace_0"},
      {1717200060, kTableGcGrace, "now_1717200060/gc_grace_default"},
  };
  std::vector<test::GeneratedSet> sets = test::generated_sets();
  const fs::path root = fs::path(HALVEX_TEST_DATA_DIR) / "cassandra-generated";
  size_t kept = 0;
  for (const Case& c : cases) {
    for (const Table& t : tables()) {
      SCOPED_TRACE(c.dir + " " + t.keyspace + "/" + t.dir_name);
      const auto set = std::find_if(sets.begin(), sets.end(), [&](const test::GeneratedSet& s) {
        return s.format == "nb" && s.dir.filename() == t.set;
      });
      ASSERT_NE(set, sets.end());
      ASSERT_TRUE(set->schema) << set->error;
      const std::string qualified = t.keyspace + "." + t.dir_name.substr(0, t.dir_name.rfind('-'));
      const auto schema = set->schema->tables.find(qualified);
      ASSERT_NE(schema, set->schema->tables.end());

      test::TempDir dir;
      const fs::path data_dir = dir.path() / "data";
      const fs::path copy = data_dir / t.keyspace / t.dir_name;
      fs::create_directories(copy);
      CompactionSpec spec;
      for (const auto& f : fs::directory_iterator(set->dir / "data" / t.keyspace / t.dir_name)) {
        fs::copy_file(f.path(), copy / f.path().filename());
        if (f.path().filename().string().ends_with("-Data.db")) spec.inputs.push_back(copy / f.path().filename());
      }
      std::sort(spec.inputs.begin(), spec.inputs.end());
      spec.schema = schema->second;
      spec.udts = set->udts.get();
      spec.temp_dir = data_dir / (".compaction-tmp-" + std::to_string(kOutputGeneration));
      spec.table_dir = copy;
      spec.generation = kOutputGeneration;
      spec.now_seconds = c.now;
      spec.gc_before = c.now - c.gc_grace;
      auto result = compact_generations(spec);
      ASSERT_TRUE(result) << result.error().to_string();

      const std::vector<std::string> theirs =
          cassandras_tombstones(root / "compaction" / "nb" / c.dir / t.keyspace / t.dir_name);
      // Everything purged: no output at all, as Cassandra writes none.
      const std::vector<std::string> ours =
          result->output.data_path.empty() ? std::vector<std::string>{} : our_tombstones(result->output.data_path);
      EXPECT_EQ(ours, theirs);
      kept += std::count_if(theirs.begin(), theirs.end(), [](const std::string& s) { return !s.starts_with("partition ["); });
    }
  }
  // One minute after the writes, the table's grace keeps tombstones: the
  // comparison is not of empty sets.
  EXPECT_GT(kept, 10u);
}

}  // namespace
}  // namespace hx::cassandra_purge_test
