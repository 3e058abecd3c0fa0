// Cassandra as the oracle of compaction: every table Cassandra wrote under
// tests/data/cassandra-generated (big and bti, compressed or not, one
// generation or several) is compacted into one new generation, and that
// generation alone, read at the reference time, must give Cassandra's own
// SELECT JSON * over the inputs (live-rows.jsonl). Compacting at the write
// time instead, before any TTL has run out, and reading at the reference
// time checks that every cell keeps the expiry its write gave it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config/config.h"
#include "format/rows/column_layout.h"
#include "merge/generation_producer.h"
#include "sstable/row_decoder.h"
#include "sstable/sstable_reader.h"
#include "test_support/cassandra_generated_sets.h"
#include "test_support/cassandra_rows_json.h"
#include "test_support/temp_dir.h"
#include "write/compaction/compaction.h"

namespace hx::cassandra_compaction_test {
namespace {

namespace fs = std::filesystem;

// Reference time of live-rows.jsonl (2025-01-01T00:00:00Z) and the time
// Cassandra wrote every set (2024-06-01T00:00:00Z).
constexpr std::int64_t kReferenceNow = 1735689600;
constexpr std::int64_t kWriteTime = 1717200000;
constexpr std::int64_t kGcGrace = 864000;
constexpr std::uint64_t kOutputGeneration = 100;

struct GeneratedTable {
  std::string format;
  std::string qualified;
  const TableSchema* schema = nullptr;
  const UdtRegistry* udts = nullptr;
  fs::path table_dir;
  fs::path dump_dir;
  size_t generations = 0;
};

std::vector<test::GeneratedSet>& sets() {
  static std::vector<test::GeneratedSet> loaded = test::generated_sets();
  return loaded;
}

std::vector<GeneratedTable> generated_tables() {
  std::vector<GeneratedTable> out;
  for (const test::GeneratedSet& set : sets()) {
    if (!set.schema) continue;
    for (const auto& ks : fs::directory_iterator(set.dir / "data")) {
      for (const auto& entry : fs::directory_iterator(ks.path())) {
        GeneratedTable t;
        t.format = set.format;
        const std::string dir_name = entry.path().filename().string();
        t.qualified = ks.path().filename().string() + "." + dir_name.substr(0, dir_name.rfind('-'));
        const auto schema = set.schema->tables.find(t.qualified);
        if (schema == set.schema->tables.end()) continue;  // vector columns: no schema loader yet
        t.schema = &schema->second;
        t.udts = set.udts.get();
        t.table_dir = entry.path();
        t.dump_dir = set.dir / "dump" / ks.path().filename() / dir_name;
        for (const auto& f : fs::directory_iterator(t.table_dir)) {
          t.generations += f.path().filename().string().ends_with("-Data.db") ? 1 : 0;
        }
        out.push_back(std::move(t));
      }
    }
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    return std::tie(a.format, a.qualified) < std::tie(b.format, b.qualified);
  });
  return out;
}

// The table's generations copied into a write directory of their own (the
// compaction removes its inputs), and the compaction's settings.
struct CompactionRun {
  test::TempDir dir;
  fs::path data_dir;
  fs::path table_dir;
  std::vector<fs::path> inputs;

  explicit CompactionRun(const GeneratedTable& t) {
    data_dir = dir.path() / "data";
    table_dir = data_dir / t.schema->keyspace / t.schema->table;
    const fs::path copy = data_dir / t.schema->keyspace / t.table_dir.filename();
    fs::create_directories(copy);
    for (const auto& f : fs::directory_iterator(t.table_dir)) {
      fs::copy_file(f.path(), copy / f.path().filename());
      if (f.path().filename().string().ends_with("-Data.db")) inputs.push_back(copy / f.path().filename());
    }
    std::sort(inputs.begin(), inputs.end());
  }

