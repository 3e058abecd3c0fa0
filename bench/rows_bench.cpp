// Whole-Data.db scans of the large benchmark table, a realistic Cassandra
// table written by the fixture tool's generate-large (LZ4, 16 KiB chunks,
// 100 rows per partition, six mixed regular columns; a few hundred MB, never
// committed). bench/scan_bench.sh generates it, runs these cases and
// Cassandra's own scan of the same generation, and prints the ratios.
//
//   Lz4Floor       bare LZ4 decompression of every chunk payload already in
//                  memory: no read, no checksum, no row work. Nothing that
//                  decodes rows can beat it, so it is the floor.
//   Lz4Crc32       the block reads a scan makes: block_io's read_chunk (read
//                  and CRC-32 check of each chunk, in order) and the chunk's
//                  LZ4 decompression.
//   ChunkReader    the positional chunk reader (locate, read, CRC-32, LZ4),
//                  without the block cache.
//   DecodeAllRows  every partition, row and cell decoded; see
//                  decode_all_rows below.
//   StreamedScan   1, 2 or 4 streamed scans at once (reading and
//                  decompressing on a pool thread, each partition decoded
//                  whole on its consumer's thread, which hands it back to
//                  the stream once counted).
//
// Every case reports bytes/s of uncompressed Data.db; DecodeAllRows also
// rows/s. The table comes from HALVEX_BENCH_LARGE_DIR: a Data.db, or a
// directory searched for *-Data.db (each generation found gets its own
// cases). Without it every case is skipped with a message saying so.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <lz4.h>

#include "config/config.h"
#include "format/compression/decompress.h"
#include "sstable/block_io.h"
#include "sstable/chunk_reader.h"
#include "sstable/partition_walk.h"
#include "sstable/row_decoder.h"
#include "sstable/scan.h"
#include "sstable/sstable_reader.h"

#include "bench_support.h"

namespace {

constexpr const char* kLargeDirVariable = "HALVEX_BENCH_LARGE_DIR";

struct RowScanTotals {
  std::uint64_t partitions = 0;
  std::uint64_t rows = 0;
  std::uint64_t cells = 0;
};

constexpr bool kDecodeAllRowsWired = true;

// Every partition of `reader` in Data.db order through the full-generation
// walk: every static row, row, clustering, cell value and tombstone decoded.
hx::Status decode_all_rows(const hx::SSTableReader& reader, const hx::GenerationDecoder& decoder,
                           RowScanTotals& totals) {
  HX_ASSIGN_OR_RETURN(const hx::WalkSummary summary, hx::decode_whole_data_file(reader, decoder));
  totals.partitions = summary.partitions;
  totals.rows = summary.rows;
  totals.cells = summary.cells;
  return {};
}

// One generation of the large table, opened once per process and shared by
// its cases.
struct LargeTable {
  std::string data_path;
  std::shared_ptr<hx::SSTableReader> reader;
  std::shared_ptr<const hx::GenerationDecoder> decoder;
  std::string error;  // why the table cannot be benchmarked, when set
  // The verified compressed payloads, for the floor; loaded on first use.
  std::vector<std::vector<std::uint8_t>> payloads;
  bool payloads_loaded = false;
};

LargeTable& table_at(const std::string& data_path) {
  static std::map<std::string, std::unique_ptr<LargeTable>> tables;
  auto& slot = tables[data_path];
  if (slot) return *slot;
  slot = std::make_unique<LargeTable>();
  slot->data_path = data_path;
  auto opened = hx::SSTableReader::open(data_path, hx::Config::default_config(), nullptr);
  if (!opened) {
    slot->error = opened.error().to_string();
  } else if (!(*opened)->compression_info() || !(*opened)->compression() ||
             (*opened)->compression()->algorithm != hx::CompressionAlgorithm::Lz4) {
    slot->error = data_path + " is not an LZ4-compressed generation";
  } else if (auto decoder = hx::GenerationDecoder::create(**opened); !decoder) {
    slot->error = decoder.error().to_string();
  } else {
    slot->reader = std::move(*opened);
    slot->decoder = std::move(*decoder);
  }
  return *slot;
}

// False, with the case skipped, when the table cannot be used.
bool usable(benchmark::State& state, const LargeTable& t) {
  if (t.error.empty()) return true;
  state.SkipWithError(t.error.c_str());
  return false;
}

void report_bytes(benchmark::State& state, const LargeTable& t) {
  const hx::CompressionInfo& info = *t.reader->compression_info();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * info.data_length));
  state.counters["uncompressed_MB"] = static_cast<double>(info.data_length) / 1e6;
  state.counters["compressed_MB"] = static_cast<double>(t.reader->file_size()) / 1e6;
  state.counters["chunks"] = static_cast<double>(info.chunk_offsets.size());
}

