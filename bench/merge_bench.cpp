// Merged read of a table written as several generations against the scan of
// the same rows written as one, in the same run (bench/merge_bench.sh).
//
// HALVEX_BENCH_MERGE_DIR: a table directory holding the generations to merge
// (the fixture tool's generate-large --generations 4); HALVEX_BENCH_SINGLE_DIR:
// the same rows as one generation. Both cases report rows/s of rows handed
// out: the merged read counts each merged row once. Without the variables
// the cases are skipped with a message saying so.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "config/config.h"
#include "merge/generation_producer.h"
#include "merge/partition_assembler.h"
#include "sstable/partition_walk.h"
#include "sstable/row_decoder.h"
#include "sstable/sstable_reader.h"

namespace {

// The reference time of the benchmark: after every write, before no TTL
// matters (the table has none).
constexpr std::int64_t kBenchNow = 1735689600;

struct Generations {
  std::vector<hx::GenerationInput> inputs;
  std::string error;
};

Generations open_generations(const char* variable) {
  Generations out;
  const char* dir = std::getenv(variable);
  if (dir == nullptr) {
    out.error = std::string(variable) + " is not set (see bench/merge_bench.sh)";
    return out;
  }
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().filename().string().ends_with("-Data.db")) files.push_back(e.path().string());
  }
  std::sort(files.begin(), files.end());
  if (files.empty()) out.error = std::string("no Data.db in ") + dir;
  for (const std::string& f : files) {
    auto reader = hx::SSTableReader::open(f, hx::Config::default_config(), nullptr);
    if (!reader) {
      out.error = reader.error().to_string();
      return out;
    }
    auto decoder = hx::GenerationDecoder::create(**reader);
    if (!decoder) {
      out.error = decoder.error().to_string();
      return out;
    }
    out.inputs.push_back(hx::GenerationInput{*reader, *decoder});
  }
  return out;
}

// Skips the case when its generations could not be opened.
bool skipped(benchmark::State& state, const Generations& g) {
  if (g.error.empty()) return false;
  state.SkipWithError(g.error.c_str());
  return true;
}

std::uint64_t rows_handed_out(const hx::Partition& p) { return p.unfiltereds.size() + (p.static_row ? 1 : 0); }

void report(benchmark::State& state, const Generations& g, std::uint64_t rows) {
  state.counters["generations"] = static_cast<double>(g.inputs.size());
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["rows_per_s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsIterationInvariantRate);
}

void MergedRead(benchmark::State& state) {
  static const Generations g = open_generations("HALVEX_BENCH_MERGE_DIR");
  if (skipped(state, g)) return;
  std::uint64_t rows = 0;
  for (auto _ : state) {
    rows = 0;
    hx::MergeOptions options;
    options.now = kBenchNow;
    auto merged = hx::merge_generations(g.inputs, g.inputs.front().decoder->layout(), options, [&](hx::Partition& p) -> hx::Status {
      rows += rows_handed_out(p);
      return {};
    });
    if (!merged) {
      state.SkipWithError(merged.error().to_string().c_str());
      return;
    }
  }
  report(state, g, rows);
}

void SingleScan(benchmark::State& state) {
  static const Generations g = open_generations("HALVEX_BENCH_SINGLE_DIR");
  if (skipped(state, g)) return;
  std::uint64_t rows = 0;
  for (auto _ : state) {
    rows = 0;
    for (const hx::GenerationInput& in : g.inputs) {
      hx::WalkOptions options;
      options.decode.shadow_now = kBenchNow;
      auto walked = hx::walk_partitions(*in.reader, *in.decoder, options, [&](hx::Partition& p) -> hx::Status {
        rows += rows_handed_out(p);
        return {};
      });
      if (!walked) {
        state.SkipWithError(walked.error().to_string().c_str());
        return;
      }
    }
  }
  report(state, g, rows);
}

// The same scan as the engine reads a table of one generation: each
// partition assembled into storage handed back once counted, and shadowed
// as assembled, as the merge's producers build the partitions they hand
// on. SingleScan builds every partition anew; this is the scan the merge
// would replace.
void SingleScanPooled(benchmark::State& state) {
  static const Generations g = open_generations("HALVEX_BENCH_SINGLE_DIR");
  if (skipped(state, g)) return;
  // What the engine's scan of one generation keeps for reuse.
  constexpr size_t kPooled = 8;
  std::uint64_t rows = 0;
  for (auto _ : state) {
    rows = 0;
    for (const hx::GenerationInput& in : g.inputs) {
      auto pool = std::make_shared<hx::PartitionPool>(kPooled);
      hx::PartitionAssembler assembler(pool, [&](hx::Partition&& p) -> hx::Status {
        hx::apply_stamped_read_shadow(p, kBenchNow, hx::RowLiveness::LiveDataUnlessViewShadowed);
        rows += rows_handed_out(p);
        pool->give(std::move(p));
        return {};
      });
      auto walked = hx::walk_partitions(*in.reader, *in.decoder, hx::WalkOptions{}, assembler);
      if (!walked) {
        state.SkipWithError(walked.error().to_string().c_str());
        return;
      }
    }
  }
  report(state, g, rows);
}

// CPU time is the whole process's: the merged read's producers run on
// threads of their own, and a shared machine shows in the wall time first.
BENCHMARK(SingleScan)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->MinTime(2.0);
BENCHMARK(SingleScanPooled)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->MinTime(2.0);
BENCHMARK(MergedRead)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->MinTime(2.0);

}  // namespace
