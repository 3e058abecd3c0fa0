/*
 * Reads Data.db contents block by block and compares them with independent reads, hand-built files
 * and exact error texts. Three layouts are covered: compressed chunks found through
 * CompressionInfo, uncompressed data checked against CRC.db sums, and legacy blocks with a length
 * and checksum in front. A read gives a result that holds an error or an optional block, and an
 * empty optional means the end of the data. Compressed reads advance a shared atomic chunk cursor,
 * while the sequential reads move the position of the data source, which its mutex guards. A
 * failed compressed read must leave the cursor where it was.
 */
#include "sstable/block_io.h"

#include <algorithm>

#include <gtest/gtest.h>
#include <fmt/format.h>
#include <zlib.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "sstable/chunk_reader.h"
#include "format/compression/decompress.h"
#include "sstable/fixture_paths.h"
#include "test_support/temp_dir.h"
#include "test_support/file_bytes.h"
#include "test_support/legacy_fixtures.h"

namespace hx {
namespace {

using test::read_file;

// The legacy tables' (when they are there) and the generated sets'.
std::vector<std::string> all_real_data_files() {
  std::vector<std::string> out;
  if (const auto legacy = test::legacy_fixtures_if_present()) {
    for (const char* set : {"na", "nb", "oa", "da", "nb-invalid-tombstones"}) {
      for (auto& f : legacy->data_files(set)) out.push_back(std::move(f));
    }
  }
  // The generated files are added whether or not the legacy tables are there, so callers still get
  // a list without them.
  for (auto& f : test::data_files_under("cassandra-generated")) out.push_back(std::move(f));
  return out;
}

// Every block of every real Data.db, read in order through read_chunk, is
// the chunk the positional chunk reader verifies for the same index, up to
// the chunks that hold data (a compaction's output lists one of nothing
// after them), and the uncompressed generations read back as their whole
// Data.db.
TEST(BlockIoTest, ReadChunkMatchesPositionalChunkReads) {
  const auto files = all_real_data_files();
  // A low count would mean that the fixtures were not found, and the loop below would then pass
  // without testing much.
  ASSERT_GT(files.size(), 50u);
  size_t compressed = 0;
  size_t uncompressed = 0;
  for (const auto& path : files) {
    SCOPED_TRACE(path);
    auto opened = SSTableReader::open(path, Config::default_config(), nullptr);
    ASSERT_TRUE(opened) << opened.error().to_string();
    const SSTableReader& reader = **opened;
    std::atomic<std::uint64_t> cursor{0};
    if (reader.compression_info()) {
      ++compressed;
      const CompressionInfo& info = *reader.compression_info();
      std::uint64_t total = 0;
      // The loop runs one step past the last data chunk on purpose: there read_chunk must report
      // the end, while the positional reader may still return a chunk if the offsets list one
      // more.
      for (std::uint64_t i = 0;; ++i) {
        auto block = read_chunk(reader, cursor);
        ASSERT_TRUE(block) << block.error().to_string();
        auto expected = read_verified_chunk(*reader.read_at(), info, reader.file_size(), i);
        ASSERT_TRUE(expected) << expected.error().to_string();
        // The two readers stop at different counts: read_chunk at the chunks that hold data, the
        // positional reader at the number of offsets.
        ASSERT_EQ(block->has_value(), i < data_chunk_count(info)) << "chunk " << i;
        ASSERT_EQ(expected->has_value(), i < info.chunk_offsets.size()) << "chunk " << i;
        if (!*block) break;
        EXPECT_EQ(**block, **expected) << "chunk " << i;
        EXPECT_EQ(cursor.load(), i + 1);
        auto plain = decompress_chunk(reader.compression()->algorithm, **block);
        ASSERT_TRUE(plain) << plain.error().to_string();
        total += plain->size();
      }
      // The call that reported the end did not advance the cursor, so it equals the number of
      // chunks handed out.
      EXPECT_EQ(cursor.load(), data_chunk_count(info));
      // Chunks are summed after decompression because data_length counts uncompressed bytes.
      EXPECT_EQ(total, info.data_length);
    } else {
      ++uncompressed;
      ASSERT_TRUE(reader.chunk_checksums()) << "an uncompressed generation carries CRC.db";
      std::vector<std::uint8_t> all;
      while (true) {
        auto block = read_chunk(reader, cursor);
        ASSERT_TRUE(block) << block.error().to_string();
        if (!*block) break;
        // One uncompressed read returns at most 131072 bytes, so larger files take several turns
        // of this loop.
        EXPECT_LE((*block)->size(), 131072u);
        all.insert(all.end(), (*block)->begin(), (*block)->end());
      }
      EXPECT_EQ(all, read_file(path));
    }
  }
  // Both branches must have run, or one of the layouts went untested.
  EXPECT_GT(compressed, 40u);
  EXPECT_GT(uncompressed, 0u);
}

// Writes the bytes as Data.db in the given directory and opens them for buffered reads. The caller
// keeps the directory alive while it uses the source.
std::shared_ptr<SharedDataSource> source_over(const test::TempDir& dir, const std::vector<std::uint8_t>& bytes) {
  const auto path = dir.write("Data.db", std::string(bytes.begin(), bytes.end()));
  auto s = DataSource::open_for_read(path.string(), ResolvedAccess{ResolvedAccess::Buffered{}}, bytes.size());
  EXPECT_TRUE(s);
  return *s;
}

// Appends the most significant byte first, as legacy headers are read: 5 becomes 0, 0, 0, 5.
void put_be32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::uint32_t crc_of(const std::vector<std::uint8_t>& b) {
  return static_cast<std::uint32_t>(crc32(0, b.data(), static_cast<uInt>(b.size())));
}

// A legacy block is a 4-byte big-endian length, a 4-byte big-endian CRC32 and the payload. Every
// case reads its expected blocks in turn, then makes one more call that must give the end or the
// named error.
TEST(BlockIoTest, LegacyBlocks) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> file;
    std::vector<std::vector<std::uint8_t>> blocks;  // expected, then the end
    std::string error;                              // expected on the next call
    bool verify = true;
  };
  const std::vector<std::uint8_t> payload = {1, 2, 3, 4, 5};
  std::vector<std::uint8_t> good;
  put_be32(good, 5);
  put_be32(good, crc_of(payload));
  good.insert(good.end(), payload.begin(), payload.end());
  std::vector<std::uint8_t> unchecked;
  put_be32(unchecked, 5);
  put_be32(unchecked, 0);
  unchecked.insert(unchecked.end(), payload.begin(), payload.end());
  std::vector<std::uint8_t> bad = good;
  // Flips the last payload byte from 5 to 0xFA and leaves the stored checksum alone, so the same
  // file serves the cases with and without verification.
  bad.back() ^= 0xFF;
  std::vector<std::uint8_t> half_header = good;
  // Three bytes are less than the 8-byte header, which counts as the end of the data and not as an
  // error.
  half_header.insert(half_header.end(), {0, 0, 0});
  // The header promises 9 bytes but 2 follow. Unlike a cut header, a cut payload is an error.
  std::vector<std::uint8_t> half_data = {0, 0, 0, 9, 0, 0, 0, 0, 1, 2};
  std::vector<std::uint8_t> too_large;
  // One byte over the limit of 67108864, so the length alone must be refused.
  put_be32(too_large, kMaxLegacyBlockSize + 1);
  put_be32(too_large, 0);
  // The length bytes 0x00616263 are 6382179, which is below the size limit, so the ASCII test is
  // what stops this one.
  std::vector<std::uint8_t> ascii = {0x00, 0x61, 0x62, 0x63, 0, 0, 0, 0};
  std::vector<std::uint8_t> claims_64_mib;
  // Exactly the limit passes the size test, and the read then runs out after 12 bytes. The message
  // speaks of a block chunk here and of block data for the short block above.
  put_be32(claims_64_mib, kMaxLegacyBlockSize);
  put_be32(claims_64_mib, 0);
  claims_64_mib.insert(claims_64_mib.end(), 12, 0x01);
  // A length of zero is a block without bytes: it must come back as a present, empty block, and
  // the end is reported on the call after it.
  const std::vector<Case> cases = {
      {"one block then end", good, {payload}, ""},
      {"empty block", std::vector<std::uint8_t>(8, 0), {{}}, ""},
      {"checksum 0 is not checked", unchecked, {payload}, ""},
      {"mismatch", bad, {}, "Data corruption: Data.db: Block checksum mismatch at position 0: expected"},
      {"mismatch ignored without verification", bad, {std::vector<std::uint8_t>{1, 2, 3, 4, 5 ^ 0xFF}}, "", false},
      {"partial header ends the data", half_header, {payload}, ""},
      {"partial data", half_data, {}, "I/O error: Data.db: block at position 0: Failed to read block data (9): early eof"},
      {"too large", too_large, {}, "Data corruption: Data.db: block at position 0: Block size too large: 67108865 bytes (limit: 64MB)"},
      {"block longer than the file", claims_64_mib, {}, "I/O error: Data.db: block at position 0: Failed to read block chunk: early eof"},
      {"ascii", ascii, {},
       "Data corruption: Data.db: block at position 0: Block size appears to be ASCII corruption: 6382179 (0x00616263) "
       "- likely misaligned file reading"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    auto source = source_over(dir, c.file);
    ReaderTuning tuning;
    tuning.verify_checksums = c.verify;
    std::atomic<std::uint64_t> cursor{0};
    for (const auto& expected : c.blocks) {
      // Neither compression info nor checksums are given, so blocks are found by their own
      // headers. The source keeps its position between calls, which is why successive calls return
      // successive blocks.
      auto b = read_chunk(*source, nullptr, "Data.db", SSTableVersion::Legacy, tuning, nullptr, nullptr, cursor);
      ASSERT_TRUE(b) << b.error().to_string();
      ASSERT_TRUE(*b);
      EXPECT_EQ(**b, expected);
    }
    auto next = read_chunk(*source, nullptr, "Data.db", SSTableVersion::Legacy, tuning, nullptr, nullptr, cursor);
    if (c.error.empty()) {
      ASSERT_TRUE(next) << next.error().to_string();
      EXPECT_FALSE(*next);
    } else {
      ASSERT_FALSE(next);
      // Compared as a prefix because the mismatch text goes on with checksum values that the table
      // leaves out.
      EXPECT_TRUE(next.error().to_string().starts_with(c.error)) << next.error().to_string();
    }
  }
}

TEST(BlockIoTest, LooksLikeAscii) {
  // Three printable bytes after a zero or other control byte are enough, and spaces count. Two
  // letters and a newline are not.
  EXPECT_TRUE(looks_like_ascii(0x00616263));
  EXPECT_FALSE(looks_like_ascii(0x0061620A));
  EXPECT_TRUE(looks_like_ascii(0x04202020));
  EXPECT_FALSE(looks_like_ascii(0));
}

TEST(BlockIoTest, UncompressedReadsVerifyAgainstCrcDb) {
  // 200000 bytes in CRC.db chunks of 65536.
  std::vector<std::uint8_t> data(200000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 3);
  ChunkChecksums sums;
  sums.chunk_size = 65536;
  // 200000 bytes make three full chunks and a last one of 200000 - 196608 = 3392 bytes, hence the
  // std::min.
  for (size_t at = 0; at < data.size(); at += sums.chunk_size) {
    const size_t end = std::min(data.size(), at + sums.chunk_size);
    sums.crcs.push_back(crc_of(std::vector<std::uint8_t>(data.begin() + at, data.begin() + end)));
  }
  test::TempDir dir;
  auto source = source_over(dir, data);
  ReaderTuning tuning;
  {
    // The position belongs to the shared source, so it is moved under the mutex. The inner scope
    // releases the lock before the next read.
    std::lock_guard lock(source->mutex);
    ASSERT_TRUE(source->source.seek(SeekFrom::start(10)));
  }
  auto block = read_uncompressed_verified(*source, tuning, &sums);
  ASSERT_TRUE(block) << block.error().to_string();
  ASSERT_TRUE(*block);
  // A read that starts inside a chunk stops at a chunk boundary: from 10 it ends at 131072, not at
  // 131082, so the next read starts on a whole chunk.
  EXPECT_EQ((*block)->size(), 131072u - 10);
  EXPECT_TRUE(std::equal((*block)->begin(), (*block)->end(), data.begin() + 10));
  EXPECT_EQ(source->source.position(), 131072u);

  // A wrong entry is found; a missing entry is reported as truncation.
  ChunkChecksums wrong = sums;
  // The source now stands at 131072, the start of chunk 2, so this is the entry that the next read
  // must check.
  wrong.crcs[2] ^= 1;
  auto bad = read_uncompressed_verified(*source, tuning, &wrong);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().to_string().starts_with(
      "Data corruption: uncompressed CRC32 mismatch for chunk 2 at Data.db offset 0x20000 (65536 bytes)"))
      << bad.error().to_string();
  ChunkChecksums short_sums = sums;
  // Just the entry of chunk 0 is left, and the read starts at chunk 1. Its entry would lie at
  // position 8, after the 4-byte chunk size and one 4-byte CRC32.
  short_sums.crcs.resize(1);
  {
    std::lock_guard lock(source->mutex);
    ASSERT_TRUE(source->source.seek(SeekFrom::start(65536)));
  }
  auto missing = read_uncompressed_verified(*source, tuning, &short_sums);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(),
            "Data corruption: CRC.db is truncated: no CRC32 entry for chunk 1 (file position 8); it has only 1 entries");
  // At the end nothing is returned.
  {
    std::lock_guard lock(source->mutex);
    ASSERT_TRUE(source->source.seek(SeekFrom::start(data.size())));
  }
  auto end = read_uncompressed_verified(*source, tuning, &sums);
  ASSERT_TRUE(end);
  EXPECT_FALSE(*end);
}

