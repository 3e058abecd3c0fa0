/*
 * Checks that faults placed at the file system seam hit the intended call and that the readers,
 * listings and file operations above it respond properly. Each test registers a ScopedFsFault that
 * selects calls by operation and, where given, by path suffix, then makes a real call on files in
 * a temporary directory. A fault lasts as long as its object, so the inner blocks decide which
 * calls it can touch. The order of registration matters too, since the newest matching fault wins.
 */
#include "os/fault.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "os/component_file.h"
#include "os/directory.h"
#include "os/memory_map.h"
#include "os/read_at.h"
#include "os/writable_file.h"
#include "test_support/temp_dir.h"

namespace hx {
namespace {

// The step of 7 shares no factor with 256, so values repeat only after 256 bytes: 1, 8, 15 and so
// on, with byte 256 equal to byte 0 again. Data read from a slightly wrong offset therefore does
// not match.
std::vector<std::uint8_t> numbered(size_t n) {
  std::vector<std::uint8_t> out(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return out;
}

class FaultTest : public ::testing::Test {
 protected:
  // The two names end differently so that a path suffix can pick out one file and leave the other
  // alone.
  void SetUp() override {
    const auto bytes = numbered(300);
    data_ = dir_.write("nb-1-big-Data.db", std::string(bytes.begin(), bytes.end())).string();
    index_ = dir_.write("nb-1-big-Index.db", "index").string();
  }
  test::TempDir dir_;
  std::string data_;
  std::string index_;
};

TEST_F(FaultTest, ReadFaultHitsOnlyMatchingPathsAndRetires) {
  auto data = FileReadAt::open(data_, 300);
  auto index = FileReadAt::open(index_, 5);
  ASSERT_TRUE(data && index);
  std::vector<std::uint8_t> buf(5);
  ScopedFsFault eio({.op = FsOp::Read, .path_suffix = "-Data.db", .os_errno = EIO, .times = 1});
  // The index read comes first to show that a call on another path neither fails nor uses up the
  // single firing.
  ASSERT_TRUE((*index)->read_exact_at(0, buf));
  auto failed = (*data)->read_exact_at(0, buf);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), ErrorKind::Io);
  EXPECT_EQ(failed.error().os_errno(), EIO);
  EXPECT_EQ(eio.fired(), 1);
  // Fired once, then the file reads again.
  ASSERT_TRUE((*data)->read_exact_at(0, buf));
  EXPECT_EQ(buf, std::vector<std::uint8_t>(numbered(5)));
}

TEST_F(FaultTest, ExactReadsSurviveShortReads) {
  const auto want = numbered(300);
  auto at = open_read_at(data_, DiskAccessMode::Buffered, want.size());
  ASSERT_TRUE(at);
  // Every read returns at most 7 bytes: the exact read keeps reading.
  ScopedFsFault trickle({.op = FsOp::Read, .path_suffix = "-Data.db", .short_read = 7, .times = -1});
  std::vector<std::uint8_t> got(want.size());
  ASSERT_TRUE((*at)->read_exact_at(0, got));
  EXPECT_EQ(got, want);
  // 300 bytes at 7 a time take 42 full reads, which make 294, and one more for the last 6.
  EXPECT_EQ(trickle.fired(), 43);
}

TEST_F(FaultTest, AReadOfNothingIsTheEndOfTheFile) {
  for (DiskAccessMode mode : {DiskAccessMode::Buffered, DiskAccessMode::Direct}) {
    auto at = open_read_at(data_, mode, 300);
    ASSERT_TRUE(at);
    // With a single firing, a reader that tried again after the empty read would succeed, so the
    // error shows that it stopped at the first one. The offset 20 appears as 0x14 in the message.
    ScopedFsFault none({.op = FsOp::Read, .path_suffix = "-Data.db", .short_read = 0, .times = 1});
    std::vector<std::uint8_t> got(10);
    auto r = (*at)->read_exact_at(20, got);
    ASSERT_FALSE(r) << disk_access_mode_name(mode);
    EXPECT_EQ(r.error().kind(), ErrorKind::Io);
    EXPECT_EQ(r.error().to_string(), "I/O error: read_exact_at: reached EOF after 0 of 10 bytes at offset 0x14");
  }
}

TEST_F(FaultTest, OpenStatAndMapFaults) {
  {
    // A component that cannot be opened for a reason other than absence is
    // an error; absence is "no component".
    ScopedFsFault denied({.op = FsOp::Open, .path_suffix = "-Index.db", .os_errno = EACCES});
    auto r = read_component_file(index_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().os_errno(), EACCES);
  }
  {
    ScopedFsFault gone({.op = FsOp::Open, .path_suffix = "-Index.db", .os_errno = ENOENT});
    // Two layers are checked: the call itself succeeds, and the optional inside it is empty.
    auto r = read_component_file(index_);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->has_value());
  }
  {
    // The answer is a plain yes or no, so a failed stat reads as "not there" even though the file
    // exists. The same call after the block shows that the fault has gone with its scope.
    ScopedFsFault stat({.op = FsOp::Stat, .path_suffix = "-Index.db", .os_errno = EIO});
    EXPECT_FALSE(path_exists(index_));
  }
  EXPECT_TRUE(path_exists(index_));
  {
    // A map that cannot be made falls back to buffered reads of the same bytes.
    ScopedFsFault no_map({.op = FsOp::Map, .path_suffix = "-Data.db", .os_errno = ENOMEM});
    auto at = open_read_at(data_, DiskAccessMode::Mmap, 300);
    ASSERT_TRUE(at);
    // Proves that the fallback was taken. Without this check the test would also pass if the fault
    // never matched and the map was made.
    EXPECT_EQ(dynamic_cast<const MmapReadAt*>(at->get()), nullptr);
    std::vector<std::uint8_t> got(300);
    ASSERT_TRUE((*at)->read_exact_at(0, got));
    EXPECT_EQ(got, numbered(300));
  }
}

