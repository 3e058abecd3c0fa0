// Cassandra as the oracle of purging: the "nb" tables of several generations
// are compacted by our compaction and by Cassandra's own (the fixture tool's
// compact-dump, at the same now and gc_grace_seconds), and the tombstones the
// two outputs keep (partition, row, range and cell deletions, complex
// deletions, expired cells turned into tombstones) and the partitions they
// keep must be the same, compared in the shape of Cassandra's export; so
// must the rows the two compactions count.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <unordered_map>
#include <string>
#include <vector>

#include "config/config.h"
#include "schema/files/cql_loader.h"
#include "sstable/cassandra_dump.h"
#include "sstable/partition_walk.h"
#include "sstable/sstable_reader.h"
#include "test_support/cassandra_generated_sets.h"
#include "test_support/cassandra_rows_json.h"
#include "test_support/temp_dir.h"
#include "write/compaction/compaction.h"
#include "write/compaction/purge_plan.h"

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

// The rows Cassandra's compaction counted (its CompactionIterator's total
// of source CQL rows), which compact-dump writes beside the dump.
std::uint64_t cassandras_count(const fs::path& dump_dir) {
  const std::vector<std::string> lines = test::read_lines((dump_dir / "counts.json").string());
  return lines.empty() ? 0 : test::parse_exact(lines.front())["source_cql_rows"].get<std::uint64_t>();
}

bool cassandra_wrote_a_generation(const fs::path& dump_dir) {
  for (const auto& f : fs::directory_iterator(dump_dir)) {
    const std::string name = f.path().filename().string();
    if (name != "live-rows.jsonl" && name.ends_with(".jsonl")) return true;
  }
  return false;
}

// The same compactions set up as a maintenance step sets them up (the
// generations Cassandra drops unread as fully expired left out of the
// merge) count the rows they merge as Cassandra's compaction counts them,
// purged ones included, and write a generation exactly when Cassandra's
// does: the tables of compaction/purged merge into nothing, one of them
// with every generation fully expired.
TEST(CassandraPurgeTest, OurCompactionCountsTheRowsItMergesAsCassandrasCounts) {
  struct Input {
    fs::path schema;
    fs::path data;  // the directory above the keyspaces
    std::string keyspace;
    std::string dir_name;
  };
  const fs::path root = fs::path(HALVEX_TEST_DATA_DIR) / "cassandra-generated";
  std::vector<Input> inputs;
  for (const Table& t : tables()) {
    inputs.push_back({root / "nb" / t.set / "schema.cql", root / "nb" / t.set / "data", t.keyspace, t.dir_name});
  }
  const fs::path purged = root / "compaction" / "purged";
  for (const char* dir_name : {"t-5d1e7a1c0b1f4c559a2e1f0000000001", "expired-5d1e7a1c0b1f4c559a2e1f0000000002"}) {
    inputs.push_back({purged / "schema.cql", purged / "data", "purged", dir_name});
  }
  struct Case {
    std::int64_t now;
    std::optional<std::int64_t> gc_grace;  // none: the table's own
    std::string dir;
  };
  const std::vector<Case> cases = {
      {1735689600, 0, "now_1735689600/gc_grace_0"},
      {1735689600, std::nullopt, "now_1735689600/gc_grace_default"},
      {1717200060, 0, "now_1717200060/gc_grace_0"},
      {1717200060, std::nullopt, "now_1717200060/gc_grace_default"},
  };
  size_t into_nothing = 0;
  std::uint64_t counted = 0;
  for (const Case& c : cases) {
    for (const Input& in : inputs) {
      SCOPED_TRACE(c.dir + " " + in.keyspace + "/" + in.dir_name);
      auto loaded = load_cql_schema_file(in.schema);
      ASSERT_TRUE(loaded && *loaded) << (loaded ? "no schema" : loaded.error().to_string());
      UdtRegistry udts;
      for (const auto& [name, def] : (*loaded)->udts) udts.register_udt(def);
      const auto schema = (*loaded)->tables.find(in.keyspace + "." + in.dir_name.substr(0, in.dir_name.rfind('-')));
      ASSERT_NE(schema, (*loaded)->tables.end());

      test::TempDir dir;
      const fs::path data_dir = dir.path() / "data";
      const fs::path copy = data_dir / in.keyspace / in.dir_name;
      fs::create_directories(copy);
      std::vector<fs::path> generations;
      for (const auto& f : fs::directory_iterator(in.data / in.keyspace / in.dir_name)) {
        fs::copy_file(f.path(), copy / f.path().filename());
        if (f.path().filename().string().ends_with("-Data.db")) generations.push_back(copy / f.path().filename());
      }
      std::sort(generations.begin(), generations.end());
      std::unordered_map<std::string, std::string> options = schema->second.options;
      if (c.gc_grace) options["gc_grace_seconds"] = std::to_string(*c.gc_grace);
      const PurgePlan plan = plan_purge(generations, generations, options, c.now);
      CompactionSpec spec;
      spec.schema = schema->second;
      spec.udts = &udts;
      spec.inputs = plan.merge_inputs;
      spec.retire_also = plan.fully_expired;
      spec.temp_dir = data_dir / (".compaction-tmp-" + std::to_string(kOutputGeneration));
      spec.table_dir = copy;
      spec.generation = kOutputGeneration;
      spec.now_seconds = plan.now_seconds;
      spec.gc_before = plan.gc_before;
      spec.max_purgeable_timestamp = plan.max_purgeable_timestamp;
      auto result = compact_generations(spec);
      ASSERT_TRUE(result) << result.error().to_string();

      const fs::path dump = root / "compaction" / "nb" / c.dir / in.keyspace / in.dir_name;
      EXPECT_EQ(result->rows_merged, cassandras_count(dump));
      EXPECT_EQ(!result->output.data_path.empty(), cassandra_wrote_a_generation(dump));
      into_nothing += result->output.data_path.empty() ? 1 : 0;
      counted += result->rows_merged;
      for (const fs::path& g : generations) EXPECT_FALSE(fs::exists(g)) << g;
    }
  }
  // The purged tables at every clock and grace (0 is their own).
  EXPECT_EQ(into_nothing, 2u * cases.size());
  EXPECT_GT(counted, 0u);
}

}  // namespace
}  // namespace hx::cassandra_purge_test
