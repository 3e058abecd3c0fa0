// Writing a new generation: the large table's rows (the schema and row count
// of the fixture tool's generate-large: 2,000,000 rows, 100 per partition, a
// bigint key, an int clustering column and six mixed regular columns) as
// INSERT mutations, built partition by partition and written by our writer
// into an uncompressed "nb" generation. MB/s counts the Data.db bytes
// written; bench/write_bench.sh runs Cassandra's writer on the same rows in
// the same run (the fixture tool's write-bench).
//
// HALVEX_WRITE_BENCH_ROWS overrides the row count.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/murmur3.h"
#include "sstable/writer/sstable_writer.h"

namespace {

constexpr std::int64_t kBaseTimestamp = 1'717'200'000'000'000;  // µs, as the fixture tool writes
constexpr int kRowsPerPartition = 100;
constexpr std::string_view kWords[] = {"alpha",  "bravo", "cedar",  "delta",   "ember",  "fjord",  "gamma", "harbor",
                              "indigo", "juniper", "kettle", "lumen", "maple", "nectar", "orbit", "pepper",
                              "quartz", "raven", "saffron", "tundra", "umber", "velvet", "willow", "xenon",
                              "yarrow", "zephyr", "north", "south", "river", "stone"};

hx::TableSchema large_table() {
  hx::TableSchema s;
  s.keyspace = "halvex_bench";
  s.table = "large";
  s.partition_keys = {{"pk", "bigint", 0}};
  s.clustering_keys = {{"ck", "int", 0, hx::ClusteringOrder::Asc}};
  s.columns = {{"pk", "bigint", false, false},     {"ck", "int", false, false},     {"c_int", "int", true, false},
               {"c_bigint", "bigint", true, false}, {"c_text", "text", true, false}, {"c_double", "double", true, false},
               {"c_ts", "timestamp", true, false},  {"c_uuid", "uuid", true, false}};
  return s;
}

hx::Bytes key_of(std::int64_t pk) {
  hx::Bytes out(8);
  for (int i = 0; i < 8; ++i) out[static_cast<size_t>(i)] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(pk) >> (56 - 8 * i));
  return out;
}

// SplitMix64, the generator behind the fixture tool's SplittableRandom.
struct SplitMix {
  std::uint64_t state;
  std::uint64_t operator()() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
};

// A value set in place when it already holds the kind: a caller refilling
// the mutations of a consumed partition keeps their buffers.
template <hx::Value::Kind K, typename T>
void put(hx::Value& v, T x) {
  if (v.kind() == K) {
    v.get<K>() = x;
  } else {
    v = hx::Value::of<K>(x);
  }
}

