#include "query/row_count.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "base/interrupt.h"
#include "engine/engine_fixtures.h"
#include "engine/storage_engine.h"
#include "engine/table_reads.h"
#include "engine/table_scans.h"
#include "query/generated_answers.h"
#include "query/key_lookup.h"
#include "query/query_test_support.h"
#include "query/select_executor.h"
#include "test_support/cassandra_rows_json.h"

namespace hx::query {
namespace row_count_cases {

// The reference time of the generated sets' live rows (2025-01-01T00:00:00Z).
constexpr std::int64_t kCountReferenceNow = 1735689600;

struct CountCase {
  std::string where;  // after the table name
  bool counted;       // answered by the count of the scan, not its rows
  // The partition tokens the WHERE keeps, both inclusive.
  std::int64_t low = std::numeric_limits<std::int64_t>::min();
  std::int64_t high = std::numeric_limits<std::int64_t>::max();
};

// COUNT(*) counted from the scan gives what counting SELECT *'s rows gives,
// on tables with deleted, expired, static-only and wide partitions, under
// token() ranges too (one bounded by the minimum token among them); the
// other COUNT forms keep the general route.
TEST(RowCountTest, CountedScanAgreesWithTheRowsOfEveryTable) {
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  const std::vector<CountCase> cases = {
      {"", true},
      {" WHERE token(pk) > 0", true, 1},
      {" WHERE token(pk) > -4611686018427387904 AND token(pk) <= 4611686018427387904", true, -4611686018427387903,
       4611686018427387904},
      {" WHERE token(pk) <= -9223372036854775807", true, kMin, -9223372036854775807},
      {" WHERE token(pk) >= 3000000000000000000 AND token(pk) < 3000000000000000000", true, 1, 0},
      // The minimum token bounds nothing over a range of the ring.
      {" WHERE token(pk) = -9223372036854775808", true},
      {" WHERE token(pk) > 0 AND token(pk) <= -9223372036854775808", true, 1},
  };
  size_t tables = 0;
  for (const std::string& format : {"oa", "da"}) {
    for (const std::string set_name : {"set1_types", "set3_deletions", "set5_sizes"}) {
      SCOPED_TRACE(format + " " + set_name);
      auto engine = testing::open_generated(test::generated_set(format, set_name));
      ASSERT_TRUE(engine);
      const SelectExecutor executor(engine, std::make_shared<testing::FixedClock>(kCountReferenceNow));
      for (const std::string& key : engine->table_keys()) {
        const std::string table = key.substr(key.find('.') + 1);
        const auto schema = engine->registry()->get_table_schema(set_name, table);
        if (!schema || schema->partition_keys.size() != 1 || schema->partition_keys[0].name != "pk") continue;
        ++tables;
        for (const CountCase& c : cases) {
          const std::string rows_query = "SELECT * FROM " + key + c.where;
          const std::string count_query = "SELECT COUNT(*) FROM " + key + c.where;
          auto rows = executor.execute(rows_query);
          ASSERT_TRUE(rows) << rows_query << ": " << rows.error().to_string();
          // The rows a token range reads through the index are those of
          // the whole table whose tokens lie in it, in the same order.
          auto all = executor.execute("SELECT * FROM " + key);
          ASSERT_TRUE(all) << key;
          std::vector<const ResultRow*> in_range;
          for (const ResultRow& row : all->rows) {
            const std::int64_t token = ordering_token(row.partition_key.span());
            if (token >= c.low && token <= c.high) in_range.push_back(&row);
          }
          ASSERT_EQ(rows->rows.size(), in_range.size()) << rows_query;
          for (size_t i = 0; i < in_range.size(); ++i) {
            EXPECT_EQ(rows->rows[i].partition_key.bytes(), in_range[i]->partition_key.bytes()) << rows_query;
            EXPECT_EQ(rows->rows[i].values.size(), in_range[i]->values.size()) << rows_query;
          }
          auto plan = executor.plan(testing::parse(count_query));
          ASSERT_TRUE(plan) << count_query;
          SelectRunState state;
          EXPECT_EQ(counts_rows_only(*plan, state), c.counted) << count_query;
          auto counted = executor.execute(count_query);
          ASSERT_TRUE(counted) << count_query << ": " << counted.error().to_string();
          ASSERT_EQ(counted->rows.size(), 1u) << count_query;
          ASSERT_EQ(counted->rows[0].values.size(), 1u) << count_query;
          const Value& n = counted->rows[0].values.begin()->second;
          EXPECT_TRUE(values_equal(n, Value::bigint(static_cast<std::int64_t>(rows->rows.size())))) << count_query;
        }
      }
    }
  }
  EXPECT_GT(tables, 10u);
}

// Cut into token ranges counted at once, a table counts as it does whole.
TEST(RowCountTest, RangesCountedAtOnceAddUpToTheWhole) {
  auto engine = testing::open_generated(test::generated_set("oa", "set3_deletions"));
  ASSERT_TRUE(engine);
  size_t tables = 0;
  for (const std::string& key : engine->table_keys()) {
    auto set = engine->read_set(key);
    ASSERT_TRUE(set) << key;
    if (!set->schema) continue;
    ++tables;
    ScanStep scan;
    scan.table = key;
    ReadOptions options;
    options.now = kCountReferenceNow;
    std::optional<std::uint64_t> whole;
    for (const std::size_t ways : {1, 2, 3, 8}) {
      SelectRunState state;
      auto counted = count_scan_rows(*set, scan, options, state, ways);
      ASSERT_TRUE(counted) << key << ": " << counted.error().to_string();
      ASSERT_TRUE(counted->has_value()) << key;
      if (!whole) whole = **counted;
      EXPECT_EQ(**counted, *whole) << key << " in " << ways << " ranges";
    }
  }
  EXPECT_GT(tables, 0u);
}

// A generation read alone counts the rows its whole decode leaves live:
// stepping over the cells of rows live by their own liveness changes no
// count beside partition, range, row and cell deletions and expiring data.
TEST(RowCountTest, EachGenerationAloneCountsTheRowsItsDecodeKeeps) {
  size_t generations = 0;
  for (const std::string& format : {"oa", "da"}) {
    for (const std::string set_name : {"set1_types", "set3_deletions"}) {
      auto engine = testing::open_generated(test::generated_set(format, set_name));
      ASSERT_TRUE(engine);
      for (const std::string& key : engine->table_keys()) {
        auto set = engine->read_set(key);
        ASSERT_TRUE(set) << key;
        if (!set->schema) continue;
        auto layout = table_layout(*set);
        ASSERT_TRUE(layout) << key;
        for (const GenerationInput& generation : set->generations) {
          SCOPED_TRACE(format + " " + key + " " + generation.reader->path());
          TableReadSet alone = *set;
          alone.generations = {generation};
          ReadOptions options;
          options.now = kCountReferenceNow;
          std::uint64_t decoded = 0;
          ASSERT_TRUE(visit_scan(alone, **layout, ScanRequest{}, options, [&](Partition& p) -> Status {
            std::uint64_t rows = 0;
            for (const Unfiltered& u : p.unfiltereds) rows += std::holds_alternative<Row>(u) ? 1 : 0;
            decoded += rows == 0 && p.static_row ? 1 : rows;
            return {};
          }));
          ScanStep scan;
          scan.table = key;
          SelectRunState state;
          auto counted = count_scan_rows(alone, scan, options, state);
          ASSERT_TRUE(counted) << counted.error().to_string();
          ASSERT_TRUE(counted->has_value());
          EXPECT_EQ(**counted, decoded);
          ++generations;
        }
      }
    }
  }
  EXPECT_GT(generations, 20u);
}

// Forms whose rows matter before the count keep the general route.
TEST(RowCountTest, OnlyCountStarOverTheScanIsCounted) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"SELECT COUNT(*) FROM t", true},
      {"SELECT COUNT(*), COUNT(*) AS c FROM t", true},
      {"SELECT COUNT(*) FROM t LIMIT 5", true},
      {"SELECT COUNT(v) FROM t", false},
      // A literal is never null: it counts every row; an expression may be.
      {"SELECT COUNT(1), COUNT(*) FROM t", true},
      {"SELECT COUNT(v + 1) FROM t", false},
      {"SELECT COUNT(DISTINCT 1) FROM t", false},
      {"SELECT COUNT(*), MAX(v) FROM t", false},
      {"SELECT pk, COUNT(*) FROM t GROUP BY pk", false},
      {"SELECT COUNT(*) FROM t WHERE v = 1 ALLOW FILTERING", false},
      {"SELECT COUNT(*) FROM t WHERE token(pk) > 5", true},
      {"SELECT JSON COUNT(*) FROM t", false},
      {"SELECT v FROM t", false},
  };
  for (const auto& [text, counted] : cases) {
    auto plan = SelectOptimizer::optimize(testing::parse(text));
    ASSERT_TRUE(plan) << text << ": " << plan.error().to_string();
    SelectRunState state;
    EXPECT_EQ(counts_rows_only(*plan, state), counted) << text;
  }
}

