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
#include "cql/select/select_parser_state.h"
#include "types/value.h"
#include "types/value_text.h"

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

TEST(QueryRouting, TheFirstWordAfterSpaceAndCommentsDecides) {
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
      {"-- SELECT\nSELECT 1", true},  // comments are white space
      {"/* x */ SELECT 1", true},
      {"-- SELECT 1", false},
      {"", false},
      {"   ", false},
  };
  for (const auto& c : cases) EXPECT_EQ(routes_to_select(c.text), c.select) << c.text;
}

// A statement too deep or too long for the walks over its tree is refused
// as a parse error by execute() and prepare() alike, never a crash.
TEST(QueryRouting, TooDeepOrTooLongIsAParseError) {
  auto db = open_database();
  ASSERT_TRUE(db);
  auto repeat = [](std::string_view piece, std::size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) out.append(piece);
    return out;
  };
  constexpr std::size_t kTerms = 1'000'000;
  constexpr std::size_t kLevels = 100'000;
  const std::string table = " FROM set4_compression.c_none";
  const std::vector<std::string> statements = {
      "SELECT key" + repeat("+1", kTerms) + table,
      "SELECT *" + table + " WHERE key = 0" + repeat("+1", kTerms),
      "SELECT *" + table + " WHERE key IN (" + repeat("1*", kTerms) + "1)",
      "SELECT " + repeat("(", kLevels) + "key" + repeat(")", kLevels) + table,
      "SELECT *" + table + " WHERE " + repeat("(", kLevels) + "key = 0" + repeat(")", kLevels),
      "SELECT " + repeat("-", kLevels) + "key" + table,
      "SELECT " + repeat("[", kLevels) + repeat("]", kLevels) + table,
      "SELECT " + repeat("blobasint(", kLevels) + "0x" + repeat(")", kLevels) + table,
  };
  // A chain just inside the bound is answered, its walks within the stack.
  const std::string tallest =
      "SELECT key" + repeat(" + 1", cql::kMaxExpressionHeight - 2) + table + " WHERE key = 1 AND column1 = 0";
  auto answered = db->execute(tallest);
  ASSERT_TRUE(answered) << answered.error().to_string();
  EXPECT_EQ(answered->rows.size(), 1u);
  EXPECT_TRUE(db->prepare(tallest));
  for (const std::string& text : statements) {
    SCOPED_TRACE(text.substr(0, 60));
    auto executed = db->execute(text);
    ASSERT_FALSE(executed);
    EXPECT_EQ(executed.error().kind(), ErrorKind::CqlParse) << executed.error().to_string();
    auto prepared = db->prepare(text);
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error().to_string(), executed.error().to_string());
  }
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

// Three statements of three shapes.
const char* const kTextA = "SELECT * FROM set4_compression.c_none WHERE key = 0";
const char* const kTextB = "SELECT txt FROM set4_compression.c_none WHERE key = 1";
const char* const kTextC = "SELECT key FROM set4_compression.c_none WHERE key = 2";

