// The storage engine with schema discovery hooked in, as a database opened
// without schema files runs it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/schema_discovery.h"
#include "engine/storage_engine.h"
#include "merge/generation_producer.h"
#include "test_support/cassandra_rows_json.h"

namespace hx {
namespace {

namespace fs = std::filesystem;

// The reference time of live-rows.jsonl (2025-01-01T00:00:00Z).
constexpr std::int64_t kDiscoveryNow = 1735689600;

fs::path live_rows_of(const fs::path& set_dir, const std::string& keyspace, const std::string& table) {
  for (const auto& e : fs::directory_iterator(set_dir / "dump" / keyspace)) {
    if (e.path().filename().string().starts_with(table + "-")) return e.path() / "live-rows.jsonl";
  }
  return {};
}

// Without schema files every table is read by the schema discovered from
// its own generations: the merge of each table's read set gives as many
// rows as Cassandra's SELECT, and every column that keeps its name (key
// columns carry discovery's names) holds Cassandra's values, user types
// with all their fields.
TEST(StorageEngineDiscoveryTest, WithoutSchemaFilesEveryTableIsReadByItsDiscoveredSchema) {
  size_t tables = 0;
  for (const std::string format : {"oa", "nb", "da"}) {
    for (const std::string& set_name : {"set1_types", "set2_collections", "set3_deletions"}) {
      const fs::path set_dir = fs::path(HALVEX_TEST_DATA_DIR) / "cassandra-generated" / format / set_name;
      SCOPED_TRACE(set_dir.string());
      StorageEngineOptions options;
      options.discover_schema = [](const std::vector<std::shared_ptr<const SSTableReader>>& readers,
                                   const std::optional<SSTableKeyspaceTable>& names) {
        return discover_table_schema(readers, names);
      };
      auto opened = StorageEngine::open(set_dir / "data", std::move(options));
      ASSERT_TRUE(opened) << opened.error().to_string();
      const auto& engine = *opened;
      for (const std::string& key : engine->table_keys()) {
        SCOPED_TRACE(key);
        auto set = engine->read_set(key);
        ASSERT_TRUE(set) << set.error().to_string();
        ASSERT_TRUE(set->schema);
        EXPECT_EQ(set->schema->keyspace + "." + set->schema->table, key);
        auto layout = ColumnLayout::build(nullptr, set->schema.get(), set->udts.get(), set_name);
        ASSERT_TRUE(layout) << layout.error().to_string();
        const test::LiveRowRenderer render(*layout, set->generations.front().decoder->context());
        std::vector<test::Json> rows;
        MergeOptions merge_options;
        merge_options.now = kDiscoveryNow;
        auto merged = merge_generations(set->generations, *layout, merge_options, [&](Partition& p) -> Status {
          for (test::Json& row : render.rows(p)) rows.push_back(std::move(row));
          return {};
        });
        ASSERT_TRUE(merged) << merged.error().to_string();
        const std::string table = key.substr(key.find('.') + 1);
        const fs::path live = live_rows_of(set_dir, set_name, table);
        const std::vector<std::string> lines = test::read_lines(live.string());
        ASSERT_EQ(rows.size(), lines.size());
        for (size_t i = 0; i < rows.size(); ++i) {
          const test::Json expected = test::parse_exact(lines[i]);
          test::Json same_names = test::Json::object();
          test::Json ours = test::Json::object();
          for (const auto& [name, value] : rows[i].items()) {
            if (!expected.contains(name)) continue;
            same_names[name] = expected.at(name);
            ours[name] = value;
          }
          const std::string d = test::first_difference(same_names, ours, "row " + std::to_string(i), "discovered");
          ASSERT_EQ(d, "") << d;
        }
        ++tables;
      }
    }
  }
  EXPECT_EQ(tables, 41u);  // every table of the three sets in the three formats
}

}  // namespace
}  // namespace hx
