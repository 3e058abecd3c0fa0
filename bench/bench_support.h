// Helpers shared by the benchmark cases.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <unistd.h>

#include "base/error.h"
#include "config/config.h"
#include "engine/storage_engine.h"
#include "engine/table_reads.h"
#include "os/platform.h"
#include "query/row_eval.h"
#include "schema/files/schema_loading.h"
#include "schema/schema_registry.h"

namespace hx::bench {

// Every Data.db below `root` (or `root` itself when it names a file), in
// path order.
inline std::vector<std::string> data_files_under(const std::string& root) {
  namespace fs = std::filesystem;
  std::vector<std::string> out;
  std::error_code ec;
  if (fs::is_regular_file(root, ec)) return {root};
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (it->is_regular_file(ec) && name.ends_with("-Data.db")) out.push_back(it->path().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The reference time of the generated tables (2025-01-01T00:00:00Z): reads
// at it see what Cassandra's exports saw.
inline constexpr std::int64_t kBenchNow = 1735689600;

class BenchClock final : public hx::query::Clock {
 public:
  std::int64_t now_seconds() const override { return kBenchNow; }
};

// A storage engine on the data directory that generate-large wrote, with the
// tables of the schema file it wrote beside it.
inline hx::Result<std::shared_ptr<hx::StorageEngine>> open_engine(const std::filesystem::path& data_dir,
                                                                  const std::filesystem::path& schema_file,
                                                                  const hx::Config& config) {
  HX_ASSIGN_OR_RETURN(std::shared_ptr<const hx::Platform> platform, hx::Platform::create(config));
  auto registry = std::make_shared<hx::SchemaRegistry>(config, hx::SchemaRegistryConfig::standard(), platform);
  hx::SchemaAggregator aggregator(registry);
  hx::load_schema_files(aggregator, {schema_file});
  hx::StorageEngineOptions options;
  options.config = config;
  options.platform = platform;
  options.registry = registry;
  return hx::StorageEngine::open(data_dir, std::move(options));
}

// The case ends with the error of a step that failed; true when it did.
template <typename T>
bool skipped_on_error(benchmark::State& state, const hx::Result<T>& result) {
  if (result) return false;
  state.SkipWithError(result.error().to_string().c_str());
  return true;
}

// The big-endian bytes of a bigint partition key.
inline hx::Bytes bigint_key(std::int64_t v) {
  hx::Bytes out(8);
  for (int i = 0; i < 8; ++i) {
    out[static_cast<size_t>(i)] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(v) >> (56 - 8 * i));
  }
  return out;
}

// The read set of `table` and the layout its rows are decoded in: what every
// read starts from.
struct TableRead {
  hx::TableReadSet set;
  std::shared_ptr<const hx::ColumnLayout> layout;
};

inline hx::Result<TableRead> table_read(const hx::StorageEngine& engine, const std::string& table) {
  HX_ASSIGN_OR_RETURN(hx::TableReadSet set, engine.read_set(table));
  HX_ASSIGN_OR_RETURN(std::shared_ptr<const hx::ColumnLayout> layout, hx::table_layout(set));
  return TableRead{std::move(set), std::move(layout)};
}

// Times one statement an iteration (`execute` runs the next one and gives
// its result set); reports selects_per_s and rows_per_select.
template <typename Execute>
void run_selects(benchmark::State& state, Execute execute) {
  std::uint64_t rows = 0;
  std::uint64_t selects = 0;
  for (auto _ : state) {
    auto result = execute();
    if (skipped_on_error(state, result)) return;
    rows += result->rows.size();
    ++selects;
  }
  state.counters["selects_per_s"] = benchmark::Counter(static_cast<double>(selects), benchmark::Counter::kIsRate);
  state.counters["rows_per_select"] = selects == 0 ? 0.0 : static_cast<double>(rows) / static_cast<double>(selects);
}

// Times the engine's point read of one bigint partition key an iteration
// (`next_key` gives it), with the read set and layout a SELECT takes for
// it; reports reads_per_s and rows_per_read.
template <typename NextKey>
void run_point_reads(benchmark::State& state, const hx::StorageEngine& engine, const std::string& table,
                     NextKey next_key) {
  hx::ReadOptions options;
  options.now = kBenchNow;
  std::uint64_t rows = 0;
  std::uint64_t reads = 0;
  for (auto _ : state) {
    auto opened = table_read(engine, table);
    if (skipped_on_error(state, opened)) return;
    auto read = hx::point_read(opened->set, *opened->layout, bigint_key(next_key()), options);
    if (skipped_on_error(state, read)) return;
    if (*read) rows += (*read)->unfiltereds.size();
    ++reads;
  }
  state.counters["reads_per_s"] = benchmark::Counter(static_cast<double>(reads), benchmark::Counter::kIsRate);
  state.counters["rows_per_read"] = reads == 0 ? 0.0 : static_cast<double>(rows) / static_cast<double>(reads);
}

// A directory for a benchmark to write in, removed when it ends: `name` and
// the process id below HALVEX_WRITE_ENGINE_BENCH_DIR (which decides the disk
// whose syncs are measured), else below the system's temporary directory.
struct WriteBenchDir {
  std::filesystem::path path;
  explicit WriteBenchDir(const std::string& name) {
    const char* base = std::getenv("HALVEX_WRITE_ENGINE_BENCH_DIR");
    path = std::filesystem::path(base != nullptr ? base : std::filesystem::temp_directory_path().string()) /
           (name + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(path);
  }
  ~WriteBenchDir() { std::filesystem::remove_all(path); }
  WriteBenchDir(const WriteBenchDir&) = delete;
  WriteBenchDir& operator=(const WriteBenchDir&) = delete;
};

}  // namespace hx::bench