// Each step runs one text and then checks the entries, texts whose plan the
// cache holds, and the ratio of hits over lookups so far.
TEST(QueryEngineTest, PlanCacheKeepsTheNewestShapesAndCountsHits) {
  struct Step {
    std::string text;
    std::vector<std::string> cached;
    double ratio;
    std::optional<std::size_t> entries = std::nullopt;  // none: as many as `cached`
  };
  struct Case {
    const char* name;
    std::optional<std::uint64_t> capacity;
    std::vector<Step> steps;
  };
  const std::string a_spaced = std::string("  ") + kTextA + " ";
  const std::string a_lower = "select * from set4_compression.c_none where key = 3";
  const std::string a_semicolon = std::string(kTextA) + ";";
  const std::string limit_1 = std::string(kTextA) + " LIMIT 1";
  const std::string limit_2 = std::string(kTextA) + " LIMIT 2";
  const std::string a_other_kind = "SELECT * FROM set4_compression.c_none WHERE key = 'x'";
  const std::vector<Case> cases = {
      {"capacity 2: the first shape stored goes first",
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
      {"the key is the statement with its compared values taken out",
       100,
       {{kTextA, {kTextA, a_spaced, a_lower}, 0.0, 1},
        {a_spaced, {kTextA, a_spaced}, 1.0 / 2, 1},
        {a_lower, {kTextA, a_lower}, 2.0 / 3, 1},
        // Another token, another value kind, a LIMIT: another shape each.
        {a_semicolon, {kTextA, a_semicolon}, 2.0 / 4, 2},
        {limit_1, {kTextA, a_semicolon, limit_1}, 2.0 / 5, 3},
        {limit_2, {limit_1, limit_2}, 2.0 / 6, 4},
        {a_other_kind, {kTextA, a_other_kind}, 2.0 / 7, 5}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto db = open_database(c.capacity);
    ASSERT_TRUE(db);
    const QueryEngine& engine = *db->query_engine();
    for (const auto& step : c.steps) {
      SCOPED_TRACE(step.text);
      auto result = db->execute(step.text);
      if (step.text != a_other_kind) ASSERT_TRUE(result) << result.error().to_string();
      EXPECT_EQ(engine.cached_select_plans(), step.entries.value_or(step.cached.size()));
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

// The generic path runs what the keyword parser reads and is not a SELECT;
// it never writes and says so, and it caches plans as the SELECT path does.
// A statement nothing runs is refused before it is planned.
TEST(QueryEngineTest, GenericStatementsAreRefusedNotFaked) {
  struct Case {
    std::string text;
    ErrorKind kind;
    bool planned;  // the plan was made (and cached) before the refusal
  };
  const std::vector<Case> cases = {
      {"CREATE TABLE ks.t (id int PRIMARY KEY)", ErrorKind::UnsupportedQuery, false},
      {"DROP TABLE set4_compression.c_none", ErrorKind::UnsupportedQuery, false},
      {"INSERT INTO set4_compression.c_none (key, column1) VALUES (1, 2)", ErrorKind::UnsupportedQuery, true},
      {"UPDATE set4_compression.c_none SET txt = 'x' WHERE key = 1", ErrorKind::UnsupportedQuery, true},
      {"DELETE FROM set4_compression.c_none WHERE key = 1", ErrorKind::UnsupportedQuery, true},
      {"UPDATE set4_compression.c_none SET txt == 'x' WHERE key = 1", ErrorKind::QueryExecution, false},
      {"GRANT ALL TO nobody", ErrorKind::QueryExecution, false},
  };
  auto db = open_database();
  ASSERT_TRUE(db);
  std::size_t planned = 0;
  for (const auto& c : cases) {
    auto result = db->execute(c.text);
    ASSERT_FALSE(result) << c.text;
    EXPECT_EQ(result.error().kind(), c.kind) << c.text << ": " << result.error().to_string();
    planned += c.planned;
    EXPECT_EQ(db->query_engine()->cached_plans(), planned) << c.text;
    // The table is untouched.
    auto rows = db->execute("SELECT * FROM set4_compression.c_none WHERE key = 1");
    ASSERT_TRUE(rows) << rows.error().to_string();
    EXPECT_EQ(rows->rows.size(), 40u) << c.text;
  }
  const auto stats = db->stats();
  EXPECT_EQ(stats->query.total_queries, 2 * cases.size());
  EXPECT_EQ(stats->query.error_queries, cases.size());
}

// USE and DESCRIBE are refused with a message that names them, as CREATE
// TABLE and DROP TABLE are; none of them reads a table for a row.
TEST(QueryEngineTest, NameStatementsAreRefusedByName) {
  struct Case {
    std::string text;
    std::string statement;
  };
  const std::vector<Case> cases = {
      {"USE set4_compression", "USE"},
      {"use set4_compression;", "USE"},
      {"DESCRIBE set4_compression.c_none", "DESCRIBE"},
      {"DESC TABLE set4_compression.c_none", "DESCRIBE"},
      {"CREATE TABLE ks.t (id int PRIMARY KEY)", "CREATE TABLE"},
      {"DROP TABLE set4_compression.c_none", "DROP TABLE"},
  };
  auto db = open_database();
  ASSERT_TRUE(db);
  for (const Case& c : cases) {
    auto result = db->execute(c.text);
    ASSERT_FALSE(result) << c.text;
    EXPECT_EQ(result.error().kind(), ErrorKind::UnsupportedQuery) << c.text;
    EXPECT_TRUE(result.error().message().starts_with(c.statement + " is not supported"))
        << c.text << ": " << result.error().to_string();
  }
}

ResultRow text_row(std::size_t bytes) {
  ResultRow row;
  row.values.insert_or_assign(ColumnName("v"), Value::text(std::string(bytes, 'x')));
  return row;
}

TEST(QueryEngineTest, GenericResultSizeGuard) {
  struct Case {
    const char* name;
    std::size_t rows;
    std::size_t bytes_per_row;
    std::uint64_t max_rows;
    std::uint64_t max_bytes;
    std::optional<ErrorKind> error;
  };
  const std::vector<Case> cases = {
      {"exactly the row limit", 3, 1, 3, 0, std::nullopt},
      {"one row over", 4, 1, 3, 0, ErrorKind::QueryExecution},
      {"over the byte budget within the row limit", 2, 1000, 10, 500, ErrorKind::ResultTooLarge},
      {"an empty result never fails", 0, 0, 1, 1, std::nullopt},
      {"no limits configured", 1000, 10, 0, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    ResultSet result;
    for (std::size_t i = 0; i < c.rows; ++i) result.rows.push_back(text_row(c.bytes_per_row));
    QueryConfig limits;
    limits.max_result_rows = c.max_rows;
    limits.max_result_bytes = c.max_bytes;
    const Status status = check_generic_result_limits(result, limits);
    if (!c.error) {
      EXPECT_TRUE(status) << c.name << ": " << status.error().to_string();
      continue;
    }
    ASSERT_FALSE(status) << c.name;
    EXPECT_EQ(status.error().kind(), *c.error) << c.name;
    if (*c.error == ErrorKind::QueryExecution) {
      EXPECT_TRUE(status.error().message().starts_with("Result set too large: more than " +
                                                       std::to_string(c.max_rows) + " rows, the bound "
                                                       "query.max_result_rows sets"))
          << c.name << ": " << status.error().message();
    }
  }
}

TEST(QueryEngineTest, PreparedStatementsAreKeptByExactText) {
  auto db = open_database();
  ASSERT_TRUE(db);
  const std::string text = "SELECT * FROM set4_compression.c_none WHERE key = ? AND column1 = ?";
  auto first = db->prepare(text);
  ASSERT_TRUE(first) << first.error().to_string();
  auto again = db->prepare(text);
  ASSERT_TRUE(again);
  EXPECT_EQ(first->get(), again->get());
  auto spaced = db->prepare("  " + text + " ");
  ASSERT_TRUE(spaced);
  EXPECT_NE(first->get(), spaced->get());
  EXPECT_EQ((*spaced)->query, (*first)->query);
  EXPECT_EQ(db->query_engine()->prepared_statements(), 2u);

  struct Case {
    std::string text;
    std::optional<std::uint64_t> parameters;  // none: refused
  };
  const std::vector<Case> cases = {
      {text, 2},
      {"SELECT * FROM set4_compression.c_none WHERE key = 1", 0},
      {"DELETE FROM set4_compression.c_none WHERE key = 1 AND column1 = 2", 0},
      {"DELETE FROM set4_compression.c_none WHERE key = ? AND column1 = ?", 2},
      {"SELECT * FROM set4_compression.c_none WHERE key = 1 ORDER BY column1 DESC", 0},
      {"-- a note\nSELECT * FROM set4_compression.c_none WHERE key IN (1, 2)", 0},
      // Refused as execute() refuses them.
      {"CREATE TABLE ks.t (id int PRIMARY KEY)", std::nullopt},
      {"USE set4_compression", std::nullopt},
      {"SELECT * FROM set4_compression.nothing", std::nullopt},
      {"SELECT * FROM set4_compression.c_none WHERE nothing = 1", std::nullopt},
      {"SELECT FROM", std::nullopt},
  };
  for (const auto& c : cases) {
    auto prepared = db->prepare(c.text);
    ASSERT_EQ(prepared.has_value(), c.parameters.has_value())
        << c.text << ": " << (prepared ? "prepared" : prepared.error().to_string());
    if (prepared) {
      EXPECT_EQ((*prepared)->parameters.size(), *c.parameters) << c.text;
    }
  }
  // Preparing is not a query. A prepared SELECT is planned through the
  // SELECT plans execute() uses, one per shape (the refused ones are refused
  // by their table after planning); other statements fill no plan cache.
  const auto stats = db->stats();
  EXPECT_EQ(stats->query.total_queries, 0u);
  EXPECT_EQ(stats->query.error_queries, 0u);
  EXPECT_EQ(db->query_engine()->cached_select_plans(), 6u);
  EXPECT_EQ(db->query_engine()->cached_plans(), 0u);
  EXPECT_TRUE(db->query_engine()->has_cached_select_plan("SELECT * FROM set4_compression.c_none WHERE key = 3"));
  // The refusal is execute()'s, message included.
  for (const std::string refused :
       {"SELECT * FROM set4_compression.nothing", "SELECT * FROM set4_compression.c_none WHERE nothing = 1",
        "USE set4_compression"}) {
    EXPECT_EQ(db->prepare(refused).error().to_string(), db->execute(refused).error().to_string());
  }
}

// The figures a prepared SELECT reports are the planner's, on the table's
// partition key: fixing it by =, a bind marker included, is a point lookup;
// scans and index reads report the planner's rows and cost.
TEST(QueryEngineTest, PreparedSelectFiguresComeFromThePlanner) {
  auto db = open_database();
  ASSERT_TRUE(db);
  struct Case {
    std::string text;
    std::string plan_type;
    std::uint64_t rows;
    double cost;
  };
  const std::string table = " FROM set4_compression.c_none";
  const std::vector<Case> cases = {
      {"SELECT *" + table, "TableScan", 100'000, 1000.0},
      {"SELECT *" + table + " WHERE key = ?", "PointLookup", 10'000, 100.0},
      {"SELECT *" + table + " WHERE key = 1", "PointLookup", 10'000, 100.0},
      {"SELECT txt" + table + " WHERE key = ?", "PointLookup", 10'000, 200.0},
      {"SELECT *" + table + " WHERE key = 1 AND column1 > ?", "PointLookup", 3'000, 100.0},
      {"SELECT *" + table + " WHERE key IN (1, 2, 3)", "IndexScan", 20'000, 11'000.0},
      {"SELECT *" + table + " WHERE column1 > ? ALLOW FILTERING", "RangeScan", 30'000, 11'000.0},
      {"SELECT *" + table + " WHERE txt = ? ALLOW FILTERING", "IndexScan", 10'000, 10'100.0},
      {"SELECT COUNT(*)" + table + " WHERE key = 1", "Aggregation", 10'000, 200.0},
  };
  for (const Case& c : cases) {
    auto prepared = db->prepare(c.text);
    ASSERT_TRUE(prepared) << c.text << ": " << prepared.error().to_string();
    EXPECT_EQ(plan_type_name((*prepared)->plan.plan_type), c.plan_type) << c.text;
    EXPECT_EQ((*prepared)->plan.estimated_rows, c.rows) << c.text;
    EXPECT_DOUBLE_EQ((*prepared)->plan.estimated_cost, c.cost) << c.text;
  }
}

TEST(QueryEngineTest, ConcurrentFirstPreparationsShareOneStatement) {
  auto db = open_database();
  ASSERT_TRUE(db);
  const std::string text = "SELECT txt FROM set4_compression.c_none WHERE key = ?";
  constexpr int kThreads = 6;
  std::vector<std::shared_ptr<const PreparedQuery>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      auto prepared = db->prepare(text);
      if (prepared) got[t] = *prepared;
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_TRUE(got[t]);
    EXPECT_EQ(got[t].get(), got[0].get()) << t;
  }
}

bool same_values(const ResultRow& a, const ResultRow& b) {
  if (a.values.size() != b.values.size()) return false;
  for (const auto& [name, value] : a.values) {
    const Value* other = b.find(name.str());
    if (other == nullptr || !values_equal(value, *other)) return false;
  }
  return true;
}

std::vector<ResultRow> drain_rows(StreamingQueryResult& stream) {
  std::vector<ResultRow> rows;
  while (true) {
    auto next = stream.next();
    EXPECT_TRUE(next) << next.error().to_string();
    if (!next || !*next) break;
    rows.push_back(std::move(**next));
  }
  return rows;
}

TEST(QueryEngineTest, StreamsGiveTheRowsOfExecuteAndCountFailures) {
  auto db = open_database();
  ASSERT_TRUE(db);
  struct Case {
    std::string text;
    std::uint64_t buffer;
    bool starts;
  };
  const std::vector<Case> cases = {
      {"SELECT * FROM set4_compression.c_none", 4, true},
      {"SELECT txt FROM set4_compression.c_none WHERE key IN (3, 1) LIMIT 50", 1, true},
      {"SELECT key, COUNT(*) FROM set4_compression.c_none GROUP BY key", 2, true},
      {"  select * from set4_compression.c_none where key = 2 and column1 > 30", 8, true},
      {"DELETE FROM set4_compression.c_none WHERE key = 1", 4, false},
      {"SELECT FROM", 4, false},
      {"SELECT * FROM set4_compression.nowhere", 4, false},
      {"SELECT * FROM set4_compression.c_none", 0, false},  // a buffer of no rows cannot carry any
  };
  std::uint64_t failures = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto stream = db->execute_streaming(c.text, c.buffer, 10000);
    ASSERT_EQ(stream.has_value(), c.starts) << (stream ? "started" : stream.error().to_string());
    if (!stream) {
      ++failures;
      continue;
    }
    const auto streamed = drain_rows(*stream);
    EXPECT_EQ(stream->rows_received(), streamed.size());
    auto whole = db->execute(c.text);
    ASSERT_TRUE(whole) << whole.error().to_string();
    ASSERT_EQ(streamed.size(), whole->rows.size());
    for (std::size_t i = 0; i < streamed.size(); ++i) EXPECT_TRUE(same_values(streamed[i], whole->rows[i])) << i;
  }
  const auto stats = db->stats();
  EXPECT_EQ(stats->query.error_queries, failures);
  // Streams are planned afresh and leave the plan caches to execute.
  EXPECT_EQ(stats->query.total_queries, cases.size() + (cases.size() - failures));
}

// A SELECT without FROM answers its constants in one row, through execute,
// a stream and the plan cache alike; SELECT * needs a table.
TEST(QueryEngineTest, SelectWithoutFromAnswersItsConstants) {
  auto db = open_database();
  ASSERT_TRUE(db);
  auto answer = db->execute("SELECT 1 + 2 AS three, 'x'");
  ASSERT_TRUE(answer) << answer.error().to_string();
  ASSERT_EQ(answer->columns.size(), 2u);
  EXPECT_EQ(answer->columns[0].name, "three");
  EXPECT_EQ(answer->columns[1].name, "column_1");
  EXPECT_EQ(answer->columns[1].data_type, ValueKind::Text);
  EXPECT_FALSE(answer->plan_type);
  ASSERT_EQ(answer->rows.size(), 1u);
  ASSERT_NE(answer->rows[0].find("three"), nullptr);
  EXPECT_TRUE(values_equal(*answer->rows[0].find("three"), Value::bigint(3)));
  ASSERT_NE(answer->rows[0].find("column_1"), nullptr);
  EXPECT_TRUE(values_equal(*answer->rows[0].find("column_1"), Value::text("x")));
  // Another statement of the same shape answers its own values.
  auto other = db->execute("SELECT 3 + 4 AS three, 'y'");
  ASSERT_TRUE(other) << other.error().to_string();
  ASSERT_EQ(other->rows.size(), 1u);
  EXPECT_TRUE(values_equal(*other->rows[0].find("three"), Value::bigint(7)));
  for (const char* none : {"SELECT 1 LIMIT 0", "SELECT 1 OFFSET 1"}) {
    auto empty = db->execute(none);
    ASSERT_TRUE(empty) << none << ": " << empty.error().to_string();
    EXPECT_TRUE(empty->rows.empty()) << none;
  }
  auto stream = db->execute_streaming("SELECT 2 * 5 AS ten", 4, 10000);
  ASSERT_TRUE(stream) << stream.error().to_string();
  const auto streamed = drain_rows(*stream);
  ASSERT_EQ(streamed.size(), 1u);
  EXPECT_TRUE(values_equal(*streamed[0].find("ten"), Value::bigint(10)));
  EXPECT_TRUE(db->prepare("SELECT 1 + 2 AS three"));
  struct Refusal {
    std::string text;
    ErrorKind kind;
    std::string message;
  };
  const std::vector<Refusal> refusals = {
      {"SELECT *", ErrorKind::QueryExecution, "SELECT * requires a FROM clause"},
      {"SELECT now()", ErrorKind::QueryExecution, "Expression type not supported in constant queries"},
      {"SELECT 1 / 0", ErrorKind::QueryExecution, "the operation 'bigint / bigint' failed: / by zero"},
      {"SELECT c_int", ErrorKind::CqlParse, "Expected From, found Eof"},
  };
  for (const Refusal& r : refusals) {
    auto refused = db->execute(r.text);
    ASSERT_FALSE(refused) << r.text;
    EXPECT_EQ(refused.error().kind(), r.kind) << r.text;
    EXPECT_EQ(refused.error().message(), r.message) << r.text;
  }
}

// An answer as text: its refusal, or its columns, rows, access path and
// plan type.
std::string answer_text(const Result<ResultSet>& result) {
  if (!result) return "error: " + result.error().to_string();
  std::string out;
  for (const ResultColumn& c : result->columns) out += c.name + " ";
  out += "\n";
  for (const ResultRow& row : result->rows) {
    for (const auto& [name, value] : row.values) out += name.str() + "=" + format_value(value) + " ";
    out += "\n";
  }
  out += std::to_string(static_cast<int>(result->access_path)) + " " + result->plan_type.value_or("-");
  return out;
}

// Statements that share a shape answer exactly as each planned on its own
// would: rows, access path and refusals alike, in either order of arrival.
TEST(QueryEngineTest, StatementsOfOneShapeAnswerAsTheirOwnPlansDo) {
  const std::vector<std::string> texts = {
      "SELECT * FROM set4_compression.c_none WHERE key = 0",
      "SELECT * FROM set4_compression.c_none WHERE key = 3",
      "SELECT * FROM set4_compression.c_none WHERE key = 9",
      // Too wide for the int key: refused, not read as another key.
      "SELECT * FROM set4_compression.c_none WHERE key = 99999999999",
      "SELECT * FROM set4_compression.c_none WHERE key = 2",
      // Another kind of value for the int key: refused as alone.
      "SELECT * FROM set4_compression.c_none WHERE key = 'x'",
      "SELECT * FROM set4_compression.c_none WHERE key = 1.5",
      "SELECT * FROM set4_compression.c_none WHERE key = -1",
      // Once one value of a shape has passed the checks on the schema,
      // another is still checked for its fit.
      "SELECT * FROM set4_compression.c_none WHERE key = -2147483648",
      "SELECT * FROM set4_compression.c_none WHERE key = -2147483649",
      "SELECT * FROM set4_compression.c_none WHERE key = ''",
      "SELECT * FROM set4_compression.c_none WHERE key = 2 AND column1 = 4294967296",
      "SELECT * FROM set4_compression.c_none WHERE key = 1 AND txt = 'a' ALLOW FILTERING",
      "SELECT * FROM set4_compression.c_none WHERE key = 1 AND txt = 1 ALLOW FILTERING",
      "SELECT * FROM set4_compression.c_none WHERE key = 1 AND raw = 0x ALLOW FILTERING",
      "SELECT * FROM set4_compression.c_none WHERE key = 1 AND raw = 0x00 ALLOW FILTERING",
      "SELECT * FROM set4_compression.c_none WHERE key = 1 AND num = 99999999999 ALLOW FILTERING",
      "SELECT * FROM set4_compression.c_none WHERE key = 1 AND num = 999999999999999999999 ALLOW FILTERING",
      "SELECT * FROM set4_compression.c_none WHERE key = 1 AND column1 = 5",
      "SELECT * FROM set4_compression.c_none WHERE key = 2 AND column1 = 7",
      "SELECT * FROM set4_compression.c_none WHERE key = 3 AND column1 = 3",
      "SELECT * FROM set4_compression.c_none WHERE key = 0 AND column1 = 9",
      "SELECT * FROM set4_compression.c_none WHERE key = 2 AND column1 = 'a'",
      "SELECT * FROM set4_compression.c_none WHERE key = 1 AND column1 > 37",
      "SELECT * FROM set4_compression.c_none WHERE key = 3 AND column1 > 2 AND column1 <= 4",
      "SELECT * FROM set4_compression.c_none WHERE key = 3 AND column1 > 4 AND column1 <= 2",
      "SELECT txt FROM set4_compression.c_none WHERE key = 1 LIMIT 2",
      "SELECT txt FROM set4_compression.c_none WHERE key = 1 LIMIT 0",
      "SELECT txt FROM set4_compression.c_none WHERE key IN (0, 3)",
      "SELECT txt FROM set4_compression.c_none WHERE key IN (1)",
      "SELECT txt FROM set4_compression.c_none WHERE key = 1 OR key = 2 ALLOW FILTERING",
      "SELECT txt FROM set4_compression.c_none WHERE txt = 'a' ALLOW FILTERING",
      "SELECT txt FROM set4_compression.c_none WHERE key = 1 AND key = 2",
      "SELECT txt FROM set4_compression.c_none WHERE key = 1 AND key = 1",
      "SELECT key, 1 FROM set4_compression.c_none WHERE key = 1",
      "SELECT * FROM set4_compression.c_none WHERE token(key) > 0 LIMIT 3",
      "SELECT * FROM set4_compression.c_none WHERE token(key) > 5 LIMIT 3",
      "SELECT * FROM set4_compression.c_none WHERE key = ?",
      "SELECT * FROM set4_compression.c_missing WHERE key = 1",
      "SELECT * FROM set4_compression.c_missing WHERE key = 2",
  };
  auto alone = open_database(0);
  ASSERT_TRUE(alone);
  std::vector<std::string> want;
  for (const std::string& text : texts) want.push_back(answer_text(alone->execute(text)));
  for (const bool reversed : {false, true}) {
    auto shared = open_database(100);
    ASSERT_TRUE(shared);
    for (std::size_t n = 0; n < texts.size(); ++n) {
      const std::size_t i = reversed ? texts.size() - 1 - n : n;
      EXPECT_EQ(answer_text(shared->execute(texts[i])), want[i]) << texts[i];
    }
    EXPECT_LT(shared->query_engine()->cached_select_plans(), texts.size());
  }
}

// A plan bound from its shape's cached plan keeps its own values for as long
// as it is held, whatever other texts of the shape are planned meanwhile;
// one let go serves a later text of the shape with that text's values.
TEST(QueryEngineTest, HeldPlansOfOneShapeKeepTheirValues) {
  auto db = open_database();
  ASSERT_TRUE(db);
  const std::shared_ptr<const SelectExecutor>& executor = db->query_engine()->select_executor();
  const SelectPlanCache cache(100, executor);
  auto text = [](int key) { return "SELECT * FROM set4_compression.c_none WHERE key = " + std::to_string(key); };
  for (const int held_count : {4, 1, 3}) {
    std::vector<std::shared_ptr<const SelectPlan>> held;
    for (int key = 0; key < held_count; ++key) {
      bool hit = false;
      auto plan = cache.plan(text(key), hit);
      ASSERT_TRUE(plan) << plan.error().to_string();
      held.push_back(*plan);
    }
    for (int key = held_count - 1; key >= 0; --key) {
      const auto& plan = held[static_cast<std::size_t>(key)];
      EXPECT_EQ(answer_text(executor->run(*plan)), answer_text(db->execute(text(key)))) << text(key);
    }
  }
}

// Every statement of the SELECT corpus, through an engine whose plans are
// shared by shape (first in the corpus's order, then in reverse, so that a
// shape is planned from another of its statements), answers as through an
// engine that plans each text alone.
class SharedPlanCorpusTest : public ::testing::TestWithParam<corpus::Corpus> {};

TEST_P(SharedPlanCorpusTest, AnswersAreThoseOfPlansMadeAlone) {
  auto storage = corpus::open_engine(GetParam());
  ASSERT_TRUE(storage) << storage.error().to_string();
  const std::vector<std::string> texts = corpus::statements(GetParam());
  auto engine_with_cache = [&](std::uint64_t size) {
    Config config = Config::default_config();
    config.query.query_cache_size = size;
    return std::make_unique<QueryEngine>(config, *storage, std::make_shared<corpus::ReferenceClock>());
  };
  const auto alone = engine_with_cache(0);
  std::vector<std::string> want;
  for (const std::string& text : texts) want.push_back(answer_text(alone->execute(text)));
#ifdef HALVEX_SANITIZED
  // The corpus's order alone: the sanitized run is slow.
  const std::vector<bool> orders = {false};
#else
  const std::vector<bool> orders = {false, true};
#endif
  for (const bool reversed : orders) {
    const auto shared = engine_with_cache(10000);
    for (std::size_t n = 0; n < texts.size(); ++n) {
      const std::size_t i = reversed ? texts.size() - 1 - n : n;
      EXPECT_EQ(answer_text(shared->execute(texts[i])), want[i]) << texts[i];
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Generated, SharedPlanCorpusTest, ::testing::ValuesIn(corpus::corpora()), corpus::case_name);

}  // namespace
}  // namespace hx::query
