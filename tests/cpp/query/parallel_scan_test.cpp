// Full scans split by token range over worker threads: the rows, their order,
// a LIMIT, a failing range and a stream dropped early answer as one scan
// does; aggregations fold the scan without holding its rows.
#include "query/parallel_scan.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cql/select/select_parser.h"
#include "engine/engine_fixtures.h"
#include "engine/storage_engine.h"
#include "query/query_test_support.h"
#include "query/row_steps.h"
#include "query/select_executor.h"
#include "query/select_stream.h"
#include "query/value_ops.h"
#include "test_support/stop_after.h"
#include "test_support/temp_dir.h"

namespace hx::query {
namespace parallel_scan_cases {

namespace fs = std::filesystem;

// The reference time of the generated sets' live rows (2025-01-01T00:00:00Z).
constexpr std::int64_t kReferenceNow = 1735689600;

std::shared_ptr<StorageEngine> open_set(const fs::path& set_dir, const fs::path& data_dir, std::uint64_t threads,
                                        std::uint64_t max_memory = 1ull << 30) {
  StorageEngineOptions options;
  options.registry = test::registry_for(set_dir);
  options.config.query.parallel.enabled = threads > 1;
  options.config.query.parallel.max_threads = threads;
  options.config.memory.max_memory = max_memory;
  options.config.query.max_result_rows = 1 << 24;
  auto engine = StorageEngine::open(data_dir, std::move(options));
  EXPECT_TRUE(engine) << engine.error().to_string();
  return engine ? *engine : nullptr;
}

std::shared_ptr<StorageEngine> open_set(const fs::path& set_dir, std::uint64_t threads,
                                        std::uint64_t max_memory = 1ull << 30) {
  return open_set(set_dir, set_dir / "data", threads, max_memory);
}

// The rows of a full scan of `table` read in `ways` ranges.
Result<std::vector<ResultRow>> scan_in(const StorageEngine& engine, const std::string& table, std::size_t ways,
                                       std::optional<std::uint64_t> budget = std::nullopt) {
  HX_ASSIGN_OR_RETURN(TableReadSet set, engine.read_set(table));
  ScanStep scan;
  scan.table = table;
  ReadOptions options;
  options.now = kReferenceNow;
  SelectRunState state;
  state.scan_ways = ways;
  state.row_budget = budget;
  return fetch_rows(set, scan, std::nullopt, options, state);
}

void expect_same_rows(const std::vector<ResultRow>& got, const std::vector<ResultRow>& want, const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(got[i].partition_key.bytes(), want[i].partition_key.bytes()) << what << " row " << i;
    ASSERT_EQ(got[i].values.size(), want[i].values.size()) << what << " row " << i;
    for (const auto& [name, value] : want[i].values) {
      const Value* other = got[i].find(name.view());
      ASSERT_TRUE(other != nullptr && values_equal(*other, value)) << what << " row " << i << " column " << name.str();
    }
  }
}

// However many ranges a table is cut into, its rows come back whole and in
// the order one scan gives them, under a row budget too.
TEST(ParallelScanTest, RangesGiveTheRowsOfOneScanInItsOrder) {
  std::size_t split = 0;
  for (const std::string format : {"oa", "da"}) {
    for (const std::string set_name : {"set3_deletions", "set5_sizes"}) {
      SCOPED_TRACE(format + " " + set_name);
      const auto engine = open_set(test::generated_set(format, set_name), 1);
      ASSERT_TRUE(engine);
      for (const std::string& table : engine->table_keys()) {
        auto one = scan_in(*engine, table, 1);
        ASSERT_TRUE(one) << table << ": " << one.error().to_string();
        auto set = engine->read_set(table);
        ASSERT_TRUE(set);
        split += scan_ranges(*set, std::nullopt, 4).size() > 1 ? 1 : 0;
        for (const std::size_t ways : {2, 3, 8}) {
          auto many = scan_in(*engine, table, ways);
          ASSERT_TRUE(many) << table << ": " << many.error().to_string();
          expect_same_rows(*many, *one, table + " in " + std::to_string(ways) + " ranges");
          const std::uint64_t budget = one->size() / 2 + 1;
          auto first = scan_in(*engine, table, ways, budget);
          ASSERT_TRUE(first) << table;
          ASSERT_GE(first->size(), std::min<std::size_t>(budget, one->size())) << table;
          first->resize(std::min<std::size_t>(budget, one->size()));
          std::vector<ResultRow> head(one->begin(), one->begin() + static_cast<std::ptrdiff_t>(first->size()));
          expect_same_rows(*first, head, table + " budget in " + std::to_string(ways) + " ranges");
        }
      }
    }
  }
  // The generated tables are compressed: most of them split.
  EXPECT_GT(split, 4u);
}

// A SELECT with a LIMIT, run on several threads, answers the first rows of
// the whole table's.
TEST(ParallelScanTest, ALimitAnswersTheFirstRows) {
  const fs::path set_dir = test::generated_set("oa", "set5_sizes");
  const auto single = open_set(set_dir, 1);
  const auto parallel = open_set(set_dir, 4);
  ASSERT_TRUE(single && parallel);
  const SelectExecutor one(single, std::make_shared<testing::FixedClock>(kReferenceNow));
  const SelectExecutor many(parallel, std::make_shared<testing::FixedClock>(kReferenceNow));
  for (const std::string query : {"SELECT * FROM set5_sizes.many LIMIT 7", "SELECT pk FROM set5_sizes.many LIMIT 15000",
                                  "SELECT * FROM set5_sizes.wide PER PARTITION LIMIT 2",
                                  "SELECT * FROM set5_sizes.many WHERE token(pk) > 0 LIMIT 100"}) {
    auto want = one.execute(query);
    auto got = many.execute(query);
    ASSERT_TRUE(want && got) << query;
    expect_same_rows(got->rows, want->rows, query);
  }
  // The minimum token bounds nothing: a range it ends, or bounds alone,
  // reads on as far as the ring goes.
  const std::vector<std::pair<std::string, std::string>> same = {
      {"SELECT * FROM set5_sizes.many WHERE token(pk) > 0 AND token(pk) <= -9223372036854775808 LIMIT 100",
       "SELECT * FROM set5_sizes.many WHERE token(pk) > 0 LIMIT 100"},
      {"SELECT * FROM set5_sizes.many WHERE token(pk) = -9223372036854775808 LIMIT 15000",
       "SELECT * FROM set5_sizes.many LIMIT 15000"},
  };
  for (const auto& [query, plain] : same) {
    auto want = one.execute(plain);
    auto got = many.execute(query);
    ASSERT_TRUE(want && got) << query;
    ASSERT_FALSE(want->rows.empty()) << plain;
    expect_same_rows(got->rows, want->rows, query);
  }
}

// A range that fails ends the scan with its error, the one a single scan
// of the table ends with, and so does an aggregation folding it.
TEST(ParallelScanTest, AFailingRangeEndsTheScanWhereOneScanFails) {
  const fs::path set_dir = test::generated_set("oa", "set5_sizes");
  test::TempDir dir;
  const fs::path data = dir.path() / "data";
  fs::copy(set_dir / "data", data, fs::copy_options::recursive);
  // A byte of a compressed chunk in the middle of the many small
  // partitions: the range holding it fails the chunk's checksum.
  const fs::path table_dir = data / "set5_sizes" / test::generated_table_dir("oa", "set5_sizes", "many").filename();
  const fs::path data_file = table_dir / "oa-1-big-Data.db";
  {
    std::fstream f(data_file, std::ios::in | std::ios::out | std::ios::binary);
    const auto at = static_cast<std::streamoff>(fs::file_size(data_file) / 2);
    f.seekg(at);
    const char c = static_cast<char>(f.get());
    f.seekp(at);
    f.put(static_cast<char>(c ^ 0xFF));
  }
  const auto single = open_set(set_dir, data, 1);
  const auto parallel = open_set(set_dir, data, 4);
  ASSERT_TRUE(single && parallel);
  auto one = scan_in(*single, "set5_sizes.many", 1);
  ASSERT_FALSE(one);
  for (const std::size_t ways : {2, 4, 8}) {
    auto many = scan_in(*parallel, "set5_sizes.many", ways);
    ASSERT_FALSE(many) << ways << " ranges";
    EXPECT_EQ(many.error().to_string(), one.error().to_string());
  }
  const SelectExecutor executor(parallel, std::make_shared<testing::FixedClock>(kReferenceNow));
  auto counted = executor.execute("SELECT COUNT(v) FROM set5_sizes.many");
  ASSERT_FALSE(counted);
  EXPECT_EQ(counted.error().to_string(), one.error().to_string());
}

// A stream over a scan on several threads, dropped after a few rows, stops
// every worker: nothing runs or holds the table afterwards.
TEST(ParallelScanTest, AStreamDroppedEarlyStopsEveryWorker) {
  const fs::path set_dir = test::generated_set("oa", "set5_sizes");
  const auto engine = open_set(set_dir, 4);
  ASSERT_TRUE(engine);
  auto executor = std::make_shared<const SelectExecutor>(engine, std::make_shared<testing::FixedClock>(kReferenceNow));
  ASSERT_TRUE(engine->read_set("set5_sizes.many"));
  const auto readers = engine->readers_for_table("set5_sizes.many");
  ASSERT_FALSE(readers.empty());
  const long held = readers.front().use_count();
  auto whole = executor->execute("SELECT * FROM set5_sizes.many LIMIT 5");
  ASSERT_TRUE(whole);
  for (const std::uint64_t buffer : {1, 64}) {
    {
      auto statement = cql::parse_select("SELECT * FROM set5_sizes.many");
      ASSERT_TRUE(statement);
      auto plan = executor->plan(std::move(*statement));
      ASSERT_TRUE(plan);
      auto result = execute_streaming(executor, std::make_shared<const SelectPlan>(std::move(*plan)), buffer, 1);
      ASSERT_TRUE(result) << result.error().to_string();
      std::vector<ResultRow> rows;
      for (int i = 0; i < 5; ++i) {
        auto row = result->next();
        ASSERT_TRUE(row && *row);
        rows.push_back(std::move(**row));
      }
      expect_same_rows(rows, whole->rows, "the stream's first rows");
    }
    EXPECT_EQ(running_stream_tasks(), 0u);
    EXPECT_EQ(readers.front().use_count(), held);
  }
}

// Aggregations fold the rows as the scan reads them: under a max_memory far
// below the table's rows they answer, and answer what aggregating every row
// held at once gives.
TEST(ParallelScanTest, AggregatesFoldWithoutHoldingTheRows) {
  struct Case {
    std::string table;
    std::string query;
  };
  const std::vector<Case> cases = {
      {"set5_sizes.many", "SELECT COUNT(v), SUM(v), MIN(v), MAX(v), AVG(v), MIN(pk) FROM set5_sizes.many"},
      {"set5_sizes.many", "SELECT pk, v, COUNT(*) FROM set5_sizes.many GROUP BY pk LIMIT 50"},
      {"set5_sizes.wide", "SELECT pk, ck, COUNT(v), MAX(v) FROM set5_sizes.wide GROUP BY pk"},
      {"set5_sizes.wide", "SELECT pk, COUNT(*) FROM set5_sizes.wide WHERE ck > 10 GROUP BY pk ALLOW FILTERING"},
      {"set5_sizes.wide", "SELECT * FROM set5_sizes.wide GROUP BY pk PER PARTITION LIMIT 1"},
      {"set5_sizes.many", "SELECT COUNT(*) FROM set5_sizes.many WHERE v < 500 ALLOW FILTERING"},
  };
  const fs::path set_dir = test::generated_set("oa", "set5_sizes");
  const auto roomy = open_set(set_dir, 1);
  ASSERT_TRUE(roomy);
  const SelectExecutor reference(roomy, std::make_shared<testing::FixedClock>(kReferenceNow));
  for (const std::uint64_t threads : {1, 4}) {
    // 4 KiB: a few dozen of the tables' rows.
    const auto tight = open_set(set_dir, threads, 4096);
    ASSERT_TRUE(tight);
    const SelectExecutor executor(tight, std::make_shared<testing::FixedClock>(kReferenceNow));
    auto held = executor.execute("SELECT * FROM set5_sizes.many");
    ASSERT_FALSE(held);
    EXPECT_EQ(held.error().kind(), ErrorKind::Memory);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.query + " on " + std::to_string(threads) + " threads");
      auto got = executor.execute(c.query);
      ASSERT_TRUE(got) << got.error().to_string();
      // The same plan's steps over every row held at once.
      auto plan = reference.plan(testing::parse(c.query));
      ASSERT_TRUE(plan);
      auto set = roomy->read_set(c.table);
      ASSERT_TRUE(set);
      ReadOptions options;
      options.now = kReferenceNow;
      SelectRunState state;
      auto rows = fetch_rows(*set, std::get<ScanStep>(plan->steps.front()), std::nullopt, options, state);
      ASSERT_TRUE(rows) << rows.error().to_string();
      std::vector<ResultRow> want = std::move(*rows);
      AggregateArguments arguments;
      const auto schema = roomy->registry()->get_table_schema("set5_sizes", c.table.substr(c.table.find('.') + 1));
      ASSERT_TRUE(schema);
      for (const AggregateSpec& a : plan->aggregation->aggregates) {
        AggregateArgument argument;
        for (const ColumnSchema& column : schema->columns) {
          if (column.name != a.argument) continue;
          argument.type = hx::column_type(column);
          argument.kind = literal_kind_for_type(argument.type);
        }
        arguments.push_back(std::move(argument));
      }
      for (std::size_t i = 1; i < plan->steps.size(); ++i) {
        auto stepped = apply_row_step(reference.clock(), plan->steps[i], std::move(want), arguments);
        ASSERT_TRUE(stepped) << stepped.error().to_string();
        want = std::move(*stepped);
      }
      ASSERT_GT(want.size(), 0u);
      expect_same_rows(got->rows, want, c.query);
    }
  }
}