TEST(BlockIoTest, CompressedChunkCursorAndMismatch) {
  HX_LEGACY_FIXTURES(legacy);
  const std::string path = legacy.data_file("nb", "clust");
  auto opened = SSTableReader::open(path, Config::default_config(), nullptr);
  ASSERT_TRUE(opened);
  const SSTableReader& reader = **opened;
  // A copy, so that an offset can be damaged below without changing what the reader holds.
  CompressionInfo info = *reader.compression_info();
  // Starting at the number of chunks must give the end at once, and the cursor must not run past
  // it.
  std::atomic<std::uint64_t> cursor{info.chunk_offsets.size()};
  auto end = read_chunk(reader, cursor);
  ASSERT_TRUE(end);
  EXPECT_FALSE(*end);
  EXPECT_EQ(cursor.load(), info.chunk_offsets.size());
  // Shift the first offset by one byte: the checksum no longer matches and
  // the cursor stays.
  info.chunk_offsets[0] += 1;
  cursor = 0;
  // The parts are passed one by one because the overload that takes the reader would use its
  // undamaged compression info.
  auto bad = read_chunk(*reader.data_source(), reader.read_at().get(), reader.path(), SSTableVersion::V5_0NewBig,
                        reader.reader_tuning(), &info, nullptr, cursor);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), ErrorKind::Corruption);
  EXPECT_TRUE(bad.error().to_string().starts_with(
      fmt::format("Data corruption: chunk 0 at offset 0x1 of {} failed verification: Invalid format: CRC32 mismatch "
                  "for chunk 0 at offset 0x1",
                  reader.path())))
      << bad.error().to_string();
  // A cursor that moved on after the failure would make a retry skip the damaged chunk without a
  // word.
  EXPECT_EQ(cursor.load(), 0u);
  // The chunk reader reports the same damaged chunk in the same words,
  // chunk_size being the payload without its checksum.
  const ChunkReader chunks(reader.path(), reader.read_at(), std::make_shared<const CompressionInfo>(info),
                           CompressionAlgorithm::Lz4, 1);
  auto positional = chunks.read_chunk(0);
  ASSERT_FALSE(positional);
  EXPECT_EQ(bad.error().to_string(), positional.error().to_string());
}