TEST_F(FaultTest, ListingFailsWhenOpenedOrPartWay) {
  {
    // Opening a directory already counts as a ReadDir call at the directory's path, so the suffix
    // is the temporary directory's own name.
    ScopedFsFault gone({.op = FsOp::ReadDir, .path_suffix = dir_.path().filename().string(), .os_errno = ENOENT});
    auto listing = open_dir(dir_.path());
    ASSERT_FALSE(listing);
    EXPECT_EQ(listing.error().os_errno(), ENOENT);
  }
  auto listing = open_dir(dir_.path());
  ASSERT_TRUE(listing);
  // Registered after the directory is open, so the failure falls on reading an entry. With no path
  // suffix, it applies whatever the path.
  ScopedFsFault eio({.op = FsOp::ReadDir, .os_errno = EIO});
  auto entry = listing->next();
  ASSERT_FALSE(entry);
  EXPECT_EQ(entry.error().os_errno(), EIO);
}

TEST_F(FaultTest, NewestMatchingFaultFiresFirst) {
  auto data = FileReadAt::open(data_, 300);
  ASSERT_TRUE(data);
  std::vector<std::uint8_t> buf(4);
  // Unlimited and without a suffix, this fault also matches the first read below, yet it must not
  // count it: of the two reads, its own tally is 1.
  ScopedFsFault any({.op = FsOp::Read, .os_errno = EIO, .times = -1});
  {
    ScopedFsFault specific({.op = FsOp::Read, .path_suffix = "-Data.db", .os_errno = ENOSPC, .times = 1});
    auto r = (*data)->read_at(0, buf);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().os_errno(), ENOSPC);
  }
  auto r = (*data)->read_at(0, buf);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().os_errno(), EIO);
  EXPECT_EQ(any.fired(), 1);
}

// A kill placed at one call: before it runs, the call has not happened;
// after it, it has, and nothing after it.
TEST_F(FaultTest, AKillEndsTheProcessBeforeOrRightAfterTheCall) {
  // Each round writes the source file again and removes the target at its end, because a leftover
  // target would spoil the check that a kill before the rename leaves none.
  for (const FsFault::Kill kill : {FsFault::Kill::Before, FsFault::Kill::After}) {
    const std::string from = dir_.file("from.txt");
    const std::string to = dir_.file("to.txt");
    const std::string later = dir_.file("later.txt");
    dir_.write("from.txt", "x");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The fault is registered in the child alone, so the parent's later calls are unaffected. If
    // the kill did not happen, the child would exit normally with 0 and the signal check in the
    // parent would fail.
    if (child == 0) {
      ScopedFsFault dies({.op = FsOp::Rename, .path_suffix = "to.txt", .kill = kill});
      (void)rename_file(from, to);
      (void)WritableFile::create(later);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_EQ(path_exists(to), kill == FsFault::Kill::After);
    // Holds in both rounds: even when the rename has taken effect, the process ends before it can
    // create the next file.
    EXPECT_FALSE(path_exists(later));
    (void)remove_file_if_exists(to);
  }
}

TEST_F(FaultTest, AHookRunsAtTheCallBeforeItRuns) {
  std::vector<std::string> seen;
  // No error is set, so the removal goes ahead once the hook returns. The hook makes a call
  // through the seam itself, so the seam has to allow being entered again while a hook runs.
  ScopedFsFault watch({.op = FsOp::Remove, .path_suffix = "-Index.db", .hook = [&](std::string_view path) {
                         seen.emplace_back(path);
                         EXPECT_TRUE(path_exists(index_));  // through the seam, from inside it
                       }});
  // Removing the data file first shows that the hook stays silent for a path without the suffix,
  // leaving one path in the list.
  ASSERT_TRUE(remove_file_if_exists(data_));
  ASSERT_TRUE(remove_file_if_exists(index_));
  EXPECT_EQ(seen, std::vector<std::string>{index_});
  EXPECT_FALSE(path_exists(index_));
}

}  // namespace
}  // namespace hx
