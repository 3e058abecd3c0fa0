// A directory of the write directory replaced by a symbolic link while the
// engine works in it (another process, or a thread of the user's): a flush,
// a compaction, the open's sweeps and a retirement go on in the directories
// they checked, never through the link; a publication that no longer lands
// where the reads walk is undone and its rows stay in the log. Driven at
// exact calls through the fault seam, by a thread swapping a link in and out
// while statements and flushes run, and by a process killed at every call
// of a flush.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "os/fault.h"
#include "os/file.h"
#include "write/compaction/publish.h"
#include "test_support/exchanged_names.h"
#include "write_test_support.h"

namespace hx::write {
namespace {

namespace fs = std::filesystem;

// Every file and directory below `dir`, links not followed.
std::vector<std::string> tree(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator(); ++it) {
    out.push_back(fs::relative(it->path(), dir).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// `place` moved to `aside` and a link to `outside` put in its place, once;
// `restore` undoes it.
struct Swap {
  fs::path place;
  fs::path aside;
  fs::path outside;
  bool swapped = false;

  void swap() {
    if (swapped) return;
    fs::rename(place, aside);
    fs::create_directory_symlink(outside, place);
    swapped = true;
  }
  void restore() {
    if (!swapped) return;
    fs::remove(place);
    fs::rename(aside, place);
    swapped = false;
  }
};

std::vector<Mutation> rows(int first, int count) {
  std::vector<Mutation> out;
  for (int i = first; i < first + count; ++i) out.push_back(test::row(i, i, "v" + std::to_string(i)));
  return out;
}

// A flush with `move` run before it, or (with `at`) when the fault fires,
// once.
Result<std::optional<std::string>> flush_moving(WriteEngine& e, const std::optional<FsFault>& at,
                                                const std::function<void()>& move) {
  if (!at) {
    move();
    return e.flush_run();
  }
  FsFault fault = *at;
  fault.hook = [&](std::string_view) { move(); };
  ScopedFsFault scoped(std::move(fault));
  auto flushed = e.flush_run();
  EXPECT_EQ(scoped.fired(), 1);
  return flushed;
}

// With what was moved back: a flush empties the log, the engine closes,
// and a reopen finds nothing left to tell or replay and reads `rows` rows.
void expect_flushed_once_back(std::unique_ptr<WriteEngine>& e, const fs::path& write_dir, std::size_t rows) {
  auto again = e->flush_run();
  ASSERT_TRUE(again) << again.error().to_string();
  EXPECT_EQ(e->stats().wal_size, 0u);
  ASSERT_TRUE(e->close());
  e.reset();
  auto reopened = WriteEngine::open(test::config_for(write_dir));
  ASSERT_TRUE(reopened) << reopened.error().to_string();
  EXPECT_TRUE((*reopened)->unpublished_warnings().empty());
  EXPECT_EQ((*reopened)->memtable().row_count(), 0u);
  ASSERT_TRUE((*reopened)->close());
  EXPECT_EQ(test::read_rows(write_dir).rows.size(), rows);
}

// A flush whose table directory, keyspace directory or data/ is replaced by
// a link at each step between the check and the publication: nothing is
// written outside, the flush fails with its rows kept in the memtable and
// the log, and once the directory is back a flush publishes every row.
TEST(SwappedDirectory, AFlushNeverPublishesThroughALinkSwappedInAfterItsCheck) {
  struct Moment {
    const char* name;
    FsOp op;
    std::string suffix;
    int skip;
  };
  const std::vector<Moment> moments = {
      {"once the temporary directory is made", FsOp::Sync, "/data", 0},
      {"before the first file moves", FsOp::Rename, "data/ks/t/nb-1-big-Data.db", 0},
      {"before TOC.txt moves", FsOp::Rename, "data/ks/t/nb-1-big-TOC.txt", 0},
      {"once TOC.txt is in", FsOp::Sync, "data/ks/t", 1},
  };
  for (const char* level : {"data/ks/t", "data/ks", "data"}) {
    for (const Moment& m : moments) {
      SCOPED_TRACE(std::string(level) + ", " + m.name);
      hx::test::TempDir dir;
      hx::test::TempDir outside;
      // The table's directories are there before the flush, as after any
      // earlier one.
      fs::create_directories(test::table_dir(dir.path()));
      auto e = WriteEngine::open(test::config_for(dir.path()));
      ASSERT_TRUE(e) << e.error().to_string();
      ASSERT_TRUE((*e)->apply(rows(1, 3)));
      const std::uint64_t logged = (*e)->stats().wal_size;
      Swap swap{dir.path() / level, dir.path() / (std::string(level) + ".aside"), outside.path()};
      Result<std::optional<std::string>> flushed = std::optional<std::string>();
      {
        ScopedFsFault fault({.op = m.op, .path_suffix = m.suffix, .skip = m.skip,
                             .hook = [&](std::string_view) { swap.swap(); }});
        flushed = (*e)->flush_run();
        EXPECT_EQ(fault.fired(), 1);
      }
      EXPECT_TRUE(tree(outside.path()).empty()) << tree(outside.path())[0];
      ASSERT_FALSE(flushed) << "published " << **flushed;
      EXPECT_EQ((*e)->memtable().row_count(), 3u);
      EXPECT_EQ((*e)->stats().wal_size, logged);
      swap.restore();
      // Undone: no file of the generation is left in the table directory,
      // nor its temporary directory.
      for (const std::string& f : tree(dir.path() / "data")) {
        EXPECT_EQ(f.find("nb-1-big-"), std::string::npos) << f;
        EXPECT_FALSE(f.starts_with(".flush-tmp-")) << f;
      }
      auto again = (*e)->flush_run();
      ASSERT_TRUE(again) << again.error().to_string();
      ASSERT_TRUE((*e)->close());
      e->reset();
      auto reopened = WriteEngine::open(test::config_for(dir.path()));
      ASSERT_TRUE(reopened) << reopened.error().to_string();
      EXPECT_TRUE((*reopened)->unpublished_warnings().empty());
      ASSERT_TRUE((*reopened)->close());
      const auto back = test::read_rows(dir.path());
      EXPECT_EQ(back.rows.size(), 3u);
      EXPECT_TRUE(tree(outside.path()).empty());
    }
  }
}

// data/ replaced since the open (renamed away and an empty directory made
// in its place, a disk mounted or unmounted there; or renamed away alone),
// or the write directory itself (renamed away and another made with an
// empty data/ in it, which the path the database was given now leads to),
// before a flush or at a step of it: the flush is refused naming data/ and
// what is there now (and the directory opened, but while the publication
// is checked), writes nothing into the replacement, and keeps its rows in
// the memtable and the log, once the generation is published (in the
// directory opened) as before. With the directory back, a flush publishes
// and every row reads after a reopen.
TEST(SwappedDirectory, AFlushIntoADataDirectoryReplacedSinceTheOpenIsRefusedKeepingTheLog) {
  struct Moment {
    const char* name;
    std::optional<FsFault> at;  // none: before the flush
    bool publishing;            // met by the publication's own check
  };
  const std::vector<Moment> moments = {
      {"before the flush", std::nullopt, false},
      {"once the temporary directory is made", FsFault{.op = FsOp::Sync, .path_suffix = "/data"}, false},
      {"once TOC.txt is in", FsFault{.op = FsOp::Sync, .path_suffix = "data/ks/t", .skip = 1}, true},
      {"once the generation is published", FsFault{.op = FsOp::Remove, .path_suffix = "data/.flush-tmp-1"}, false},
  };
  enum class Replaced { Data, DataGone, WriteDirectory };
  for (const Replaced replaced : {Replaced::Data, Replaced::DataGone, Replaced::WriteDirectory}) {
    for (const Moment& m : moments) {
      const bool another = replaced != Replaced::DataGone;
      SCOPED_TRACE(std::string(replaced == Replaced::Data       ? "replaced, "
                               : replaced == Replaced::DataGone ? "gone, "
                                                                : "write directory replaced, ") +
                   m.name);
      hx::test::TempDir dir;
      const fs::path data = dir.path() / "data";
      // What is moved away, and where to.
      const fs::path moved_from = replaced == Replaced::WriteDirectory ? dir.path() : data;
      const fs::path aside = moved_from.string() + ".aside";
      WriteEngineConfig config = test::config_for(dir.path());
      config.merge_policy_enabled = true;
      auto e = WriteEngine::open(config);
      ASSERT_TRUE(e) << e.error().to_string();
      struct stat st {};
      ASSERT_EQ(::stat(data.c_str(), &st), 0);
      const FileIdentity opened{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
      ASSERT_TRUE((*e)->apply(rows(1, 3)));
      const std::uint64_t logged = (*e)->stats().wal_size;
      const auto flushed = flush_moving(**e, m.at, [&] {
        fs::rename(moved_from, aside);
        if (another) fs::create_directories(data);
      });
      ASSERT_FALSE(flushed) << "published " << **flushed;
      const std::string said =
          m.publishing ? fmt::format("{} was replaced while the generation was published (it is now {})",
                                     data.string(), another ? "another directory" : "gone")
                       : fmt::format("{} is no longer the directory the database opened (device {}, inode ",
                                     data.string(), opened.device);
      EXPECT_NE(flushed.error().message().find(said), std::string::npos) << flushed.error().to_string();
      if (!m.publishing) {
        EXPECT_NE(flushed.error().message().find(
                      another ? fmt::format("another directory is there now (device {}, inode ", opened.device)
                              : std::string("nothing is there now")),
                  std::string::npos)
            << flushed.error().to_string();
      }
      EXPECT_EQ((*e)->memtable().row_count(), 3u);
      EXPECT_EQ((*e)->stats().wal_size, logged);
      // So is a compaction step.
      auto step = (*e)->maintenance_step(std::chrono::seconds(1));
      ASSERT_FALSE(step);
      EXPECT_NE(step.error().message().find(" is no longer the directory the database opened"), std::string::npos)
          << step.error().to_string();
      if (another) {
        EXPECT_TRUE(tree(data).empty()) << tree(data)[0];
        fs::remove_all(moved_from);
      }
      fs::rename(aside, moved_from);
      expect_flushed_once_back(*e, dir.path(), 3);
    }
  }
}

// The keyspace or the table directory the engine writes renamed away since
// it holds it (as a backup job renames it), alone or with another directory
// made in its place, before a flush or once the flush's temporary directory
// is made: the flush, a compaction step and close() are refused naming the
// path, the directory held and where it is now; nothing is made or written
// at the path, and the memtable and the log keep every row. With the
// directory back, a flush publishes and every row reads after a reopen.
TEST(SwappedDirectory, AKeyspaceOrTableDirectoryRenamedAwayIsNotWrittenUntilItIsBack) {
  struct Level {
    const char* below;  // the directory renamed, below the write directory
    const char* kind;
  };
  const std::vector<Level> levels = {{"data/ks", "keyspace"}, {"data/ks/t", "table"}};
  const std::vector<std::optional<FsFault>> moments = {
      std::nullopt, FsFault{.op = FsOp::Sync, .path_suffix = "/data"}};
  for (const Level& level : levels) {
    for (const bool another : {false, true}) {
      for (const std::optional<FsFault>& moment : moments) {
        SCOPED_TRACE(fmt::format("{}{}, {}", level.below, another ? " and another made" : "",
                                 moment ? "once the temporary directory is made" : "before the flush"));
        hx::test::TempDir dir;
        const fs::path moved = dir.path() / level.below;
        const fs::path aside = moved.string() + ".bak";
        WriteEngineConfig config = test::config_for(dir.path());
        config.merge_policy_enabled = true;
        auto e = WriteEngine::open(config);
        ASSERT_TRUE(e) << e.error().to_string();
        ASSERT_TRUE((*e)->apply(rows(1, 3)));
        ASSERT_TRUE((*e)->flush_run());
        struct stat st {};
        ASSERT_EQ(::stat(moved.c_str(), &st), 0);
        ASSERT_TRUE((*e)->apply(rows(4, 3)));
        const std::uint64_t logged = (*e)->stats().wal_size;
        const auto flushed = flush_moving(**e, moment, [&] {
          fs::rename(moved, aside);
          if (another) fs::create_directory(moved);
        });
        ASSERT_FALSE(flushed) << "published " << **flushed;
        struct stat now {};
        const std::string there =
            another ? (::stat(moved.c_str(), &now) == 0
                           ? fmt::format("another directory is there now (device {}, inode {})", now.st_dev, now.st_ino)
                           : std::string("?"))
                    : std::string("nothing is there now");
        const std::string refusal = fmt::format(
            "{} is no longer the {} directory the database writes ks.t in (device {}, inode {}): {}; that directory "
            "is at {} now. ",
            moved.string(), level.kind, st.st_dev, st.st_ino, there, aside.string());
        const std::string table = test::table_dir(dir.path()).string();
        EXPECT_EQ(flushed.error().kind(), ErrorKind::InvalidPath);
        EXPECT_NE(flushed.error().message().find("Refusing to flush into " + table + ": " + refusal), std::string::npos)
            << flushed.error().to_string();
        EXPECT_TRUE(flushed.error().message().ends_with("put that directory back at " + moved.string()))
            << flushed.error().to_string();
        auto step = (*e)->maintenance_step(std::chrono::seconds(1));
        ASSERT_FALSE(step);
        EXPECT_NE(step.error().message().find("Refusing to compact into " + table + ": " + refusal), std::string::npos)
            << step.error().to_string();
        auto closed = (*e)->close();
        ASSERT_FALSE(closed);
        EXPECT_NE(closed.error().message().find(refusal), std::string::npos) << closed.error().to_string();
        EXPECT_FALSE((*e)->closed());
        EXPECT_EQ((*e)->memtable().row_count(), 3u);
        EXPECT_EQ((*e)->stats().wal_size, logged);
        if (another) {
          EXPECT_TRUE(tree(moved).empty()) << tree(moved)[0];
          fs::remove(moved);
        } else {
          EXPECT_FALSE(fs::exists(moved));
        }
        for (const std::string& f : tree(dir.path() / "data")) EXPECT_FALSE(f.starts_with(".flush-tmp-")) << f;
        fs::rename(aside, moved);
        expect_flushed_once_back(*e, dir.path(), 6);
      }
    }
  }
}

// A compaction whose table directory is replaced by a link before its
// output moves in: nothing is written outside, the inputs stay, and the
// next step, with the directory back, merges them.
TEST(SwappedDirectory, ACompactionNeverPublishesThroughALinkSwappedInAfterItsCheck) {
  hx::test::TempDir dir;
  hx::test::TempDir outside;
  WriteEngineConfig c = test::config_for(dir.path());
  c.merge_policy_enabled = true;
  c.min_threshold = 4;
  auto e = WriteEngine::open(c);
  ASSERT_TRUE(e) << e.error().to_string();
  for (int g = 0; g < 4; ++g) {
    ASSERT_TRUE((*e)->apply(rows(g * 10, 3)));
    ASSERT_TRUE((*e)->flush_run());
  }
  const auto before = test::read_rows(dir.path());
  ASSERT_EQ(before.generations, 4);
  Swap swap{test::table_dir(dir.path()), dir.path() / "data" / "ks" / "t.aside", outside.path()};
  Result<MaintenanceStepReport> step = MaintenanceStepReport{};
  {
    ScopedFsFault fault({.op = FsOp::Rename, .path_suffix = "data/ks/t/nb-5-big-Data.db",
                         .hook = [&](std::string_view) { swap.swap(); }});
    step = (*e)->maintenance_step(std::chrono::seconds(60));
    EXPECT_EQ(fault.fired(), 1);
  }
  EXPECT_TRUE(tree(outside.path()).empty()) << tree(outside.path())[0];
  ASSERT_FALSE(step);
  EXPECT_NE(step.error().message().find("was replaced while the generation was published"), std::string::npos)
      << step.error().to_string();
  swap.restore();
  const auto kept = test::read_rows(dir.path());
  EXPECT_EQ(kept.generations, 4);
  EXPECT_EQ(kept.rows, before.rows);
  auto merged = (*e)->maintenance_step(std::chrono::seconds(60));
  ASSERT_TRUE(merged) << merged.error().to_string();
  ASSERT_EQ(merged->completed_merges.size(), 1u);
  const auto after = test::read_rows(dir.path());
  EXPECT_EQ(after.generations, 1);
  EXPECT_EQ(after.rows, before.rows);
  EXPECT_TRUE(tree(outside.path()).empty());
}

// The open's sweep of the table directory, with the directory replaced by a
// link after the open's checks: nothing where the link leads is removed,
// however much of it bears the names of the engine's unfinished work.
TEST(SwappedDirectory, TheOpensSweepRemovesNothingThroughALinkSwappedInAfterItsCheck) {
  hx::test::TempDir dir;
  hx::test::TempDir outside;
  {
    auto e = WriteEngine::open(test::config_for(dir.path()));
    ASSERT_TRUE(e);
    ASSERT_TRUE((*e)->apply(rows(1, 2)));
    ASSERT_TRUE((*e)->flush_run());
    ASSERT_TRUE((*e)->apply(rows(5, 1)));  // stays in the log
  }
  // A flush of generation 9 under way when its process stopped; and
  // outside, files of the names it would have made.
  fs::create_directories(dir.path() / "data" / ".flush-tmp-9" / "ks" / "t");
  std::ofstream(outside.path() / "nb-9-big-Data.db") << "someone else's";
  std::ofstream(outside.path() / ".tmp-1-0-nb-9-big-Filter.db") << "someone else's";
  const auto outside_before = tree(outside.path());
  Swap swap{test::table_dir(dir.path()), dir.path() / "data" / "ks" / "t.aside", outside.path()};
  // Once the log is read (after every check), the next look at the table
  // directory meets the link.
  bool armed = false;
  ScopedFsFault arm({.op = FsOp::Stat, .path_suffix = "wal/commitlog.wal",
                     .hook = [&](std::string_view) { armed = true; }});
  ScopedFsFault at_the_sweep({.op = FsOp::ReadDir, .path_suffix = "data/ks/t", .times = -1,
                              .hook = [&](std::string_view) {
                                if (armed) swap.swap();
                              }});
  auto e = WriteEngine::open(test::config_for(dir.path()));
  EXPECT_TRUE(swap.swapped);
  EXPECT_EQ(tree(outside.path()), outside_before);
  swap.restore();
  if (e) {
    ASSERT_TRUE((*e)->close());
  }
  EXPECT_EQ(tree(outside.path()), outside_before);
}

// A retirement record completed while the table directory is replaced by a
// link: the inputs are removed where they are, nothing where the link leads.
TEST(SwappedDirectory, ARetirementRemovesNothingThroughALinkSwappedInAfterItsCheck) {
  hx::test::TempDir dir;
  hx::test::TempDir outside;
  const fs::path table = test::table_dir(dir.path());
  fs::create_directories(table);
  for (const char* c : {"Data.db", "Index.db", "Statistics.db", "TOC.txt"}) {
    std::ofstream(table / (std::string("nb-3-big-") + c)) << "input";
    std::ofstream(outside.path() / (std::string("nb-3-big-") + c)) << "someone else's";
  }
  std::ofstream(dir.path() / "data" / ".compaction-retire-9") << "ks/t/nb-3-big-Data.db\n";
  const auto outside_before = tree(outside.path());
  Swap swap{table, dir.path() / "data" / "ks" / "t.aside", outside.path()};
  RetiredInputs done;
  {
    ScopedFsFault fault({.op = FsOp::Remove, .path_suffix = "nb-3-big-TOC.txt",
                         .hook = [&](std::string_view) { swap.swap(); }});
    done = finish_interrupted_retirements(dir.path() / "data");
    EXPECT_EQ(fault.fired(), 1);
  }
  EXPECT_EQ(tree(outside.path()), outside_before);
  swap.restore();
  EXPECT_TRUE(done.left.empty()) << done.errors.front();
  EXPECT_TRUE(tree(table).empty()) << tree(table).front();
  EXPECT_FALSE(fs::exists(dir.path() / "data" / ".compaction-retire-9"));
}

// A thread trades the table directory for a link to a directory outside,
// and back, every half millisecond, while INSERTs are executed and
// flushed: every acknowledged row is read once the directory is back, also
// after a reopen, and nothing is ever written where the link leads.
TEST(SwappedDirectory, ASoakSwappingTheTableDirectoryLosesNoAcknowledgedRowAndWritesNothingOutside) {
  constexpr int kStatements = 240;
  constexpr int kFlushEvery = 3;
  hx::test::TempDir dir;
  hx::test::TempDir outside;
  const fs::path table = test::table_dir(dir.path());
  const fs::path spare = dir.path() / "data" / "ks" / "t.spare";
  std::set<int> acknowledged;
  {
    auto e = WriteEngine::open(test::config_for(dir.path()));
    ASSERT_TRUE(e) << e.error().to_string();
    ASSERT_TRUE((*e)->apply(rows(0, 1)));
    acknowledged.insert(0);
    ASSERT_TRUE((*e)->flush_run());
    fs::create_directory_symlink(outside.path(), spare);
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
      while (!stop.load()) {
        (void)hx::test::exchange_names(table, spare);
        std::this_thread::sleep_for(std::chrono::microseconds(500));
      }
    });
    for (int i = 1; i <= kStatements; ++i) {
      if ((*e)->execute(fmt::format("INSERT INTO ks.t (pk, ck, v) VALUES ({0}, {0}, 'v{0}')", i))) acknowledged.insert(i);
      if (i % kFlushEvery == 0) (void)(*e)->flush_run();
    }
    stop.store(true);
    swapper.join();
    if (fs::is_symlink(table)) ASSERT_TRUE(hx::test::exchange_names(table, spare));
    auto closed = (*e)->close();
    ASSERT_TRUE(closed) << closed.error().to_string();
  }
  EXPECT_TRUE(tree(outside.path()).empty()) << tree(outside.path())[0];
  auto reopened = WriteEngine::open(test::config_for(dir.path()));
  ASSERT_TRUE(reopened) << reopened.error().to_string();
  ASSERT_TRUE((*reopened)->close());
  const auto back = test::read_rows(dir.path());
  ASSERT_TRUE(back.ok);
  for (int i : acknowledged) EXPECT_TRUE(back.rows.contains({i, i})) << "acknowledged row " << i << " lost";
  EXPECT_EQ(back.rows.size(), acknowledged.size());
  EXPECT_TRUE(tree(outside.path()).empty());
}

// A process killed before, and after, each call a flush makes: the reopened
// directory holds every row, each generation whole, no temporary directory
// and nothing to warn of.
TEST(SwappedDirectory, AFlushKilledAtAnyCallLosesNothingAndLeavesNothingHalfPublished) {
  std::vector<FsCall> calls;
  {
    hx::test::TempDir dir;
    auto e = WriteEngine::open(test::config_for(dir.path()));
    ASSERT_TRUE(e);
    ASSERT_TRUE((*e)->apply(rows(1, 2)));
    ScopedFsRecorder recorder;
    ASSERT_TRUE((*e)->flush_run());
    for (FsCall& call : recorder.calls()) {
      call.path = call.path.substr(dir.path().string().size());  // below the write directory
      // A file written beside its name is matched by the name it takes
      // (its temporary name holds the process id).
      if (const auto at = call.path.find("/.tmp-"); at != std::string::npos) {
        const std::string name = call.path.substr(at + 1);
        call.path = name.substr(name.find('-', name.find('-', 5) + 1) + 1);
      }
      calls.push_back(std::move(call));
    }
  }
  ASSERT_FALSE(calls.empty());
  for (std::size_t i = 0; i < calls.size(); ++i) {
    // A look changes nothing: a kill before it is a kill after the call
    // before.
    if (calls[i].op == FsOp::Stat || calls[i].op == FsOp::ReadDir || calls[i].op == FsOp::Read) continue;
    int skip = 0;
    for (std::size_t j = 0; j < i; ++j) skip += calls[j].op == calls[i].op && calls[j].path.ends_with(calls[i].path);
    // A kill after a call is a kill before the next: after, only the last.
    std::vector<FsFault::Kill> kills{FsFault::Kill::Before};
    if (i + 1 == calls.size()) kills.push_back(FsFault::Kill::After);
    for (const FsFault::Kill kill : kills) {
      SCOPED_TRACE(std::to_string(i) + " " + calls[i].path + (kill == FsFault::Kill::Before ? " before" : " after"));
      hx::test::TempDir dir;
      {
        auto e = WriteEngine::open(test::config_for(dir.path()));
        ASSERT_TRUE(e);
        ASSERT_TRUE((*e)->apply(rows(1, 2)));
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
          ScopedFsFault fault({.op = calls[i].op, .path_suffix = calls[i].path, .skip = skip, .kill = kill});
          (void)(*e)->flush_run();
          (void)entry_exists("/");  // a kill after the flush's last call lands at the next call
          ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the fault did not fire";
      }
      auto e = WriteEngine::open(test::config_for(dir.path()));
      ASSERT_TRUE(e) << e.error().to_string();
      EXPECT_TRUE((*e)->log_warnings().empty()) << (*e)->log_warnings().front();
      EXPECT_TRUE((*e)->unpublished_warnings().empty()) << (*e)->unpublished_warnings().front();
      for (const std::string& f : tree(dir.path() / "data")) EXPECT_FALSE(f.starts_with(".flush-tmp-")) << f;
      for (const fs::path& d : test::data_files(dir.path())) EXPECT_TRUE(fs::exists(test::toc_of(d))) << d;
      ASSERT_TRUE((*e)->close());
      const auto back = test::read_rows(dir.path());
      EXPECT_EQ(back.rows.size(), 2u);
    }
  }
}

}  // namespace
}  // namespace hx::write
