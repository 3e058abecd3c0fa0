/*
 * Checks that reads and seeks behave alike whether a file is buffered, memory-mapped or read
 * directly. The tests write a known pattern to a temporary file, open it through DataSource or a
 * concrete source, and compare bytes and positions. The position carries over from call to call,
 * so the expectations within a test depend on their order. One test needs direct reads to be
 * granted and another needs them refused; each skips itself when the system behaves the other way.
 */
#include "sstable/data_source.h"

#include <gtest/gtest.h>

#include <vector>

#include "os/direct_io.h"
#include "os/memory_map.h"
#include "os/read_at.h"
#include "sstable/sstable_test_files.h"

namespace hx {
namespace {

using testing::Bytes;
using testing::TempDir;

// The shifted term tells 256-byte blocks apart. The low byte of i * 31 repeats every 256 bytes, so
// bytes 0 and 256 would both be 0; the XOR turns the second into 1, and data from a wrong window
// shows as a mismatch.
Bytes pattern(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>((i * 31) ^ (i >> 8));
  return b;
}

// Reads everything from the current position with reads of `step` bytes.
Bytes drain(DataSource& s, size_t step) {
  Bytes out, buf(step);
  while (true) {
    auto n = s.read(buf);
    EXPECT_TRUE(n);
    // EXPECT_TRUE does not stop the function, so the loop has to leave on an error itself; a count
    // of 0 marks the end of the data.
    if (!n || *n == 0) break;
    out.insert(out.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n));
  }
  return out;
}

std::vector<ResolvedAccess> all_accesses(const std::string& path) {
  auto fd = FileDescriptor::open_read_only(path);
  auto st = fd->stat();
  return {ResolvedAccess{ResolvedAccess::Buffered{}},
          ResolvedAccess{ResolvedAccess::Mapped{*MemoryMap::map(*fd, st->size)}},
          ResolvedAccess{ResolvedAccess::Direct{4096, st->size}}};
}

TEST(DataSourceTest, EveryAccessStreamsAndSeeks) {
  TempDir dir;
  const Bytes content = pattern(30000);
  testing::write_file(dir.file("d"), content);
  for (const auto& access : all_accesses(dir.file("d"))) {
    // 100 and 10000 divide the 30000 bytes evenly, while 8192 leaves a short last read of 5424.
    for (size_t step : {1u, 100u, 8192u, 10000u}) {
      auto shared = DataSource::open_for_read(dir.file("d"), access, content.size());
      ASSERT_TRUE(shared);
      std::lock_guard lock((*shared)->mutex);
      DataSource& s = (*shared)->source;
      EXPECT_EQ(*s.len(), content.size());
      EXPECT_EQ(drain(s, step), content) << step;
      EXPECT_EQ(*s.seek(SeekFrom::start(12345)), 12345u);
      Bytes b(3);
      ASSERT_EQ(*s.read(b), 3u);
      EXPECT_EQ(b, Bytes(content.begin() + 12345, content.begin() + 12348));
      EXPECT_EQ(*s.seek(SeekFrom::current(-3)), 12345u);
      EXPECT_EQ(*s.seek(SeekFrom::end(-10)), content.size() - 10);
      EXPECT_EQ(drain(s, step), Bytes(content.end() - 10, content.end()));

      // The drain left the position at 30000, so this offset of -30005 would land on -5.
      auto neg = s.seek(SeekFrom::current(-static_cast<std::int64_t>(content.size()) - 5));
      ASSERT_FALSE(neg);
      EXPECT_EQ(neg.error().to_string(), "I/O error: invalid seek to a negative position");
      EXPECT_EQ(s.position(), content.size());
      // Seeking past the end is allowed; the read there returns 0 bytes, not an error.
      EXPECT_EQ(*s.seek(SeekFrom::end(100)), content.size() + 100);
      EXPECT_EQ(*s.read(b), 0u);
    }
  }
}

TEST(DataSourceTest, DirectWindowRereadsWhenLeft) {
  TempDir dir;
  const Bytes content = pattern(20000);
  testing::write_file(dir.file("d"), content);
  auto f = DirectFile::open(dir.file("d"), 1);
  if (!f) GTEST_SKIP() << "file system refuses O_DIRECT";
  EXPECT_EQ(f->capacity(), 4096u);
  Bytes buf(10000);
  // The buffer is larger than the window, yet one read stops at the window's end, so three reads
  // step through offsets 0, 4096 and 8192.
  EXPECT_EQ(*f->read(buf), 4096u);
  EXPECT_EQ(*f->read(buf), 4096u);
  EXPECT_EQ(f->window_start(), 4096u);
  EXPECT_EQ(*f->read(buf), 4096u);
  EXPECT_EQ(f->window_start(), 8192u);
  EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 4096), Bytes(content.begin() + 8192, content.begin() + 12288));
  auto big = DirectFile::open(dir.file("d"), 5000);
  EXPECT_EQ(big->capacity(), 8192u);
}

TEST(DataSourceTest, SeekOverflow) {
  TempDir dir;
  testing::write_file(dir.file("d"), pattern(10));
  auto fd = FileDescriptor::open_read_only(dir.file("d"));
  MmapSource s(*MemoryMap::map(*fd, 10));
  ASSERT_TRUE(s.seek(SeekFrom::start(UINT64_MAX - 1)));
  // Wrapping arithmetic would turn this sum into position 3; it must fail and leave the position
  // as it was.
  auto r = s.seek(SeekFrom::current(5));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "I/O error: invalid seek to an overflowing position");
  EXPECT_EQ(s.position(), UINT64_MAX - 1);
}

}  // namespace
}  // namespace hx

namespace hx {
namespace {

// procfs refuses uncached reads: the direct request falls back to buffered
// reads without an error, for data sources and positional readers alike.
TEST(DataSourceTest, DirectRefusedFallsBackToBuffered) {
  const std::string path = "/proc/cpuinfo";
  if (DirectFile::open(path, 4096)) GTEST_SKIP() << "uncached reads allowed here";
  auto direct_read_at = DirectReadAt::open(path, 0);
  ASSERT_FALSE(direct_read_at);
  EXPECT_EQ(direct_read_at.error().kind(), ErrorKind::Io);

  // procfs reports a size of 0 for this file, so the read below also shows that the passed length
  // does not cap buffered reads.
  auto shared = DataSource::open_for_read(path, ResolvedAccess{ResolvedAccess::Direct{4096, 0}}, 0);
  ASSERT_TRUE(shared) << shared.error().to_string();
  std::lock_guard lock((*shared)->mutex);
  EXPECT_TRUE(std::holds_alternative<BufferedFileSource>((*shared)->source.variant()));
  Bytes buf(64);
  auto n = (*shared)->source.read(buf);
  ASSERT_TRUE(n);
  EXPECT_GT(*n, 0u);

  auto fallback = open_read_at(path, DiskAccessMode::Direct, 64);
  ASSERT_TRUE(fallback);
  EXPECT_NE(dynamic_cast<const FileReadAt*>(fallback->get()), nullptr);
}

}  // namespace
}  // namespace hx