// The caller stops a scan, a count, a filter that keeps no row and an
// aggregate, read on one thread or several: each ends Interrupted, at once
// or part-way, and answers whole when nobody stops it.
TEST(ParallelScanTest, TheCallerStopsAScanReadOnOneThreadOrSeveral) {
  const fs::path set_dir = test::generated_set("oa", "set5_sizes");
  for (const std::uint64_t threads : {1, 4}) {
    SCOPED_TRACE(threads);
    const auto engine = open_set(set_dir, threads);
    ASSERT_TRUE(engine);
    const SelectExecutor executor(engine, std::make_shared<testing::FixedClock>(kReferenceNow));
    for (const char* query : {"SELECT * FROM set5_sizes.many", "SELECT COUNT(*) FROM set5_sizes.many",
                              "SELECT * FROM set5_sizes.many WHERE v = -1 ALLOW FILTERING",
                              "SELECT MAX(v) FROM set5_sizes.many"}) {
      SCOPED_TRACE(query);
      for (const int asks : {0, 3}) {
        test::StopAfter stop(asks);
        const ScopedInterruptCheck installed(stop);
        auto answered = executor.execute(query);
        ASSERT_FALSE(answered) << asks;
        EXPECT_EQ(answered.error().kind(), ErrorKind::Interrupted) << answered.error().to_string();
      }
      EXPECT_TRUE(executor.execute(query));
    }
  }
}

