// Generations in this system's early layouts (a Data.db that starts with our
// own header: legacy block entries, schema-driven partitions) holding the
// rows of Cassandra's own legacy test tables, answered by SELECT as
// Cassandra answers for those tables (its dumps, live-rows.jsonl): full
// scans in file order, point reads, IN lists and clustering slices. The
// tables were written under the byte-ordered partitioner, so the rows are
// stored in key byte order, not Murmur3's.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/crc32.h"
#include "format/legacy/legacy_bytes.h"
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
ByteBuilder own_header(std::uint32_t magic, std::uint16_t version, const std::string& table) {
  const std::string keyspace = "legacy_tables";
  ByteBuilder b;
  b.be(magic, 4).be(version, 2).raw(std::vector<std::uint8_t>(16, 0xAB));
  b.be(keyspace.size(), 1).raw(std::vector<std::uint8_t>(keyspace.begin(), keyspace.end()));
  b.be(table.size(), 1).raw(std::vector<std::uint8_t>(table.begin(), table.end()));
  return b.be(1, 8);
}

void write_generation(const fs::path& data, const std::string& table, const std::vector<std::uint8_t>& bytes) {
  const fs::path dir = data / "legacy_tables" / (table + "-0123456789abcdef0123456789abcdef");
  fs::create_directories(dir);
  std::ofstream(dir / "legacy-Data.db", std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  std::ofstream(dir / "legacy-TOC.txt") << "Data.db\nTOC.txt\n";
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

// legacy_nb_simple as legacy block entries (version code 0), two entries a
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

// The answer's rows as (column -> text) maps.
std::vector<Json> ask(const CoreDatabase& db, const std::string& cql) {
  std::vector<Json> out;
  auto result = db.execute(cql);
  EXPECT_TRUE(result) << cql << ": " << result.error().to_string();
  if (!result) return out;
  for (const ResultRow& row : result->rows) {
    Json line = Json::object();
    for (const ResultColumn& column : result->columns) {
      const Value* v = row.find(column.name);
      if (v == nullptr || v->is_null()) continue;
      const auto* text = v->get_if<Value::Kind::Text>();
      line[column.name] = text != nullptr ? *text : display_value(*v);
    }
    out.push_back(std::move(line));
  }
  return out;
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

  // Scans: every row, in the file's (key byte) order.
  EXPECT_EQ(ask(db, "SELECT * FROM legacy_tables.legacy_nb_clust"), clust);
  EXPECT_EQ(ask(db, "SELECT * FROM legacy_tables.legacy_nb_simple"), simple);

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
  EXPECT_EQ(ask(**opened, "SELECT * FROM legacy_tables.legacy_nb_clust"), clust);
  EXPECT_EQ(ask(**opened, "SELECT * FROM legacy_tables.legacy_nb_simple"), simple);
}

}  // namespace
}  // namespace hx::query::legacy_layout_test