void lz4_floor(benchmark::State& state, const std::string& data_path) {
  LargeTable& t = table_at(data_path);
  if (!usable(state, t)) return;
  const hx::CompressionInfo& info = *t.reader->compression_info();
  if (!t.payloads_loaded) {
    for (std::uint64_t i = 0; i < info.chunk_offsets.size(); ++i) {
      auto chunk = hx::read_verified_chunk(*t.reader->read_at(), info, t.reader->file_size(), i);
      if (!chunk || !*chunk) {
        state.SkipWithError(chunk ? "chunk missing" : chunk.error().to_string().c_str());
        return;
      }
      t.payloads.push_back(std::move(**chunk));
    }
    t.payloads_loaded = true;
  }
  std::vector<char> out(info.chunk_length);
  for (auto _ : state) {
    for (const auto& p : t.payloads) {
      // The payload starts with the uncompressed length (u32 LE); the LZ4
      // block follows it.
      const int n = LZ4_decompress_safe(reinterpret_cast<const char*>(p.data()) + 4, out.data(),
                                        static_cast<int>(p.size() - 4), static_cast<int>(out.size()));
      if (n < 0) {
        state.SkipWithError("LZ4 refused a chunk");
        return;
      }
      benchmark::DoNotOptimize(out.data());
    }
    benchmark::ClobberMemory();
  }
  report_bytes(state, t);
}

void lz4_crc32(benchmark::State& state, const std::string& data_path) {
  LargeTable& t = table_at(data_path);
  if (!usable(state, t)) return;
  const hx::CompressionAlgorithm algorithm = t.reader->compression()->algorithm;
  for (auto _ : state) {
    std::atomic<std::uint64_t> cursor{0};
    while (true) {
      auto block = hx::read_chunk(*t.reader, cursor);
      if (!block) {
        state.SkipWithError(block.error().to_string().c_str());
        return;
      }
      if (!*block) break;
      auto plain = hx::decompress_chunk(algorithm, **block);
      if (!plain) {
        state.SkipWithError(plain.error().to_string().c_str());
        return;
      }
      benchmark::DoNotOptimize(plain->data());
    }
  }
  report_bytes(state, t);
}

void chunk_reader(benchmark::State& state, const std::string& data_path) {
  LargeTable& t = table_at(data_path);
  if (!usable(state, t)) return;
  const hx::ChunkReader reader(t.data_path, t.reader->read_at(), t.reader->compression_info(),
                               t.reader->compression()->algorithm, t.reader->sstable_id());
  for (auto _ : state) {
    for (std::uint64_t i = 0; i < reader.chunk_count(); ++i) {
      auto chunk = reader.read_chunk(i);
      if (!chunk) {
        state.SkipWithError(chunk.error().to_string().c_str());
        return;
      }
      benchmark::DoNotOptimize(chunk->get()->data());
    }
  }
  report_bytes(state, t);
}

void decode_rows(benchmark::State& state, const std::string& data_path) {
  if (!kDecodeAllRowsWired) {
    state.SkipWithError("row decoder not wired yet: see decode_all_rows in bench/rows_bench.cpp");
    return;
  }
  LargeTable& t = table_at(data_path);
  if (!usable(state, t)) return;
  RowScanTotals totals;
  for (auto _ : state) {
    totals = {};
    if (auto s = decode_all_rows(*t.reader, *t.decoder, totals); !s) {
      state.SkipWithError(s.error().to_string().c_str());
      return;
    }
    benchmark::DoNotOptimize(totals);
  }
  report_bytes(state, t);
  state.counters["rows"] = static_cast<double>(totals.rows);
  state.counters["cells"] = static_cast<double>(totals.cells);
  state.counters["partitions"] = static_cast<double>(totals.partitions);
  state.counters["rows_per_s"] =
      benchmark::Counter(static_cast<double>(totals.rows), benchmark::Counter::kIsIterationInvariantRate);
}