// A chunk span that no compressor could produce from chunk_length bytes
// (a damaged or missing offset makes one chunk cover the rest of Data.db)
// is refused before its buffer is sized, even when its trailing checksum
// happens to match, exactly as the positional chunk reader refuses it.
TEST(BlockIoTest, OversizedCompressedChunkIsRefusedBeforeReading) {
  test::TempDir dir;
  std::vector<std::uint8_t> payload(256 * 1024);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 131 + 7);
  std::vector<std::uint8_t> data = payload;
  // The checksum matches the whole payload, so verification alone would accept the span and the
  // size test has to refuse it.
  put_be32(data, crc_of(payload));
  auto source = source_over(dir, data);
  CompressionInfo info;
  info.algorithm = "LZ4Compressor";
  info.chunk_length = 4096;
  info.max_compressed_length = 4096;
  info.data_length = 4096;
  // With a single offset the chunk runs from 0 to the end of the file: 262144 + 4 bytes. LZ4 can
  // make at most 4096 + 16 + 16 = 4128 bytes from a chunk of 4096.
  info.chunk_offsets = {0};
  ReaderTuning tuning;
  std::atomic<std::uint64_t> cursor{0};
  auto data_path = (dir.path() / "Data.db").string();
  auto at = FileReadAt::open(data_path, data.size());
  ASSERT_TRUE(at);
  auto r = read_chunk(*source, at->get(), data_path, SSTableVersion::V5_0NewBig, tuning, &info, nullptr, cursor);
  ASSERT_FALSE(r) << "a " << data.size() << "-byte span was returned as one 4096-byte chunk";
  EXPECT_EQ(r.error().kind(), ErrorKind::Corruption);
  EXPECT_NE(r.error().to_string().find("exceeds the largest compressed size"), std::string::npos)
      << r.error().to_string();
  // The refused chunk is not consumed, just as with a checksum mismatch.
  EXPECT_EQ(cursor.load(), 0u);
  // The chunk reader gives the same answer for the same offsets.
  const ChunkReader chunks(data_path, *at, std::make_shared<const CompressionInfo>(info), CompressionAlgorithm::Lz4, 1);
  auto positional = chunks.read_chunk(0);
  ASSERT_FALSE(positional);
  EXPECT_EQ(positional.error().to_string(), r.error().to_string());
}

