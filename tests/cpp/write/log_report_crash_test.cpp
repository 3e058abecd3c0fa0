// What an open that repairs a damaged log has to tell survives a crash: a
// child opens the damaged log and is killed (SIGKILL, placed through the OS
// seam) at each step of the repair and of marking the warning reported. The
// next open gives the warning until one has been marked reported, every
// warning names a kept copy that holds the log as found, and no more than
// the damaged statement is lost.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "os/fault.h"
#include "write/wal_layout.h"
#include "write_test_support.h"

namespace hx::write {
namespace {

namespace fs = std::filesystem;
using test::row;

constexpr std::string_view kPreservedAt = "The log as found is preserved at ";
constexpr std::string_view kEarlierNote = " (found by an earlier open that did not finish reporting it)";

Bytes read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Three statements logged and never flushed; the second's frame damaged.
Bytes damage_a_log(const fs::path& write_dir) {
  std::uint64_t frame = 0;
  {
    auto e = WriteEngine::open(test::config_for(write_dir));
    EXPECT_TRUE(e);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE((*e)->apply({row(i, 0, "v")}));
    frame = (*e)->stats().wal_size / 3;
  }
  const fs::path wal = write_dir / "wal" / "commitlog.wal";
  Bytes damaged = read_bytes(wal);
  damaged[kWalFileHeaderBytes + frame + kWalFrameHeaderBytes + 5] ^= 0x10;
  std::ofstream(wal, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(damaged.data()), static_cast<std::streamsize>(damaged.size()));
  return damaged;
}

// The kept copy a warning names.
fs::path named_copy(const std::string& warning) {
  const auto at = warning.find(kPreservedAt);
  if (at == std::string::npos) return {};
  std::string rest = warning.substr(at + kPreservedAt.size());
  if (rest.ends_with(kEarlierNote)) rest.resize(rest.size() - kEarlierNote.size());
  return rest;
}

TEST(LogReportCrash, EveryCrashPointOfARepairEndsInAReport) {
  struct Case {
    const char* what;
    std::optional<FsFault> fault;
    bool marks;        // the child marks the warning reported once open
    int warnings;      // what the next open has to tell
  };
  using K = FsFault::Kill;
  // The wal directory is synced for the kept copy, for the warning's record
  // and after the new log's rename.
  const std::vector<Case> cases = {
      {"the copy kept, no record yet", FsFault{.op = FsOp::Sync, .path_suffix = "/wal", .kill = K::After}, true, 1},
      {"the record made, the log not yet written anew",
       FsFault{.op = FsOp::Rename, .path_suffix = ".unreported", .kill = K::After}, true, 1},
      {"right after the rename of the new log",
       FsFault{.op = FsOp::Rename, .path_suffix = "/wal/commitlog.wal", .kill = K::After}, true, 1},
      {"the new log's name synced",
       FsFault{.op = FsOp::Sync, .path_suffix = "/wal", .skip = 2, .kill = K::After}, true, 1},
      {"open returned, never marked", std::nullopt, false, 1},
      {"as the mark begins", FsFault{.op = FsOp::Remove, .path_suffix = ".unreported", .kill = K::Before}, true, 1},
      {"right after the record's removal",
       FsFault{.op = FsOp::Remove, .path_suffix = ".unreported", .kill = K::After}, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    hx::test::TempDir dir;
    const Bytes damaged = damage_a_log(dir.path());
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      std::optional<ScopedFsFault> fault;
      if (c.fault) fault.emplace(*c.fault);
      auto e = WriteEngine::open(test::config_for(dir.path()));
      if (!e || (*e)->log_warnings().size() != 1) ::_exit(2);
      if (c.marks && !(*e)->mark_log_warnings_reported()) ::_exit(3);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (c.fault) {
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "not killed: " << status;
    } else {
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }

    auto e = WriteEngine::open(test::config_for(dir.path()));
    ASSERT_TRUE(e) << e.error().to_string();
    ASSERT_EQ((*e)->log_warnings().size(), static_cast<std::size_t>(c.warnings));
    for (const std::string& w : (*e)->log_warnings()) {
      EXPECT_TRUE(w.starts_with("WAL replay dropped 1 statement(s)")) << w;
      const fs::path copy = named_copy(w);
      ASSERT_TRUE(fs::exists(copy)) << w;
      EXPECT_EQ(read_bytes(copy), damaged);
    }
    // Given once more by an open that did not find the damage itself.
    if (c.warnings == 1 && std::string_view(c.what) != "the copy kept, no record yet") {
      EXPECT_TRUE((*e)->log_warnings()[0].ends_with(kEarlierNote)) << (*e)->log_warnings()[0];
    }
    ASSERT_TRUE((*e)->mark_log_warnings_reported());
    e->reset();
    e = WriteEngine::open(test::config_for(dir.path()));
    ASSERT_TRUE(e);
    EXPECT_TRUE((*e)->log_warnings().empty()) << (*e)->log_warnings()[0];
    ASSERT_TRUE((*e)->close());
    std::set<std::int32_t> back;
    for (const auto& [key, cell] : test::read_rows(dir.path()).rows) back.insert(key.first);
    EXPECT_EQ(back, (std::set<std::int32_t>{0, 2}));
  }
}

// Opens of one damaged log killed again and again, at every step of the
// repair and several times at the same one, then an open that finishes:
// the damage is kept once and told once, however many opens it took.
TEST(LogReportCrash, OpensKilledAgainAndAgainKeepOneCopyAndOneReport) {
  using K = FsFault::Kill;
  // Killed while a copy of the log is being written (whatever its name).
  const auto mid_copy = FsFault{.op = FsOp::Write, .times = -1, .hook = [](std::string_view path) {
    if (path.find("commitlog.wal.corrupt.") != std::string_view::npos && !path.ends_with(".unreported")) {
      ::kill(::getpid(), SIGKILL);
    }
  }};
  const std::vector<std::pair<const char*, FsFault>> kills = {
      {"while the copy is written", mid_copy},
      {"the copy kept, no record yet", FsFault{.op = FsOp::Sync, .path_suffix = "/wal", .kill = K::After}},
      {"the record made", FsFault{.op = FsOp::Rename, .path_suffix = ".unreported", .kill = K::After}},
      {"at the new log's allocation", FsFault{.op = FsOp::Write, .path_suffix = "commitlog.wal.new", .kill = K::Before}},
      {"at the new log's allocation, again",
       FsFault{.op = FsOp::Write, .path_suffix = "commitlog.wal.new", .kill = K::Before}},
      {"as the new log is synced", FsFault{.op = FsOp::Sync, .path_suffix = "commitlog.wal.new", .kill = K::Before}},
  };
  hx::test::TempDir dir;
  const Bytes damaged = damage_a_log(dir.path());
  const fs::path wal = dir.path() / "wal";
  for (const auto& [what, kill] : kills) {
    SCOPED_TRACE(what);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ScopedFsFault fault(kill);
      (void)WriteEngine::open(test::config_for(dir.path()));
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "not killed: " << status;
    ASSERT_EQ(read_bytes(wal / "commitlog.wal"), damaged);
  }
  auto e = WriteEngine::open(test::config_for(dir.path()));
  ASSERT_TRUE(e) << e.error().to_string();
  ASSERT_EQ((*e)->log_warnings().size(), 1u);
  const std::string& warning = (*e)->log_warnings()[0];
  EXPECT_TRUE(warning.starts_with("WAL replay dropped 1 statement(s)")) << warning;
  std::vector<std::string> names;
  for (const auto& f : fs::directory_iterator(wal)) names.push_back(f.path().filename().string());
  std::sort(names.begin(), names.end());
  const fs::path copy = named_copy(warning);
  ASSERT_EQ(names, (std::vector<std::string>{".lock", "commitlog.wal", copy.filename().string(),
                                             copy.filename().string() + ".unreported"}));
  EXPECT_EQ(read_bytes(copy), damaged);
  ASSERT_TRUE((*e)->mark_log_warnings_reported());
  e->reset();
  e = WriteEngine::open(test::config_for(dir.path()));
  ASSERT_TRUE(e);
  EXPECT_TRUE((*e)->log_warnings().empty());
  ASSERT_TRUE((*e)->close());
  std::set<std::int32_t> back;
  for (const auto& [key, cell] : test::read_rows(dir.path()).rows) back.insert(key.first);
  EXPECT_EQ(back, (std::set<std::int32_t>{0, 2}));
}

// A record that is not what an open writes still gives a warning naming the
// copy beside it; one that is no record of a kept copy, and a record's
// temporary file a crash left, give none (the latter is removed).
TEST(LogReportCrash, RecordsAreReadCarefully) {
  hx::test::TempDir dir;
  { ASSERT_TRUE(WriteEngine::open(test::config_for(dir.path()))); }
  const fs::path wal = dir.path() / "wal";
  const std::string copy = (wal / "commitlog.wal.corrupt.17").string();
  dir.write("wal/commitlog.wal.corrupt.17.unreported", std::string("not\0text", 8));
  dir.write("wal/commitlog.wal.corrupt.x.unreported", "not a record of ours");
  dir.write("wal/.tmp-1-2-commitlog.wal.corrupt.18.unreported", "half");
  auto e = WriteEngine::open(test::config_for(dir.path()));
  ASSERT_TRUE(e);
  EXPECT_EQ((*e)->log_warnings(),
            std::vector<std::string>{"An earlier open kept a damaged log at " + copy +
                                     " and did not finish reporting what its replay dropped"});
  EXPECT_FALSE(fs::exists(wal / ".tmp-1-2-commitlog.wal.corrupt.18.unreported"));
  ASSERT_TRUE((*e)->mark_log_warnings_reported());
  EXPECT_FALSE(fs::exists(copy + ".unreported"));
  EXPECT_TRUE(fs::exists(wal / "commitlog.wal.corrupt.x.unreported"));
}

}  // namespace
}  // namespace hx::write
