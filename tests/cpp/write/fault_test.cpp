// Disk failures at every step of the write path, injected through the OS
// seam: each gives a clean error, the engine stays usable (or refuses writes
// as poisoned), and a reopen recovers every acknowledged write.
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

#include "os/fault.h"
#include "write/wal_layout.h"
#include "write_test_support.h"

namespace hx::write {
namespace {

namespace fs = std::filesystem;
using test::row;

enum class Phase { Append, Flush, Truncate };

struct Fault {
  FsOp op;
  std::string suffix;
  int os_errno = EIO;
  // A short write of this many bytes before the error.
  std::optional<std::size_t> short_first;
  // Calls to let through first; -1: all but the last (found by a probe run).
  int skip = 0;
};

struct Case {
  std::string what;
  Phase phase;
  std::vector<Fault> faults;
  // Part of the error text; empty: the call succeeds.
  std::string error;
  bool poisons = false;
  // A file of the failed flush stays in the table directory (without
  // TOC.txt) until the next open removes it.
  bool left_for_reopen = false;
};

// Runs `body` with the faults installed (a short write before its error).
template <typename F>
auto with_faults(const std::vector<Fault>& faults, std::vector<int> skips, F&& body) {
  std::vector<std::unique_ptr<ScopedFsFault>> installed;
  for (std::size_t i = 0; i < faults.size(); ++i) {
    const Fault& f = faults[i];
    FsFault base{f.op, f.suffix, f.os_errno, std::nullopt, 1, skips[i]};
    installed.push_back(std::make_unique<ScopedFsFault>(base));
    if (f.short_first) {
      installed.push_back(std::make_unique<ScopedFsFault>(FsFault{f.op, f.suffix, 0, f.short_first, 1, skips[i]}));
    }
  }
  return body();
}

// How many calls of the faults' operations a flush makes on their paths.
std::vector<int> probe_calls(const std::vector<Fault>& faults) {
  std::vector<int> skips;
  for (const Fault& f : faults) {
    if (f.skip >= 0) {
      skips.push_back(f.skip);
      continue;
    }
    hx::test::TempDir dir;
    auto e = WriteEngine::open(test::config_for(dir.path()));
    EXPECT_TRUE(e);
    EXPECT_TRUE((*e)->apply({row(1, 1, "a")}));
    ScopedFsFault counter(FsFault{f.op, f.suffix, 0, std::nullopt, -1});
    EXPECT_TRUE((*e)->flush_run());
    skips.push_back(counter.fired() - 1);
  }
  return skips;
}

std::vector<Case> cases() {
  const std::string wal = "commitlog.wal";
  std::vector<Case> out;
  // Every component of a generation, at each of its steps.
  for (const char* component : {"Data.db", "Index.db", "Statistics.db", "Filter.db", "Summary.db", "Digest.crc32",
                                "CRC.db", "TOC.txt"}) {
    const std::string suffix = std::string("-") + component;
    out.push_back({std::string("flush: create ") + component, Phase::Flush, {{FsOp::Create, suffix, EIO}}, component});
    out.push_back({std::string("flush: write ") + component + " ENOSPC", Phase::Flush, {{FsOp::Write, suffix, ENOSPC}},
                   component});
    out.push_back({std::string("flush: fsync ") + component, Phase::Flush, {{FsOp::Sync, suffix, EIO}}, component});
  }
  std::vector<Case> steps = {
      {"append: write EIO", Phase::Append, {{FsOp::Write, wal, EIO}}, "Failed to write mutation bytes to WAL "},
      {"append: write ENOSPC", Phase::Append, {{FsOp::Write, wal, ENOSPC}}, "Failed to write mutation bytes"},
      {"append: short write then ENOSPC", Phase::Append, {{FsOp::Write, wal, ENOSPC, 11}},
       "Failed to write mutation bytes"},
      {"sync: fsync EIO", Phase::Append, {{FsOp::Sync, wal, EIO}}, "/wal/commitlog.wal to disk"},
      // The frame's write lets through, then its erasure fails.
      {"sync: fsync EIO and the erasure fails", Phase::Append,
       {{FsOp::Sync, wal, EIO}, {FsOp::Write, wal, EIO, {}, 1}}, "/wal/commitlog.wal to disk", true},
      // The short write and the failing rest, then the erasure.
      {"append: write fails and so does the erasure", Phase::Append,
       {{FsOp::Write, wal, ENOSPC, 9}, {FsOp::Write, wal, EIO, {}, 2}}, "Failed to write mutation bytes", true},
      {"flush: create Data.db", Phase::Flush, {{FsOp::Create, "-Data.db", EIO}}, "Data.db"},
      {"flush: create Index.db ENOSPC", Phase::Flush, {{FsOp::Create, "-Index.db", ENOSPC}}, "Index.db"},
      {"flush: write Data.db ENOSPC", Phase::Flush, {{FsOp::Write, "-Data.db", ENOSPC}}, "Data.db"},
      {"flush: short write of Data.db then EIO", Phase::Flush, {{FsOp::Write, "-Data.db", EIO, 3}}, "Data.db"},
      {"flush: fsync Data.db", Phase::Flush, {{FsOp::Sync, "-Data.db", EIO}}, "Data.db"},
      {"flush: fsync Index.db", Phase::Flush, {{FsOp::Sync, "-Index.db", EIO}}, "Index.db"},
      {"flush: create Statistics.db", Phase::Flush, {{FsOp::Create, "Statistics.db", EIO}}, "Statistics.db"},
      {"flush: write Summary.db ENOSPC", Phase::Flush, {{FsOp::Write, "Summary.db", ENOSPC}}, "Summary.db"},
      {"flush: fsync Filter.db", Phase::Flush, {{FsOp::Sync, "Filter.db", EIO}}, "Filter.db"},
      {"flush: fsync Digest.crc32", Phase::Flush, {{FsOp::Sync, "Digest.crc32", EIO}}, "Digest.crc32"},
      {"flush: rename CRC.db", Phase::Flush, {{FsOp::Rename, "CRC.db", EIO}}, "CRC.db"},
      {"flush: write TOC.txt", Phase::Flush, {{FsOp::Write, "TOC.txt", ENOSPC}}, "TOC.txt"},
      {"flush: fsync TOC.txt", Phase::Flush, {{FsOp::Sync, "TOC.txt", EIO}}, "TOC.txt"},
      {"flush: rename TOC.txt", Phase::Flush, {{FsOp::Rename, "TOC.txt", EIO}}, "TOC.txt"},
      {"flush: data directory sync once the temporary directory is made", Phase::Flush, {{FsOp::Sync, "/data", EIO}},
       "Failed to sync data directory"},
      {"flush: a component's directory sync in the temporary directory", Phase::Flush,
       {{FsOp::Sync, "/data/.flush-tmp-1/ks/t", EIO}}, "failed to sync directory"},
      {"flush: data directory sync before TOC.txt", Phase::Flush, {{FsOp::Sync, "/data", EIO, {}, 1}},
       "Failed to sync SSTable directory"},
      {"flush: keyspace directory sync", Phase::Flush, {{FsOp::Sync, "/data/ks", EIO}},
       "Failed to sync SSTable directory"},
      {"flush: table directory sync after TOC.txt", Phase::Flush, {{FsOp::Sync, "/data/ks/t", EIO, {}, -1}},
       "Failed to sync SSTable directory"},
      {"flush: the temporary directory cannot be made", Phase::Flush, {{FsOp::Create, "/data/.flush-tmp-1/ks/t", EIO}},
       "Failed to create flush directory"},
      // The first flush makes the table's directories, each in the one above.
      {"flush: the keyspace directory cannot be made", Phase::Flush, {{FsOp::Create, "/data/ks", EIO}},
       "cannot create "},
      {"flush: the table directory cannot be made", Phase::Flush, {{FsOp::Create, "/data/ks/t", EIO}},
       "cannot create "},
      // The walk that tells the table directory still where the reads walk,
      // once TOC.txt is in, fails for another reason than a replacement.
      {"flush: the table directory cannot be walked to once TOC.txt is in", Phase::Flush,
       {{FsOp::ReadDir, "/data/ks/t", EIO, {}, -1}}, "could not be checked to be where the reads walk"},
      {"flush: moving Data.db into the table directory", Phase::Flush, {{FsOp::Rename, "/data/ks/t/nb-1-big-Data.db", EIO}},
       "Atomic rename"},
      {"flush: moving TOC.txt into the table directory", Phase::Flush,
       {{FsOp::Rename, "/data/ks/t/nb-1-big-TOC.txt", EIO}}, "Atomic rename"},
      {"flush: the roll-back cannot remove Data.db", Phase::Flush,
       {{FsOp::Rename, "/data/ks/t/nb-1-big-TOC.txt", EIO}, {FsOp::Remove, "/data/ks/t/nb-1-big-Data.db", EIO}},
       "Atomic rename", false, true},
      // Once the generation is published the flush stands, and the log is
      // emptied, whether or not its temporary directory goes: one left is
      // swept by the next open.
      {"after publishing: the temporary directory cannot be removed", Phase::Truncate,
       {{FsOp::Remove, "/data/.flush-tmp-1", EIO}}, ""},
      // Each failure of the log's emptying names the log.
      {"truncate: the new header cannot be written", Phase::Truncate, {{FsOp::Write, wal, EIO}},
       "WAL truncate failed AFTER zeroing the WAL (Storage error: Failed to sync WAL "},
      {"truncate: fsync of the new header", Phase::Truncate, {{FsOp::Sync, wal, EIO}},
       "/wal/commitlog.wal after truncate: "},
      // The header is renewed; zeroing the old frames fails: a reopen finds
      // them as frames of an earlier life.
      {"truncate: the old frames cannot be zeroed", Phase::Truncate, {{FsOp::Write, wal, EIO, {}, 1}},
       "Failed to zero the emptied WAL ", true},
      {"truncate: fsync of the zeroed frames", Phase::Truncate, {{FsOp::Sync, wal, EIO, {}, 1}},
       "/wal/commitlog.wal: ", true},
  };
  out.insert(out.end(), steps.begin(), steps.end());
  return out;
}

TEST(WriteFaults, EveryStepFailsCleanlyAndReopenRecoversAcknowledgedWrites) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    const std::vector<int> skips = probe_calls(c.faults);
    hx::test::TempDir dir;
    std::set<std::pair<int, int>> acknowledged;
    std::set<std::pair<int, int>> refused;
    {
      auto opened = WriteEngine::open(test::config_for(dir.path()));
      ASSERT_TRUE(opened) << opened.error().to_string();
      WriteEngine& e = **opened;
      ASSERT_TRUE(e.apply({row(1, 1, "a")}));
      acknowledged.insert({1, 1});
      if (c.phase == Phase::Append) {
        const std::uint64_t wal_before = e.stats().wal_size;
        auto r = with_faults(c.faults, skips, [&] { return e.apply({row(2, 1, "b"), row(2, 2, "b")}); });
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().to_string().find(c.error), std::string::npos) << r.error().to_string();
        EXPECT_EQ(e.stats().wal_size, wal_before);
        EXPECT_EQ(e.memtable().row_count(), 1u);
        auto next = e.apply({row(3, 1, "c")});
        if (c.poisons) {
          ASSERT_FALSE(next);
          EXPECT_NE(next.error().message().find("WAL is poisoned"), std::string::npos);
          EXPECT_EQ(e.memtable().row_count(), 1u);
          // A flush makes the acknowledged write durable and empties the
          // log, taking the failed statement's bytes with it.
          ASSERT_TRUE(e.flush_run());
          EXPECT_EQ(e.stats().wal_size, 0u);
          EXPECT_FALSE(e.apply({row(3, 1, "c")}));
          refused = {{2, 1}, {2, 2}};
        } else {
          ASSERT_TRUE(next) << next.error().to_string();
          acknowledged.insert({3, 1});
          refused = {{2, 1}, {2, 2}};
          // The failed frame is zeroed; the preallocated file keeps its length.
          EXPECT_EQ(fs::file_size(dir.path() / "wal" / "commitlog.wal"), kWalSegmentBytes);
        }
      } else {
        ASSERT_TRUE(e.apply({row(2, 1, "b")}));
        acknowledged.insert({2, 1});
        const std::uint64_t generation = e.next_generation();
        auto r = with_faults(c.faults, skips, [&] { return e.flush_run(); });
        if (c.error.empty()) {
          ASSERT_TRUE(r) << r.error().to_string();
        } else {
          ASSERT_FALSE(r);
          EXPECT_NE(r.error().to_string().find(c.error), std::string::npos) << r.error().to_string();
        }
        if (c.phase == Phase::Flush) {
          // Nothing was retired, nothing of the attempt is published, and its
          // number is not taken again.
          EXPECT_EQ(e.memtable().row_count(), 2u);
          EXPECT_GT(e.stats().wal_size, 0u);
          EXPECT_GT(e.next_generation(), generation);
          for (const auto& d : test::data_files(dir.path())) {
            if (!c.left_for_reopen) ADD_FAILURE() << "left behind: " << d;
          }
          if (c.left_for_reopen) {
            // Its temporary directory stays to prove it the flush's own.
            EXPECT_TRUE(fs::exists(dir.path() / "data" / ".flush-tmp-1"));
            EXPECT_EQ(test::data_files(dir.path()).size(), 1u);
          }
          ASSERT_TRUE(e.apply({row(3, 1, "c")}));
          acknowledged.insert({3, 1});
          auto again = e.flush_run();
          ASSERT_TRUE(again && *again) << (again ? "" : again.error().to_string());
          EXPECT_EQ(test::read_rows(dir.path()).rows.size(), 3u);
          EXPECT_FALSE(fs::exists(dir.path() / "data" / (".flush-tmp-" + std::to_string(e.next_generation() - 1))));
        } else {
          EXPECT_TRUE(e.memtable().empty());
          EXPECT_EQ(e.next_generation(), generation + 1);
        }
      }
      // Dropped without close.
    }
    auto reopened = WriteEngine::open(test::config_for(dir.path()));
    ASSERT_TRUE(reopened) << reopened.error().to_string();
    EXPECT_TRUE((*reopened)->log_warnings().empty());
    EXPECT_TRUE((*reopened)->unpublished_warnings().empty());
    EXPECT_FALSE(fs::exists(dir.path() / "data" / ".flush-tmp-1"));
    ASSERT_TRUE((*reopened)->close());
    const auto back = test::read_rows(dir.path());
    EXPECT_TRUE(back.ok);
    for (const auto& k : acknowledged) EXPECT_TRUE(back.rows.contains(k)) << k.first << "," << k.second;
    for (const auto& k : refused) EXPECT_FALSE(back.rows.contains(k)) << k.first << "," << k.second;
    for (const auto& d : test::data_files(dir.path())) EXPECT_TRUE(fs::exists(test::toc_of(d))) << d;
  }
}

}  // namespace
}  // namespace hx::write

