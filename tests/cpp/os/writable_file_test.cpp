/*
 * Drives the file-writing layer against real files in a temporary directory and reads the results
 * back byte for byte. Create, write, sync, close, rename and remove run first on their normal
 * path, then with scoped faults that make a chosen operation fail or fall short on paths with a
 * given suffix. A fault acts while its object lives, so scopes decide which calls it can hit.
 */
#include "os/writable_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <vector>

#include "os/fault.h"
#include "test_support/file_bytes.h"
#include "test_support/temp_dir.h"

namespace hx {
namespace {

// The values wrap at 256: index 19 gives 247 and index 20 gives 260 - 256 = 4. A shorter result is
// a prefix of a longer one, so comparisons must cover the length as well as the content.
std::vector<std::uint8_t> bytes(size_t n) {
  std::vector<std::uint8_t> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 13);
  return b;
}

TEST(WritableFileTest, WritesSyncsAndTruncates) {
  test::TempDir dir;
  const std::string path = dir.file("a.db");
  {
    auto f = WritableFile::create(path);
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->write_all(bytes(1000)));
    ASSERT_TRUE(f->sync());
    ASSERT_TRUE(f->write_all(bytes(24)));
    ASSERT_TRUE(f->sync_data());
    ASSERT_TRUE(f->close());
  }
  auto written = bytes(1000);
  const auto tail = bytes(24);
  written.insert(written.end(), tail.begin(), tail.end());
  EXPECT_EQ(test::read_file(path), written);
  // Creating over the 1024-byte file must empty it first. Without truncation the three new bytes
  // would equal the old first three, and the leftover tail alone would fail the comparison.
  auto again = WritableFile::create(path);
  ASSERT_TRUE(again);
  ASSERT_TRUE(again->write_all(bytes(3)));
  ASSERT_TRUE(again->close());
  EXPECT_EQ(test::read_file(path), bytes(3));
}

TEST(WritableFileTest, CreateNewRefusesAnExistingFile) {
  test::TempDir dir;
  const std::string path = dir.file("n.db");
  dir.write("n.db", "kept");
  auto refused = WritableFile::create_new(path);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().os_errno(), EEXIST);
  EXPECT_EQ(test::read_file(path), (std::vector<std::uint8_t>{'k', 'e', 'p', 't'}));
  ASSERT_TRUE(remove_file_if_exists(path));
  auto created = WritableFile::create_new(path);
  ASSERT_TRUE(created);
  ASSERT_TRUE(created->write_all(bytes(5)));
  ASSERT_TRUE(created->close());
  EXPECT_EQ(test::read_file(path), bytes(5));
}

TEST(WritableFileTest, ShortWritesAreCompleted) {
  test::TempDir dir;
  const std::string path = dir.file("b.db");
  auto f = WritableFile::create(path);
  ASSERT_TRUE(f);
  // Installed after create, so the open file must still notice it. Each write takes at most 7
  // bytes, and times = -1 keeps that up for the whole loop.
  ScopedFsFault trickle({.op = FsOp::Write, .path_suffix = "b.db", .short_read = 7, .times = -1});
  ASSERT_TRUE(f->write_all(bytes(100)));
  // 100 bytes at 7 a time take 14 full writes (98 bytes) and one more for the last 2.
  EXPECT_GE(trickle.fired(), 15);
  ASSERT_TRUE(f->close());
  EXPECT_EQ(test::read_file(path), bytes(100));
}

TEST(WritableFileTest, InjectedFailuresCarryTheirErrno) {
  test::TempDir dir;
  const std::string path = dir.file("c.db");
  struct Case {
    FsOp op;
    int err;
    bool data_only = false;  // the sync of the data alone
  };
  for (const auto& c : std::vector<Case>{
           {FsOp::Create, EACCES}, {FsOp::Write, ENOSPC}, {FsOp::Sync, EIO}, {FsOp::Sync, EIO, true}}) {
    ScopedFsFault fault({.op = c.op, .path_suffix = "c.db", .os_errno = c.err});
    // The lambda gives the macros a function to return from, so the first failing step supplies
    // the status.
    Status st = [&]() -> Status {
      HX_ASSIGN_OR_RETURN(WritableFile f, WritableFile::create(path));
      HX_TRY(f.write_all(bytes(10)));
      return c.data_only ? f.sync_data() : f.sync();
    }();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().kind(), ErrorKind::Io);
    EXPECT_EQ(st.error().os_errno(), c.err);
  }
  {
    // The suffix matches the destination, since the source ends in c.db.
    ScopedFsFault fault({.op = FsOp::Rename, .path_suffix = "d.db", .os_errno = EXDEV});
    auto r = rename_file(path, dir.file("d.db"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().os_errno(), EXDEV);
    EXPECT_FALSE(std::filesystem::exists(dir.file("d.db")));
  }
  ASSERT_TRUE(rename_file(path, dir.file("d.db")));
  EXPECT_TRUE(std::filesystem::exists(dir.file("d.db")));
  ASSERT_TRUE(remove_file_if_exists(dir.file("d.db")));
  ASSERT_TRUE(remove_file_if_exists(dir.file("d.db")));  // already gone
  ASSERT_TRUE(sync_directory(dir.path().string()));
  EXPECT_FALSE(sync_directory(dir.file("missing")));
}

// Publishing never replaces a file: the move of a name that exists fails
// and leaves both files as they were.
TEST(WritableFileTest, RenameWithoutReplacingRefusesAnExistingName) {
  test::TempDir dir;
  const auto a = dir.write("a", "new");
  const auto b = dir.write("b", "old");
  auto refused = rename_no_replace(a.string(), b.string());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().os_errno(), EEXIST);
  EXPECT_EQ(test::read_file(b.string()), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
  EXPECT_TRUE(std::filesystem::exists(a));
  ASSERT_TRUE(rename_no_replace(a.string(), dir.file("c")));
  EXPECT_FALSE(std::filesystem::exists(a));
  EXPECT_EQ(test::read_file(dir.file("c")), (std::vector<std::uint8_t>{'n', 'e', 'w'}));
  // No file d exists, so an error here comes from the injection and not from a name clash.
  ScopedFsFault fault({.op = FsOp::Rename, .path_suffix = "/d", .os_errno = EIO});
  auto injected = rename_no_replace(dir.file("c"), dir.file("d"));
  ASSERT_FALSE(injected);
  EXPECT_EQ(injected.error().os_errno(), EIO);
  EXPECT_TRUE(std::filesystem::exists(dir.file("c")));
}

}  // namespace
}  // namespace hx
