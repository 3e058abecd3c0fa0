// Point reads through a block cache that keeps nothing: chunks are then
// decoded past the cache into the thread's buffer, only as far as a read
// needs. They must give the bytes and partitions whole chunks give, at
// chunk edges above all, and a damaged chunk must fail as it does through
// the cache.
#include "sstable/data_range.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "sstable/cassandra_dump.h"
#include "sstable/fixture_paths.h"
#include "sstable/partition_walk.h"
#include "sstable/point_lookup.h"
#include "sstable/row_decoder.h"
#include "sstable/sstable_reader.h"
#include "test_support/temp_dir.h"
#include "sstable/opened_generation.h"

namespace hx {
namespace {

namespace fs = std::filesystem;
using namespace test;

std::string relative_name(const std::string& file) { return fixture_name(file); }

// The compressed generations Cassandra wrote, with every compressor and
// chunk sizes of 4 to 16 KiB.
std::vector<std::string> compressed_generations() {
  std::vector<std::string> out;
  for (const char* root : {"cassandra-generated/oa", "cassandra-generated/nb", "cassandra-generated/da"}) {
    for (auto& f : data_files_under(root)) {
      const fs::path dir = fs::path(f).parent_path();
      const std::string base = fs::path(f).filename().string();
      if (fs::exists(dir / (base.substr(0, base.size() - 7) + "CompressionInfo.db"))) out.push_back(std::move(f));
    }
  }
  return out;
}

// Byte ranges around chunk edges read past the cache, as a view and as a
// copy, hold the bytes of the whole chunks: ranges that end at the very end
// of a chunk, start at its start, span an edge, cover one chunk, and the
// last bytes of the data.
TEST(DataRangeTest, RangesAtChunkEdgesReadAsWholeChunksGiveThem) {
  size_t ranges = 0;
  for (const std::string& file : compressed_generations()) {
    SCOPED_TRACE(relative_name(file));
    const OpenedGeneration warm = open_generation(file, Caching::Configured);
    const OpenedGeneration cold = open_generation(file, Caching::KeepNothing);
    ASSERT_TRUE(warm.reader && cold.reader);
    const std::uint64_t total = uncompressed_data_length(*warm.reader);
    std::vector<std::uint8_t> all;
    ASSERT_TRUE(read_data_range(*warm.reader, 0, total, all, /*use_cache=*/false));
    ASSERT_EQ(all.size(), total);
    const std::uint64_t chunk = warm.reader->compression_info()->chunk_length;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> wanted = {{0, 1}, {total - 1, total}, {0, total}};
    if (total > 7) wanted.emplace_back(total - 7, total);
    for (std::uint64_t edge = chunk; edge < total; edge += chunk) {
      for (const auto& [from, to] : std::vector<std::pair<std::uint64_t, std::uint64_t>>{
               {edge - 10, edge}, {edge - 1, edge}, {edge - 10, edge + 10}, {edge - 1, edge + 1}, {edge, edge + 10},
               {edge - chunk, edge}, {edge - chunk / 2, edge + chunk / 2}}) {
        wanted.emplace_back(from, std::min(to, total));
      }
    }
    for (const auto& [from, to] : wanted) {
      const std::string label = fmt::format("bytes [{}, {})", from, to);
      const std::vector<std::uint8_t> expected(all.begin() + static_cast<std::ptrdiff_t>(from),
                                               all.begin() + static_cast<std::ptrdiff_t>(to));
      std::vector<std::uint8_t> copied;
      const Status read = read_data_range(*cold.reader, from, to - from, copied);
      ASSERT_TRUE(read) << label << ": " << read.error().to_string();
      EXPECT_EQ(copied, expected) << label;
      CachedBlock held;
      std::vector<std::uint8_t> buffer;
      auto view = view_data_range(*cold.reader, from, to - from, held, buffer);
      ASSERT_TRUE(view) << label << ": " << view.error().to_string();
      EXPECT_FALSE(held) << label << ": a cache of no bytes handed out a block";
      EXPECT_TRUE(std::equal(view->begin(), view->end(), expected.begin(), expected.end())) << label;
      ++ranges;
    }
  }
  EXPECT_GT(ranges, 500u);
}

// Partitions that span a chunk edge, end at the very end of a chunk, start
// at its start, or end the data, found by key through a cache that keeps
// nothing, read as Cassandra's export prints them, with every compressor.
TEST(DataRangeTest, PartitionsAtChunkEdgesReadAsCassandrasExport) {
  std::map<std::string, size_t> spanning_by_compressor;
  size_t at_chunk_end = 0;
  size_t at_chunk_start = 0;
  size_t last = 0;
  for (const std::string& file : compressed_generations()) {
    SCOPED_TRACE(relative_name(file));
    const OpenedGeneration cold = open_generation(file, Caching::KeepNothing);
    ASSERT_TRUE(cold.decoder);
    const std::vector<std::string> lines = read_lines(*test::dump_of(file));
    const std::uint64_t chunk = cold.reader->compression_info()->chunk_length;
    const std::uint64_t total = uncompressed_data_length(*cold.reader);
    std::vector<Partition> walked;
    WalkOptions walk;
    walk.keep_raw_values = true;
    ASSERT_TRUE(walk_partitions(*cold.reader, *cold.decoder, walk, [&](Partition& p) -> Status {
      walked.push_back(std::move(p));
      return {};
    }));
    ASSERT_EQ(walked.size(), lines.size());
    const DumpRenderer render(*cold.decoder);
    PointReadOptions options;
    options.keep_raw_values = true;
    for (size_t i = 0; i < walked.size(); ++i) {
      const Partition& p = walked[i];
      const bool spans = p.offset / chunk != (p.end_offset - 1) / chunk;
      const bool ends_chunk = p.end_offset % chunk == 0;
      const bool starts_chunk = p.offset % chunk == 0 && p.offset > 0;
      const bool ends_data = p.end_offset == total;
      if (!spans && !ends_chunk && !starts_chunk && !ends_data) continue;
      const std::string label = fmt::format("partition {} at [{}, {})", i, p.offset, p.end_offset);
      Json expected = parse_exact(lines[i]);
      strip_bookkeeping(expected);
      // Twice: the second read finds nothing cached and decodes again.
      for (int round = 0; round < 2; ++round) {
        auto found = find_partition(*cold.reader, *cold.decoder, p.key, options);
        ASSERT_TRUE(found) << label << ": " << found.error().to_string();
        ASSERT_TRUE(found->has_value()) << label;
        ASSERT_EQ(first_difference(expected, render.partition(**found), label), "");
      }
      if (spans) ++spanning_by_compressor[cold.reader->compression_info()->algorithm];
      at_chunk_end += ends_chunk ? 1 : 0;
      at_chunk_start += starts_chunk ? 1 : 0;
      last += ends_data ? 1 : 0;
    }
  }
  std::set<std::string> compressors;
  for (const auto& [name, count] : spanning_by_compressor) compressors.insert(name);
  EXPECT_EQ(compressors,
            (std::set<std::string>{"LZ4Compressor", "SnappyCompressor", "DeflateCompressor", "ZstdCompressor"}));
  EXPECT_GT(at_chunk_end, 0u);
  EXPECT_GT(at_chunk_start, 0u);
  EXPECT_GT(last, 20u);
}


// A copy of the generation's directory in `dir`; gives the copy's Data.db.
std::string copy_generation(const TempDir& dir, const std::string& data_file) {
  const fs::path src(data_file);
  const fs::path table_dir = dir.path() / src.parent_path().parent_path().filename() / src.parent_path().filename();
  fs::create_directories(table_dir);
  for (const auto& e : fs::directory_iterator(src.parent_path())) {
    fs::copy_file(e.path(), table_dir / e.path().filename());
  }
  return (table_dir / src.filename()).string();
}

// A damaged chunk read past the cache is a Corruption error naming the file,
// the chunk and its offset, on every read of a partition in it, as through
// the cache; partitions of other chunks still read.
TEST(DataRangeTest, DamagedChunkPastTheCacheIsCorruption) {
  size_t damaged_reads = 0;
  for (const std::string& file : compressed_generations()) {
    if (file.find("/c_lz4_4k-") == std::string::npos && file.find("/c_zstd_4k-") == std::string::npos) continue;
    SCOPED_TRACE(relative_name(file));
    const TempDir dir;
    const std::string copy = copy_generation(dir, file);
    std::vector<Bytes> keys;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> extents;
    {
      const OpenedGeneration intact = open_generation(copy, Caching::KeepNothing);
      ASSERT_TRUE(intact.decoder);
      ASSERT_TRUE(walk_partitions(*intact.reader, *intact.decoder, WalkOptions{}, [&](Partition& p) -> Status {
        keys.push_back(p.key);
        extents.emplace_back(p.offset, p.end_offset);
        return {};
      }));
    }
    const OpenedGeneration probe = open_generation(copy, Caching::KeepNothing);
    ASSERT_TRUE(probe.reader);
    const CompressionInfo& info = *probe.reader->compression_info();
    ASSERT_GT(info.chunk_offsets.size(), 3u);
    const std::uint64_t damaged = 1;
    const std::uint64_t chunk_offset = info.chunk_offsets[damaged];
    flip_byte(copy, chunk_offset + 10);
    for (const bool keep_nothing : {true, false}) {
      const OpenedGeneration g = open_generation(copy, keep_nothing ? Caching::KeepNothing : Caching::Configured);
      ASSERT_TRUE(g.decoder);
      for (size_t i = 0; i < keys.size(); ++i) {
        const auto [from, to] = extents[i];
        const bool touches = from / info.chunk_length <= damaged && (to - 1) / info.chunk_length >= damaged;
        for (int round = 0; round < 2; ++round) {
          auto found = find_partition(*g.reader, *g.decoder, keys[i], PointReadOptions{});
          if (!touches) {
            EXPECT_TRUE(found && found->has_value()) << "partition " << i;
            continue;
          }
          ASSERT_FALSE(found) << "partition " << i << " read from a damaged chunk";
          EXPECT_EQ(found.error().kind(), ErrorKind::Corruption) << found.error().to_string();
          const std::string text = found.error().to_string();
          EXPECT_NE(text.find(fmt::format("chunk {} at offset 0x{:x} of {}", damaged, chunk_offset, copy)),
                    std::string::npos)
              << text;
          EXPECT_NE(text.find("CRC32 mismatch"), std::string::npos) << text;
          damaged_reads += keep_nothing ? 1 : 0;
        }
      }
    }
  }
  EXPECT_GT(damaged_reads, 4u);
}

}  // namespace
}  // namespace hx