namespace hx::write {
namespace {

TEST(WriteFaults, CloseWhoseFlushFailsCanBeRetried) {
  hx::test::TempDir dir;
  auto e = WriteEngine::open(test::config_for(dir.path()));
  ASSERT_TRUE(e);
  ASSERT_TRUE((*e)->apply({row(1, 1, "a")}));
  {
    ScopedFsFault fault(FsFault{FsOp::Create, "-Data.db", ENOSPC, std::nullopt, 1});
    auto closed = (*e)->close();
    ASSERT_FALSE(closed);
    EXPECT_NE(closed.error().to_string().find("Data.db"), std::string::npos);
  }
  EXPECT_FALSE((*e)->closed());
  // Still open: it takes writes and keeps the directory locked.
  ASSERT_TRUE((*e)->apply({row(1, 2, "b")}));
  EXPECT_FALSE(WriteEngine::open(test::config_for(dir.path())));
  ASSERT_TRUE((*e)->close());
  EXPECT_TRUE((*e)->closed());
  EXPECT_EQ(test::read_rows(dir.path()).rows.size(), 2u);
  EXPECT_TRUE(WriteEngine::open(test::config_for(dir.path())));
}

// The last thing close() does is sync the log: a failure there is the
// close's error, naming the log, and the engine stays open for a retry. A
// poisoned log (whose writes are refused) is synced and closed all the same.
TEST(WriteFaults, CloseWhoseFinalSyncFailsSaysSoAndCanBeRetried) {
  hx::test::TempDir dir;
  const std::string wal = (dir.path() / "wal" / "commitlog.wal").string();
  {
    auto e = WriteEngine::open(test::config_for(dir.path()));
    ASSERT_TRUE(e);
    ASSERT_TRUE((*e)->apply({row(1, 1, "a")}));
    ASSERT_TRUE((*e)->flush_run());
    {
      ScopedFsFault fault(FsFault{FsOp::Sync, "/wal/commitlog.wal", EIO});
      auto closed = (*e)->close();
      ASSERT_FALSE(closed);
      EXPECT_NE(closed.error().to_string().find(wal), std::string::npos) << closed.error().to_string();
      EXPECT_EQ(fault.fired(), 1);
    }
    EXPECT_FALSE((*e)->closed());
    EXPECT_FALSE(WriteEngine::open(test::config_for(dir.path())));
    ASSERT_TRUE((*e)->close());
    EXPECT_TRUE((*e)->closed());
  }
  auto e = WriteEngine::open(test::config_for(dir.path()));
  ASSERT_TRUE(e);
  {
    ScopedFsFault sync(FsFault{FsOp::Sync, "/wal/commitlog.wal", EIO});
    ScopedFsFault zero(FsFault{FsOp::Write, "/wal/commitlog.wal", EIO, std::nullopt, 1, 1});
    ASSERT_FALSE((*e)->apply({row(2, 1, "b")}));
  }
  ASSERT_FALSE((*e)->apply({row(2, 2, "c")}));  // poisoned
  ASSERT_TRUE((*e)->close());
  EXPECT_EQ(test::read_rows(dir.path()).rows.size(), 1u);
}

TEST(WriteFaults, FailedThresholdFlushLeavesTheStatementAppliedAndIsRetried) {
  hx::test::TempDir dir;
  WriteEngineConfig c = test::config_for(dir.path());
  c.flush_threshold = 1;
  auto e = WriteEngine::open(std::move(c));
  ASSERT_TRUE(e);
  {
    ScopedFsFault fault(FsFault{FsOp::Sync, "TOC.txt", EIO, std::nullopt, 1});
    // The statement is durable and in the memtable: it succeeds.
    ASSERT_TRUE((*e)->apply({row(1, 1, "a")}));
  }
  ASSERT_TRUE((*e)->pending_flush_error());
  EXPECT_EQ((*e)->memtable().row_count(), 1u);
  ASSERT_TRUE((*e)->apply({row(1, 2, "b")}));
  EXPECT_FALSE((*e)->pending_flush_error());
  EXPECT_TRUE((*e)->memtable().empty());
  EXPECT_EQ(test::read_rows(dir.path()).rows.size(), 2u);
}

}  // namespace
}  // namespace hx::write

