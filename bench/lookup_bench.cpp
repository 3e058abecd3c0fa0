// Point reads by partition key on the benchmark tables of the fixture tool's
// generate-large (never committed; bench/lookup_bench.sh generates them and
// runs Cassandra's own lookup-bench on the same generations beside these):
//
//   LookupPartition      a whole partition, every row and cell decoded
//   LookupFirstRow       the partition's first row only
//   SliceMiddle          100 rows from the middle of a wide partition
//
// Each is warm (the configured block cache) and, as <case>Cold, read
// through a block cache that keeps nothing, so every chunk is read, checked
// and decompressed on every read (the operating system's page cache stays
// warm), as Cassandra does with its chunk cache off. Each of these also
// runs as <case>Reused: every read decodes into the same Partition,
// through the *_into reads, instead of returning a new one.
//
// As Cassandra's side does, 1000 distinct keys are drawn once (seed 1) and
// each read takes one of them at random. Counters: lookups/s and rows/s of
// wall-clock time, as Cassandra's side measures them.
// HALVEX_BENCH_LOOKUP_DIR names the table of small partitions,
// HALVEX_BENCH_WIDE_DIR the table of wide ones (a Data.db, or a directory
// searched for *-Data.db); a case without its table is skipped.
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

#include <fmt/format.h>

#include "config/config.h"
#include "sstable/partition_walk.h"
#include "sstable/point_lookup.h"
#include "sstable/row_decoder.h"
#include "sstable/sstable_reader.h"

#include "bench_support.h"

