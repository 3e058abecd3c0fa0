// The SELECT executor against the storage engine's own reads, in one run,
// on tables Cassandra wrote with the fixture tool's generate-large (the
// reads1 and reads1large tables that bench/engine_bench.sh generates):
//
//   SelectPoint          SELECT * ... WHERE pk = ? on reads1large
//                        (2,000,000 rows, 20 per partition, 1 generation),
//                        a new statement text each time, through the query
//                        engine's execute as Python's execute calls it
//                        (statistics, plan cache, result-size guard)
//   EnginePointRead      the engine's point read of the same keys (read set
//                        and partition), which SelectPoint runs on
//   SelectFullTable      SELECT * of reads1 (200,000 rows): every row as a
//                        result row
//   EngineStreamedScan   the engine's streamed scan of reads1, which
//                        SelectFullTable consumes; each partition is let go
//   EngineStreamedScanRecycled
//                        the same, each partition handed back to the scan,
//                        whose readers then decode into its rows and
//                        buffers: the floor of a consumer that keeps nothing,
//                        where a SELECT must keep every value it returns
//
// The query layer's overhead is SelectPoint's time per read over
// EnginePointRead's, and SelectFullTable's per row over EngineStreamedScan's.
// HALVEX_BENCH_ENGINE_DATA names the directory generate-large wrote into
// (<table>/big/data/halvex_bench/<table>-<id>/ and <table>/big/schema-<table>.cql).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "config/config.h"
#include "engine/storage_engine.h"
#include "engine/table_scans.h"
#include "query/query_engine.h"
#include "query/select_executor.h"

#include "bench_support.h"

namespace {

namespace fs = std::filesystem;

using hx::bench::kBenchNow;
constexpr std::int64_t kRowsPerPartition = 20;

struct Database {
  std::shared_ptr<hx::StorageEngine> engine;
  std::unique_ptr<hx::query::SelectExecutor> executor;
  std::unique_ptr<hx::query::QueryEngine> queries;
  std::string table;  // halvex_bench.<name>
  std::int64_t partitions = 0;
  std::string error;
};

// `whole_table`: results are not bounded, so that a full-table SELECT
// returns every row; otherwise the default result-size guard applies, as it
// does to a caller that configures none.
Database open_database(const std::string& name, std::int64_t rows, bool whole_table) {
  Database db;
  const char* data = std::getenv("HALVEX_BENCH_ENGINE_DATA");
  if (data == nullptr) {
    db.error = "HALVEX_BENCH_ENGINE_DATA is not set (see bench/engine_bench.sh)";
    return db;
  }
  const fs::path root = fs::path(data) / name / "big";
  if (!fs::exists(root / "data")) {
    db.error = "no table under " + root.string();
    return db;
  }
  hx::Config config = hx::Config::default_config();
  if (whole_table) {
    config.query.max_result_rows = UINT64_MAX;
    config.query.max_result_bytes = UINT64_MAX;
  }
  auto engine = hx::bench::open_engine(root / "data", root / ("schema-" + name + ".cql"), config);
  if (!engine) {
    db.error = engine.error().to_string();
    return db;
  }
  db.engine = *engine;
  db.executor = std::make_unique<hx::query::SelectExecutor>(db.engine, std::make_shared<hx::bench::BenchClock>());
  db.queries = std::make_unique<hx::query::QueryEngine>(config, db.engine, std::make_shared<hx::bench::BenchClock>());
  db.table = "halvex_bench." + name;
  db.partitions = rows / kRowsPerPartition;
  return db;
}

const Database& database(const std::string& name, std::int64_t rows, bool whole_table) {
  static std::map<std::string, Database> open;
  auto it = open.find(name);
  if (it == open.end()) it = open.emplace(name, open_database(name, rows, whole_table)).first;
  return it->second;
}

bool skipped(benchmark::State& state, const Database& db) {
  if (db.error.empty()) return false;
  state.SkipWithError(db.error.c_str());
  return true;
}

void SelectPoint(benchmark::State& state) {
  const Database& db = database("reads1large", 2'000'000, false);
  if (skipped(state, db)) return;
  std::mt19937_64 rng(2);
  std::uniform_int_distribution<std::int64_t> pick(0, db.partitions - 1);
  hx::bench::run_selects(state, [&] {
    return db.queries->execute("SELECT * FROM " + db.table + " WHERE pk = " + std::to_string(pick(rng)));
  });
}

void EnginePointRead(benchmark::State& state) {
  const Database& db = database("reads1large", 2'000'000, false);
  if (skipped(state, db)) return;
  std::mt19937_64 rng(2);
  std::uniform_int_distribution<std::int64_t> pick(0, db.partitions - 1);
  hx::bench::run_point_reads(state, *db.engine, db.table, [&] { return pick(rng); });
}

void SelectFullTable(benchmark::State& state) {
  const Database& db = database("reads1", 200'000, true);
  if (skipped(state, db)) return;
  std::uint64_t rows = 0;
  for (auto _ : state) {
    auto result = db.executor->execute("SELECT * FROM " + db.table);
    if (hx::bench::skipped_on_error(state, result)) return;
    rows += result->rows.size();
  }
  state.counters["rows_per_s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
}

void engine_streamed_scan(benchmark::State& state, bool recycle) {
  const Database& db = database("reads1", 200'000, true);
  if (skipped(state, db)) return;
  hx::ReadOptions options;
  options.now = kBenchNow;
  std::uint64_t rows = 0;
  for (auto _ : state) {
    auto opened = hx::bench::table_read(*db.engine, db.table);
    if (hx::bench::skipped_on_error(state, opened)) return;
    auto stream = hx::streamed_scan(opened->set, opened->layout, hx::ScanRequest{}, options, 256);
    if (hx::bench::skipped_on_error(state, stream)) return;
    while (true) {
      auto p = (*stream)->next();
      if (hx::bench::skipped_on_error(state, p)) return;
      if (!*p) break;
      rows += (*p)->unfiltereds.size();
      benchmark::DoNotOptimize(*p);
      if (recycle) (*stream)->recycle(std::move(**p));
    }
  }
  state.counters["rows_per_s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
}

void EngineStreamedScan(benchmark::State& state) { engine_streamed_scan(state, false); }
void EngineStreamedScanRecycled(benchmark::State& state) { engine_streamed_scan(state, true); }

BENCHMARK(SelectPoint)->UseRealTime();
BENCHMARK(EnginePointRead)->UseRealTime();
BENCHMARK(SelectFullTable)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(EngineStreamedScan)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(EngineStreamedScanRecycled)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
