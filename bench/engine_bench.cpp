// Reads of one table across its generations, through the engine's reads
// (bench/engine_bench.sh generates the tables and runs Cassandra's reader on
// them beside these):
//
//   PointRead/G          a whole partition by key, from a table of G
//                        generations (1, 4, 16) that all hold every key
//   PointReadLarge       the same from one generation ten times larger
//   PointReadAbsent/G    a key no generation holds
//   PointReadOneHolder   the 16 generations of PointRead/16 beside the one
//                        of PointReadLarge, read by keys only the latter holds
//   TableMergedScan/4    every row of a table of 4 generations, merged, as
//                        one list
//   TableStreamedScan/4  the same through the streamed scan, consumed as it
//                        comes
//
// HALVEX_BENCH_ENGINE_DATA names the directory generate-large wrote the
// tables into (<table>/<format>/data/halvex_bench/<table>-<id>/ with the
// schema beside it); HALVEX_BENCH_ENGINE_FORMAT is big (default) or bti. A
// case whose table is missing is skipped with a message saying so.
//
// As Cassandra's lookup-bench does, 1000 distinct keys are drawn once (seed 1)
// and each read takes one of them at random; counters are per second of wall
// time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "config/config.h"
#include "engine/table_reads.h"
#include "engine/table_scans.h"
#include "schema/files/cql_loader.h"
#include "sstable/partition_walk.h"
#include "sstable/row_decoder.h"
#include "sstable/sstable_reader.h"

namespace {

namespace fs = std::filesystem;

// After every write of the benchmark tables; they have no TTL.
constexpr std::int64_t kBenchNow = 1735689600;
constexpr size_t kDistinctKeys = 1000;
constexpr std::uint64_t kAbsentKeyBase = 1'000'000'000'000;

struct Table {
  hx::TableReadSet set;
  std::shared_ptr<const hx::ColumnLayout> layout;
  std::vector<hx::Bytes> keys;  // kDistinctKeys of them, shuffled
  std::string error;
};

std::string format_dir() {
  const char* f = std::getenv("HALVEX_BENCH_ENGINE_FORMAT");
  return f == nullptr ? "big" : f;
}

Table open_table(const std::string& name) {
  Table t;
  const char* data = std::getenv("HALVEX_BENCH_ENGINE_DATA");
  if (data == nullptr) {
    t.error = "HALVEX_BENCH_ENGINE_DATA is not set (see bench/engine_bench.sh)";
    return t;
  }
  const fs::path root = fs::path(data) / name / format_dir();
  const fs::path keyspace = root / "data" / "halvex_bench";
  fs::path table_dir;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(keyspace, ec)) table_dir = e.path();
  if (table_dir.empty()) {
    t.error = "no table under " + keyspace.string();
    return t;
  }
  auto loaded = hx::load_cql_schema_file(root / ("schema-" + name + ".cql"));
  if (!loaded || !*loaded) {
    t.error = loaded ? "no schema for " + name : loaded.error().to_string();
    return t;
  }
  const auto schema = (*loaded)->tables.find("halvex_bench." + name);
  if (schema == (*loaded)->tables.end()) {
    t.error = "halvex_bench." + name + " is not in its schema file";
    return t;
  }
  t.set.table_key = schema->first;
  t.set.schema = std::make_shared<const hx::TableSchema>(schema->second);
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(table_dir)) {
    if (e.path().filename().string().ends_with("-Data.db")) files.push_back(e.path().string());
  }
  std::sort(files.begin(), files.end());
  for (const std::string& f : files) {
    auto reader = hx::SSTableReader::open(f, hx::Config::default_config(), nullptr);
    if (!reader) {
      t.error = reader.error().to_string();
      return t;
    }
    auto decoder = hx::GenerationDecoder::create(**reader, t.set.schema.get());
    if (!decoder) {
      t.error = decoder.error().to_string();
      return t;
    }
    t.set.generations.push_back(hx::GenerationInput{*reader, *decoder});
  }
  auto layout = hx::table_layout(t.set);
  if (!layout) {
    t.error = layout.error().to_string();
    return t;
  }
  t.layout = *layout;
  // The keys of the first generation (every generation holds the same).
  hx::WalkOptions walk;
  const hx::GenerationInput& first = t.set.generations.front();
  auto walked = hx::walk_partitions(*first.reader, *first.decoder, walk, [&](hx::Partition& p) -> hx::Status {
    t.keys.push_back(p.key);
    return {};
  });
  if (!walked) {
    t.error = walked.error().to_string();
    return t;
  }
  std::shuffle(t.keys.begin(), t.keys.end(), std::mt19937_64(1));
  if (t.keys.size() > kDistinctKeys) t.keys.resize(kDistinctKeys);
  return t;
}

const Table& table(const std::string& name) {
  static std::map<std::string, Table> tables;
  auto it = tables.find(name);
  if (it == tables.end()) it = tables.emplace(name, open_table(name)).first;
  return it->second;
}

bool skipped(benchmark::State& state, const Table& t) {
  if (t.error.empty()) return false;
  state.SkipWithError(t.error.c_str());
  return true;
}

hx::ReadOptions read_options() {
  hx::ReadOptions o;
  o.now = kBenchNow;
  return o;
}

