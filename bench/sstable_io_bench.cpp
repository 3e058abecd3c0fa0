// Compressed Data.db reads: locate + read + CRC-verify + LZ4-decompress every
// chunk through ChunkReader, next to a bare LZ4 decompress of the same chunk
// payloads already in memory. Both report the uncompressed bytes per second,
// so their ratio is the cost of the read path over decompression alone.
//
// Files: a real Cassandra-written LZ4 Data.db (the "many" table of the
// generated nb set, or a legacy table when that set is absent) and a
// generated one of several MB (16 KiB chunks, as Cassandra writes by default).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <lz4.h>

#include "../tests/cpp/sstable/sstable_test_files.h"
#include "sstable/chunk_reader.h"
#include "sstable/compression_locator.h"
#include "sstable/sstable_id.h"

namespace {

using hx::testing::Bytes;

// Uncompressed size of the generated Data.db.
constexpr size_t kGeneratedRawBytes = 24u << 20;
constexpr std::uint32_t kGeneratedChunkLength = 16384;

struct BenchFile {
  std::string path;
  std::shared_ptr<const hx::CompressionInfo> info;
  std::vector<Bytes> payloads;  // verified compressed payloads, for the bare decompress
};

std::string real_data_path() {
  const std::string root = HALVEX_TEST_DATA_DIR;
  const std::string many = root +
                           "/cassandra-generated/nb/set5_sizes/data/set5_sizes/many-0556c403c5843eeaacb816b9c1d2ccb4/"
                           "nb-1-big-Data.db";
  if (std::filesystem::exists(many)) return many;
  return std::string(HALVEX_LEGACY_FIXTURES_DIR) +
         "/nb/legacy_tables/legacy_nb_clust-7b761cd1526d1f6a4325340671ee68f5/nb-1-big-Data.db";
}

BenchFile load(const std::string& path) {
  BenchFile f;
  f.path = path;
  auto info = hx::load_own_compression_info(path);
  if (!info || !info->has_value()) return f;
  f.info = **info;
  const auto st = *hx::stat_path(path);
  auto data = *hx::open_read_at(path, hx::DiskAccessMode::Buffered, st.size);
  for (std::uint64_t i = 0; i < f.info->chunk_offsets.size(); ++i) {
    f.payloads.push_back(**hx::read_verified_chunk(*data, *f.info, st.size, i));
  }
  return f;
}

const BenchFile& real_file() {
  static const BenchFile f = load(real_data_path());
  return f;
}

// Written once per process into a temporary directory that lives until exit.
const BenchFile& generated_file() {
  static hx::testing::TempDir dir;
  static const BenchFile f = [] {
    const auto files = hx::testing::build_compressed(hx::CompressionAlgorithm::Lz4,
                                                     hx::testing::sample_text(kGeneratedRawBytes, 99),
                                                     kGeneratedChunkLength);
    hx::testing::write_file(dir.file("nb-1-big-Data.db"), files.data);
    hx::testing::write_file(dir.file("nb-1-big-CompressionInfo.db"), files.compression_info);
    return load(dir.file("nb-1-big-Data.db"));
  }();
  return f;
}

void read_path(benchmark::State& state, const BenchFile& f, hx::DiskAccessMode mode) {
  if (!f.info) {
    state.SkipWithError("fixture missing");
    return;
  }
  const auto st = *hx::stat_path(f.path);
  auto data = hx::open_read_at(f.path, mode, st.size);
  if (!data) {
    state.SkipWithError("cannot open");
    return;
  }
  const hx::ChunkReader reader(f.path, *data, f.info, hx::CompressionAlgorithm::Lz4, hx::sstable_id_of(f.path, st));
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
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.info->data_length));
  state.counters["compressed_MB"] = static_cast<double>(st.size) / 1e6;
}

void bare_lz4(benchmark::State& state, const BenchFile& f) {
  if (!f.info) {
    state.SkipWithError("fixture missing");
    return;
  }
  std::vector<char> out(f.info->chunk_length);
  for (auto _ : state) {
    for (const Bytes& p : f.payloads) {
      const int n = LZ4_decompress_safe(reinterpret_cast<const char*>(p.data()) + 4, out.data(),
                                        static_cast<int>(p.size() - 4), static_cast<int>(out.size()));
      benchmark::DoNotOptimize(n);
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.info->data_length));
}

void BM_RealDataDb_BareLz4(benchmark::State& s) { bare_lz4(s, real_file()); }
void BM_RealDataDb_ReadPath_Buffered(benchmark::State& s) { read_path(s, real_file(), hx::DiskAccessMode::Buffered); }
void BM_RealDataDb_ReadPath_Mmap(benchmark::State& s) { read_path(s, real_file(), hx::DiskAccessMode::Mmap); }
void BM_RealDataDb_ReadPath_Direct(benchmark::State& s) { read_path(s, real_file(), hx::DiskAccessMode::Direct); }
void BM_GeneratedDataDb_BareLz4(benchmark::State& s) { bare_lz4(s, generated_file()); }
void BM_GeneratedDataDb_ReadPath_Buffered(benchmark::State& s) {
  read_path(s, generated_file(), hx::DiskAccessMode::Buffered);
}
void BM_GeneratedDataDb_ReadPath_Mmap(benchmark::State& s) { read_path(s, generated_file(), hx::DiskAccessMode::Mmap); }
void BM_GeneratedDataDb_ReadPath_Direct(benchmark::State& s) {
  read_path(s, generated_file(), hx::DiskAccessMode::Direct);
}

BENCHMARK(BM_RealDataDb_BareLz4);
BENCHMARK(BM_RealDataDb_ReadPath_Buffered);
BENCHMARK(BM_RealDataDb_ReadPath_Mmap);
BENCHMARK(BM_RealDataDb_ReadPath_Direct);
BENCHMARK(BM_GeneratedDataDb_BareLz4);
BENCHMARK(BM_GeneratedDataDb_ReadPath_Buffered);
BENCHMARK(BM_GeneratedDataDb_ReadPath_Mmap);
BENCHMARK(BM_GeneratedDataDb_ReadPath_Direct);

}  // namespace
