#include "os/pending_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "os/fault.h"
#include "test_support/ended_process.h"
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

std::set<std::string> names_in(const std::filesystem::path& dir) {
  const std::vector<std::string> names = test::file_names_in(dir);
  return {names.begin(), names.end()};
}

// What killed writers of a target left beside it goes; what a running
// process may be writing, and anything not of the target's pattern, stays.
TEST(PendingFile, RemoveAbandonedBesideTakesOnlyWhatNoRunningProcessWrites) {
  test::TempDir dir;
  const std::string target = dir.file("out.bin");
  const pid_t dead = hx::test::ended_process();
  const pid_t self = ::getpid();
  auto name = [](auto pid, int n, std::string_view rest) { return fmt::format(".tmp-{}-{}-{}", pid, n, rest); };
  const std::set<std::string> removed = {
      name(dead, 0, "out.bin"),  // a writer that is gone
      name(self, 7, "out.bin"),  // this process's id, of no file of it: a process of this id before it
      name(1, 8, "out.bin"),     // a running process that started after the file was last written
  };
  std::set<std::string> kept = {
      name(dead, 1, "out.bin"),      // locked below: written by a process the ids do not show
      name(1, 6, "out.bin"),         // a running process that was running when it was written
      name(dead, 2, "other.bin"),    // another target's
      name(dead, 3, "out.bin.x"),    // not of the pattern
      ".tmp--4-out.bin",
      ".tmp-0-4-out.bin",
      ".tmp-" + std::to_string(dead) + "-4-out.bin-",
      ".tmp-0" + std::to_string(dead) + "-10-out.bin",  // numbers no writer writes with a leading 0
      ".tmp-" + std::to_string(dead) + "-011-out.bin",
      "out.bin",
  };
  for (const std::string& n : removed) dir.write(n, "partial");
  for (const std::string& n : kept) dir.write(n, "partial");
  const timespec long_ago[2] = {{1000, 0}, {1000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, dir.file(name(1, 8, "out.bin")).c_str(), long_ago, 0), 0);
  const int locker = ::open(dir.file(name(dead, 1, "out.bin")).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(locker, 0);
  ASSERT_EQ(::flock(locker, LOCK_EX | LOCK_NB), 0);
  std::filesystem::create_directory(dir.path() / name(dead, 5, "out.bin"));  // not a file
  dir.write("elsewhere/file", "kept");
  std::filesystem::create_symlink(dir.path() / "elsewhere/file", dir.path() / name(dead, 9, "out.bin"));
  dir.write("elsewhere/" + name(dead, 0, "out.bin"), "another directory's");
  kept.insert({name(dead, 5, "out.bin"), name(dead, 9, "out.bin"), "elsewhere"});

  auto live = PendingFile::create_beside(target);
  ASSERT_TRUE(live.has_value());
  kept.insert(std::filesystem::path(live->temp_path()).filename().string());

  PendingFile::remove_abandoned_beside(target);
  ::close(locker);
  EXPECT_EQ(names_in(dir.path()), kept);
  EXPECT_EQ(test::read_text(dir.file("elsewhere/file")), "kept");
  EXPECT_EQ(names_in(dir.path() / "elsewhere"), (std::set<std::string>{"file", name(dead, 0, "out.bin")}));
  // The live file was left whole: it still becomes the target.
  write_all(live->fd(), "new");
  ASSERT_TRUE(live->commit().has_value());
  EXPECT_EQ(test::read_text(target), "new");
}

// A target in the working directory, and paths that name no file.
TEST(PendingFile, RemoveAbandonedBesideAPathWithoutADirectoryOrAName) {
  test::TempDir dir;
  const std::filesystem::path cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  const pid_t dead = hx::test::ended_process();
  dir.write(fmt::format(".tmp-{}-0-out.bin", dead), "partial");
  dir.write(fmt::format(".tmp-{}-1-", dead), "partial");
  PendingFile::remove_abandoned_beside("");
  PendingFile::remove_abandoned_beside(dir.path().string() + "/");
  EXPECT_EQ(test::file_names_in(dir.path()).size(), 2u);
  PendingFile::remove_abandoned_beside("out.bin");
  std::filesystem::current_path(cwd);
  EXPECT_EQ(test::file_names_in(dir.path()), std::vector<std::string>{fmt::format(".tmp-{}-1-", dead)});
}

}  // namespace
}  // namespace hx
