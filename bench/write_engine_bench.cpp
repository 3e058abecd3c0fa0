// The write engine's own rates, below Python: durable single-row statements
// (one log record, one sync each) and durable BATCHes of 100 rows (100
// records, one sync), as mutations and as the statement texts Python's
// execute hands over, and the flush of a full memtable into a new
// generation. bench/write_engine_bench.py runs the same rows through
// Python's execute beside sqlite3 on the same disk.
//
// HALVEX_WRITE_ENGINE_BENCH_DIR names the directory to write in (default:
// the system's temporary directory); it decides the disk whose syncs are
// measured.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "schema/table_schema.h"
#include "write/write_engine.h"

namespace {

namespace fs = std::filesystem;

constexpr int kBatchRows = 100;
constexpr int kFlushRows = 100'000;

hx::TableSchema bench_table() {
  hx::TableSchema s;
  s.keyspace = "bench";
  s.table = "kv";
  s.partition_keys = {{"id", "int", 0}};
  s.columns = {{"id", "int", false, false}, {"v", "text", true, false}};
  // As registration leaves a table the Python open hands over.
  hx::resolve_column_types(s, nullptr);
  return s;
}

hx::Mutation row(std::int32_t id) {
  hx::Mutation m;
  m.keyspace = "bench";
  m.table = "kv";
  m.partition_key.values = {{"id", hx::Value::integer(id)}};
  m.operations.push_back({hx::CellOperation::Write{"v", hx::Value::text("value-" + std::to_string(id))}});
  m.write_timestamp = 1'750'000'000'000'000 + id;
  return m;
}

std::unique_ptr<hx::write::WriteEngine> open_engine(const fs::path& dir, std::uint64_t threshold) {
  hx::write::WriteEngineConfig c;
  c.data_dir = dir / "data";
  c.wal_dir = dir / "wal";
  c.schema = bench_table();
  c.flush_threshold = threshold;
  auto e = hx::write::WriteEngine::open(std::move(c));
  if (!e) std::abort();
  return std::move(*e);
}

void DurableSingleRow(benchmark::State& state) {
  hx::bench::WriteBenchDir dir("halvex-write-engine-bench");
  auto engine = open_engine(dir.path, hx::write::kDefaultFlushThreshold);
  std::int32_t id = 0;
  for (auto _ : state) {
    if (!engine->apply({row(id++)})) state.SkipWithError("apply failed");
  }
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(id), benchmark::Counter::kIsRate);
}
BENCHMARK(DurableSingleRow)->UseRealTime()->MinTime(2.0);

void DurableBatch100(benchmark::State& state) {
  hx::bench::WriteBenchDir dir("halvex-write-engine-bench");
  auto engine = open_engine(dir.path, hx::write::kDefaultFlushThreshold);
  std::int32_t id = 0;
  std::int64_t rows = 0;
  for (auto _ : state) {
    std::vector<hx::Mutation> batch;
    for (int i = 0; i < kBatchRows; ++i) batch.push_back(row(id++));
    if (!engine->apply(std::move(batch))) state.SkipWithError("apply failed");
    rows += kBatchRows;
  }
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
}
BENCHMARK(DurableBatch100)->UseRealTime()->MinTime(2.0);

std::string insert_text(std::int32_t id) {
  return "INSERT INTO bench.kv (id, v) VALUES (" + std::to_string(id) + ", 'value-" + std::to_string(id) + "')";
}

// The texts are made before the clock runs, as the Python benchmark makes
// them; the memtable is flushed with the clock stopped, so the statements'
// rates are those of the log and the memtable alone.
constexpr std::uint64_t kStatementFlushBytes = 32u << 20;

void flush_between(benchmark::State& state, hx::write::WriteEngine& engine) {
  if (engine.memtable().byte_count() < kStatementFlushBytes) return;
  state.PauseTiming();
  if (!engine.flush_run()) state.SkipWithError("flush failed");
  state.ResumeTiming();
}

// Executes the texts in turn, each a statement of `rows_per_text` rows.
void execute_texts(benchmark::State& state, const std::vector<std::string>& texts, std::int64_t rows_per_text) {
  hx::bench::WriteBenchDir dir("halvex-write-engine-bench");
  auto engine = open_engine(dir.path, hx::write::kDefaultFlushThreshold);
  std::size_t next = 0;
  std::int64_t rows = 0;
  for (auto _ : state) {
    if (!engine->execute(texts[next])) state.SkipWithError("execute failed");
    next = (next + 1) % texts.size();
    rows += rows_per_text;
    flush_between(state, *engine);
  }
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
}

void DurableSingleStatement(benchmark::State& state) {
  std::vector<std::string> texts;
  for (std::int32_t i = 0; i < 4096; ++i) texts.push_back(insert_text(i));
  execute_texts(state, texts, 1);
}
BENCHMARK(DurableSingleStatement)->UseRealTime()->MinTime(2.0);

void DurableBatch100Statement(benchmark::State& state) {
  std::vector<std::string> texts;
  for (std::int32_t b = 0; b < 64; ++b) {
    std::string text = "BEGIN BATCH ";
    for (std::int32_t i = 0; i < kBatchRows; ++i) text += insert_text(b * kBatchRows + i) + "; ";
    texts.push_back(text + "APPLY BATCH");
  }
  execute_texts(state, texts, kBatchRows);
}
BENCHMARK(DurableBatch100Statement)->UseRealTime()->MinTime(2.0);

void FlushMemtable(benchmark::State& state) {
  hx::bench::WriteBenchDir dir("halvex-write-engine-bench");
  auto engine = open_engine(dir.path, hx::write::kDefaultMemtableHardLimit);
  std::int32_t id = 0;
  std::int64_t rows = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (int b = 0; b < kFlushRows / kBatchRows; ++b) {
      std::vector<hx::Mutation> batch;
      for (int i = 0; i < kBatchRows; ++i) batch.push_back(row(id++));
      if (!engine->apply(std::move(batch))) state.SkipWithError("apply failed");
    }
    state.ResumeTiming();
    if (!engine->flush_run()) state.SkipWithError("flush failed");
    rows += kFlushRows;
  }
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
}
BENCHMARK(FlushMemtable)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
