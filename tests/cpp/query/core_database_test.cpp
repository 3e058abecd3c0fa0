// The core database opened on Cassandra's data directories without schema
// files: its statistics and refresh, and the differential SELECT corpus
// answered through it with the schemas it discovers.
#include "query/core_database.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine_fixtures.h"
#include "query/ingestion.h"
#include "query/query_engine.h"
#include "query/select_corpus.h"
#include "test_support/cassandra_rows_json.h"
#include "test_support/temp_dir.h"

namespace hx::query {
namespace {

namespace fs = std::filesystem;
using corpus::Corpus;

TEST(CoreDatabaseTest, AMissingDirectoryIsRefusedAndAnEmptyOneOpensEmpty) {
  test::TempDir dir;
  const fs::path data = dir.path() / "fresh" / "data";
  auto missing = CoreDatabase::open(data, Config::default_config());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ErrorKind::Io);
  EXPECT_EQ(missing.error().os_errno(), ENOENT);
  EXPECT_NE(missing.error().to_string().find(data.string()), std::string::npos) << missing.error().to_string();
  EXPECT_FALSE(fs::exists(data));
  fs::create_directories(data);
  auto db = CoreDatabase::open(data, Config::default_config());
  ASSERT_TRUE(db) << db.error().to_string();
  const auto stats = (*db)->stats();
  ASSERT_TRUE(stats) << stats.error().to_string();
  EXPECT_EQ(stats->storage, StorageStats{});
  const MemoryStatsSnapshot memory = stats->memory;
  for (std::uint64_t counter : {memory.block_cache_hits, memory.block_cache_misses, memory.row_cache_hits,
                                memory.row_cache_misses, memory.total_memory_used, memory.buffer_allocations,
                                memory.buffer_deallocations}) {
    EXPECT_EQ(counter, 0u);
  }
  EXPECT_EQ(stats->query.total_queries, 0u);
  EXPECT_EQ(stats->query.error_queries, 0u);
  EXPECT_EQ(stats->query.avg_execution_time_us, 0u);
  EXPECT_EQ(stats->query.cache_hit_ratio, 0.0);
  EXPECT_EQ(stats->query.rows_affected, 0u);
  EXPECT_EQ((*db)->config(), Config::default_config());
}

TEST(CoreDatabaseTest, OpeningAFileFails) {
  test::TempDir dir;
  const fs::path file = dir.path() / "data";
  { std::ofstream(file) << "not a directory"; }
  auto db = CoreDatabase::open(file, Config::default_config());
  EXPECT_FALSE(db);
}

TEST(CoreDatabaseTest, StatisticsAndRefreshOfAGeneratedDirectory) {
  struct Case {
    std::string format;
    std::string set;
  };
  const std::vector<Case> cases = {{"oa", "set3_deletions"}, {"nb", "set4_compression"}, {"da", "set2_collections"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format + "/" + c.set);
    const fs::path data = test::generated_set(c.format, c.set) / "data";
    auto db = CoreDatabase::open(data, Config::default_config());
    ASSERT_TRUE(db) << db.error().to_string();
    const auto stats = (*db)->stats();
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->storage, (*db)->storage()->stats());
    EXPECT_EQ(stats->storage.sstable_count, test::canonical_data_files(data).size());
    EXPECT_GT(stats->storage.average_size, 0u);
    const auto report = (*db)->refresh();
    ASSERT_TRUE(report) << report.error().to_string();
    EXPECT_EQ(report->readers_added, 0u);
    EXPECT_EQ(report->readers_removed, 0u);
    EXPECT_EQ(report->tables_scanned, stats->storage.total_tables);
  }
}

