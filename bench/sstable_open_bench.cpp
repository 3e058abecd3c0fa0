// Opening a generation with all its components, and reading its whole
// Data.db block by block (verified, and decompressed where compressed), in
// MB/s of Data.db. Inputs are real Cassandra generations: a legacy clust
// table and the largest generated ones.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "sstable/block_io.h"
#include "format/compression/decompress.h"
#include "sstable/sstable_reader.h"

namespace {

namespace fs = std::filesystem;

// Returns the first -Data.db file whose parent directory name starts with table_prefix, or an
// empty string when the root or a match is absent; callers skip the case on empty. If several
// directories match, the iteration order decides, and that order is unspecified.
std::string find_data(const std::string& under, const std::string& table_prefix) {
  // Dropping 10 characters removes "cassandra/", so "cassandra/nb" becomes "nb" under the legacy
  // root. "cassandra-generated/..." has a dash in that place and goes to the test data root whole.
  const fs::path root = under.starts_with("cassandra/") ? fs::path(HALVEX_LEGACY_FIXTURES_DIR) / under.substr(10)
                                                         : fs::path(HALVEX_TEST_DATA_DIR) / under;
  if (!fs::exists(root)) return {};
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string name = e.path().filename().string();
    if (name.ends_with("-Data.db") && e.path().parent_path().filename().string().starts_with(table_prefix)) {
      return e.path().string();
    }
  }
  return {};
}

const std::vector<std::pair<std::string, std::string>>& inputs() {
  // Static, so the directory walks run once, on the first call, and the references the benchmarks
  // bind into the list stay valid.
  static const std::vector<std::pair<std::string, std::string>> list = {
      {"nb legacy clust", find_data("cassandra/nb", "legacy_nb_clust-")},
      {"oa many (lz4)", find_data("cassandra-generated/oa/set5_sizes", "many-")},
      {"oa wide (lz4)", find_data("cassandra-generated/oa/set5_sizes", "wide-")},
      {"oa uncompressed", find_data("cassandra-generated/oa/set4_compression", "c_none-")},
      {"da many (bti)", find_data("cassandra-generated/da/set5_sizes", "many-")},
  };
  return list;
}

void BM_OpenGeneration(benchmark::State& state) {
  const auto& [label, path] = inputs()[static_cast<size_t>(state.range(0))];
  state.SetLabel(label);
  if (path.empty()) {
    state.SkipWithError("fixture missing");
    return;
  }
  const hx::Config config = hx::Config::default_config();
  // One cache is shared by all passes, so only the first open starts with a cache no earlier open
  // has been given.
  auto cache = std::make_shared<hx::BlockCache>(1 << 20);
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    auto r = hx::SSTableReader::open(path, config, nullptr, cache);
    if (!r) {
      state.SkipWithError(r.error().to_string().c_str());
      return;
    }
    bytes = (*r)->file_size();
    benchmark::DoNotOptimize(r);
  }
  // The rate is the Data.db size over the time of one open, not a count of the bytes that open
  // read.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
// DenseRange includes both ends, so 0 to 4 covers the five entries of inputs(). A new entry there
// needs a wider range here and for BM_ReadAllBlocks.
BENCHMARK(BM_OpenGeneration)->DenseRange(0, 4);

void BM_ReadAllBlocks(benchmark::State& state) {
  const auto& [label, path] = inputs()[static_cast<size_t>(state.range(0))];
  state.SetLabel(label);
  if (path.empty()) {
    state.SkipWithError("fixture missing");
    return;
  }
  // Opened once, outside the timed loop, so that only block reading is measured.
  auto r = hx::SSTableReader::open(path, hx::Config::default_config(), nullptr);
  if (!r) {
    state.SkipWithError(r.error().to_string().c_str());
    return;
  }
  const hx::SSTableReader& reader = **r;
  for (auto _ : state) {
    {
      // Each pass rewinds the reader's source to the start of the data, since the same reader
      // serves all passes. The inner scope releases the mutex before the read loop begins.
      std::lock_guard lock(reader.data_source()->mutex);
      (void)reader.data_source()->source.seek(hx::SeekFrom::start(reader.data_offset()));
    }
    std::atomic<std::uint64_t> cursor{0};
    std::uint64_t plain = 0;
    while (true) {
      // The result has two levels: a failed outer one is an error that ends the benchmark, while
      // an empty inner one marks the end of the data and ends the pass.
      auto block = hx::read_chunk(reader, cursor);
      if (!block) {
        state.SkipWithError(block.error().to_string().c_str());
        return;
      }
      if (!*block) break;
      if (reader.compression()) {
        auto out = hx::decompress_chunk(reader.compression()->algorithm, **block);
        if (!out) {
          state.SkipWithError(out.error().to_string().c_str());
          return;
        }
        plain += out->size();
      } else {
        plain += (*block)->size();
      }
    }
    benchmark::DoNotOptimize(plain);
  }
  // Counts the file size rather than plain, so a compressed table's rate is in compressed bytes
  // even though decompression is timed.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * reader.file_size()));
}
BENCHMARK(BM_ReadAllBlocks)->DenseRange(0, 4);

}  // namespace
