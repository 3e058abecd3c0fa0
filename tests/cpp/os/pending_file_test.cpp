#include "os/pending_file.h"

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "os/fault.h"
#include "test_support/file_bytes.h"
#include "test_support/temp_dir.h"

namespace hx {
namespace {

void write_all(int fd, std::string_view text) { ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size())); }

TEST(PendingFile, CommitReplacesTheTargetWhole) {
  test::TempDir dir;
  const std::string target = dir.file("out.bin");
  dir.write("out.bin", "old");
  auto file = PendingFile::create_beside(target);
  ASSERT_TRUE(file.has_value()) << file.error().to_string();
  EXPECT_EQ(std::filesystem::path(file->temp_path()).parent_path(), dir.path());
  write_all(file->fd(), "new contents");
  EXPECT_EQ(test::read_text(target), "old");  // untouched until the commit
  ASSERT_TRUE(file->commit().has_value());
  EXPECT_EQ(test::read_text(target), "new contents");
  EXPECT_EQ(test::file_names_in(dir.path()), std::vector<std::string>{"out.bin"});
  EXPECT_FALSE(file->commit().has_value());  // once only
}

TEST(PendingFile, DroppedOrFailedFilesLeaveTheTargetAndNoTemporary) {
  struct Case {
    const char* name;
    std::optional<FsOp> fault;
  };
  for (const Case& c : {Case{"dropped", std::nullopt}, Case{"sync fails", FsOp::Sync}, Case{"rename fails", FsOp::Rename}}) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const std::string target = dir.file("out.bin");
    dir.write("out.bin", "old");
    {
      auto file = PendingFile::create_beside(target);
      ASSERT_TRUE(file.has_value());
      write_all(file->fd(), "partial");
      if (c.fault) {
        ScopedFsFault fault({.op = *c.fault, .path_suffix = "out.bin", .os_errno = EIO});
        auto st = file->commit();
        ASSERT_FALSE(st.has_value());
        EXPECT_EQ(st.error().os_errno(), EIO);
      }
    }
    EXPECT_EQ(test::read_text(target), "old");
    EXPECT_EQ(test::file_names_in(dir.path()), std::vector<std::string>{"out.bin"});
  }
}

// The new name is durable only once its directory is synced: a sync that
// fails fails the commit, the new file in place but promised nothing.
TEST(PendingFile, AFailedSyncOfTheDirectoryFailsTheCommit) {
  test::TempDir dir;
  const std::string target = dir.file("out.bin");
  auto file = PendingFile::create_beside(target);
  ASSERT_TRUE(file.has_value());
  write_all(file->fd(), "new");
  ScopedFsFault fault({.op = FsOp::Sync, .path_suffix = dir.path().filename().string(), .os_errno = EIO});
  auto st = file->commit();
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(fault.fired(), 1);
  EXPECT_EQ(st.error().os_errno(), EIO);
  EXPECT_EQ(st.error().message(), "failed to sync directory " + dir.path().string() + " after renaming " + target +
                                      " into place: Input/output error (os error 5)");
  EXPECT_EQ(test::file_names_in(dir.path()), std::vector<std::string>{"out.bin"});
}

TEST(PendingFile, CreateFailureNamesTheTarget) {
  test::TempDir dir;
  const std::string target = dir.file("missing/out.bin");
  auto file = PendingFile::create_beside(target);
  ASSERT_FALSE(file.has_value());
  EXPECT_EQ(file.error().message(), "failed to create " + target + ": No such file or directory (os error 2)");
}

}  // namespace
}  // namespace hx