// The partitions an IN list names are read one by one and then made into
// rows one by one, and the caller is asked between them, as between the
// partitions of a scan: stopped at the first partition read, a later one or
// while the rows are made, the read ends Interrupted; asked nothing, it
// answers.
TEST(ParallelScanTest, TheCallerStopsAReadOfThePartitionsAnInListNames) {
  const auto engine = open_set(test::generated_set("oa", "set5_sizes"), 1);
  ASSERT_TRUE(engine);
  auto set = engine->read_set("set5_sizes.wide");
  ASSERT_TRUE(set) << set.error().to_string();
  ScanStep scan;
  scan.table = "set5_sizes.wide";
  scan.restrictions = {PushedRestriction{
      "pk", {Value::integer(0), Value::integer(1), Value::integer(2)}, std::nullopt, RestrictionOp::In}};
  ReadOptions options;
  options.now = kReferenceNow;
  for (const int asks : {0, 2, 4}) {
    test::StopAfter stop(asks);
    const ScopedInterruptCheck installed(stop);
    SelectRunState state;
    auto read = fetch_rows(*set, scan, std::nullopt, options, state);
    ASSERT_FALSE(read) << asks;
    EXPECT_EQ(read.error().kind(), ErrorKind::Interrupted) << read.error().to_string();
  }
  SelectRunState state;
  auto read = fetch_rows(*set, scan, std::nullopt, options, state);
  ASSERT_TRUE(read) << read.error().to_string();
  EXPECT_EQ(state.access_path, AccessPath::MultiPartitionLookup);
  EXPECT_FALSE(read->empty());
}

}  // namespace parallel_scan_cases
}  // namespace hx::query

namespace hx::query {
namespace parallel_scan_cases {

// A merge keeps the stored bytes of cells wherever two versions may need
// them: counters, collections, several generations of overlapping write
// times; a table of simple columns whose generations were written apart in
// time, or of one generation, is read without them.
TEST(StoredBytesTest, KeptOnlyWhereVersionsMayNeedThem) {
  struct Case {
    std::string set;
    std::string table;
    StoredBytes expected;
  };
  const std::vector<Case> cases = {
      {"set1_types", "counters", StoredBytes::Keep},
      {"set3_deletions", "events", StoredBytes::Keep},
      {"set3_deletions", "ranges", StoredBytes::Drop},
      {"set5_sizes", "many", StoredBytes::Drop},
  };
  for (const Case& c : cases) {
    const auto engine = open_set(test::generated_set("oa", c.set), 1);
    ASSERT_TRUE(engine);
    auto set = engine->read_set(c.set + "." + c.table);
    ASSERT_TRUE(set) << c.table;
    EXPECT_EQ(stored_bytes_for(set->generations), c.expected) << c.table;
  }
}

}  // namespace parallel_scan_cases
}  // namespace hx::query
