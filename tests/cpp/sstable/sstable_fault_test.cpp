// An opened generation whose files fail under it: every failure is an
// error of the right kind that names the file, or an optional component
// dropped with a warning; never a crash or a silently different answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "os/fault.h"
#include "sstable/block_io.h"
#include "sstable/chunk_reader.h"
#include "sstable/fixture_paths.h"
#include "sstable/sstable_reader.h"
#include "test_support/legacy_fixtures.h"

namespace hx {
namespace {

// Builds the configuration that fixes how Data.db is accessed, which decides the file operations a
// fault can hit. Each test arms a scoped fault on files matched by path suffix and checks the
// error, warning or bytes that come back. The read tests open the generation first and arm the
// fault afterwards, while the open and map tests arm it beforehand. Setting use_mmap to false does
// not rule out mapping: under the Mmap mode a map is still attempted, as the last test shows.
Config with_access(DiskAccessMode mode) {
  Config config = Config::default_config();
  config.storage.disk_access_mode = mode;
  config.storage.use_mmap = false;
  return config;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(SSTableFaultTest, FailedReadOfDataDbIsAnIoErrorNamingTheFile) {
  HX_LEGACY_FIXTURES(legacy);
  const std::string path = legacy.data_file("nb", "clust");
  ASSERT_FALSE(path.empty());
  auto opened = SSTableReader::open(path, with_access(DiskAccessMode::Buffered), nullptr);
  ASSERT_TRUE(opened) << opened.error().to_string();
  const SSTableReader& r = **opened;
  ASSERT_TRUE(r.compression_info());
  // Copied into a string at once, because a later strerror call may overwrite the buffer it
  // returns.
  const std::string os_text = std::strerror(EIO);

  // Armed only after the open has succeeded, so the failure strikes a reader already in use. It
  // stays active for both the positional and the sequential read below.
  ScopedFsFault eio({.op = FsOp::Read, .path_suffix = "-Data.db", .os_errno = EIO, .times = -1});
  const ChunkReader chunks(r.path(), r.read_at(), r.compression_info(),
                           r.compression() ? r.compression()->algorithm : CompressionAlgorithm::Lz4, r.sstable_id());
  auto positional = chunks.read_chunk(0);
  ASSERT_FALSE(positional);
  EXPECT_EQ(positional.error().kind(), ErrorKind::Io);
  EXPECT_TRUE(contains(positional.error().to_string(), r.path())) << positional.error().to_string();
  EXPECT_TRUE(contains(positional.error().to_string(), os_text)) << positional.error().to_string();

  std::atomic<std::uint64_t> cursor{0};
  auto sequential = read_chunk(r, cursor);
  ASSERT_FALSE(sequential);
  EXPECT_EQ(sequential.error().kind(), ErrorKind::Io);
  EXPECT_TRUE(contains(sequential.error().to_string(), r.path())) << sequential.error().to_string();
  EXPECT_TRUE(contains(sequential.error().to_string(), os_text)) << sequential.error().to_string();
  // The failed read must leave the cursor where it was; had it moved on, a retry would skip the
  // chunk without notice.
  EXPECT_EQ(cursor.load(), 0u);
}

TEST(SSTableFaultTest, ShortReadsOfDataDbGiveTheSameChunks) {
  HX_LEGACY_FIXTURES(legacy);
  const std::string path = legacy.data_file("nb", "clust");
  auto opened = SSTableReader::open(path, with_access(DiskAccessMode::Buffered), nullptr);
  ASSERT_TRUE(opened);
  const SSTableReader& r = **opened;
  std::vector<std::vector<std::uint8_t>> clean;
  {
    // Each call gives one of three results: an error, an empty value at the end of the data, or a
    // block. The blocks read here without a fault are the reference for the second pass.
    std::atomic<std::uint64_t> cursor{0};
    while (true) {
      auto block = read_chunk(r, cursor);
      ASSERT_TRUE(block) << block.error().to_string();
      if (!*block) break;
      clean.push_back(std::move(**block));
    }
  }
  ASSERT_FALSE(clean.empty());
  // Reads now return at most a few bytes at a time, so a chunk comes out whole only if the reader
  // keeps asking for the rest.
  ScopedFsFault trickle({.op = FsOp::Read, .path_suffix = "-Data.db", .short_read = 3, .times = -1});
  std::atomic<std::uint64_t> cursor{0};
  for (const auto& want : clean) {
    auto block = read_chunk(r, cursor);
    ASSERT_TRUE(block && *block) << (block ? "ended early" : block.error().to_string());
    EXPECT_EQ(**block, want);
  }
  // Without this, the test would also pass if the suffix matched no read at all.
  EXPECT_GT(trickle.fired(), 0);
}

TEST(SSTableFaultTest, ComponentFailuresAtOpen) {
  HX_LEGACY_FIXTURES(legacy);
  const std::string path = legacy.data_file("nb", "clust");
  const Config config = with_access(DiskAccessMode::Buffered);
  {
    // Statistics.db present but unreadable fails the open.
    ScopedFsFault denied({.op = FsOp::Open, .path_suffix = "-Statistics.db", .os_errno = EACCES});
    auto r = SSTableReader::open(path, config, nullptr);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::Io);
    EXPECT_EQ(r.error().os_errno(), EACCES);
  }
  {
    // Filter.db is optional: a failed read drops it with a warning.
    ScopedFsFault eio({.op = FsOp::Read, .path_suffix = "-Filter.db", .os_errno = EIO});
    auto r = SSTableReader::open(path, config, nullptr);
    ASSERT_TRUE(r) << r.error().to_string();
    // The open succeeds, but the filter has to be absent, not left half loaded; the warning is
    // then the only trace of the failure.
    EXPECT_FALSE((*r)->bloom_filter());
    const auto& warnings = (*r)->warnings();
    EXPECT_TRUE(std::any_of(warnings.begin(), warnings.end(),
                            [](const std::string& w) { return w.starts_with("Filter.db dropped: "); }));
    EXPECT_EQ(eio.fired(), 1);
  }
  {
    // Data.db that cannot be opened fails the open with the OS error.
    ScopedFsFault gone({.op = FsOp::Open, .path_suffix = "-Data.db", .os_errno = EMFILE});
    auto r = SSTableReader::open(path, config, nullptr);
    ASSERT_FALSE(r);
    // A different error number from the Statistics.db case, which shows that the system's own code
    // is passed through.
    EXPECT_EQ(r.error().os_errno(), EMFILE);
  }
}

TEST(SSTableFaultTest, MapRefusedFallsBackToBufferedReads) {
  HX_LEGACY_FIXTURES(legacy);
  const std::string path = legacy.data_file("nb", "clust");
  ScopedFsFault no_map({.op = FsOp::Map, .path_suffix = "-Data.db", .os_errno = ENOMEM, .times = -1});
  auto opened = SSTableReader::open(path, with_access(DiskAccessMode::Mmap), nullptr);
  ASSERT_TRUE(opened) << opened.error().to_string();
  // Reports the access actually in use, not the mode that was asked for.
  EXPECT_TRUE(std::holds_alternative<ResolvedAccess::Buffered>((*opened)->access().mode));
  // The map was attempted and refused during the open, as nothing has been read from the data yet.
  EXPECT_GT(no_map.fired(), 0);
  std::atomic<std::uint64_t> cursor{0};
  // A real read shows that the fallback works and is not merely recorded.
  auto block = read_chunk(**opened, cursor);
  ASSERT_TRUE(block && *block);
}

}  // namespace
}  // namespace hx
