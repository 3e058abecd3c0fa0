// Statements on a partition key of N blob components, through the write
// engine's execute as Python hands the texts over: INSERT, INSERT JSON,
// UPDATE ... WHERE and DELETE ... WHERE naming every component, at N = 2,000
// and 16,000 (the widest key Cassandra's 65,535-byte limit takes has 21,845
// empty blobs).
// Each statement's work grows with its text, so the time per component
// (ns_per_component, of the executing thread's CPU time: the log's sync,
// whose wait is the disk's, does not count) stays level from the smaller N to
// the larger when every step is linear; bench/wide_key_bench.sh prints the
// ratio of the two.
//
// HALVEX_WRITE_ENGINE_BENCH_DIR names the directory to write in (default:
// the system's temporary directory).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "bench_support.h"
#include "schema/ddl/create_table.h"
#include "schema/table_schema.h"
#include "write/write_engine.h"

namespace {

enum class Statement { Insert, InsertJson, Update, Delete };

// A table whose partition key has `n` blob components, and one regular column.
hx::TableSchema wide_table(int n) {
  std::string columns;
  std::string keys;
  for (int i = 0; i < n; ++i) {
    columns += "k" + std::to_string(i) + " blob, ";
    keys += (i == 0 ? "k" : ", k") + std::to_string(i);
  }
  auto schema = hx::parse_create_table("CREATE TABLE bench.wide (" + columns + "v int, PRIMARY KEY ((" + keys + ")))");
  if (!schema) std::abort();
  hx::resolve_column_types(*schema, nullptr);
  return std::move(*schema);
}

// The statement naming every component, each the empty blob.
std::string statement_text(int n, Statement statement) {
  std::string names;
  std::string values;
  std::string json;
  std::string where;
  for (int i = 0; i < n; ++i) {
    const std::string name = "k" + std::to_string(i);
    names += name + ", ";
    values += "0x, ";
    json += "\"" + name + "\": \"0x\", ";
    where += (i == 0 ? "" : " AND ") + name + " = 0x";
  }
  switch (statement) {
    case Statement::Insert: return "INSERT INTO bench.wide (" + names + "v) VALUES (" + values + "1)";
    case Statement::InsertJson: return "INSERT INTO bench.wide JSON '{" + json + "\"v\": 1}'";
    case Statement::Update: return "UPDATE bench.wide SET v = 2 WHERE " + where;
    case Statement::Delete: return "DELETE FROM bench.wide WHERE " + where;
  }
  return {};
}

// An error's first line, cut short: a refusal may quote the whole statement.
std::string short_error(const hx::Error& e) { return e.to_string().substr(0, 200); }

// One statement executed over and over (each a log record and a memtable
// row of the same partition); the memtable is flushed with the clock stopped.
void WideKey(benchmark::State& state, Statement statement) {
  const int n = static_cast<int>(state.range(0));
  hx::bench::WriteBenchDir dir("halvex-wide-key-bench");
  hx::write::WriteEngineConfig c;
  c.data_dir = dir.path / "data";
  c.wal_dir = dir.path / "wal";
  c.schema = wide_table(n);
  auto engine = hx::write::WriteEngine::open(std::move(c));
  if (!engine) {
    state.SkipWithError(short_error(engine.error()).c_str());
    return;
  }
  const std::string text = statement_text(n, statement);
  std::int64_t statements = 0;
  for (auto _ : state) {
    if (auto r = (*engine)->execute(text); !r) {
      state.SkipWithError(short_error(r.error()).c_str());
      break;
    }
    ++statements;
    if ((*engine)->memtable().byte_count() >= (32u << 20)) {
      state.PauseTiming();
      if (!(*engine)->flush_run()) state.SkipWithError("flush failed");
      state.ResumeTiming();
    }
  }
  state.counters["ns_per_component"] = benchmark::Counter(
      static_cast<double>(statements) * n * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void sizes(benchmark::internal::Benchmark* b) {
  b->Arg(2000)->Arg(16000)->Unit(benchmark::kMillisecond)->MinTime(0.5);
}

BENCHMARK_CAPTURE(WideKey, insert, Statement::Insert)->Apply(sizes);
BENCHMARK_CAPTURE(WideKey, insert_json, Statement::InsertJson)->Apply(sizes);
BENCHMARK_CAPTURE(WideKey, update, Statement::Update)->Apply(sizes);
BENCHMARK_CAPTURE(WideKey, delete, Statement::Delete)->Apply(sizes);

}  // namespace