  CompactionSpec spec(const GeneratedTable& t, std::int64_t now, std::optional<std::int64_t> gc_before) const {
    CompactionSpec s;
    s.schema = *t.schema;
    s.udts = t.udts;
    s.inputs = inputs;
    s.temp_dir = data_dir / (".compaction-tmp-" + std::to_string(kOutputGeneration));
    s.table_dir = table_dir;
    s.generation = kOutputGeneration;
    s.now_seconds = now;
    s.gc_before = gc_before;
    return s;
  }
};

// The output, read alone at the reference time, against live-rows.jsonl.
void expect_cassandras_rows(const GeneratedTable& t, const fs::path& output) {
  auto reader = SSTableReader::open(output.string(), Config::default_config(), nullptr);
  ASSERT_TRUE(reader) << reader.error().to_string();
  auto decoder = GenerationDecoder::create(**reader, t.schema, t.udts);
  ASSERT_TRUE(decoder) << decoder.error().to_string();
  auto layout = ColumnLayout::build(nullptr, t.schema, t.udts, t.schema->keyspace);
  ASSERT_TRUE(layout) << layout.error().to_string();
  std::string live = (t.dump_dir / "live-rows.jsonl").string();
  if (!fs::exists(live)) live += ".gz";
  const std::vector<std::string> lines = test::read_lines(live);
  const test::LiveRowRenderer render(*layout, (*decoder)->context());
  size_t index = 0;
  MergeOptions options;
  options.now = kReferenceNow;
  auto merged = merge_generations({GenerationInput{*reader, *decoder}}, *layout, options, [&](Partition& p) -> Status {
    return test::expect_live_rows(render.rows(p), lines, index, "compacted");
  });
  ASSERT_TRUE(merged) << merged.error().to_string();
  EXPECT_EQ(index, lines.size()) << "SELECT returns more rows";
}

// Every "nb" table; of the 5.0 formats (big "oa", trie-indexed "da") the
// tables of several generations and one table per compression. The sanitized
// run keeps the tables of several generations in "nb".
bool sampled_out(const GeneratedTable& t) {
#ifdef HALVEX_SANITIZED
  return t.format != "nb" || t.generations < 2;
#else
  static const std::vector<std::string> kCompressions = {
      "set4_compression.c_none", "set4_compression.c_lz4_4k", "set4_compression.c_snappy_16k",
      "set4_compression.c_deflate_4k", "set4_compression.c_zstd_16k"};
  if (t.format == "nb" || t.generations > 1) return false;
  return std::find(kCompressions.begin(), kCompressions.end(), t.qualified) == kCompressions.end();
#endif
}

// Intended differences: what the output's format, "nb", cannot hold.
// Cassandra 4.1 has no vector type, and stores local deletion times as
// signed 32-bit seconds, so a 5.0 cell expiring after 2038-01-19 cannot be
// rewritten: the compaction is refused and its inputs stay.
constexpr std::string_view kNoVectorsInNb = "set1_types.vectors";
constexpr std::string_view kPast2038 = "past 2038-01-19";

TEST(CassandraCompactionTest, EveryTableCompactedReadsAsCassandrasSelectOfItsInputs) {
  size_t compacted = 0;
  size_t multi = 0;
  size_t refused = 0;
  for (const GeneratedTable& t : generated_tables()) {
    if (sampled_out(t) || t.qualified == kNoVectorsInNb) continue;
    SCOPED_TRACE(t.format + " " + t.qualified);
    CompactionRun run(t);
    auto result = compact_generations(run.spec(t, kReferenceNow, kReferenceNow - kGcGrace));
    if (!result && t.format != "nb" && result.error().message().find(kPast2038) != std::string::npos) {
      for (const fs::path& input : run.inputs) EXPECT_TRUE(fs::exists(input)) << input;
      EXPECT_FALSE(fs::exists(run.table_dir)) << "nothing of the output is published";
      EXPECT_FALSE(fs::exists(run.data_dir / ".compaction-tmp-100"));
      ++refused;
      continue;
    }
    ASSERT_TRUE(result) << result.error().to_string();
    EXPECT_EQ(result->output.data_path, run.table_dir / "nb-100-big-Data.db");
    EXPECT_TRUE(result->retire.left.empty());
    for (const fs::path& input : run.inputs) EXPECT_FALSE(fs::exists(input)) << input;
    EXPECT_FALSE(fs::exists(run.data_dir / ".compaction-tmp-100"));
    expect_cassandras_rows(t, result->output.data_path);
    ++compacted;
    multi += t.generations > 1 ? 1 : 0;
  }
  EXPECT_GT(compacted, 0u);
  EXPECT_GT(multi, 0u);
#ifndef HALVEX_SANITIZED
  EXPECT_GT(compacted, 40u);
  // The twelve tables of several generations less the four 5.0 tables with
  // a cell that expires after 2038.
  EXPECT_EQ(multi, 8u);
  EXPECT_EQ(refused, 4u);
#endif
}

TEST(CassandraCompactionTest, CompactedBeforeAnyTtlRanOutEachCellKeepsItsOwnExpiry) {
  size_t compacted = 0;
  for (const GeneratedTable& t : generated_tables()) {
    if (t.format != "nb" || t.qualified.rfind("set3_deletions.", 0) != 0) continue;
    SCOPED_TRACE(t.qualified);
    CompactionRun run(t);
    auto result = compact_generations(run.spec(t, kWriteTime, std::nullopt));
    ASSERT_TRUE(result) << result.error().to_string();
    expect_cassandras_rows(t, result->output.data_path);
    ++compacted;
  }
  EXPECT_EQ(compacted, 4u);
}

// Damage inside Data.db (a compressed chunk, a bti or a big generation)
// fails the compaction with the Corruption error naming the file; nothing is
// skipped or guessed, nothing is published and every input stays.
TEST(CassandraCompactionTest, ADamagedInputFailsTheCompactionAndStays) {
  struct Case {
    std::string format;
    std::string table;
  };
  const std::vector<Case> cases = {{"nb", "set4_compression.c_lz4_4k"},
                                   {"da", "set4_compression.c_zstd_4k"},
                                   {"oa", "set4_compression.c_none"},
                                   {"nb", "set3_deletions.events"}};
  const std::vector<GeneratedTable> tables = generated_tables();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format + " " + c.table);
    const auto t = std::find_if(tables.begin(), tables.end(),
                                [&](const GeneratedTable& g) { return g.format == c.format && g.qualified == c.table; });
    ASSERT_NE(t, tables.end());
    CompactionRun run(*t);
    const fs::path victim = run.inputs.back();
    {
      std::fstream f(victim, std::ios::in | std::ios::out | std::ios::binary);
      f.seekp(static_cast<std::streamoff>(fs::file_size(victim) / 2));
      f.write("\x5a\xa5\x5a\xa5", 4);
    }
    auto result = compact_generations(run.spec(*t, kReferenceNow, kReferenceNow - kGcGrace));
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().to_string().find("orruption"), std::string::npos) << result.error().to_string();
    EXPECT_NE(result.error().to_string().find(victim.filename().string()), std::string::npos)
        << result.error().to_string();
    for (const fs::path& input : run.inputs) EXPECT_TRUE(fs::exists(input)) << input;
    EXPECT_FALSE(fs::exists(run.table_dir));
    EXPECT_FALSE(fs::exists(run.data_dir / ".compaction-tmp-100"));
  }
}

}  // namespace
}  // namespace hx::cassandra_compaction_test