// Point reads go through the shared block cache, whose lookups the
// statistics report; switched off, no reader holds a cache and the same
// reads answer as many rows.
TEST(CoreDatabaseTest, BlockCacheCountersAndTheSwitch) {
  const fs::path set_dir = test::generated_set("oa", "set2_collections");
  const std::string point_read = "SELECT * FROM set2_collections.statics WHERE pk = 'both'";
  std::vector<std::size_t> answers;
  for (const bool enabled : {true, false}) {
    SCOPED_TRACE(enabled);
    Config config = Config::default_config();
    config.memory.block_cache.enabled = enabled;
    auto ingested = ingest(set_dir / "data", {set_dir / "schema.cql"}, config, IngestionOptions{});
    ASSERT_TRUE(ingested) << ingested.error().to_string();
    const std::shared_ptr<CoreDatabase>& db = ingested->database;
    for (int i = 0; i < 5; ++i) {
      auto result = db->execute(point_read);
      ASSERT_TRUE(result) << result.error().to_string();
      ASSERT_FALSE(result->rows.empty());
      if (i == 0) answers.push_back(result->rows.size());
    }
    const auto readers = db->storage()->readers_for_table("set2_collections.statics");
    ASSERT_FALSE(readers.empty());
    const auto stats = db->stats();
    ASSERT_TRUE(stats);
    if (enabled) {
      EXPECT_NE(readers.front()->block_cache(), nullptr);
      EXPECT_GE(stats->memory.block_cache_misses, 1u);
      EXPECT_GE(stats->memory.block_cache_hits, 4u);
    } else {
      for (const auto& reader : readers) EXPECT_EQ(reader->block_cache(), nullptr);
      EXPECT_EQ(stats->memory.block_cache_hits, 0u);
      EXPECT_EQ(stats->memory.block_cache_misses, 0u);
    }
  }
  EXPECT_EQ(answers[0], answers[1]);
}

// A generation written after the open is read once the database refreshes;
// the cached plan of a text stays and reads the new generation.
TEST(CoreDatabaseTest, RefreshBringsInNewGenerationsUnderCachedPlans) {
  test::TempDir dir;
  const fs::path table_dir = test::generated_table_dir("oa", "set3_deletions", "events");
  const fs::path copy = dir.path() / "data" / "set3_deletions" / table_dir.filename();
  fs::create_directories(copy);
  std::vector<fs::path> generations;
  for (const auto& e : fs::directory_iterator(table_dir)) {
    if (e.path().filename().string().ends_with("-Data.db")) generations.push_back(e.path());
  }
  std::sort(generations.begin(), generations.end());
  ASSERT_EQ(generations.size(), 3u);
  test::copy_generation(generations[0], copy, 1);
  auto db = CoreDatabase::open(dir.path() / "data", Config::default_config(), std::make_shared<corpus::ReferenceClock>());
  ASSERT_TRUE(db) << db.error().to_string();
  const std::string text = "SELECT * FROM set3_deletions.events";
  auto before = (*db)->execute(text);
  ASSERT_TRUE(before) << before.error().to_string();

  test::copy_generation(generations[1], copy, 2);
  test::copy_generation(generations[2], copy, 3);
  const auto report = (*db)->refresh();
  ASSERT_TRUE(report) << report.error().to_string();
  EXPECT_EQ(report->readers_added, 2u);
  EXPECT_EQ(report->readers_removed, 0u);
  EXPECT_EQ((*db)->stats()->storage.sstable_count, 3u);

  auto after = (*db)->execute(text);
  ASSERT_TRUE(after) << after.error().to_string();
  EXPECT_TRUE((*db)->query_engine()->has_cached_select_plan(text));
  const auto live = test::read_lines((test::generated_set("oa", "set3_deletions") / "dump" / "set3_deletions" /
                                      table_dir.filename() / "live-rows.jsonl")
                                         .string());
  EXPECT_EQ(after->rows.size(), live.size());
  EXPECT_NE(after->rows.size(), before->rows.size());
}

// The corpus through every door of the database, opened on each generated
// data directory with its schema file (ingested) and without (tables read by
// the schemas discovered from their generations). Without schema files the
// statements, written against the schema file's key names, are read under
// the names discovery gives those columns.
struct CorpusCase {
  Corpus corpus;
  bool schema_files = false;
};

