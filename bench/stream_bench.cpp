// A streamed SELECT * of the large table (2,000,000 rows, 100 per
// partition) beside the storage engine's own streamed scan of it, in one
// run (bench/stream_bench.sh generates the table and runs these):
//
//   EngineStreamedScan     the engine's streamed scan, partitions counted
//                          as they come, read as far ahead as the streamed
//                          SELECT lets its scan read: the floor under it
//   StreamedSelect/B       SELECT * FROM the table through the streamed
//                          SELECT with a channel of B rows, each row taken
//                          by the consumer as it comes
//   WholeSelect            the same SELECT answered as one result set, for
//                          the memory a streamed answer saves
//
// Memory: every case samples the process's anonymous resident memory (heap
// and stacks; the pages of a mapped Data.db are the page cache's, and
// would count the file itself) while it runs and reports its largest
// growth over the value at the case's start (anon_growth_mb), beside the
// process's peak resident set so far, mapped pages included (max_rss_mb).
// Memory freed by one case stays with the allocator for the next, so
// bench/stream_bench.sh runs each case in a process of its own.
//
// HALVEX_BENCH_STREAM_DATA names the directory generate-large wrote the
// table into (<format>/data/halvex_bench/large-<id>/ with
// <format>/schema-large.cql beside it); HALVEX_BENCH_STREAM_FORMAT is big
// (default) or bti. A case whose table is missing is skipped with a message
// saying so.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "config/config.h"
#include "cql/select/select_parser.h"
#include "engine/storage_engine.h"
#include "engine/table_scans.h"
#include "query/select_executor.h"
#include "query/select_stream.h"

#include "bench_support.h"

namespace {

namespace fs = std::filesystem;

// After every write of the benchmark table; it has no TTL.
using hx::bench::kBenchNow;
constexpr const char* kTable = "halvex_bench.large";
constexpr const char* kSelect = "SELECT * FROM halvex_bench.large";
// The chunk size the Python layer passes by default; nothing reads it.
constexpr std::uint64_t kChunk = 10000;
// Partitions the engine's scan may read ahead: what the streamed SELECT's
// scan may.
constexpr size_t kScanPartitionsAhead = 64;
// Rows between two samples of the resident set.
constexpr std::uint64_t kSampleEvery = 16384;

struct Database {
  std::shared_ptr<hx::StorageEngine> engine;
  std::shared_ptr<const hx::query::SelectExecutor> executor;
  std::string error;
};

const Database& database() {
  static const Database db = [] {
    Database d;
    const char* data = std::getenv("HALVEX_BENCH_STREAM_DATA");
    if (data == nullptr) {
      d.error = "HALVEX_BENCH_STREAM_DATA is not set (see bench/stream_bench.sh)";
      return d;
    }
    const char* format = std::getenv("HALVEX_BENCH_STREAM_FORMAT");
    const fs::path root = fs::path(data) / (format == nullptr ? "big" : format);
    hx::Config config = hx::Config::default_config();
    // The whole answer of WholeSelect is two million rows.
    config.query.max_result_rows = 0;
    config.query.max_result_bytes = 0;
    auto engine = hx::bench::open_engine(root / "data", root / "schema-large.cql", config);
    if (!engine) {
      d.error = engine.error().to_string();
      return d;
    }
    if (auto set = (*engine)->read_set(kTable); !set) {
      d.error = set.error().to_string() + " (under " + (root / "data").string() + ")";
      return d;
    }
    d.engine = *engine;
    d.executor = std::make_shared<const hx::query::SelectExecutor>(d.engine, std::make_shared<hx::bench::BenchClock>());
    return d;
  }();
  return db;
}

bool skipped(benchmark::State& state, const Database& db) {
  if (db.error.empty()) return false;
  state.SkipWithError(db.error.c_str());
  return true;
}

std::uint64_t anon_rss_bytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("RssAnon:")) return std::strtoull(line.c_str() + 8, nullptr, 10) * 1024;  // kB
  }
  return 0;
}

