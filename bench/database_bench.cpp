// Point SELECTs through the core database, beside the storage engine's own
// point read of the same partitions, on the large table that
// bench/scan_bench.sh generates (2,000,000 rows, 100 per partition, pk
// bigint 0 to 19,999, LZ4 with 16 KiB chunks):
//
//   CorePreparedPointSelect  1024 point SELECT texts prepared once, then
//                            executed in a random order: every execution
//                            after the first of a text finds its plan cached
//   CorePointSelectUncached  the same texts with the plan cache off: each
//                            execution parses and plans again
//   CoreEnginePointRead      the engine's point read of the same keys (read
//                            set, layout and partition), what the SELECTs
//                            run on
//
// The cost of the query layer is CorePreparedPointSelect's time per read over
// CoreEnginePointRead's. HALVEX_BENCH_LARGE_DIR names the directory
// generate-large wrote into (its big/ holds data/ and schema-large.cql).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "config/config.h"
#include "query/core_database.h"

#include "bench_support.h"

namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kPartitions = 20'000;
// Distinct point texts; the plan cache holds them all.
constexpr std::size_t kTexts = 1024;
constexpr const char* kTable = "halvex_bench.large";

struct Bench {
  std::shared_ptr<hx::query::CoreDatabase> db;
  std::vector<std::int64_t> keys;
  std::vector<std::string> texts;
  std::string error;
};

Bench open_bench(std::uint64_t cache_size) {
  Bench b;
  const char* dir = std::getenv("HALVEX_BENCH_LARGE_DIR");
  if (dir == nullptr || *dir == '\0') {
    b.error = "HALVEX_BENCH_LARGE_DIR is not set: point it at the large table (bench/scan_bench.sh generates it)";
    return b;
  }
  const fs::path root = fs::path(dir) / "big";
  if (!fs::exists(root / "data")) {
    b.error = "no table under " + root.string();
    return b;
  }
  hx::Config config = hx::Config::default_config();
  config.query.query_cache_size = cache_size;
  auto engine = hx::bench::open_engine(root / "data", root / "schema-large.cql", config);
  if (!engine) {
    b.error = engine.error().to_string();
    return b;
  }
  b.db = hx::query::CoreDatabase::from_parts(config, *engine, nullptr, std::make_shared<hx::bench::BenchClock>());
  std::mt19937_64 rng(19);
  std::uniform_int_distribution<std::int64_t> pick(0, kPartitions - 1);
  for (std::size_t i = 0; i < kTexts; ++i) {
    b.keys.push_back(pick(rng));
    b.texts.push_back(std::string("SELECT * FROM ") + kTable + " WHERE pk = " + std::to_string(b.keys.back()));
  }
  return b;
}

const Bench& bench(std::uint64_t cache_size) {
  static std::map<std::uint64_t, Bench> open;
  auto it = open.find(cache_size);
  if (it == open.end()) it = open.emplace(cache_size, open_bench(cache_size)).first;
  return it->second;
}

bool skipped(benchmark::State& state, const Bench& b) {
  if (b.error.empty()) return false;
  state.SkipWithError(b.error.c_str());
  return true;
}

void run_selects(benchmark::State& state, const Bench& b) {
  std::mt19937_64 rng(2);
  std::uniform_int_distribution<std::size_t> pick(0, kTexts - 1);
  hx::bench::run_selects(state, [&] { return b.db->execute(b.texts[pick(rng)]); });
}

void CorePreparedPointSelect(benchmark::State& state) {
  const Bench& b = bench(kTexts);
  if (skipped(state, b)) return;
  for (const std::string& text : b.texts) {
    if (hx::bench::skipped_on_error(state, b.db->prepare(text))) return;
  }
  run_selects(state, b);
  state.counters["cache_hit_ratio"] = b.db->stats()->query.cache_hit_ratio;
}

void CorePointSelectUncached(benchmark::State& state) {
  const Bench& b = bench(0);
  if (skipped(state, b)) return;
  run_selects(state, b);
}

void CoreEnginePointRead(benchmark::State& state) {
  const Bench& b = bench(kTexts);
  if (skipped(state, b)) return;
  std::mt19937_64 rng(2);
  std::uniform_int_distribution<std::size_t> pick(0, kTexts - 1);
  hx::bench::run_point_reads(state, *b.db->storage(), kTable, [&] { return b.keys[pick(rng)]; });
}

BENCHMARK(CorePreparedPointSelect)->UseRealTime();
BENCHMARK(CorePointSelectUncached)->UseRealTime();
BENCHMARK(CoreEnginePointRead)->UseRealTime();

}  // namespace