double process_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// `state.range(0)` streamed scans at once, each on its own stream (two
// blocking-pool tasks) drained by its own consumer thread: the scan stream
// of a read over several generations. Every stream scans the generation
// whole; rows/s counts the rows of all of them.
void streamed_scan(benchmark::State& state, const std::string& data_path) {
  LargeTable& t = table_at(data_path);
  if (!usable(state, t)) return;
  const auto streams = static_cast<size_t>(state.range(0));
  std::vector<RowScanTotals> totals(streams);
  std::vector<std::string> errors(streams);
  double cpu_seconds = 0;
  for (auto _ : state) {
    const double cpu_before = process_cpu_seconds();
    std::vector<std::thread> consumers;
    for (size_t i = 0; i < streams; ++i) {
      consumers.emplace_back([&, i] {
        totals[i] = {};
        auto stream = hx::stream_partitions(t.reader, t.decoder, hx::ScanOptions{});
        if (!stream) {
          errors[i] = stream.error().to_string();
          return;
        }
        while (auto item = (*stream)->next()) {
          if (const auto* e = std::get_if<hx::Error>(&*item)) {
            errors[i] = e->to_string();
            return;
          }
          hx::Partition& p = std::get<hx::Partition>(*item);
          ++totals[i].partitions;
          totals[i].rows += p.static_row ? 1 : 0;
          for (const hx::Unfiltered& u : p.unfiltereds) {
            if (const auto* r = std::get_if<hx::Row>(&u)) {
              ++totals[i].rows;
              totals[i].cells += r->cells.size();
            }
          }
          (*stream)->recycle(std::move(p));
        }
      });
    }
    for (auto& c : consumers) c.join();
    cpu_seconds += process_cpu_seconds() - cpu_before;
    for (const std::string& e : errors) {
      if (!e.empty()) {
        state.SkipWithError(e.c_str());
        return;
      }
    }
  }
  const hx::CompressionInfo& info = *t.reader->compression_info();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * info.data_length * streams));
  state.counters["streams"] = static_cast<double>(streams);
  state.counters["rows"] = static_cast<double>(totals[0].rows);
  state.counters["partitions"] = static_cast<double>(totals[0].partitions);
  state.counters["rows_per_s"] = benchmark::Counter(static_cast<double>(totals[0].rows * streams),
                                                    benchmark::Counter::kIsIterationInvariantRate);
  // The process's CPU time of one pass (every thread of every stream): on a
  // shared machine wall time waits for cores, CPU time does not.
  const double passes = static_cast<double>(state.iterations());
  state.counters["cpu_s_per_pass"] = passes == 0 ? 0.0 : cpu_seconds / passes;
  state.counters["rows_per_cpu_s"] =
      cpu_seconds == 0 ? 0.0 : static_cast<double>(totals[0].rows * streams) * passes / cpu_seconds;
}

void skipped(benchmark::State& state, const std::string& why) {
  state.SkipWithError(why.c_str());
  for (auto _ : state) {
  }
}

// The name a generation's cases carry: its table directory's table name and
// its own base name, e.g. "large/oa-1-big".
std::string case_suffix(const std::string& data_path) {
  namespace fs = std::filesystem;
  const fs::path p(data_path);
  std::string base = p.filename().string();
  base.resize(base.size() - std::string_view("-Data.db").size());
  std::string table = p.parent_path().filename().string();
  if (const auto dash = table.rfind('-'); dash != std::string::npos && table.size() - dash == 33) table.resize(dash);
  return table.empty() ? base : table + "/" + base;
}

int register_cases() {
  const char* root = std::getenv(kLargeDirVariable);
  const std::vector<std::string> files = root && *root ? hx::bench::data_files_under(root) : std::vector<std::string>{};
  if (files.empty()) {
    const std::string why =
        root && *root ? fmt::format("no *-Data.db under {}={}", kLargeDirVariable, root)
                      : fmt::format("{} is not set: point it at the large table (bench/scan_bench.sh generates it)",
                                    kLargeDirVariable);
    for (const char* name : {"Lz4Floor", "Lz4Crc32", "ChunkReader", "DecodeAllRows", "StreamedScan"}) {
      benchmark::RegisterBenchmark(name, skipped, why);
    }
    return 0;
  }
  for (const std::string& f : files) {
    const std::string suffix = case_suffix(f);
    benchmark::RegisterBenchmark(("Lz4Floor/" + suffix).c_str(), lz4_floor, f)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("Lz4Crc32/" + suffix).c_str(), lz4_crc32, f)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("ChunkReader/" + suffix).c_str(), chunk_reader, f)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("DecodeAllRows/" + suffix).c_str(), decode_rows, f)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("StreamedScan/" + suffix).c_str(), streamed_scan, f)
        ->Arg(1)
        ->Arg(2)
        ->Arg(4)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
  }
  return 0;
}

[[maybe_unused]] const int kRegistered = register_cases();

}  // namespace