// The chunk cursor may be shared by several readers of one data source:
// every chunk is then handed out exactly once, none twice and none skipped.
TEST(BlockIoTest, SharedCursorHandsOutEachChunkOnce) {
  HX_LEGACY_FIXTURES(legacy);
  const std::string path = legacy.data_file("nb", "clust");
  auto opened = SSTableReader::open(path, Config::default_config(), nullptr);
  ASSERT_TRUE(opened);
  const SSTableReader& reader = **opened;
  const size_t chunks = reader.compression_info()->chunk_offsets.size();
  // There must be more chunks than the six threads, so that they have to compete for the cursor
  // over several turns.
  ASSERT_GT(chunks, 8u);
  // Whether two threads meet at the cursor depends on timing, so many rounds are run to give a
  // race the chance to show.
  constexpr int kRounds = 100;
  constexpr int kThreads = 6;
  for (int round = 0; round < kRounds; ++round) {
    std::atomic<std::uint64_t> cursor{0};
    // Each thread writes to its own slot, and the outer vectors are sized before the threads
    // start, so the results need no lock.
    std::vector<std::vector<std::vector<std::uint8_t>>> got(kThreads);
    std::vector<std::string> errors(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (;;) {
          auto block = read_chunk(reader, cursor);
          if (!block) {
            errors[t] = block.error().to_string();
            return;
          }
          if (!*block) return;
          got[t].push_back(std::move(**block));
        }
      });
    }
    for (auto& th : threads) th.join();
    std::vector<std::vector<std::uint8_t>> seen;
    for (int t = 0; t < kThreads; ++t) {
      ASSERT_EQ(errors[t], "");
      seen.insert(seen.end(), got[t].begin(), got[t].end());
    }
    // The total rules out extra blocks, and the count of one per chunk below rules out a repeated
    // chunk that hides a skipped one.
    ASSERT_EQ(seen.size(), chunks) << "round " << round;
    for (size_t i = 0; i < chunks; ++i) {
      auto expected = read_verified_chunk(*reader.read_at(), *reader.compression_info(), reader.file_size(), i);
      ASSERT_TRUE(expected && *expected);
      // Chunks are recognised by their bytes, so this relies on no two chunks of the table being
      // equal.
      ASSERT_EQ(std::count(seen.begin(), seen.end(), **expected), 1) << "chunk " << i << " in round " << round;
    }
  }
}

}  // namespace
}  // namespace hx
