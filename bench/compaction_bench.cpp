// Compaction: the four generations of the large table (generate-large with
// --generations 4, every generation the same rows a day apart) merged into
// one by maintenance steps, as the write engine runs them. Each iteration
// works on a fresh copy of the inputs (copying is not timed).
//
//   CompactFourGenerations    one step with an ample budget: MB/s counts the
//                             inputs' Data.db bytes, rows/s the rows written
//   StepBudgetAccuracy/<ms>   the same merge in steps of <ms>: how far a
//                             step overran its budget (time spent / budget;
//                             the first step, which sets the merge up, is
//                             reported on its own; the step that publishes is
//                             not bounded and not counted)
//
// HALVEX_COMPACTION_BENCH_DIR names the table directory of the inputs;
// HALVEX_COMPACTION_BENCH_SCHEMA the schema file generate-large wrote.
// bench/compaction_bench.sh sets both and runs Cassandra's compaction of the
// same inputs in the same run.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "schema/files/cql_loader.h"
#include "write/compaction/maintenance_step.h"
#include "write/compaction/merge_policy.h"

namespace {

namespace fs = std::filesystem;

struct Inputs {
  fs::path table_dir;
  hx::TableSchema schema;
  std::vector<fs::path> files;
  std::uint64_t data_bytes = 0;
  std::string error;
};

const Inputs& inputs() {
  static const Inputs in = [] {
    Inputs out;
    const char* dir = std::getenv("HALVEX_COMPACTION_BENCH_DIR");
    const char* schema = std::getenv("HALVEX_COMPACTION_BENCH_SCHEMA");
    if (dir == nullptr || schema == nullptr) {
      out.error = "set HALVEX_COMPACTION_BENCH_DIR and HALVEX_COMPACTION_BENCH_SCHEMA (bench/compaction_bench.sh)";
      return out;
    }
    out.table_dir = dir;
    auto loaded = hx::load_cql_schema_file(schema);
    if (!loaded || !*loaded || (*loaded)->tables.empty()) {
      out.error = std::string("cannot load ") + schema;
      return out;
    }
    out.schema = (*loaded)->tables.begin()->second;
    for (const auto& e : fs::directory_iterator(out.table_dir)) {
      if (!e.is_regular_file()) continue;
      out.files.push_back(e.path());
      if (e.path().filename().string().ends_with("-Data.db")) out.data_bytes += e.file_size();
    }
    return out;
  }();
  return in;
}

// A data directory holding a copy of the inputs in <keyspace>/<table>.
struct Copy {
  fs::path root;
  fs::path data_dir;
  std::uint64_t next_generation = 1;

  explicit Copy(const Inputs& in) {
    root = fs::temp_directory_path() / ("halvex_compaction_bench_" + std::to_string(::getpid()));
    fs::remove_all(root);
    data_dir = root / "data";
    const fs::path table = data_dir / in.schema.keyspace / in.schema.table;
    fs::create_directories(table);
    for (const fs::path& f : in.files) {
      fs::copy_file(f, table / f.filename());
      const std::string name = f.filename().string();
      if (name.starts_with("nb-") || name.starts_with("oa-")) {
        next_generation = std::max<std::uint64_t>(next_generation, std::stoull(name.substr(3)) + 1);
      }
    }
  }
  ~Copy() { fs::remove_all(root); }
};

struct Runner {
  const Inputs& in;
  Copy& copy;
  std::unique_ptr<hx::STCSPolicy> policy = *hx::STCSPolicy::create(4, 32);
  hx::MaintenanceState state;

  hx::Result<hx::MaintenanceStepReport> step(std::chrono::nanoseconds budget) {
    hx::MaintenanceTable t;
    t.data_dir = copy.data_dir;
    t.schema = &in.schema;
    t.policy = policy.get();
    t.next_generation = &copy.next_generation;
    return hx::run_maintenance_step(t, state, budget);
  }
};

void CompactFourGenerations(benchmark::State& state) {
  const Inputs& in = inputs();
  if (!in.error.empty()) {
    state.SkipWithError(in.error.c_str());
    return;
  }
  std::uint64_t rows = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto copy = std::make_unique<Copy>(in);
    Runner runner{in, *copy};
    state.ResumeTiming();
    auto report = runner.step(std::chrono::hours(1));
    if (!report || report->completed_merges.size() != 1) {
      state.SkipWithError(report ? "the step did not complete the merge" : report.error().to_string().c_str());
      return;
    }
    rows = report->rows_written;
    state.PauseTiming();
    copy.reset();
    state.ResumeTiming();
  }
  state.counters["MB_per_s"] = benchmark::Counter(static_cast<double>(in.data_bytes) / 1e6,
                                                  benchmark::Counter::kIsIterationInvariantRate);
  state.counters["rows_per_s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["input_bytes"] = static_cast<double>(in.data_bytes);
  state.counters["rows_written"] = static_cast<double>(rows);
}
BENCHMARK(CompactFourGenerations)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void StepBudgetAccuracy(benchmark::State& state) {
  const Inputs& in = inputs();
  if (!in.error.empty()) {
    state.SkipWithError(in.error.c_str());
    return;
  }
  const std::chrono::milliseconds budget(state.range(0));
  std::vector<double> overrun;  // time spent / budget, of the bounded steps after the first
  double first_step_ms = 0;      // the set-up (readers opened, producers started) and one partition
  for (auto _ : state) {
    state.PauseTiming();
    auto copy = std::make_unique<Copy>(in);
    Runner runner{in, *copy};
    state.ResumeTiming();
    bool first = true;
    for (;;) {
      auto report = runner.step(budget);
      if (!report) {
        state.SkipWithError(report.error().to_string().c_str());
        return;
      }
      if (!report->completed_merges.empty()) break;
      if (first) {
        first = false;
        first_step_ms = std::chrono::duration<double, std::milli>(report->time_spent).count();
        continue;
      }
      overrun.push_back(std::chrono::duration<double>(report->time_spent).count() /
                        std::chrono::duration<double>(budget).count());
    }
    state.PauseTiming();
    copy.reset();
    state.ResumeTiming();
  }
  std::sort(overrun.begin(), overrun.end());
  if (overrun.empty()) return;
  auto at = [&](double q) { return overrun[std::min(overrun.size() - 1, static_cast<size_t>(q * overrun.size()))]; };
  state.counters["steps"] = static_cast<double>(overrun.size() + 1);
  state.counters["first_step_ms"] = first_step_ms;
  state.counters["spent_over_budget_p50"] = at(0.5);
  state.counters["spent_over_budget_p99"] = at(0.99);
  state.counters["spent_over_budget_max"] = overrun.back();
}
BENCHMARK(StepBudgetAccuracy)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
