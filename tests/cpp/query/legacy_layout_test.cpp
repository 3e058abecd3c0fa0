// Generations in the layouts behind our own Data.db header (block entries,
// schema-driven partitions) holding the rows of Cassandra's own legacy test
// tables, answered by SELECT as Cassandra answers for those tables (its
// dumps, live-rows.jsonl): full scans, point reads, IN lists and clustering
// slices. The tables were written under the byte-ordered partitioner, so the
// rows are stored in key byte order; a scan hands them on in Murmur3 token
// order, as every other generation's.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "base/crc32.h"
#include "format/legacy/legacy_bytes.h"
#include "engine/storage_engine.h"
#include "engine/table_reads.h"
#include "format/values/byte_comparable.h"
#include "merge/generation_producer.h"
#include "query/core_database.h"
#include "query/ingestion.h"
#include "test_support/cassandra_rows_json.h"
#include "test_support/temp_dir.h"
#include "types/value_text.h"

namespace hx::query::legacy_layout_test {
namespace {

namespace fs = std::filesystem;
using legacy::testing::ByteBuilder;
using test::Json;

// Cassandra's live rows of one legacy table, as (column -> text) maps in
// Cassandra's order.
std::vector<Json> cassandra_rows(const std::string& table) {
  const fs::path dir = fs::path(HALVEX_TEST_DATA_DIR) / "cassandra-generated/legacy-dumps/nb/legacy_tables";
  for (const auto& e : fs::directory_iterator(dir)) {
    if (!e.path().filename().string().starts_with(table + "-")) continue;
    fs::path live = e.path() / "live-rows.jsonl";
    if (!fs::exists(live)) live += ".gz";
    std::vector<Json> out;
    for (const std::string& line : test::read_lines(live.string())) out.push_back(Json::parse(line));
    return out;
  }
  ADD_FAILURE() << "no dump of " << table;
  return {};
}

// Our own Data.db header: magic, version, table id, keyspace and table
// (u8 lengths), generation.
ByteBuilder own_header(std::uint32_t magic, std::uint16_t version, const std::string& table,
                       std::uint64_t generation = 1) {
  const std::string keyspace = "legacy_tables";
  ByteBuilder b;
  b.be(magic, 4).be(version, 2).raw(std::vector<std::uint8_t>(16, 0xAB));
  b.be(keyspace.size(), 1).raw(std::vector<std::uint8_t>(keyspace.begin(), keyspace.end()));
  b.be(table.size(), 1).raw(std::vector<std::uint8_t>(table.begin(), table.end()));
  return b.be(generation, 8);
}

// Writes <name>-Data.db and its TOC.txt into the table's directory; the
// path of Data.db.
fs::path write_generation(const fs::path& data, const std::string& table, const std::vector<std::uint8_t>& bytes,
                          const std::string& name = "legacy") {
  const fs::path dir = data / "legacy_tables" / (table + "-0123456789abcdef0123456789abcdef");
  fs::create_directories(dir);
  std::ofstream(dir / (name + "-Data.db"), std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  std::ofstream(dir / (name + "-TOC.txt")) << "Data.db\nTOC.txt\n";
  return dir / (name + "-Data.db");
}

// Rows in the order a scan hands them on: by the Murmur3 token of their
// text key `pk` (then its bytes), the rows of one key as they were.
std::vector<Json> in_token_order(std::vector<Json> rows) {
  auto token = [](const Json& row) {
    const std::string pk = row["pk"];
    return std::pair{partition_token(std::span(reinterpret_cast<const std::uint8_t*>(pk.data()), pk.size())), pk};
  };
  std::stable_sort(rows.begin(), rows.end(), [&](const Json& a, const Json& b) { return token(a) < token(b); });
  return rows;
}

// legacy_nb_clust as schema-driven partitions (version code 5), each row
// its clustering key and its one cell.
std::vector<std::uint8_t> clust_partitions(const std::vector<Json>& rows) {
  ByteBuilder b = own_header(0x64610000, 2, "legacy_nb_clust");
  for (size_t i = 0; i < rows.size();) {
    const std::string pk = rows[i]["pk"];
    size_t n = 0;
    while (i + n < rows.size() && rows[i + n]["pk"] == pk) ++n;
    b.raw({0}).be(1717200000000000, 8).vint(1).sized(pk).raw({0}).vint(n);
    for (size_t r = i; r < i + n; ++r) {
      b.sized(rows[r]["ck"].get<std::string>()).be(1717200000000000 + r, 8).raw({0});
      b.vint(1).sized("val").sized(rows[r]["val"].get<std::string>());
    }
    i += n;
  }
  return b.out;
}

// legacy_nb_simple as block entries (version code 0), two entries a
// block, each value kept in the column "data".
std::vector<std::uint8_t> simple_entries(const std::vector<Json>& rows) {
  ByteBuilder b = own_header(0x6F610000, 1, "legacy_nb_simple");
  for (size_t i = 0; i < rows.size(); i += 2) {
    ByteBuilder entries;
    for (size_t r = i; r < std::min(rows.size(), i + 2); ++r) {
      entries.sized("legacy_nb_simple").sized(rows[r]["pk"].get<std::string>());
      entries.sized(rows[r]["val"].get<std::string>());
    }
    b.be(entries.out.size(), 4).be(crc32_ieee(entries.out), 4).raw(entries.out);
  }
  return b.out;
}

// A row as a (column -> text) map.
Json row_json(const std::vector<ResultColumn>& columns, const ResultRow& row) {
  Json line = Json::object();
  for (const ResultColumn& column : columns) {
    const Value* v = row.find(column.name);
    if (v == nullptr || v->is_null()) continue;
    const auto* text = v->get_if<Value::Kind::Text>();
    line[column.name] = text != nullptr ? *text : display_value(*v);
  }
  return line;
}

// The answer's rows as (column -> text) maps.
std::vector<Json> ask(const CoreDatabase& db, const std::string& cql) {
  std::vector<Json> out;
  auto result = db.execute(cql);
  EXPECT_TRUE(result) << cql << ": " << result.error().to_string();
  if (!result) return out;
  for (const ResultRow& row : result->rows) out.push_back(row_json(result->columns, row));
  return out;
}

// The same rows streamed, or the error that ended the stream.
Result<std::vector<Json>> ask_streaming(const CoreDatabase& db, const std::string& cql) {
  HX_ASSIGN_OR_RETURN(StreamingQueryResult stream, db.execute_streaming(cql, 2, 10000));
  std::vector<Json> out;
  for (;;) {
    HX_ASSIGN_OR_RETURN(std::optional<ResultRow> row, stream.next());
    if (!row) return out;
    out.push_back(row_json(stream.columns, *row));
  }
}

std::vector<Json> sorted(std::vector<Json> rows) {
  std::sort(rows.begin(), rows.end(), [](const Json& a, const Json& b) { return a.dump() < b.dump(); });
  return rows;
}

TEST(LegacyLayouts, AnswerAsCassandraDoesForTheSameRows) {
  const std::vector<Json> clust = cassandra_rows("legacy_nb_clust");
  std::vector<Json> simple = cassandra_rows("legacy_nb_simple");
  ASSERT_EQ(clust.size(), 250u);
  ASSERT_EQ(simple.size(), 5u);
  test::TempDir dir;
  const fs::path data = dir.path() / "data";
  write_generation(data, "legacy_nb_clust", clust_partitions(clust));
  write_generation(data, "legacy_nb_simple", simple_entries(simple));
  const fs::path schema = dir.write("schema.cql",
                                    "CREATE TABLE legacy_tables.legacy_nb_clust (pk text, ck text, val text, "
                                    "PRIMARY KEY (pk, ck));\n"
                                    "CREATE TABLE legacy_tables.legacy_nb_simple (pk text PRIMARY KEY, data text);\n");
  auto opened = ingest_data_dir(data, {schema}, Config::default_config());
  ASSERT_TRUE(opened) << opened.error().to_string();
  const CoreDatabase& db = **opened;
  // The entries keep Cassandra's `val` in `data`.
  for (Json& row : simple) {
    row["data"] = row["val"];
    row.erase("val");
  }

  // Scans: every row, in token order.
  EXPECT_EQ(ask(db, "SELECT * FROM legacy_tables.legacy_nb_clust"), in_token_order(clust));
  EXPECT_EQ(ask(db, "SELECT * FROM legacy_tables.legacy_nb_simple"), in_token_order(simple));

  // Point reads of every key, and one that no partition holds.
  std::vector<std::string> keys;
  for (const Json& row : clust) {
    if (keys.empty() || keys.back() != row["pk"]) keys.push_back(row["pk"]);
  }
  ASSERT_EQ(keys.size(), 5u);
  std::string in_list;
  for (const std::string& key : keys) {
    SCOPED_TRACE(key);
    std::vector<Json> want;
    for (const Json& row : clust) {
      if (row["pk"] == key) want.push_back(row);
    }
    EXPECT_EQ(ask(db, "SELECT * FROM legacy_tables.legacy_nb_clust WHERE pk = '" + key + "'"), want);
    // A slice: the rows after the partition's tenth.
    const std::string tenth = want[9]["ck"];
    const std::vector<Json> after(want.begin() + 10, want.end());
    EXPECT_EQ(ask(db, "SELECT * FROM legacy_tables.legacy_nb_clust WHERE pk = '" + key + "' AND ck > '" + tenth + "'"),
              after);
    EXPECT_EQ(ask(db, "SELECT * FROM legacy_tables.legacy_nb_clust WHERE pk = '" + key +
                          "' AND ck > '" + tenth + "' ORDER BY ck DESC"),
              std::vector<Json>(after.rbegin(), after.rend()));
    const std::vector<Json> one{simple[&key - keys.data()]};
    EXPECT_EQ(ask(db, "SELECT * FROM legacy_tables.legacy_nb_simple WHERE pk = '" + key + "'"), one);
    in_list += (in_list.empty() ? "'" : ", '") + key + "'";
  }
  EXPECT_TRUE(ask(db, "SELECT * FROM legacy_tables.legacy_nb_clust WHERE pk = 'absent'").empty());
  EXPECT_TRUE(ask(db, "SELECT * FROM legacy_tables.legacy_nb_simple WHERE pk = 'absent'").empty());
  EXPECT_EQ(sorted(ask(db, "SELECT * FROM legacy_tables.legacy_nb_clust WHERE pk IN (" + in_list + ")")),
            sorted(clust));
  EXPECT_EQ(sorted(ask(db, "SELECT * FROM legacy_tables.legacy_nb_simple WHERE pk IN (" + in_list + ")")),
            sorted(simple));
  auto count = db.execute("SELECT COUNT(*) FROM legacy_tables.legacy_nb_clust");
  ASSERT_TRUE(count) << count.error().to_string();
  ASSERT_EQ(count->rows.size(), 1u);
}

// A JSON schema that records drops: val of legacy_nb_clust dropped once its
// first hundred rows (stamped one microsecond apart) were written, data of
// legacy_nb_simple (whose entries carry no write time: 0) dropped at 0. The
// rows stay, live by their own liveness; only the cells from before each
// drop are gone.
TEST(LegacyLayouts, ADroppedColumnReadsWithoutItsCellsFromBeforeTheDrop) {
  std::vector<Json> clust = cassandra_rows("legacy_nb_clust");
  std::vector<Json> simple = cassandra_rows("legacy_nb_simple");
  ASSERT_EQ(clust.size(), 250u);
  test::TempDir dir;
  const fs::path data = dir.path() / "data";
  write_generation(data, "legacy_nb_clust", clust_partitions(clust));
  write_generation(data, "legacy_nb_simple", simple_entries(simple));
  const fs::path schema = dir.write("schema.json", R"({"keyspace": "legacy_tables", "udts": [], "tables": [
      {"name": "legacy_nb_clust", "columns": [["pk", "text"], ["ck", "text"], ["val", "text"]],
       "partition_keys": ["pk"], "clustering_keys": [["ck", "text"]], "dropped_columns": {"val": 1717200000000100}},
      {"name": "legacy_nb_simple", "columns": [["pk", "text"], ["data", "text"]], "partition_keys": ["pk"],
       "dropped_columns": {"data": 0}}]})");
  auto opened = ingest_data_dir(data, {schema}, Config::default_config());
  ASSERT_TRUE(opened) << opened.error().to_string();
  for (size_t r = 0; r <= 100; ++r) clust[r].erase("val");
  for (Json& row : simple) row.erase("val");
  EXPECT_EQ(ask(**opened, "SELECT * FROM legacy_tables.legacy_nb_clust"), in_token_order(clust));
  EXPECT_EQ(ask(**opened, "SELECT * FROM legacy_tables.legacy_nb_simple"), in_token_order(simple));
}

// One generation's (key, value) pairs in a layout: block entries (two
// entries a block) or schema-driven partitions (every row written at one
// time), the value kept in the column "data".
using Pairs = std::vector<std::pair<std::string, std::string>>;

std::vector<std::uint8_t> entries_of(const Pairs& pairs, std::uint64_t generation) {
  ByteBuilder b = own_header(0x6F610000, 1, "pairs", generation);
  for (size_t i = 0; i < pairs.size(); i += 2) {
    ByteBuilder entries;
    for (size_t r = i; r < std::min(pairs.size(), i + 2); ++r) {
      entries.sized("pairs").sized(pairs[r].first).sized(pairs[r].second);
    }
    b.be(entries.out.size(), 4).be(crc32_ieee(entries.out), 4).raw(entries.out);
  }
  return b.out;
}

std::vector<std::uint8_t> partitions_of(const Pairs& pairs, std::uint64_t generation) {
  ByteBuilder b = own_header(0x64610000, 2, "pairs", generation);
  for (const auto& [key, value] : pairs) {
    b.raw({0}).be(1717200000000000, 8).vint(1).sized(key).raw({0}).vint(1);
    b.sized("").be(1717200000000000, 8).raw({0}).vint(1).sized("data").sized(value);
  }
  return b.out;
}

// Two generations of one table, written in no token order, holding five
// keys in common. Neither layout gives the two versions of a key different
// write times (entries carry none, the partitions were written at one
// time): they are reconciled as any two generations' cells of one write
// time are, the greater value winning, whichever generation is newer.
TEST(LegacyLayouts, TwoGenerationsOfOneTableMergeAsAnyTwoDo) {
  Pairs older;
  Pairs newer;
  for (int i = 9; i >= 0; --i) older.emplace_back(fmt::format("k{}", i), fmt::format("one-{}", i));
  for (int i = 5; i < 15; ++i) newer.emplace_back(fmt::format("k{}", i), fmt::format("two-{}", i));
  // Where the older generation holds the greater value, it stays.
  older[2].second = "zzz";  // k7
  std::map<std::string, std::string> winners;
  for (const Pairs* gen : {&older, &newer}) {
    for (const auto& [key, value] : *gen) winners[key] = std::max(winners[key], value);
  }
  ASSERT_EQ(winners.size(), 15u);
  ASSERT_EQ(winners["k7"], "zzz");
  ASSERT_EQ(winners["k6"], "two-6");
  std::vector<Json> want;
  for (const auto& [key, value] : winners) want.push_back(Json{{"pk", key}, {"data", value}});
  want = in_token_order(want);

  for (const bool entries : {true, false}) {
    SCOPED_TRACE(entries ? "block entries" : "schema-driven partitions");
    test::TempDir dir;
    const fs::path data = dir.path() / "data";
    write_generation(data, "pairs", entries ? entries_of(older, 1) : partitions_of(older, 1), "legacy1");
    write_generation(data, "pairs", entries ? entries_of(newer, 2) : partitions_of(newer, 2), "legacy2");
    const fs::path schema =
        dir.write("schema.cql", "CREATE TABLE legacy_tables.pairs (pk text PRIMARY KEY, data text);\n");
    auto opened = ingest_data_dir(data, {schema}, Config::default_config());
    ASSERT_TRUE(opened) << opened.error().to_string();
    const CoreDatabase& db = **opened;

    EXPECT_EQ(ask(db, "SELECT * FROM legacy_tables.pairs"), want);
    EXPECT_EQ(ask(db, "SELECT * FROM legacy_tables.pairs LIMIT 4"), std::vector<Json>(want.begin(), want.begin() + 4));
    EXPECT_EQ(ask(db, "SELECT COUNT(*) AS n FROM legacy_tables.pairs"), (std::vector<Json>{Json{{"n", "15"}}}));
    auto streamed = ask_streaming(db, "SELECT * FROM legacy_tables.pairs");
    EXPECT_EQ(streamed ? *streamed : std::vector<Json>{}, want) << (streamed ? "" : streamed.error().to_string());
    // Point reads answer what the scan does, for keys in one generation and
    // in both.
    for (const std::string key : {"k0", "k5", "k6", "k7", "k9", "k14"}) {
      SCOPED_TRACE(key);
      EXPECT_EQ(ask(db, "SELECT * FROM legacy_tables.pairs WHERE pk = '" + key + "'"),
                (std::vector<Json>{Json{{"pk", key}, {"data", winners[key]}}}));
    }
    EXPECT_EQ(sorted(ask(db, "SELECT * FROM legacy_tables.pairs WHERE pk IN ('k7', 'k3', 'k12')")),
              sorted({Json{{"pk", "k3"}, {"data", winners["k3"]}}, Json{{"pk", "k7"}, {"data", "zzz"}},
                      Json{{"pk", "k12"}, {"data", winners["k12"]}}}));

    // A compaction's merge of the two takes the same partitions, in the
    // same order, with the same values.
    auto set = db.storage()->read_set("legacy_tables.pairs");
    ASSERT_TRUE(set) << set.error().to_string();
    ASSERT_EQ(set->generations.size(), 2u);
    auto layout = table_layout(*set);
    ASSERT_TRUE(layout) << layout.error().to_string();
    MergeOptions compaction;
    compaction.keep_tombstones = true;
    std::vector<Json> merged;
    auto done = merge_generations(set->generations, **layout, compaction, [&](Partition& p) -> Status {
      EXPECT_EQ(p.unfiltereds.size(), 1u);
      const Row& row = std::get<Row>(p.unfiltereds.at(0));
      EXPECT_EQ(row.cells.size(), 1u);
      merged.push_back(Json{{"pk", std::string(p.key.begin(), p.key.end())},
                            {"data", row.cells.at(0).value.get<Value::Kind::Text>()}});
      return {};
    });
    ASSERT_TRUE(done) << done.error().to_string();
    EXPECT_EQ(merged, want);
  }
}

// A damaged block of one generation fails every read that needs the
// generation with an error naming its file and the block's offset, never a
// shorter answer (the position of a block is its offset in the file).
TEST(LegacyLayouts, ADamagedBlockIsAnErrorNamingTheFileAndOffset) {
  Pairs pairs;
  for (int i = 0; i < 6; ++i) pairs.emplace_back(fmt::format("k{}", i), fmt::format("v{}", i));
  std::vector<std::uint8_t> damaged = entries_of(pairs, 2);
  // The second block: after our header and the first block.
  const size_t first_block = own_header(0x6F610000, 1, "pairs", 2).out.size();
  const size_t second_block = first_block + 8 + (damaged[first_block + 2] << 8 | damaged[first_block + 3]);
  damaged[second_block + 8 + 3] ^= 0x01;
  test::TempDir dir;
  const fs::path data = dir.path() / "data";
  write_generation(data, "pairs", entries_of({{"k0", "v0"}}, 1), "legacy1");
  const fs::path path = write_generation(data, "pairs", damaged, "legacy2");
  const fs::path schema = dir.write("schema.cql", "CREATE TABLE legacy_tables.pairs (pk text PRIMARY KEY, data text);\n");
  auto opened = ingest_data_dir(data, {schema}, Config::default_config());
  ASSERT_TRUE(opened) << opened.error().to_string();
  const CoreDatabase& db = **opened;
  auto names_the_block = [&](const Error& e) {
    const std::string text = e.to_string();
    EXPECT_EQ(e.kind(), ErrorKind::Corruption) << text;
    EXPECT_NE(text.find(path.string()), std::string::npos) << text;
    EXPECT_NE(text.find(fmt::format("position {}", second_block)), std::string::npos) << text;
  };
  for (const std::string cql : {"SELECT * FROM legacy_tables.pairs", "SELECT COUNT(*) FROM legacy_tables.pairs",
                                "SELECT * FROM legacy_tables.pairs WHERE pk = 'k0'"}) {
    SCOPED_TRACE(cql);
    auto result = db.execute(cql);
    ASSERT_FALSE(result) << "an answer of " << result->rows.size() << " rows";
    names_the_block(result.error());
  }
  auto streamed = ask_streaming(db, "SELECT * FROM legacy_tables.pairs");
  ASSERT_FALSE(streamed) << "a stream of " << streamed->size() << " rows";
  names_the_block(streamed.error());
}

}  // namespace
}  // namespace hx::query::legacy_layout_test