double max_rss_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

// The largest growth of anonymous resident memory over its value at the
// start.
class RssWatch {
 public:
  RssWatch() : start_(anon_rss_bytes()) {}
  void sample() { peak_ = std::max(peak_, anon_rss_bytes()); }
  double growth_mb() const {
    return peak_ > start_ ? static_cast<double>(peak_ - start_) / (1024.0 * 1024.0) : 0.0;
  }

 private:
  std::uint64_t start_;
  std::uint64_t peak_ = 0;
};

void report(benchmark::State& state, std::uint64_t rows, const RssWatch& watch) {
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["rows_per_s"] =
      benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["anon_growth_mb"] = watch.growth_mb();
  state.counters["max_rss_mb"] = max_rss_mb();
}

void EngineStreamedScan(benchmark::State& state) {
  const Database& db = database();
  if (skipped(state, db)) return;
  RssWatch watch;
  std::uint64_t rows = 0;
  for (auto _ : state) {
    auto opened = hx::bench::table_read(*db.engine, kTable);
    if (hx::bench::skipped_on_error(state, opened)) return;
    hx::ReadOptions options;
    options.now = kBenchNow;
    auto stream = hx::streamed_scan(opened->set, opened->layout, hx::ScanRequest{}, options, kScanPartitionsAhead);
    if (hx::bench::skipped_on_error(state, stream)) return;
    rows = 0;
    std::uint64_t next_sample = 0;
    for (;;) {
      auto p = (*stream)->next();
      if (hx::bench::skipped_on_error(state, p)) return;
      if (!*p) break;
      rows += (*p)->unfiltereds.size() + ((*p)->static_row ? 1 : 0);
      // As every reader of the stream does once done with a partition.
      (*stream)->recycle(std::move(**p));
      if (rows >= next_sample) {
        watch.sample();
        next_sample = rows + kSampleEvery;
      }
    }
  }
  report(state, rows, watch);
}

void StreamedSelect(benchmark::State& state) {
  const Database& db = database();
  if (skipped(state, db)) return;
  const auto buffer = static_cast<std::uint64_t>(state.range(0));
  RssWatch watch;
  std::uint64_t rows = 0;
  for (auto _ : state) {
    auto statement = hx::cql::parse_select(kSelect);
    if (hx::bench::skipped_on_error(state, statement)) return;
    auto plan = db.executor->plan(std::move(*statement));
    if (hx::bench::skipped_on_error(state, plan)) return;
    auto result = hx::query::execute_streaming(
        db.executor, std::make_shared<const hx::query::SelectPlan>(std::move(*plan)), buffer, kChunk);
    if (hx::bench::skipped_on_error(state, result)) return;
    rows = 0;
    std::uint64_t next_sample = 0;
    for (;;) {
      auto row = result->next();
      if (hx::bench::skipped_on_error(state, row)) return;
      if (!*row) break;
      benchmark::DoNotOptimize(row->value().values.size());
      if (++rows >= next_sample) {
        watch.sample();
        next_sample = rows + kSampleEvery;
      }
    }
  }
  report(state, rows, watch);
}

void WholeSelect(benchmark::State& state) {
  const Database& db = database();
  if (skipped(state, db)) return;
  RssWatch watch;
  std::uint64_t rows = 0;
  for (auto _ : state) {
    auto result = db.executor->execute(kSelect);
    if (hx::bench::skipped_on_error(state, result)) return;
    watch.sample();
    rows = result->rows.size();
  }
  report(state, rows, watch);
}

// CPU time is the whole process's (the scan's reading task too): on a
// shared machine the pinned core is not always the case's, and wall time
// counts what others ran on it.
BENCHMARK(EngineStreamedScan)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(3);
BENCHMARK(StreamedSelect)
    ->Arg(1024)
    ->Arg(16)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(3);
BENCHMARK(WholeSelect)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(1);

}  // namespace
