// Reads of tables whose user types gained fields (ALTER TYPE ... ADD) between
// two generations: a value written before has no bytes for the added fields,
// which read as null at every depth (a frozen value, inside lists, sets,
// maps and tuples, a user type inside another, a clustering value), as
// Cassandra reads its old values with its current types; and a table read
// without schema files takes each type's longest field list among its
// generations' headers.
//
// Cassandra as the oracle: tests/data/cassandra-generated/grown-types/ holds
// tables Cassandra 5.0 wrote once before and once after the types grew, and
// its answers with the grown types (see that directory's section of the data
// README).
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine_fixtures.h"
#include "query/core_database.h"
#include "query/ingestion.h"
#include "query/select_corpus.h"
#include "test_support/cassandra_rows_json.h"

namespace hx::query {
namespace {

namespace fs = std::filesystem;

fs::path grown_types() { return test::generated_root() / "grown-types"; }

TEST(GrownUserTypesTest, WithTheGrownTypesEveryValueReadsAsCassandrasFieldsAddedAsNull) {
  IngestionOptions options;
  options.clock = std::make_shared<corpus::ReferenceClock>();
  auto ingested = ingest(grown_types() / "data", {grown_types() / "schema.cql"}, Config::default_config(), options);
  ASSERT_TRUE(ingested) << ingested.error().to_string();
  const CoreDatabase& db = *ingested->database;
  const auto types = corpus::table_types(*db.storage());
  const std::vector<std::string> answers = test::read_lines((grown_types() / "answers.jsonl").string());
  ASSERT_FALSE(answers.empty());
  for (const auto& [name, door] : corpus::select_doors()) {
    for (const std::string& line : answers) {
      const test::Json expected = test::parse_exact(line);
      const std::string query = expected.at("query").get<std::string>();
      const std::string table = query.substr(query.find("grown."), 7);
      ASSERT_TRUE(types.contains(table)) << table;
      EXPECT_EQ(corpus::difference_of(expected, door(db, query), types.at(table)), "") << name << ": " << query;
    }
  }
}

// Without schema files: key columns take Cassandra's names for unnamed keys,
// and the types the generations' headers declare, each user type with the
// longest field list among them. grown.o's one generation was written
// before the types grew: nothing on disk tells of the added fields.
TEST(GrownUserTypesTest, WithoutSchemaFilesEachUserTypeHasItsLongestFieldList) {
  auto db = CoreDatabase::open(grown_types() / "data", Config::default_config(),
                               std::make_shared<corpus::ReferenceClock>());
  ASSERT_TRUE(db) << db.error().to_string();
  const corpus::ColumnRenames renames = {{"grown.t", {{"k", "key"}}}, {"grown.c", {{"k", "key"}, {"ck", "column1"}}}};
  const auto types = corpus::table_types(*(*db)->storage());
  for (const auto& [name, door] : corpus::select_doors()) {
    for (const std::string& line : test::read_lines((grown_types() / "answers.jsonl").string())) {
      const test::Json expected = test::parse_exact(line);
      const std::string query = expected.at("query").get<std::string>();
      const std::string table = query.substr(query.find("grown."), 7);
      if (table == "grown.o") continue;
      ASSERT_TRUE(types.contains(table)) << table;
      const Result<ResultSet> ours = door(**db, corpus::rename_columns(query, renames));
      EXPECT_EQ(corpus::difference_of(expected, ours, types.at(table), &renames.at(table)), "") << name << ": " << query;
    }
  }
}

}  // namespace
}  // namespace hx::query