struct HeldCase {
  std::string query;
  std::uint64_t max_memory;
  std::uint64_t max_result_rows;
  std::optional<ErrorKind> refused;  // none: answered
};

// The answer to the case's query with its bounds.
Result<ResultSet> execute_held(const HeldCase& c) {
  StorageEngineOptions options;
  const auto set_dir = test::generated_set("oa", "set3_deletions");
  options.registry = test::registry_for(set_dir);
  options.config.memory.max_memory = c.max_memory;
  options.config.query.max_result_rows = c.max_result_rows;
  auto engine = StorageEngine::open(set_dir / "data", std::move(options));
  if (!engine) return fail(std::move(engine.error()));
  const SelectExecutor executor(*engine, std::make_shared<testing::FixedClock>(kCountReferenceNow));
  return executor.execute(c.query);
}

// A query that must hold the rows of a scan is refused as soon as they pass
// max_memory or, when every scanned row is a result row, the result's row
// bound; COUNT(*) holds none, and a LIMIT keeps the row bound for the end.
TEST(RowCountTest, HeldRowsAreBoundAsTheyArrive) {
  const std::vector<HeldCase> cases = {
      {"SELECT * FROM set3_deletions.events", 1 << 30, 1 << 20, std::nullopt},
      {"SELECT * FROM set3_deletions.events", 64, 1 << 20, ErrorKind::Memory},
      {"SELECT * FROM set3_deletions.events", 1 << 30, 1, ErrorKind::QueryExecution},
      {"SELECT COUNT(*) FROM set3_deletions.events", 64, 1, std::nullopt},
      {"SELECT * FROM set3_deletions.events LIMIT 1", 1 << 30, 1, std::nullopt},
      {"SELECT pk FROM set3_deletions.events", 0, 1 << 20, std::nullopt},
  };
  for (const HeldCase& c : cases) {
    auto answer = execute_held(c);
    if (!c.refused) {
      EXPECT_TRUE(answer) << c.query << ": " << answer.error().to_string();
    } else {
      ASSERT_FALSE(answer) << c.query << " with max_memory " << c.max_memory;
      EXPECT_EQ(answer.error().kind(), *c.refused) << answer.error().to_string();
    }
  }
}