// One INSERT of the row: its key columns (the row's liveness) and six values.
// It is written over `m`, a mutation of an earlier partition that the writer
// has consumed, as a caller streaming rows in reuses its buffers.
void row(hx::Mutation& m, std::int64_t ck, std::int64_t row_index, SplitMix& rng) {
  if (m.keyspace.empty()) {
    m.keyspace = "halvex_bench";
    m.table = "large";
  }
  if (m.clustering_key && m.clustering_key->values.size() == 1) {
    put<hx::Value::Kind::Integer>(m.clustering_key->values[0].second, static_cast<std::int32_t>(ck));
  } else {
    m.clustering_key = hx::ClusteringKey{{{"ck", hx::Value::integer(static_cast<std::int32_t>(ck))}}};
  }
  m.write_timestamp = kBaseTimestamp + row_index * 1000;
  // The column names stay from the mutation's last use; only the values are
  // new (in the generator's order of draws).
  static constexpr std::string_view kColumns[] = {"ck", "c_int", "c_bigint", "c_text", "c_double", "c_ts", "c_uuid"};
  if (m.operations.size() != std::size(kColumns)) {
    m.operations.clear();
    for (std::string_view c : kColumns) m.operations.push_back({hx::CellOperation::Write{std::string(c), hx::Value::null()}});
  }
  auto value = [&](size_t i) -> hx::Value& { return std::get<hx::CellOperation::Write>(m.operations[i].op).value; };
  const size_t length = 20 + rng() % 21;
  if (value(3).kind() != hx::Value::Kind::Text) value(3) = hx::Value::text({});
  std::string& text = value(3).get<hx::Value::Kind::Text>();
  text.clear();
  while (text.size() < length) {
    if (!text.empty()) text += ' ';
    text += kWords[rng() % std::size(kWords)];
  }
  text.resize(length);
  hx::Uuid uuid;
  const std::uint64_t hi = (rng() & ~0xF000ULL) | 0x4000ULL;
  const std::uint64_t lo = (rng() & 0x3FFFFFFFFFFFFFFFULL) | 0x8000000000000000ULL;
  for (int i = 0; i < 8; ++i) {
    uuid[static_cast<size_t>(i)] = static_cast<std::uint8_t>(hi >> (56 - 8 * i));
    uuid[static_cast<size_t>(8 + i)] = static_cast<std::uint8_t>(lo >> (56 - 8 * i));
  }
  put<hx::Value::Kind::Integer>(value(0), static_cast<std::int32_t>(ck));
  put<hx::Value::Kind::Integer>(value(1), static_cast<std::int32_t>(rng()));
  put<hx::Value::Kind::BigInt>(value(2), static_cast<std::int64_t>(rng()));
  put<hx::Value::Kind::Float>(value(4), static_cast<double>(rng() % 1'000'000'000) / 1e3);
  put<hx::Value::Kind::Timestamp>(value(5), 1'717'200'000'000 - static_cast<std::int64_t>(rng() % 31'536'000'000));
  put<hx::Value::Kind::Uuid>(value(6), uuid);
}

void WriteLargeTable(benchmark::State& state) {
  const char* env = std::getenv("HALVEX_WRITE_BENCH_ROWS");
  const std::int64_t rows = env != nullptr ? std::atoll(env) : 2'000'000;
  const std::int64_t partitions = (rows + kRowsPerPartition - 1) / kRowsPerPartition;
  std::vector<std::int64_t> keys(static_cast<size_t>(partitions));
  for (std::int64_t p = 0; p < partitions; ++p) keys[static_cast<size_t>(p)] = p;
  std::sort(keys.begin(), keys.end(), [](std::int64_t a, std::int64_t b) {
    return hx::partition_key_less(key_of(a), key_of(b));
  });
  const hx::TableSchema schema = large_table();
  const auto dir = std::filesystem::temp_directory_path() / ("halvex_write_bench_" + std::to_string(::getpid()));
  std::uint64_t data_bytes = 0;
  for (auto _ : state) {
    // Removing the last pass's files is no part of writing (Cassandra's side
    // writes each pass into a fresh directory): it is left out of the time.
    state.PauseTiming();
    std::filesystem::remove_all(dir);
    state.ResumeTiming();
    hx::SSTableWriterOptions options;
    options.expected_partitions = static_cast<std::uint64_t>(partitions);
    options.now_seconds = 1'717'200'000;
    // An INSERT-only flush knows its minima before it starts: the oldest
    // write, and no deletion or TTL.
    const hx::EncodingMinima minima{kBaseTimestamp, 1'442'880'000, 0};
    auto writer = hx::SSTableWriter::create(dir, 1, schema, minima, options);
    if (!writer) {
      state.SkipWithError(writer.error().to_string().c_str());
      return;
    }
    std::vector<hx::Mutation> mutations;
    for (std::int64_t pk : keys) {
      SplitMix rng{static_cast<std::uint64_t>(pk) * 0x9E3779B97F4A7C15ULL + 1};
      const std::int64_t first = pk * kRowsPerPartition;
      const std::int64_t in_partition = std::min<std::int64_t>(kRowsPerPartition, rows - first);
      mutations.resize(static_cast<size_t>(in_partition));
      for (std::int64_t ck = 0; ck < in_partition; ++ck) row(mutations[static_cast<size_t>(ck)], ck, first + ck, rng);
      if (auto s = (*writer)->append_consuming(key_of(pk), mutations); !s) {
        state.SkipWithError(s.error().to_string().c_str());
        return;
      }
    }
    auto finished = (*writer)->finish();
    if (!finished) {
      state.SkipWithError(finished.error().to_string().c_str());
      return;
    }
    data_bytes = finished->data_length;
  }
  std::filesystem::remove_all(dir);
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["data_bytes"] = static_cast<double>(data_bytes);
  state.counters["MB_per_s"] =
      benchmark::Counter(static_cast<double>(data_bytes) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["rows_per_s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

BENCHMARK(WriteLargeTable)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