void point_reads(benchmark::State& state, const Table& t, bool absent) {
  if (skipped(state, t)) return;
  std::mt19937_64 rng(2);
  std::uniform_int_distribution<size_t> pick(0, t.keys.size() - 1);
  const hx::ReadOptions options = read_options();
  std::uint64_t rows = 0;
  std::uint64_t reads = 0;
  for (auto _ : state) {
    const size_t i = pick(rng);
    hx::Bytes key = t.keys[i];
    if (absent) {
      // A bigint key far past the tables' keys (0 up to the partition
      // count): no generation holds it.
      const std::uint64_t k = kAbsentKeyBase + i;
      for (size_t b = 0; b < key.size(); ++b) key[b] = static_cast<std::uint8_t>(k >> (8 * (key.size() - 1 - b)));
    }
    auto read = hx::point_read(t.set, *t.layout, key, options);
    if (!read) {
      state.SkipWithError(read.error().to_string().c_str());
      return;
    }
    if (*read) rows += (*read)->unfiltereds.size();
    ++reads;
  }
  state.counters["generations"] = static_cast<double>(t.set.generations.size());
  state.counters["lookups_per_s"] = benchmark::Counter(static_cast<double>(reads), benchmark::Counter::kIsRate);
  state.counters["rows_per_lookup"] = reads == 0 ? 0.0 : static_cast<double>(rows) / static_cast<double>(reads);
}

void PointRead(benchmark::State& state) {
  point_reads(state, table("reads" + std::to_string(state.range(0))), false);
}

void PointReadLarge(benchmark::State& state) { point_reads(state, table("reads1large"), false); }

void PointReadAbsent(benchmark::State& state) {
  point_reads(state, table("reads" + std::to_string(state.range(0))), true);
}

// The bigint partition key of a benchmark table.
std::int64_t bigint_key(const hx::Bytes& key) {
  std::uint64_t v = 0;
  for (std::uint8_t b : key) v = (v << 8) | b;
  return static_cast<std::int64_t>(v);
}

// reads16's generations and reads1large's, read by the keys of the latter
// that the former do not hold (its partitions beyond reads16's count).
const Table& one_holder_table() {
  static const Table t = [] {
    Table out;
    const Table& many = table("reads16");
    const Table& large = table("reads1large");
    out.error = many.error.empty() ? large.error : many.error;
    if (!out.error.empty()) return out;
    out.set = many.set;
    for (const hx::GenerationInput& g : large.set.generations) out.set.generations.push_back(g);
    out.layout = many.layout;
    std::int64_t held = 0;
    for (const hx::Bytes& k : many.keys) held = std::max(held, bigint_key(k));
    for (const hx::Bytes& k : large.keys) {
      // reads16's keys are 0 up to its partition count: only partitions
      // well past the largest key drawn from it are sure to be absent.
      if (bigint_key(k) > 2 * held) out.keys.push_back(k);
    }
    if (out.keys.empty()) out.error = "no key of reads1large beyond reads16's";
    return out;
  }();
  return t;
}

void PointReadOneHolder(benchmark::State& state) { point_reads(state, one_holder_table(), false); }

void TableMergedScan(benchmark::State& state) {
  const Table& t = table("reads" + std::to_string(state.range(0)));
  if (skipped(state, t)) return;
  std::uint64_t rows = 0;
  for (auto _ : state) {
    auto scanned = hx::merged_scan(t.set, *t.layout, hx::ScanRequest{}, read_options());
    if (!scanned) {
      state.SkipWithError(scanned.error().to_string().c_str());
      return;
    }
    rows = 0;
    for (const hx::Partition& p : *scanned) rows += p.unfiltereds.size() + (p.static_row ? 1 : 0);
  }
  state.counters["generations"] = static_cast<double>(t.set.generations.size());
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["rows_per_s"] =
      benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsIterationInvariantRate);
}

void TableStreamedScan(benchmark::State& state) {
  const Table& t = table("reads" + std::to_string(state.range(0)));
  if (skipped(state, t)) return;
  std::uint64_t rows = 0;
  for (auto _ : state) {
    auto stream = hx::streamed_scan(t.set, t.layout, hx::ScanRequest{}, read_options(), 1024);
    if (!stream) {
      state.SkipWithError(stream.error().to_string().c_str());
      return;
    }
    rows = 0;
    for (;;) {
      auto p = (*stream)->next();
      if (!p) {
        state.SkipWithError(p.error().to_string().c_str());
        return;
      }
      if (!*p) break;
      rows += (*p)->unfiltereds.size() + ((*p)->static_row ? 1 : 0);
    }
  }
  state.counters["generations"] = static_cast<double>(t.set.generations.size());
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["rows_per_s"] =
      benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(PointRead)->Arg(1)->Arg(4)->Arg(16)->UseRealTime()->MinTime(2.0);
BENCHMARK(PointReadLarge)->UseRealTime()->MinTime(2.0);
BENCHMARK(PointReadAbsent)->Arg(1)->Arg(16)->UseRealTime()->MinTime(2.0);
BENCHMARK(PointReadOneHolder)->UseRealTime()->MinTime(2.0);
BENCHMARK(TableMergedScan)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(TableStreamedScan)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace
