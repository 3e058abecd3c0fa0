/*
 * Checks that buffered, memory-mapped and direct readers give the same bytes and the same
 * end-of-file errors for the same file. Most tests write a known byte pattern to a temporary file,
 * open it through one or more readers and compare what comes back. The others cover releasing
 * mapped pages, offset overflow, the size limit of direct reads, and opening by access mode.
 */
#include "os/read_at.h"
#include "os/direct_io.h"
#include "os/memory_map.h"

#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <vector>

#include "sstable/sstable_test_files.h"

namespace hx {
namespace {

using testing::Bytes;
using testing::TempDir;

// The i * 7 term alone would repeat every 256 bytes; i / 251 shifts it, so a read from a wrong
// block shows. Byte 0 is 0, byte 256 is 1 and byte 4096 is 16.
Bytes pattern(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  return b;
}

struct Opened {
  std::string name;
  std::shared_ptr<const ReadAt> reader;
};

// The direct reader joins the list only if it opens, as some file systems refuse O_DIRECT; the
// loop then covers two readers instead of three.
std::vector<Opened> open_all(const std::string& path, std::uint64_t length) {
  std::vector<Opened> out;
  out.push_back({"file", *FileReadAt::open(path, length)});
  out.push_back({"mmap", *MmapReadAt::open(path)});
  if (auto d = DirectReadAt::open(path, length)) out.push_back({"direct", *d});
  return out;
}

TEST(ReadAtTest, EveryModeReadsTheSameBytes) {
  TempDir dir;
  const Bytes content = pattern(20000);
  testing::write_file(dir.file("f"), content);
  struct Case {
    std::uint64_t offset;
    size_t length;
  };
  // The cases include a read across the 4096 boundary, one unaligned at both ends (12345 to
  // 19345), the last byte alone and the whole file.
  const std::vector<Case> cases = {{0, 1}, {0, 4096}, {4095, 10}, {4096, 4096}, {12345, 7000}, {19999, 1}, {0, 20000}};
  for (const auto& r : open_all(dir.file("f"), content.size())) {
    EXPECT_EQ(r.reader->len(), content.size()) << r.name;
    for (const auto& c : cases) {
      Bytes got(c.length);
      ASSERT_TRUE(r.reader->read_exact_at(c.offset, got)) << r.name << " " << c.offset;
      EXPECT_TRUE(std::equal(got.begin(), got.end(), content.begin() + static_cast<std::ptrdiff_t>(c.offset)))
          << r.name << " " << c.offset;
    }
    Bytes one(1);
    // At the end of the file read_at succeeds with 0 bytes, while read_exact_at turns the same
    // shortfall into an error.
    EXPECT_EQ(*r.reader->read_at(content.size(), one), 0u) << r.name;
    auto eof = r.reader->read_exact_at(content.size(), one);
    ASSERT_FALSE(eof) << r.name;
    EXPECT_EQ(eof.error().to_string(), "I/O error: read_exact_at: reached EOF after 0 of 1 bytes at offset 0x4e20");
    Bytes tail(10);
    // Of the 20000 bytes only 5 remain from 19995, which is 0x4e1b in the message.
    auto short_read = r.reader->read_exact_at(19995, tail);
    ASSERT_FALSE(short_read);
    EXPECT_EQ(short_read.error().to_string(),
              "I/O error: read_exact_at: reached EOF after 5 of 10 bytes at offset 0x4e1b");
    EXPECT_TRUE(r.reader->read_exact_at(5, std::span<std::uint8_t>()));
  }
}

TEST(ReadAtTest, MmapShortRead) {
  TempDir dir;
  testing::write_file(dir.file("f"), pattern(10));
  auto m = MmapReadAt::open(dir.file("f"));
  ASSERT_TRUE(m);
  Bytes buf(5);
  EXPECT_EQ(*(*m)->read_at(8, buf), 2u);
}

// Pages let go leave the process but keep the file's bytes: the next read of
// them, inside or at the unaligned edges of a released range, or past its
// end, gives what the file holds.
TEST(ReadAtTest, ReleasedMapPagesReadTheSame) {
  TempDir dir;
  const Bytes content = pattern(5 * 4096 + 123);
  testing::write_file(dir.file("f"), content);
  auto m = MmapReadAt::open(dir.file("f"));
  ASSERT_TRUE(m);
  const MemoryMap& map = *(*m)->map();
  // Copying the whole map touches its pages, so the releases below start from pages that were
  // already read.
  const Bytes before(map.bytes().begin(), map.bytes().end());
  ASSERT_EQ(before, content);
  // With 20603 bytes mapped, the ranges are one whole page, one unaligned at both ends, one far
  // past the end, and two empty ones.
  for (auto [from, to] : {std::pair<std::uint64_t, std::uint64_t>{0, 4096}, {100, 3 * 4096 + 5}, {4096, 1u << 30},
                          {9000, 9000}, {0, 0}}) {
    map.release(from, to);
    EXPECT_EQ(Bytes(map.bytes().begin(), map.bytes().end()), content) << from << ".." << to;
  }
}

TEST(ReadAtTest, DirectReadsAlignedWindows) {
  TempDir dir;
  const Bytes content = pattern(5000);
  testing::write_file(dir.file("f"), content);
  auto d = DirectReadAt::open(dir.file("f"), content.size());
  if (!d) GTEST_SKIP() << "file system refuses O_DIRECT: " << d.error().to_string();
  Bytes buf(10);
  // Neither the offset nor the length is aligned, so the reader must read a wider window and copy
  // out the 10 bytes asked for.
  EXPECT_EQ(*(*d)->read_at(4095, buf), 10u);
  EXPECT_EQ(buf[0], content[4095]);
  EXPECT_EQ(*(*d)->read_at(4999, buf), 1u);
  EXPECT_EQ(buf[0], content[4999]);
}

TEST(ReadAtTest, DirectOverflowIsCorruption) {
  TempDir dir;
  testing::write_file(dir.file("f"), pattern(100));
  // The overflow check needs no read, so build the reader over a plain descriptor.
  auto fd = FileDescriptor::open_read_only(dir.file("f"));
  ASSERT_TRUE(fd);
  // The claimed length of UINT64_MAX keeps the offset below the end of the file, so the
  // end-of-file case does not apply; offset plus 10 then wraps round to 4.
  DirectReadAt d(std::make_shared<const FileDescriptor>(std::move(*fd)), UINT64_MAX);
  Bytes buf(10);
  auto r = d.read_at(UINT64_MAX - 5, buf);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Data corruption: direct read_at: offset+len overflow");
}

TEST(ReadAtTest, LargestDirectReadStaysAligned) {
  // Together the three checks fix kMaxDirectRead as kMaxPositionalRead rounded down to a multiple
  // of the alignment.
  EXPECT_EQ(kMaxDirectRead % kDirectIoAlignment, 0u);
  EXPECT_LE(kMaxDirectRead, kMaxPositionalRead);
  EXPECT_GT(kMaxDirectRead + kDirectIoAlignment, kMaxPositionalRead);
}

TEST(ReadAtTest, OpenForModeFallsBackToBuffered) {
  TempDir dir;
  testing::write_file(dir.file("f"), pattern(100));
  // Only the bytes are compared, so Direct passes whether it was opened as such or fell back.
  for (auto mode : {DiskAccessMode::Auto, DiskAccessMode::Buffered, DiskAccessMode::Mmap, DiskAccessMode::Direct}) {
    auto r = open_read_at(dir.file("f"), mode, 100);
    ASSERT_TRUE(r);
    Bytes b(100);
    ASSERT_TRUE((*r)->read_exact_at(0, b));
    EXPECT_EQ(b, pattern(100));
  }
  // Falling back must not hide a missing file: that is still an I/O error.
  auto missing = open_read_at(dir.file("missing"), DiskAccessMode::Mmap, 100);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ErrorKind::Io);
}

}  // namespace
}  // namespace hx
