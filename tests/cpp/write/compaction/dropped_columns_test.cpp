// Dropped columns in a compaction's output: the output's serialization
// header declares a dropped column only while a cell or a deletion of it
// survives the merge, and the rows read back as they read before.
//
// Cassandra as the oracle: Cassandra 4.1 read one such output (the tables
// of tests/data/writer/dropped-column/, see its README) with the table as
// CREATE TABLE states it after the drop, which has no place for the column,
// and its SELECT JSON * must be what we read of the inputs. The output's
// bytes are pinned to the ones Cassandra read; HALVEX_COMPACTED_TABLES
// names a directory to leave the output in for a new check.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>

#include "base/crc32.h"
#include "test_support/cassandra_rows_json.h"
#include "test_support/file_bytes.h"
#include "write/compaction/compaction.h"
#include "write/compaction/compaction_fixture.h"
#include "write/compaction/dropped_columns.h"
#include "write/compaction/input_statistics.h"

namespace hx::dropped_columns_test {
namespace {

using namespace compaction_test;

constexpr std::uint64_t kOutput = 9;
constexpr std::int64_t kDropAt = kTs + 50;

Mutation write_w(const std::string& pk, int ck, const std::string& value, std::int64_t ts) {
  Mutation m = base(pk, ck, ts);
  m.operations.push_back({CellOperation::Write{"w", Value::text(value)}});
  return m;
}

Mutation delete_w(const std::string& pk, int ck, std::int64_t ts, std::int64_t made) {
  Mutation m = base(pk, ck, ts);
  m.operations.push_back({CellOperation::DeleteColumn{"w", static_cast<std::uint32_t>(made)}});
  return m;
}

Mutation add_to_s(const std::string& pk, int ck, int element, std::int64_t ts) {
  Mutation m = base(pk, ck, ts);
  const Bytes path = {0, 0, 0, static_cast<std::uint8_t>(element)};
  m.operations.push_back({CellOperation::WriteComplexElement{"s", path, std::nullopt, ts, {}, {}, false}});
  return m;
}

Mutation clear_s(const std::string& pk, int ck, std::int64_t ts, std::int64_t made) {
  Mutation m = base(pk, ck, ts);
  m.operations.push_back({CellOperation::DeleteComplexColumn{"s", ts, static_cast<std::uint32_t>(made)}});
  return m;
}

// The table gets a column w text beside v and s.
void add_w(WriteDir& w) { w.schema.columns.push_back({"w", "text", true, false, {}}); }

std::set<std::string> header_columns(const fs::path& data_path) {
  std::set<std::string> out;
  const std::optional<InputStatistics> stats = read_input_statistics(data_path);
  EXPECT_TRUE(stats) << data_path;
  if (stats) {
    for (const HeaderColumn& c : stats->metadata.header.columns) out.insert(c.name);
  }
  return out;
}

struct Case {
  std::string name;
  std::vector<std::vector<Mutation>> generations;
  std::map<std::string, std::int64_t> dropped;
  std::optional<std::int64_t> gc_before;
  // Of the dropped columns, those the output still declares.
  std::set<std::string> declared;
};

TEST(DroppedColumnsTest, TheOutputDeclaresADroppedColumnOnlyWhileSomethingOfItSurvives) {
  const std::vector<Case> cases = {
      {"every cell written before the drop",
       {{write_w("a", 1, "a1", kTs), write_row("a", 1, "v", kTs)}, {write_w("b", 1, "b1", kTs + 10)}},
       {{"w", kDropAt}},
       std::nullopt,
       {}},
      {"a cell written after the drop",
       {{write_w("a", 1, "a1", kTs), write_row("a", 1, "v", kTs)}, {write_w("b", 1, "b1", kDropAt + 1)}},
       {{"w", kDropAt}},
       std::nullopt,
       {"w"}},
      {"a cell tombstone written after the drop, kept without a purge",
       {{write_w("a", 1, "a1", kTs), write_row("a", 1, "v", kTs)}, {delete_w("a", 1, kDropAt + 1, kNow - 1000)}},
       {{"w", kDropAt}},
       std::nullopt,
       {"w"}},
      {"the same tombstone, purged",
       {{write_w("a", 1, "a1", kTs), write_row("a", 1, "v", kTs)}, {delete_w("a", 1, kDropAt + 1, kNow - 1000)}},
       {{"w", kDropAt}},
       kNow,
       {}},
      {"a collection column: elements before the drop go, the column with them",
       {{add_to_s("a", 1, 1, kTs), write_row("a", 1, "v", kTs)}, {add_to_s("a", 1, 2, kTs + 10)}},
       {{"s", kDropAt}},
       std::nullopt,
       {}},
      {"a collection column cleared after the drop",
       {{add_to_s("a", 1, 1, kTs), write_row("a", 1, "v", kTs)}, {clear_s("a", 1, kDropAt + 1, kNow - 1000)}},
       {{"s", kDropAt}},
       std::nullopt,
       {"s"}},
      {"two dropped columns, one still written",
       {{write_w("a", 1, "a1", kTs), add_to_s("a", 1, 1, kTs)}, {add_to_s("b", 1, 2, kDropAt + 1)}},
       {{"w", kDropAt}, {"s", kDropAt}},
       std::nullopt,
       {"s"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteDir w;
    add_w(w);
    for (const auto& generation : c.generations) w.flush(generation);
    w.schema.dropped_columns = {c.dropped.begin(), c.dropped.end()};
    const std::string before = w.read_all();
    auto result = compact_generations(compaction_spec(w, kOutput, c.gc_before));
    ASSERT_TRUE(result) << result.error().to_string();
    ASSERT_FALSE(result->output.data_path.empty());
    const std::set<std::string> header = header_columns(result->output.data_path);
    for (const auto& [name, at] : c.dropped) {
      EXPECT_EQ(header.contains(name), c.declared.contains(name)) << name;
    }
    EXPECT_TRUE(header.contains("v"));
    EXPECT_EQ(w.read_all(), before);
  }
}

// A column dropped and not added again is no column of the table: its
// cells, even those written after the drop, are not read, and a merge
// leaves them and the column out of its output.
TEST(DroppedColumnsTest, AColumnDroppedForGoodLeavesTheOutput) {
  WriteDir w;
  add_w(w);
  w.flush({write_w("a", 1, "a1", kTs), write_row("a", 1, "v", kTs), write_w("b", 1, "b1", kTs)});
  w.flush({write_w("b", 1, "b2", kDropAt + 1), write_w("c", 1, "c2", kDropAt + 1)});
  w.schema.columns.pop_back();
  w.schema.removed_columns = {{"w", kDropAt}};
  const std::string before = w.read_all();
  EXPECT_EQ(before.find("b1"), std::string::npos) << before;
  auto result = compact_generations(compaction_spec(w, kOutput, std::nullopt));
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_FALSE(header_columns(result->output.data_path).contains("w"));
  EXPECT_EQ(w.read_all(), before);
}

TEST(DroppedColumnsTest, TheWriterSchemaLeavesOutOnlyDroppedColumnsNotPresent) {
  TableSchema schema = table_schema();
  schema.columns.push_back({"w", "text", true, false, {}});
  schema.dropped_columns = {{"w", kDropAt}, {"s", kDropAt}};
  const TableSchema out = derive_writer_schema(schema, {"s"});
  std::vector<std::string> names;
  for (const ColumnSchema& c : out.columns) names.push_back(c.name);
  EXPECT_EQ(names, (std::vector<std::string>{"pk", "ck", "v", "s"}));
  EXPECT_EQ(out.dropped_columns, (std::unordered_map<std::string, std::int64_t>{{"s", kDropAt}}));
  EXPECT_TRUE(out.validate_dropped_columns());
  EXPECT_EQ(derive_writer_schema(table_schema(), {}), table_schema());
}

// The table Cassandra read: rows over two generations with overwrites, a
// row deletion, a collection and a value of w in most rows, all before w
// was dropped.
void fill_for_cassandra(WriteDir& w) {
  w.flush({write_row("a", 1, "a1", kTs), write_w("a", 1, "wa1", kTs), write_row("a", 2, "a2", kTs),
           write_w("a", 2, "wa2", kTs), add_to_s("a", 2, 7, kTs), write_row("b", 1, "b1", kTs),
           write_w("b", 1, "wb1", kTs), write_row("c", 1, "c1", kTs)});
  w.flush({write_row("a", 1, "a1'", kTs + 10), write_w("c", 1, "wc1", kTs + 10), delete_row("b", 1, kTs + 20),
           write_row("d", 3, "d3", kTs + 20), write_w("d", 3, "wd3", kTs + 20), add_to_s("d", 3, 9, kTs + 20)});
  w.schema.dropped_columns = {{"w", kDropAt}};
}

// SELECT JSON * of every published generation merged, in the table's
// layout after the drop.
std::vector<test::Json> live_rows_after_drop(const WriteDir& w) {
  std::vector<test::Json> out;
  const TableSchema after_drop = table_schema();
  auto layout = ColumnLayout::build(nullptr, &after_drop, nullptr, after_drop.keyspace);
  EXPECT_TRUE(layout);
  std::vector<GenerationInput> inputs;
  for (const fs::path& p : w.published()) {
    auto reader = SSTableReader::open(p.string(), Config::default_config(), nullptr);
    auto decoder = reader ? GenerationDecoder::create(**reader, &w.schema, nullptr)
                          : Result<std::shared_ptr<const GenerationDecoder>>(fail(reader.error()));
    EXPECT_TRUE(decoder) << p;
    if (!layout || !decoder) return out;
    inputs.push_back(GenerationInput{*reader, *decoder});
  }
  if (inputs.empty()) return out;
  const test::LiveRowRenderer render(*layout, inputs.front().decoder->context());
  MergeOptions options;
  options.now = kNow;
  options.dropped_columns = w.schema.dropped_columns;
  auto merged = merge_generations(inputs, *layout, options, [&](Partition& p) -> Status {
    for (test::Json& row : render.rows(p)) out.push_back(std::move(row));
    return {};
  });
  EXPECT_TRUE(merged) << merged.error().to_string();
  return out;
}

// tests/data/writer/dropped-column/dump-check.tsv: component, CRC-32.
std::map<std::string, std::uint32_t> checked_crcs(const fs::path& dir) {
  std::ifstream in(dir / "dump-check.tsv");
  std::map<std::string, std::uint32_t> out;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t tab = line.find('\t');
    out[line.substr(0, tab)] = static_cast<std::uint32_t>(std::stoul(line.substr(tab + 1), nullptr, 16));
  }
  return out;
}

TEST(DroppedColumnsTest, CassandraReadsTheOutputAsTheTableStandsAfterTheDrop) {
  const fs::path expected_dir = fs::path(HALVEX_TEST_DATA_DIR) / "writer" / "dropped-column";
  WriteDir w;
  add_w(w);
  fill_for_cassandra(w);

  const std::vector<test::Json> ours = live_rows_after_drop(w);
  ASSERT_FALSE(ours.empty());

  auto result = compact_generations(compaction_spec(w, kOutput, kNow - 864000));
  ASSERT_TRUE(result) << result.error().to_string();
  const fs::path data = result->output.data_path;
  EXPECT_FALSE(header_columns(data).contains("w"));
  if (const char* keep = std::getenv("HALVEX_COMPACTED_TABLES")) {
    const fs::path to = fs::path(keep) / "ks" / "t";
    fs::create_directories(to);
    for (const auto& f : fs::directory_iterator(data.parent_path())) {
      fs::copy_file(f.path(), to / f.path().filename(), fs::copy_options::overwrite_existing);
    }
  }

  EXPECT_EQ(live_rows_after_drop(w), ours) << "our read of the output";

  // Cassandra's SELECT JSON * of the output is what we read of the inputs.
  const std::vector<std::string> lines = test::read_lines((expected_dir / "dump" / "ks" / "t" / "live-rows.jsonl").string());
  size_t index = 0;
  auto same = test::expect_live_rows(ours, lines, index, "read of the inputs");
  EXPECT_TRUE(same) << same.error().to_string();
  EXPECT_EQ(index, lines.size()) << "Cassandra's SELECT returns more rows";

  // And the output is still the one Cassandra read.
  const auto checked = checked_crcs(expected_dir);
  for (const char* component : {"Data.db", "Statistics.db"}) {
    const fs::path file = data.parent_path() / ("nb-" + std::to_string(kOutput) + "-big-" + component);
    const auto found = checked.find(component);
    ASSERT_NE(found, checked.end()) << component << " is not in dump-check.tsv";
    const std::vector<std::uint8_t> bytes = test::read_file(file);
    EXPECT_EQ(crc32_ieee(bytes), found->second)
        << component << " is not the file Cassandra read: have Cassandra read it again (see the data's README)";
  }
}

}  // namespace
}  // namespace hx::dropped_columns_test