namespace hx::write {
namespace {

// The repair of a damaged log at open, failing at each of its steps: the
// open fails with the step's error and leaves the log either as found or
// wholly rewritten (never a half-made one, never a stray new file); the next
// open repairs it, or, when the log was already written anew, gives the
// failed open's warning from its record; once that is marked reported, the
// open after has nothing to report.
TEST(WriteFaults, TheRepairOfADamagedLogFailsCleanlyAtEveryStep) {
  struct Step {
    const char* what;
    FsFault fault;
    const char* error;
    bool rewritten;  // the failure comes after the new log took the old one's place
  };
  const std::vector<Step> steps = {
      {"create the new log", {FsOp::Create, "commitlog.wal.new", EIO}, "Failed to open WAL", false},
      {"write the new log", {FsOp::Write, "commitlog.wal.new", ENOSPC}, "Failed to write WAL", false},
      {"sync the new log", {FsOp::Sync, "commitlog.wal.new", EIO}, "/wal/commitlog.wal.new to disk", false},
      {"rename it into place", {FsOp::Rename, "/wal/commitlog.wal", EIO}, "Failed to move new WAL", false},
      {"create the warning's record", {FsOp::Create, ".unreported", EIO}, "Failed to record the report", false},
      // The wal directory is synced once for the kept copy, once for the
      // warning's record, then after the rename.
      {"sync the directory after the record", {FsOp::Sync, "/wal", EIO, std::nullopt, 1, 1},
       "Failed to record the report", false},
      {"sync the directory after the rename", {FsOp::Sync, "/wal", EIO, std::nullopt, 1, 2}, "Failed to sync directory",
       true},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    hx::test::TempDir dir;
    const fs::path wal = dir.path() / "wal" / "commitlog.wal";
    std::uint64_t frame = 0;
    {
      auto e = WriteEngine::open(test::config_for(dir.path()));
      ASSERT_TRUE(e);
      for (int i = 0; i < 3; ++i) ASSERT_TRUE((*e)->apply({row(i, 0, "v")}));
      frame = (*e)->stats().wal_size / 3;
    }
    std::ifstream in(wal, std::ios::binary);
    Bytes damaged(std::istreambuf_iterator<char>(in), {});
    in.close();
    damaged[kWalFileHeaderBytes + frame + kWalFrameHeaderBytes + 5] ^= 0x10;  // inside the second frame
    std::ofstream(wal, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(damaged.data()), static_cast<std::streamsize>(damaged.size()));
    {
      ScopedFsFault fault(s.fault);
      auto e = WriteEngine::open(test::config_for(dir.path()));
      ASSERT_FALSE(e);
      EXPECT_NE(e.error().to_string().find(s.error), std::string::npos) << e.error().to_string();
      EXPECT_EQ(fault.fired(), 1);
    }
    EXPECT_FALSE(fs::exists(dir.path() / "wal" / "commitlog.wal.new"));
    std::ifstream now_in(wal, std::ios::binary);
    const Bytes now(std::istreambuf_iterator<char>(now_in), {});
    EXPECT_EQ(now == damaged, !s.rewritten);
    auto e = WriteEngine::open(test::config_for(dir.path()));
    ASSERT_TRUE(e) << e.error().to_string();
    ASSERT_EQ((*e)->log_warnings().size(), 1u);
    const std::string& warning = (*e)->log_warnings()[0];
    EXPECT_TRUE(warning.starts_with("WAL replay dropped 1 statement(s)")) << warning;
    EXPECT_EQ(warning.ends_with("(found by an earlier open that did not finish reporting it)"), s.rewritten) << warning;
    EXPECT_EQ((*e)->memtable().row_count(), 2u);
    ASSERT_TRUE((*e)->mark_log_warnings_reported());
    e->reset();
    auto again = WriteEngine::open(test::config_for(dir.path()));
    ASSERT_TRUE(again);
    EXPECT_TRUE((*again)->log_warnings().empty());
    ASSERT_TRUE((*again)->close());
    std::set<std::int32_t> back;
    for (const auto& [key, cell] : test::read_rows(dir.path()).rows) back.insert(key.first);
    EXPECT_EQ(back, (std::set<std::int32_t>{0, 2}));
  }
}

}  // namespace
}  // namespace hx::write