void PrintTo(const CorpusCase& c, std::ostream* os) {
  *os << c.corpus.format << "/" << c.corpus.set << (c.schema_files ? " with schema files" : " discovered");
}

std::vector<CorpusCase> corpus_cases() {
  std::vector<CorpusCase> out;
  for (const bool schema_files : {false, true}) {
    for (const Corpus& c : corpus::corpora()) out.push_back({c, schema_files});
  }
  return out;
}

class CoreDatabaseCorpusTest : public ::testing::TestWithParam<CorpusCase> {
 protected:
  void SetUp() override {
    const Corpus& c = GetParam().corpus;
    const fs::path set_dir = test::generated_set(c.format, c.set);
    auto clock = std::make_shared<corpus::ReferenceClock>();
    if (GetParam().schema_files) {
      IngestionOptions options;
      options.clock = clock;
      auto ingested = ingest(set_dir / "data", {set_dir / "schema.cql"}, Config::default_config(), options);
      ASSERT_TRUE(ingested) << ingested.error().to_string();
      db_ = ingested->database;
    } else {
      auto opened = CoreDatabase::open(set_dir / "data", Config::default_config(), clock);
      ASSERT_TRUE(opened) << opened.error().to_string();
      db_ = *opened;
      renames_ = corpus::key_renames(c, *db_->storage());
      options_.renames = &renames_;
    }
    // Discovery reads tables the schema file cannot describe (vectors),
    // so a statement listed as refused may be answered here.
    options_.fail_when_listed_agrees = false;
  }

  const Corpus& answered() const { return GetParam().corpus; }

  std::shared_ptr<CoreDatabase> db_;
  corpus::ColumnRenames renames_;
  corpus::CheckOptions options_;
};

TEST_P(CoreDatabaseCorpusTest, ExecutedAsCassandraAnswers) {
  corpus::check_answers(answered(), *db_->storage(), [&](const std::string& query) { return db_->execute(query); },
                        options_);
}

bool mentions_any(const std::string& message, std::initializer_list<const char*> parts) {
  return std::any_of(parts.begin(), parts.end(),
                     [&](const char* part) { return message.find(part) != std::string::npos; });
}

// A refusal of what only a run can find: an aggregate that overflows, a
// row's division by zero, a NaN or an infinity cast to decimal, two
// timeuuids of another version than 1 compared, a row's blob read as a text
// it does not hold.
bool found_by_a_run(const std::string& message) {
  return mentions_any(message, {"overflows", " by zero", "Division undefined", "is neither a decimal digit number",
                                "Invalid UUID version",
                                "is not a valid binary representation for type"});
}

// A refusal of a value the statement compares with: of the wrong type or
// not one of its type, or null, or a call's result that is no value of its
// type. A bind marker in its place leaves the value to a run.
bool refuses_a_compared_value(const std::string& message) {
  return mentions_any(message, {" constant (", "Invalid tuple literal for", "Invalid ASCII character",
                                "Unsupported null value for column", "Unsupported null map",
                                "Invalid null value in condition for column", "Invalid null value for column",
                                "Invalid null value for counter increment/decrement",
                                "Invalid null token value",
                                "is not a valid value for its declared return type", "Unable to make",
                                "Unable to coerce", "Unable to convert", "Unable to parse a date/time from",
                                "max supported date", "min supported date"});
}

// Whether the refusal of a statement with bind markers is `refusal`, the
// refusal of the statement with its values, where a message that quotes a
// relation quotes each marker as `?` in place of its value. A quoted value
// may hold quotes as written ('it''s') or as Cassandra prints them ('it's'):
// every closing quote is tried.
bool same_refusal_but_values(std::string_view marked, std::string_view refusal) {
  size_t i = 0;
  size_t j = 0;
  while (i < marked.size() && j < refusal.size()) {
    if (marked[i] == '?' && refusal[j] != '?') {
      if (refusal[j] == '\'') {
        for (size_t end = refusal.find('\'', j + 1); end != std::string_view::npos; end = refusal.find('\'', end + 1)) {
          if (same_refusal_but_values(marked.substr(i + 1), refusal.substr(end + 1))) return true;
        }
        return false;
      }
      ++i;
      while (j < refusal.size() && std::string_view(" ,)]}").find(refusal[j]) == std::string_view::npos) ++j;
      continue;
    }
    if (marked[i] != refusal[j]) return false;
    ++i;
    ++j;
  }
  return i == marked.size() && j == refusal.size();
}