// A caller whose stop is seen only when asked whatever its pace, as a
// Ctrl-C that came since the interpreter was last asked.
class StopSeenWhenAskedNow final : public InterruptCheck {
 public:
  bool requested() override { return false; }
  bool requested_now() override { return true; }
};

// A Ctrl-C that came before a bound on the rows was reached wins over it:
// the call ends Interrupted, not refused as too large.
TEST(RowCountTest, AStopAskedForBeforeABoundWinsOverIt) {
  const std::vector<HeldCase> cases = {
      {"SELECT * FROM set3_deletions.events", 64, 1 << 20, ErrorKind::Memory},
      {"SELECT * FROM set3_deletions.events", 1 << 30, 1, ErrorKind::QueryExecution},
      {"SELECT pk, COUNT(*) FROM set3_deletions.events GROUP BY pk", 1 << 30, 1, ErrorKind::QueryExecution},
      {"SELECT * FROM set3_deletions.events WHERE n > 0 ALLOW FILTERING", 1 << 30, 1, ErrorKind::QueryExecution},
  };
  for (const HeldCase& c : cases) {
    auto refused = execute_held(c);
    ASSERT_FALSE(refused) << c.query;
    EXPECT_EQ(refused.error().kind(), *c.refused) << c.query << ": " << refused.error().to_string();
    StopSeenWhenAskedNow stop;
    const ScopedInterruptCheck installed(stop);
    auto stopped = execute_held(c);
    ASSERT_FALSE(stopped) << c.query;
    EXPECT_EQ(stopped.error().kind(), ErrorKind::Interrupted) << c.query << ": " << stopped.error().to_string();
  }
}

}  // namespace row_count_cases
}  // namespace hx::query
