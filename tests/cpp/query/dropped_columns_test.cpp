// Reads of a table that dropped columns: a dropped column's cells written at
// or before its drop are never read, those written after it are, and a row
// left with no live cell and no row marker is no row, through every door a
// SELECT comes in by and however many generations hold the rows.
//
// Cassandra as the oracle: tests/data/cassandra-generated/dropped-columns/
// holds a table Cassandra 4.1 wrote, once as one generation and once as
// three (one per write time: before, at and after the drop), and Cassandra's
// answers to its queries with the table's columns w and s dropped at 2000
// and added again, and with w so and s dropped for good (see that
// directory's section of the data README). The drops come from a JSON
// schema's "dropped_columns" and from the schema.cql Cassandra writes into
// a snapshot of the table, which records them as ALTER TABLE statements.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine_fixtures.h"
#include "query/core_database.h"
#include "query/ingestion.h"
#include "query/select_corpus.h"
#include "test_support/cassandra_rows_json.h"
#include "test_support/temp_dir.h"

namespace hx::query {
namespace {

namespace fs = std::filesystem;

// The table as a JSON schema file records the drops: w and s dropped at
// 2000 and still declared, added again or kept to decode their cells by.
constexpr const char* kSchema = R"({"keyspace": "ks", "table": "t",
  "columns": [{"name": "pk", "type": "text"}, {"name": "ck", "type": "int"}, {"name": "v", "type": "text"},
              {"name": "w", "type": "text"}, {"name": "s", "type": "set<int>"}],
  "partition_keys": ["pk"], "clustering_keys": [{"name": "ck", "type": "int"}],
  "dropped_columns": {"w": 2000, "s": 2000}})";

fs::path fixture() { return test::generated_root() / "dropped-columns"; }

std::shared_ptr<CoreDatabase> open_table(const fs::path& data, const fs::path& schema, bool parallel) {
  Config config = Config::default_config();
  if (parallel) {
    // Every scan split by token ranges, however small the table.
    config.query.parallel.enabled = true;
    config.query.parallel.max_threads = 4;
    config.query.parallel.min_parallel_rows = 0;
  }
  IngestionOptions options;
  options.clock = std::make_shared<corpus::ReferenceClock>();
  auto ingested = ingest(data, {schema}, config, options);
  EXPECT_TRUE(ingested) << ingested.error().to_string();
  return ingested ? ingested->database : nullptr;
}

// A schema that records the drops, and Cassandra's answers under it.
struct DropCase {
  std::string name;
  fs::path schema;
  fs::path answers;
};

TEST(DroppedColumnReadsTest, EveryDoorAnswersAsCassandraDoesAfterTheDrop) {
  test::TempDir dir;
  const fs::path json_schema = dir.path() / "t.json";
  std::ofstream(json_schema) << kSchema;
  const std::vector<DropCase> cases = {
      {"JSON dropped_columns, added again", json_schema, fixture() / "answers.jsonl"},
      {"snapshot schema.cql, added again", fixture() / "readded" / "schema.cql", fixture() / "answers.jsonl"},
      {"snapshot schema.cql, s not added again", fixture() / "gone" / "schema.cql", fixture() / "gone" / "answers.jsonl"},
  };
  for (const DropCase& c : cases) {
    const std::vector<std::string> answers = test::read_lines(c.answers.string());
    ASSERT_FALSE(answers.empty());
    for (const char* layout : {"one", "three"}) {
      for (const bool parallel : {false, true}) {
        SCOPED_TRACE(c.name + ", " + layout + (layout == std::string("one") ? " generation" : " generations") +
                     (parallel ? ", scans split by token range" : ", one thread"));
        const std::shared_ptr<CoreDatabase> db = open_table(fixture() / layout / "data", c.schema, parallel);
        ASSERT_TRUE(db);
        const auto types = corpus::table_types(*db->storage());
        ASSERT_TRUE(types.contains("ks.t"));
        for (const auto& [name, door] : corpus::select_doors()) {
          for (const std::string& line : answers) {
            const test::Json expected = test::parse_exact(line);
            const std::string query = expected.at("query").get<std::string>();
            const Result<ResultSet> result = door(*db, query);
            EXPECT_EQ(corpus::difference_of(expected, result, types.at("ks.t")), "") << name << ": " << query;
            // A column dropped for good is no column of the table.
            if (result && query.starts_with("SELECT *")) {
              std::vector<std::string> columns;
              for (const auto& column : result->columns) columns.push_back(column.name);
              EXPECT_EQ(columns, expected.at("columns").get<std::vector<std::string>>()) << name << ": " << query;
            }
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace hx::query