// A SELECT is prepared by the pipeline that executes it: it prepares when
// execute() gets past planning, and a refusal is execute()'s own, message
// included. What only a run can find is no refusal of the statement. The
// statement with bind markers in place of the values its relations compare
// with prepares unless execute() refuses the statement whatever those
// values are, and then with execute()'s refusal, unless that refuses one of
// the values themselves: a null compared with a counter is refused as
// Cassandra types the literal, before the relations merge or the statement
// is checked for filtering, so that with a marker in its place the
// statement meets those checks.
TEST_P(CoreDatabaseCorpusTest, PreparedExactlyWhenExecuted) {
  std::set<std::string> prepared_texts;
  corpus::check_answers(
      answered(), *db_->storage(),
      [&](const std::string& query) {
        auto prepared = db_->prepare(query);
        auto executed = db_->execute(query);
        const std::string refusal = executed ? std::string() : executed.error().to_string();
        if (prepared) {
          prepared_texts.insert(query);
          EXPECT_TRUE((*prepared)->select.has_value()) << query;
          EXPECT_TRUE(executed || found_by_a_run(refusal)) << query << ": prepared, yet execute refuses it: " << refusal;
        } else {
          EXPECT_FALSE(executed) << query << ": executed, yet prepare refuses it: " << prepared.error().to_string();
          if (!executed) EXPECT_EQ(prepared.error().to_string(), refusal) << query;
        }
        const std::string marked = corpus::with_markers(query);
        if (marked != query) {
          auto with_markers = db_->prepare(marked);
          if (with_markers) {
            prepared_texts.insert(marked);
            EXPECT_TRUE(executed || found_by_a_run(refusal) || refuses_a_compared_value(refusal))
                << marked << ": prepared, yet execute refuses it with values: " << refusal;
          } else {
            EXPECT_TRUE(same_refusal_but_values(with_markers.error().to_string(), refusal) ||
                        mentions_any(refusal, {"Invalid null value for counter increment/decrement"}))
                << marked << ": " << with_markers.error().to_string() << " (execute: " << query << ": " << refusal
                << ")";
          }
        }
        return executed;
      },
      options_);
  EXPECT_GT(prepared_texts.size(), 0u);
  EXPECT_EQ(db_->query_engine()->prepared_statements(), prepared_texts.size());
}

// The same answers row by row through a small buffer.
TEST_P(CoreDatabaseCorpusTest, StreamedAsCassandraAnswers) {
  corpus::check_answers(
      answered(), *db_->storage(),
      [&](const std::string& query) -> Result<ResultSet> {
        HX_ASSIGN_OR_RETURN(StreamingQueryResult stream, db_->execute_streaming(query, 3, 10000));
        ResultSet result;
        result.columns = stream.columns;
        while (true) {
          HX_ASSIGN_OR_RETURN(std::optional<ResultRow> row, stream.next());
          if (!row) break;
          result.rows.push_back(std::move(*row));
        }
        return result;
      },
      options_);
}

INSTANTIATE_TEST_SUITE_P(Generated, CoreDatabaseCorpusTest, ::testing::ValuesIn(corpus_cases()),
                         [](const ::testing::TestParamInfo<CorpusCase>& info) {
                           const Corpus& c = info.param.corpus;
                           return c.format + "_" + c.set + (info.param.schema_files ? "_schema_files" : "_discovered");
                         });

}  // namespace
}  // namespace hx::query
