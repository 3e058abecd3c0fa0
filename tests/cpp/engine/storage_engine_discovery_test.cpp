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
// rows as Cassandra's SELECT (key columns carry discovery's names, so the
// rows themselves are compared by the registered-schema test above).
TEST(StorageEngineDiscoveryTest, WithoutSchemaFilesEveryTableIsReadByItsDiscoveredSchema) {
  size_t tables = 0;
  for (const std::string format : {"oa", "nb", "da"}) {
    for (const std::string& set_name : {"set1_types", "set2_collections", "set3_deletions"}) {
      const fs::path set_dir = fs::path(HALVEX_TEST_DATA_DIR) / "cassandra-generated" / format / set_name;
      SCOPED_TRACE(set_dir.string());
      StorageEngineOptions options;
      options.discover_schema = [](const std::vector<std::shared_ptr<const SSTableReader>>& readers) {
        return discover_table_schema(readers);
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
        size_t rows = 0;
        MergeOptions merge_options;
        merge_options.now = kDiscoveryNow;
        auto merged = merge_generations(set->generations, *layout, merge_options, [&](Partition& p) -> Status {
          rows += render.rows(p).size();
          return {};
        });
        ASSERT_TRUE(merged) << merged.error().to_string();
        const std::string table = key.substr(key.find('.') + 1);
        const fs::path live = live_rows_of(set_dir, set_name, table);
        EXPECT_EQ(rows, test::read_lines(live.string()).size());
        ++tables;
      }
    }
  }
  EXPECT_EQ(tables, 41u);  // every table of the three sets in the three formats
}

}  // namespace
}  // namespace hx
