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
#include "engine/storage_engine.h"
#include "engine/table_reads.h"
#include "os/platform.h"
#include "query/core_database.h"
#include "query/row_eval.h"
#include "schema/files/schema_loading.h"
#include "schema/schema_registry.h"

#include "bench_support.h"

namespace {

namespace fs = std::filesystem;

using hx::bench::kBenchNow;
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
  auto platform = hx::Platform::create(config);
  if (!platform) {
    b.error = platform.error().to_string();
    return b;
  }
  auto registry = std::make_shared<hx::SchemaRegistry>(config, hx::SchemaRegistryConfig::standard(), *platform);
  hx::SchemaAggregator aggregator(registry);
  hx::load_schema_files(aggregator, {root / "schema-large.cql"});
  hx::StorageEngineOptions options;
  options.config = config;
  options.platform = *platform;
  options.registry = registry;
  auto engine = hx::StorageEngine::open(root / "data", std::move(options));
  if (!engine) {
    b.error = engine.error().to_string();
    return b;
  }
  b.db = hx::query::CoreDatabase::from_parts(config, *engine, registry, std::make_shared<hx::bench::BenchClock>());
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
  std::uint64_t rows = 0;
  std::uint64_t selects = 0;
  for (auto _ : state) {
    auto result = b.db->execute(b.texts[pick(rng)]);
    if (!result) {
      state.SkipWithError(result.error().to_string().c_str());
      return;
    }
    rows += result->rows.size();
    ++selects;
  }
  state.counters["selects_per_s"] = benchmark::Counter(static_cast<double>(selects), benchmark::Counter::kIsRate);
  state.counters["rows_per_select"] = selects == 0 ? 0.0 : static_cast<double>(rows) / static_cast<double>(selects);
}

void CorePreparedPointSelect(benchmark::State& state) {
  const Bench& b = bench(kTexts);
  if (skipped(state, b)) return;
  for (const std::string& text : b.texts) {
    auto prepared = b.db->prepare(text);
    if (!prepared) {
      state.SkipWithError(prepared.error().to_string().c_str());
      return;
    }
  }
  run_selects(state, b);
  state.counters["cache_hit_ratio"] = b.db->stats()->query.cache_hit_ratio;
}

void CorePointSelectUncached(benchmark::State& state) {
  const Bench& b = bench(0);
  if (skipped(state, b)) return;
  run_selects(state, b);
}

hx::Bytes bigint_key(std::int64_t v) {
  hx::Bytes out(8);
  for (int i = 0; i < 8; ++i) {
    out[static_cast<size_t>(i)] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(v) >> (56 - 8 * i));
  }
  return out;
}

void CoreEnginePointRead(benchmark::State& state) {
  const Bench& b = bench(kTexts);
  if (skipped(state, b)) return;
  const hx::StorageEngine& engine = *b.db->storage();
  std::mt19937_64 rng(2);
  std::uniform_int_distribution<std::size_t> pick(0, kTexts - 1);
  hx::ReadOptions options;
  options.now = kBenchNow;
  std::uint64_t rows = 0;
  std::uint64_t reads = 0;
  for (auto _ : state) {
    auto set = engine.read_set(kTable);
    if (!set) {
      state.SkipWithError(set.error().to_string().c_str());
      return;
    }
    auto layout = hx::table_layout(*set);
    if (!layout) {
      state.SkipWithError(layout.error().to_string().c_str());
      return;
    }
    auto read = hx::point_read(*set, **layout, bigint_key(b.keys[pick(rng)]), options);
    if (!read) {
      state.SkipWithError(read.error().to_string().c_str());
      return;
    }
    if (*read) rows += (*read)->unfiltereds.size();
    ++reads;
  }
  state.counters["reads_per_s"] = benchmark::Counter(static_cast<double>(reads), benchmark::Counter::kIsRate);
  state.counters["rows_per_read"] = reads == 0 ? 0.0 : static_cast<double>(rows) / static_cast<double>(reads);
}

BENCHMARK(CorePreparedPointSelect)->UseRealTime();
BENCHMARK(CorePointSelectUncached)->UseRealTime();
BENCHMARK(CoreEnginePointRead)->UseRealTime();

}  // namespace
