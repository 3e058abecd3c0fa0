// The query engine over Cassandra's own data directory, opened without schema
// files: routing, the plan caches with their eviction, the hit ratio, and
// which failures the statistics count.
#include "query/query_engine.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine_fixtures.h"
#include "query/core_database.h"
#include "query/select_corpus.h"

namespace hx::query {
namespace {

namespace fs = std::filesystem;

// 4 partitions (key 0 to 3) of 40 rows (column1 0 to 39); without schema
// files the key columns carry the names discovery gives them.
const fs::path& compression_set() {
  static const fs::path dir = test::generated_set("oa", "set4_compression") / "data";
  return dir;
}

std::shared_ptr<CoreDatabase> open_database(std::optional<std::uint64_t> cache_size = 100,
                                            std::uint64_t max_result_rows = 0) {
  Config config = Config::default_config();
  config.query.query_cache_size = cache_size;
  config.query.max_result_rows = max_result_rows;
  auto db = CoreDatabase::open(compression_set(), config, std::make_shared<corpus::ReferenceClock>());
  EXPECT_TRUE(db) << db.error().to_string();
  return db ? *db : nullptr;
}

TEST(QueryRouting, OnlyTheLeadingWordDecides) {
  struct Case {
    std::string text;
    bool select;
  };
  const std::vector<Case> cases = {
      {"SELECT * FROM t WHERE id = 1", true},      // short, with "WHERE id =": still a SELECT
      {"SELECT a, b FROM t WHERE id = 1", true},
      {"select * from t where id = 1", true},
      {"   \n\tSeLeCt * FROM t", true},
      {"\u3000SELECT 1", true},  // Unicode white space is trimmed too
      {"SELECT", true},
      {"SELEC * FROM t", false},
      {"INSERT INTO t (id) VALUES (1)", false},
      {"UPDATE t SET a = 1 WHERE id = 1", false},
      {"DELETE FROM t WHERE id = 1", false},
      {"CREATE TABLE t (id int PRIMARY KEY)", false},
      {"-- SELECT\nSELECT 1", false},
      {"", false},
      {"   ", false},
  };
  for (const auto& c : cases) EXPECT_EQ(routes_to_select(c.text), c.select) << c.text;
}

// A short SELECT naming a column "id" runs through the SELECT pipeline like
// any other: on a table that does not exist it is refused there, and its
// plan is cached under the SELECT plans.
TEST(QueryRouting, ShortSelectsWithAnIdTermRunThroughTheSelectPipeline) {
  auto db = open_database();
  ASSERT_TRUE(db);
  const QueryEngine& engine = *db->query_engine();
  for (const std::string text : {"SELECT * FROM t WHERE id = 1", "SELECT * FROM set4_compression.c_none WHERE id = 1"}) {
    auto result = db->execute(text);
    ASSERT_FALSE(result) << text;
    EXPECT_EQ(result.error().kind(), ErrorKind::QueryExecution) << result.error().to_string();
    EXPECT_TRUE(engine.has_cached_select_plan(text)) << text;
  }
}

// Keys are encoded by the table's own schema: a point read of the
// discovered key column answers that partition, whatever the key is named.
TEST(QueryEngineTest, PointReadsUseTheTablesKey) {
  auto db = open_database();
  ASSERT_TRUE(db);
  struct Case {
    std::string text;
    std::size_t rows;
    AccessPath path;
  };
  const std::vector<Case> cases = {
      {"SELECT * FROM set4_compression.c_none WHERE key = 1", 40, AccessPath::PartitionLookup},
      {"SELECT txt FROM set4_compression.c_none WHERE key IN (0, 3)", 80, AccessPath::MultiPartitionLookup},
      {"SELECT txt FROM set4_compression.c_none WHERE key = 2 AND column1 = 5", 1, AccessPath::ClusteringSlice},
      {"SELECT txt FROM set4_compression.c_none WHERE key = 9", 0, AccessPath::PartitionLookup},
      {"SELECT * FROM set4_compression.c_zstd_16k", 160, AccessPath::FallbackKeyNotRestricted},
  };
  for (const auto& c : cases) {
    auto result = db->execute(c.text);
    ASSERT_TRUE(result) << c.text << ": " << result.error().to_string();
    EXPECT_EQ(result->rows.size(), c.rows) << c.text;
    EXPECT_EQ(result->access_path, c.path) << c.text;
  }
}

const char* const kTextA = "SELECT * FROM set4_compression.c_none WHERE key = 0";
const char* const kTextB = "SELECT * FROM set4_compression.c_none WHERE key = 1";
const char* const kTextC = "SELECT * FROM set4_compression.c_none WHERE key = 2";

// Each step runs one text and then checks which texts are cached and the
// ratio of hits over lookups so far.
TEST(QueryEngineTest, PlanCacheKeepsTheNewestTextsAndCountsHits) {
  struct Step {
    std::string text;
    std::vector<std::string> cached;
    double ratio;
  };
  struct Case {
    const char* name;
    std::optional<std::uint64_t> capacity;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases = {
      {"capacity 2: the first text stored goes first",
       2,
       {{kTextA, {kTextA}, 0.0},
        {kTextA, {kTextA}, 1.0 / 2},
        {kTextB, {kTextA, kTextB}, 1.0 / 3},
        {kTextC, {kTextB, kTextC}, 1.0 / 4},
        {kTextA, {kTextC, kTextA}, 1.0 / 5},  // a miss again; it evicts B
        {kTextC, {kTextC, kTextA}, 2.0 / 6},
        {kTextB, {kTextA, kTextB}, 2.0 / 7}}},  // hits do not renew C, so C goes
      {"capacity 0: nothing is stored", 0, {{kTextA, {}, 0.0}, {kTextA, {}, 0.0}, {kTextB, {}, 0.0}}},
      {"no capacity set: nothing is stored", std::nullopt, {{kTextA, {}, 0.0}, {kTextA, {}, 0.0}}},
      {"the key is the exact text",
       100,
       {{kTextA, {kTextA}, 0.0},
        {std::string("  ") + kTextA, {kTextA, std::string("  ") + kTextA}, 0.0},
        {std::string(kTextA) + ";", {kTextA, std::string("  ") + kTextA, std::string(kTextA) + ";"}, 0.0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto db = open_database(c.capacity);
    ASSERT_TRUE(db);
    const QueryEngine& engine = *db->query_engine();
    for (const auto& step : c.steps) {
      SCOPED_TRACE(step.text);
      auto result = db->execute(step.text);
      ASSERT_TRUE(result) << result.error().to_string();
      EXPECT_EQ(engine.cached_select_plans(), step.cached.size());
      for (const auto& text : step.cached) EXPECT_TRUE(engine.has_cached_select_plan(text)) << text;
      EXPECT_DOUBLE_EQ(db->stats()->query.cache_hit_ratio, step.ratio);
    }
  }
}

// Every query that does not complete is an error, at whatever stage it
// stops; completed ones fold their time into the mean.
TEST(QueryEngineTest, EveryFailureCountsAsAnError) {
  struct Case {
    const char* name;
    std::string text;
    std::uint64_t max_result_rows;
    bool fails;
  };
  const std::vector<Case> cases = {
      {"the SELECT parser refuses it", "SELECT FROM WHERE", 0, true},
      {"the optimizer refuses it", "SELECT * FROM set4_compression.c_none LIMIT 0", 0, true},
      {"the table does not exist", "SELECT * FROM set4_compression.nowhere", 0, true},
      {"the result is too large", "SELECT * FROM set4_compression.c_none WHERE key = 1", 39, true},
      {"a result of exactly the limit passes", "SELECT * FROM set4_compression.c_none WHERE key = 1", 40, false},
      {"a statement the engine cannot run", "DROP TABLE set4_compression.c_none", 0, true},
      {"empty text", "", 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto db = open_database(100, c.max_result_rows);
    ASSERT_TRUE(db);
    auto result = db->execute(c.text);
    EXPECT_EQ(!result.has_value(), c.fails) << (result ? "answered" : result.error().to_string());
    const auto stats = db->stats();
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->query.total_queries, 1u);
    EXPECT_EQ(stats->query.error_queries, c.fails ? 1u : 0u);
    if (c.fails) {
      EXPECT_EQ(stats->query.avg_execution_time_us, 0u);
    }
  }
}

TEST(QueryEngineTest, StatisticsFollowTheQueries) {
  auto db = open_database();
  ASSERT_TRUE(db);
  ASSERT_FALSE(db->execute("SELECT nothing FROM"));
  auto result = db->execute(kTextA);
  ASSERT_TRUE(result) << result.error().to_string();
  const auto stats = db->stats();
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->query.total_queries, 2u);
  EXPECT_EQ(stats->query.error_queries, 1u);
  EXPECT_EQ(stats->query.rows_affected, result->rows_affected);
  // The mean is the one completed query's own time, which it reports in
  // whole milliseconds (at least 1 once any time passed).
  const std::uint64_t micros = stats->query.avg_execution_time_us;
  EXPECT_LE(micros / 1000, result->execution_time_ms);
  EXPECT_GE(micros / 1000 + 1, result->execution_time_ms);
}

// Concurrent queries on shared caches too small for their texts: every
// answer is the one a lone query gets, and every query is counted once.
TEST(QueryEngineTest, ConcurrentQueriesAgreeWithLoneOnes) {
  auto db = open_database(2);
  ASSERT_TRUE(db);
  std::vector<std::string> texts;
  for (int key = 0; key < 5; ++key) {
    texts.push_back("SELECT column1, num FROM set4_compression.c_lz4_4k WHERE key = " + std::to_string(key));
  }
  texts.push_back("SELECT FROM nowhere");
  std::vector<std::size_t> expected;
  for (const auto& text : texts) {
    auto result = db->execute(text);
    expected.push_back(result ? result->rows.size() : SIZE_MAX);
  }
  constexpr int kThreads = 6;
  constexpr int kRounds = 40;
  std::vector<std::thread> threads;
  std::vector<int> mismatches(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        const std::size_t i = static_cast<std::size_t>(t + r) % texts.size();
        auto result = db->execute(texts[i]);
        if ((result ? result->rows.size() : SIZE_MAX) != expected[i]) ++mismatches[t];
        if (r % 10 == 0) (void)db->stats();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
  const auto stats = db->stats();
  ASSERT_TRUE(stats);
  const std::uint64_t total = texts.size() + kThreads * kRounds;
  EXPECT_EQ(stats->query.total_queries, total);
  std::uint64_t failing = 1;  // the lone run of the bad text
  for (int t = 0; t < kThreads; ++t) {
    for (int r = 0; r < kRounds; ++r) failing += static_cast<std::size_t>(t + r) % texts.size() == texts.size() - 1;
  }
  EXPECT_EQ(stats->query.error_queries, failing);
  EXPECT_LE(db->query_engine()->cached_select_plans(), 2u);
}

}  // namespace
}  // namespace hx::query