namespace {

constexpr size_t kDistinctKeys = 1000;
constexpr size_t kSliceRows = 100;

using StoredClustering = std::vector<std::optional<hx::Bytes>>;

// Each key's slices are built once, as a caller holds the bounds it asks
// for: building them on every read timed the copying of the bounds.
struct Sample {
  hx::Bytes key;
  hx::ClusteringSlice first;   // up to the first row's clustering
  hx::ClusteringSlice middle;  // kSliceRows rows from the one half-way through (or to the last)
};

// The benchmark tables cluster by one int column (ck), stored as 4 bytes.
StoredClustering stored(const std::vector<hx::Value>& clustering) {
  StoredClustering out;
  for (const hx::Value& v : clustering) {
    const auto* i = v.get_if<hx::Value::Kind::Integer>();
    if (i == nullptr) {
      out.emplace_back(std::nullopt);
      continue;
    }
    const auto u = static_cast<std::uint32_t>(*i);
    out.emplace_back(hx::Bytes{static_cast<std::uint8_t>(u >> 24), static_cast<std::uint8_t>(u >> 16),
                               static_cast<std::uint8_t>(u >> 8), static_cast<std::uint8_t>(u)});
  }
  return out;
}

struct LookupTable {
  std::shared_ptr<hx::SSTableReader> reader;       // warm: the configured block cache
  std::shared_ptr<hx::SSTableReader> cold_reader;  // a block cache of no bytes
  std::shared_ptr<const hx::GenerationDecoder> decoder;
  std::shared_ptr<const hx::GenerationDecoder> cold_decoder;
  std::vector<Sample> samples;
  std::string error;
};

LookupTable& table_at(const std::string& data_path) {
  static std::map<std::string, std::unique_ptr<LookupTable>> tables;
  auto& slot = tables[data_path];
  if (slot) return *slot;
  slot = std::make_unique<LookupTable>();
  LookupTable& t = *slot;
  auto opened = hx::SSTableReader::open(data_path, hx::Config::default_config(), nullptr);
  auto cold = hx::SSTableReader::open(data_path, hx::Config::default_config(), nullptr,
                                      std::make_shared<hx::BlockCache>(0));
  if (!opened || !cold) {
    t.error = !opened ? opened.error().to_string() : cold.error().to_string();
    return t;
  }
  t.reader = std::move(*opened);
  t.cold_reader = std::move(*cold);
  auto decoder = hx::GenerationDecoder::create(*t.reader);
  auto cold_decoder = hx::GenerationDecoder::create(*t.cold_reader);
  if (!decoder || !cold_decoder) {
    t.error = !decoder ? decoder.error().to_string() : cold_decoder.error().to_string();
    return t;
  }
  t.decoder = std::move(*decoder);
  t.cold_decoder = std::move(*cold_decoder);
  std::vector<Sample> all;
  auto walked = hx::walk_partitions(*t.reader, *t.decoder, hx::WalkOptions{}, [&](hx::Partition& p) -> hx::Status {
    Sample s;
    s.key = p.key;
    std::vector<const hx::Row*> rows;
    for (const auto& u : p.unfiltereds) {
      if (const auto* r = std::get_if<hx::Row>(&u)) rows.push_back(r);
    }
    if (!rows.empty()) {
      s.first.end = hx::ClusteringBound{stored(rows.front()->clustering), true};
      s.middle.start = hx::ClusteringBound{stored(rows[rows.size() / 2]->clustering), true};
      s.middle.end = hx::ClusteringBound{
          stored(rows[std::min(rows.size() - 1, rows.size() / 2 + kSliceRows - 1)]->clustering), true};
    }
    all.push_back(std::move(s));
    return {};
  });
  if (!walked) {
    t.error = walked.error().to_string();
    return t;
  }
  std::mt19937_64 random(1);
  std::shuffle(all.begin(), all.end(), random);
  if (all.size() > kDistinctKeys) all.resize(kDistinctKeys);
  t.samples = std::move(all);
  if (t.samples.empty()) t.error = data_path + " has no partitions";
  return t;
}

enum class Kind { Partition, FirstRow, Slice };

// `reuse`: every read decodes into the same Partition (find_partition_into,
// read_clustering_slice_into), as a caller reading key after key would;
// otherwise each read returns a new one.
void lookup(benchmark::State& state, const std::string& data_path, Kind kind, bool cold, bool reuse) {
  LookupTable& t = table_at(data_path);
  if (!t.error.empty()) {
    state.SkipWithError(t.error.c_str());
    return;
  }
  const hx::SSTableReader& reader = cold ? *t.cold_reader : *t.reader;
  const hx::GenerationDecoder& decoder = cold ? *t.cold_decoder : *t.decoder;
  hx::PointReadOptions options;
  std::mt19937_64 random(2);
  std::uniform_int_distribution<size_t> pick(0, t.samples.size() - 1);
  std::uint64_t rows = 0;
  hx::Partition reused;
  for (auto _ : state) {
    const Sample& s = t.samples[pick(random)];
    const bool whole = kind == Kind::Partition;
    const hx::ClusteringSlice& slice = kind == Kind::FirstRow ? s.first : s.middle;
    if (reuse) {
      const hx::Result<bool> found = whole ? hx::find_partition_into(reader, decoder, s.key, options, reused)
                                           : hx::read_clustering_slice_into(reader, decoder, s.key, slice, options,
                                                                            reused);
      if (!found || !*found) {
        state.SkipWithError(found ? "a sampled key was not found" : found.error().to_string().c_str());
        return;
      }
      rows += reused.unfiltereds.size();
      benchmark::DoNotOptimize(reused);
      continue;
    }
    hx::Result<std::optional<hx::Partition>> read = whole ? hx::find_partition(reader, decoder, s.key, options)
                                                          : hx::read_clustering_slice(reader, decoder, s.key, slice,
                                                                                      options);
    if (!read || !*read) {
      state.SkipWithError(read ? "a sampled key was not found" : read.error().to_string().c_str());
      return;
    }
    rows += (*read)->unfiltereds.size();
    benchmark::DoNotOptimize(*read);
  }
  state.counters["lookups_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["rows_per_s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
  state.counters["rows_per_lookup"] =
      state.iterations() == 0 ? 0.0 : static_cast<double>(rows) / static_cast<double>(state.iterations());
}

void skipped(benchmark::State& state, const std::string& why) {
  for (auto _ : state) {
  }
  state.SkipWithError(why.c_str());
}

std::string case_suffix(const std::string& data_path) {
  const std::filesystem::path p(data_path);
  std::string base = p.filename().string();
  base.resize(base.size() - std::string_view("-Data.db").size());
  return base;
}

void register_set(const char* variable, std::vector<std::pair<const char*, Kind>> cases) {
  const char* root = std::getenv(variable);
  const std::vector<std::string> files = root && *root ? hx::bench::data_files_under(root) : std::vector<std::string>{};
  if (files.empty()) {
    const std::string why = fmt::format("{} names no generation (bench/lookup_bench.sh generates them)", variable);
    for (const auto& [name, kind] : cases) benchmark::RegisterBenchmark(name, skipped, why);
    return;
  }
  for (const std::string& f : files) {
    for (const auto& [name, kind] : cases) {
      for (const bool cold : {false, true}) {
        for (const bool reuse : {false, true}) {
          const std::string label =
              std::string(name) + (cold ? "Cold" : "") + (reuse ? "Reused/" : "/") + case_suffix(f);
          benchmark::RegisterBenchmark(label.c_str(), lookup, f, kind, cold, reuse)
              ->Unit(benchmark::kMicrosecond)
              ->UseRealTime()
              ->MinTime(2.0);
        }
      }
    }
  }
}

int register_cases() {
  register_set("HALVEX_BENCH_LOOKUP_DIR", {{"LookupPartition", Kind::Partition}, {"LookupFirstRow", Kind::FirstRow}});
  register_set("HALVEX_BENCH_WIDE_DIR", {{"SliceMiddle", Kind::Slice}});
  return 0;
}

[[maybe_unused]] const int kRegistered = register_cases();

}  // namespace
