// Opening a write directory: layout, lock, sweeps, next generation, replay
// and the repair of a damaged log.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include <fmt/format.h>

#include "engine/data_files.h"
#include "mutation/wal_payload.h"
#include "os/fault.h"
#include "write/wal_layout.h"
#include "write_test_support.h"

namespace hx::write {
namespace {

namespace fs = std::filesystem;
using test::row;

std::unique_ptr<WriteEngine> open_ok(const fs::path& dir, WriteEngineConfig c) {
  auto e = WriteEngine::open(std::move(c));
  EXPECT_TRUE(e) << e.error().to_string();
  return e ? std::move(*e) : nullptr;
}

std::unique_ptr<WriteEngine> open_ok(const fs::path& dir) { return open_ok(dir, test::config_for(dir)); }

void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "x";
}

TEST(EngineOpen, FreshDirectory) {
  hx::test::TempDir dir;
  auto e = open_ok(dir.path());
  ASSERT_TRUE(e);
  EXPECT_TRUE(fs::is_directory(dir.path() / "data"));
  EXPECT_TRUE(fs::exists(dir.path() / "wal" / ".lock"));
  const fs::path wal = dir.path() / "wal" / "commitlog.wal";
  ASSERT_TRUE(fs::exists(wal));
  EXPECT_EQ(fs::file_size(wal), kWalSegmentBytes);
  struct stat st {};
  ASSERT_EQ(::stat(wal.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(e->next_generation(), 1u);
  const WriteStats s = e->stats();
  EXPECT_EQ(s.memtable_size + s.memtable_rows + s.wal_size + s.l0_count + s.total_written, 0u);
}

TEST(EngineOpen, SecondOpenIsLockedUntilTheFirstCloses) {
  hx::test::TempDir dir;
  auto first = open_ok(dir.path());
  auto second = WriteEngine::open(test::config_for(dir.path()));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind(), ErrorKind::WriteDirLocked);
  EXPECT_EQ(second.error().to_string(),
            "write_dir '" + (dir.path() / "wal").string() +
                "' is already locked by another open Database of this process. Only one Database instance may hold a "
                "write_dir at a time.");
  EXPECT_EQ(second.error().lock_holder(), LockHolder::ThisProcess);
  ASSERT_TRUE(first->close());
  auto third = open_ok(dir.path());
  ASSERT_TRUE(third);
  third.reset();  // released without close: the lock goes with it
  EXPECT_TRUE(open_ok(dir.path()));
}

TEST(EngineOpen, NextGenerationOverTheDataDirectory) {
  struct Case {
    const char* what;
    std::vector<const char*> files;
    std::uint64_t expected;
  };
  const std::vector<Case> cases = {
      {"published 7 and an index of 12 elsewhere",
       {"ks/t/nb-7-big-Data.db", "ks/t/nb-7-big-TOC.txt", "other/x/nb-12-big-Index.db"},
       13},
      {"unparsable and foreign names are ignored",
       {"ks/t/nb-x-big-Data.db", "ks/t/nb-99999999999999999999-big-TOC.txt", "ks/t/da-5-bti-Data.db",
        "nb-2-big-TOC.txt"},
       3},
      {"a name of the writer's version counts however its generation is written",
       {"ks/t/nb-07-big-Data.db", "ks/t/nb-+8-big-TOC.txt", "ks/t/nb-9-x-big-Data.db", "ks/t/nb-10-bti-Data.db"},
       11},
      {"four levels down is too deep", {"a/b/c/d/nb-40-big-TOC.txt", "a/b/c/nb-9-big-TOC.txt"}, 10},
      {"nothing", {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    hx::test::TempDir dir;
    for (const char* f : c.files) touch(dir.path() / "data" / f);
    auto e = open_ok(dir.path());
    ASSERT_TRUE(e);
    EXPECT_EQ(e->next_generation(), c.expected);
  }
}

TEST(EngineOpen, SweepsRemoveOnlyWhatTheyCanProveTheirOwnAndReportTheRest) {
  hx::test::TempDir dir;
  hx::test::TempDir outside;
  const fs::path data = dir.path() / "data";
  const fs::path table = test::table_dir(dir.path());
  touch(data / ".compaction-tmp-abc" / "nb-1-big-Data.db");
  touch(data / ".compaction-tmp-file");  // a regular file of that name is not ours
  touch(outside.path() / "keep" / "precious");
  fs::create_directory_symlink(outside.path() / "keep", data / ".compaction-tmp-link");
  for (const char* f : {"nb-3-big-Data.db", "nb-3-big-Index.db", "nb-3-big-Statistics.db", "nb-5-big-Data.db",
                        "nb-5-big-TOC.txt", "nb-6-big-Summary.db", ".tmp-12-0-nb-5-big-Filter.db", "notes.txt",
                        "nb-7-big-Data.db", "nb-7-big-Index.db", "nb-8-big-Data.db"}) {
    touch(table / f);
  }
  // A flush of 7 and a compaction of 8 were publishing when the process
  // stopped: their temporary directories (TOC.txt not yet moved) are there.
  touch(data / ".flush-tmp-7" / "ks" / "t" / "nb-7-big-TOC.txt");
  touch(data / ".compaction-tmp-8" / "ks" / "t" / "nb-8-big-TOC.txt");
  touch(outside.path() / "target-Data.db");
  fs::create_symlink(outside.path() / "target-Data.db", table / "nb-4-big-Data.db");
  auto e = open_ok(dir.path());
  ASSERT_TRUE(e);
  for (const char* gone : {".compaction-tmp-abc", ".compaction-tmp-link", ".flush-tmp-7", ".compaction-tmp-8"}) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(data / gone))) << gone;
  }
  EXPECT_TRUE(fs::exists(data / ".compaction-tmp-file"));
  EXPECT_TRUE(fs::exists(outside.path() / "keep" / "precious"));
  for (const char* gone : {".tmp-12-0-nb-5-big-Filter.db", "nb-7-big-Data.db", "nb-7-big-Index.db", "nb-8-big-Data.db"}) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(table / gone))) << gone;
  }
  // Not provably the engine's own: left in place, each reported naming its files.
  for (const char* kept : {"nb-5-big-Data.db", "nb-5-big-TOC.txt", "notes.txt", "nb-3-big-Data.db", "nb-3-big-Index.db",
                           "nb-3-big-Statistics.db", "nb-6-big-Summary.db", "nb-4-big-Data.db"}) {
    EXPECT_TRUE(fs::exists(fs::symlink_status(table / kept))) << kept;
  }
  EXPECT_TRUE(fs::exists(outside.path() / "target-Data.db"));
  const std::vector<std::string> expected = {
      unpublished_generation_warning(table, "nb-3-big",
                                     {"nb-3-big-Data.db", "nb-3-big-Index.db", "nb-3-big-Statistics.db"}),
      unpublished_generation_warning(table, "nb-4-big", {"nb-4-big-Data.db"}),
      unpublished_generation_warning(table, "nb-6-big", {"nb-6-big-Summary.db"}),
  };
  EXPECT_EQ(e->unpublished_warnings(), expected);
  EXPECT_NE(expected[0].find("nb-3-big-Index.db"), std::string::npos) << expected[0];
  // The numbers of what is left are never taken again (7 and 8 are gone).
  EXPECT_EQ(e->next_generation(), 7u);
  e.reset();
  // And they are reported at every open.
  e = open_ok(dir.path());
  EXPECT_EQ(e->unpublished_warnings(), expected);
}

// Two flushes, then the second generation's TOC.txt is lost: the next open
// keeps its files (the log no longer holds its rows) and says so.
TEST(EngineOpen, GenerationThatLostItsTocIsKeptAndReported) {
  hx::test::TempDir dir;
  {
    auto e = open_ok(dir.path());
    ASSERT_TRUE(e->apply({row(1, 1, "a")}));
    ASSERT_TRUE(e->flush_run());
    ASSERT_TRUE(e->apply({row(2, 1, "b")}));
    ASSERT_TRUE(e->flush_run());
    ASSERT_TRUE(e->close());
  }
  const fs::path table = test::table_dir(dir.path());
  fs::remove(table / "nb-2-big-TOC.txt");
  std::vector<std::string> files;
  for (const auto& f : fs::directory_iterator(table)) {
    if (f.path().filename().string().starts_with("nb-2-big-")) files.push_back(f.path().filename().string());
  }
  ASSERT_GE(files.size(), 6u);
  auto e = open_ok(dir.path());
  ASSERT_TRUE(e);
  for (const std::string& f : files) EXPECT_TRUE(fs::exists(table / f)) << f;
  ASSERT_EQ(e->unpublished_warnings().size(), 1u);
  EXPECT_EQ(e->unpublished_warnings()[0], unpublished_generation_warning(table, "nb-2-big", files));
  // A flush after it takes a number of its own.
  ASSERT_TRUE(e->apply({row(3, 1, "c")}));
  auto flushed = e->flush_run();
  ASSERT_TRUE(flushed && *flushed);
  EXPECT_EQ(fs::path(**flushed).filename(), "nb-3-big-Data.db");
}

// The sweep takes a file for a leftover of the writer only by a name the
// writer gives: "nb-07-big-Data.db" is not generation 7's, whose TOC.txt is
// missing, and stays with its own TOC.txt.
TEST(EngineOpen, TheSweepLeavesNamesTheWriterNeverGives) {
  hx::test::TempDir dir;
  const fs::path table = test::table_dir(dir.path());
  const std::vector<const char*> names = {"nb-07-big-Data.db", "nb-07-big-TOC.txt", "nb-+7-big-Index.db",
                                          "nb-7-2-big-Data.db", "nb-7-big-Data"};
  for (const char* f : names) touch(table / f);
  auto e = open_ok(dir.path());
  ASSERT_TRUE(e);
  for (const char* kept : names) EXPECT_TRUE(fs::exists(table / kept)) << kept;
}

TEST(EngineOpen, ReplaysUnflushedMutations) {
  hx::test::TempDir dir;
  {
    auto e = open_ok(dir.path());
    ASSERT_TRUE(e->apply({row(1, 1, "a")}));
    ASSERT_TRUE(e->apply({row(2, 1, "b"), row(1, 2, "c")}));
    // Released without close: nothing flushed.
  }
  EXPECT_TRUE(test::data_files(dir.path()).empty());
  auto e = open_ok(dir.path());
  EXPECT_EQ(e->stats().memtable_rows, 3u);
  EXPECT_EQ(e->stats().total_written, 0u);
  EXPECT_EQ(e->memtable().sorted_partitions().size(), 2u);
  EXPECT_TRUE(e->log_warnings().empty());
  ASSERT_TRUE(e->close());
  const auto rows = test::read_rows(dir.path()).rows;
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows.at({1, 2}).second, "c");
}

// A directory whose log holds three statements of one row each, and the
// means to damage it.
struct DamagedLog {
  hx::test::TempDir dir;
  fs::path wal;
  std::uint64_t frame = 0;  // bytes of one statement's frame
  std::uint64_t salt = 0;

  explicit DamagedLog(bool flushed_first = false) {
    auto e = WriteEngine::open(test::config_for(dir.path()));
    EXPECT_TRUE(e);
    if (flushed_first) {
      // A previous life of the file: three frames, flushed, then the log reused.
      for (int i = 0; i < 3; ++i) EXPECT_TRUE((*e)->apply({row(100 + i, 0, "old")}));
      EXPECT_TRUE((*e)->flush_run());
    }
    for (int i = 0; i < 3; ++i) EXPECT_TRUE((*e)->apply({row(i, 0, "v")}));
    wal = dir.path() / "wal" / "commitlog.wal";
    frame = (*e)->stats().wal_size / 3;
    salt = wal_u64_le(bytes().data() + 8);
  }
  std::uint64_t at(int k) const { return kWalFileHeaderBytes + static_cast<std::uint64_t>(k) * frame; }
  Bytes bytes() const {
    std::ifstream in(wal, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }
  void write(const Bytes& b) const {
    std::ofstream out(wal, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  }
  std::vector<fs::path> preserved() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir.path() / "wal")) {
      const std::string name = e.path().filename().string();
      if (name.starts_with("commitlog.wal.corrupt.") && !name.ends_with(".unreported")) out.push_back(e.path());
    }
    return out;
  }
};

void zero(Bytes& b, std::uint64_t from, std::uint64_t to) {
  std::fill(b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(to), 0);
}

bool all_zero_from(const Bytes& b, std::uint64_t from) {
  return std::all_of(b.begin() + static_cast<std::ptrdiff_t>(from), b.end(), [](std::uint8_t x) { return x == 0; });
}

// What a crash can leave after the last frame that checks: read as the end
// of the log, silently, and zeroed.
TEST(EngineOpen, TheTraceOfACrashEndsTheLogSilently) {
  struct Case {
    const char* what;
    bool flushed_first;
    std::function<void(Bytes&, const DamagedLog&)> damage;
    std::uint64_t replayed;
  };
  const std::vector<Case> cases = {
      {"zero tail: the third frame never reached the disk", false,
       [](Bytes& b, const DamagedLog& l) { zero(b, l.at(2), l.at(3)); }, 2},
      {"torn frame: the third frame's payload still the file's zeros", false,
       [](Bytes& b, const DamagedLog& l) { zero(b, l.at(2) + kWalFrameHeaderBytes + 3, l.at(3)); }, 2},
      {"torn frame: only its header written", false,
       [](Bytes& b, const DamagedLog& l) { zero(b, l.at(2) + kWalFrameHeaderBytes, l.at(3)); }, 2},
      {"torn frame: its header still zeros, its payload there", false,
       [](Bytes& b, const DamagedLog& l) { zero(b, l.at(2), l.at(2) + kWalFrameHeaderBytes); }, 2},
      {"a reused file: its earlier life zeroed when the flush emptied it", true, [](Bytes&, const DamagedLog&) {}, 3},
      {"a crash while a flush emptied the log: the new header, the old frames", false,
       [](Bytes& b, const DamagedLog& l) {
         const Bytes header = wal_file_header(next_wal_salt(l.salt));
         std::copy(header.begin(), header.end(), b.begin());
       },
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DamagedLog log(c.flushed_first);
    Bytes b = log.bytes();
    c.damage(b, log);
    log.write(b);
    auto e = open_ok(log.dir.path());
    ASSERT_TRUE(e);
    EXPECT_EQ(e->memtable().row_count(), c.replayed);
    EXPECT_TRUE(e->log_warnings().empty());
    EXPECT_TRUE(log.preserved().empty());
    EXPECT_EQ(e->stats().wal_size, c.replayed * log.frame);
    EXPECT_TRUE(all_zero_from(log.bytes(), kWalFileHeaderBytes + c.replayed * log.frame));
    // Appends go on after the last frame that checks, and read back.
    ASSERT_TRUE(e->apply({row(9, 9, "after")}));
    e.reset();
    e = open_ok(log.dir.path());
    ASSERT_TRUE(e);
    EXPECT_EQ(e->memtable().row_count(), c.replayed + 1);
    EXPECT_TRUE(e->log_warnings().empty());
  }
}

// Damage is reported (how many statements, where), the log as found is kept
// aside, every frame that still checks is replayed, and the log is written
// anew without what was dropped: the next open finds nothing to report.
TEST(EngineOpen, DamageIsReportedOnceAndNoMoreIsLostThanWasDamaged) {
  struct Case {
    const char* what;
    bool flushed_first;
    std::function<void(Bytes&, const DamagedLog&)> damage;
    std::set<std::int32_t> replayed;  // the statements (pk) that survive
    std::function<std::string(const DamagedLog&, const Bytes&)> names;  // part of the warning
  };
  auto stretch = [](const char* count, std::uint64_t from, std::uint64_t to) {
    return fmt::format("{} statement(s) in the damaged bytes {} to {}", count, from, to);
  };
  // The end of the last frame's bytes that are not zero.
  auto nonzero = [](const Bytes& b) {
    std::uint64_t end = b.size();
    while (end > 0 && b[end - 1] == 0) --end;
    return end;
  };
  const std::vector<Case> cases = {
      {"one flipped bit in the last frame", false,
       [](Bytes& b, const DamagedLog& l) { b[l.at(2) + kWalFrameHeaderBytes + 20] ^= 0x04; }, {0, 1},
       [&](const DamagedLog& l, const Bytes& b) { return stretch("1", l.at(2), nonzero(b)); }},
      {"one flipped bit in the last frame of a reused file", true,
       [](Bytes& b, const DamagedLog& l) { b[l.at(2) + kWalFrameHeaderBytes + 1] ^= 0x40; }, {0, 1},
       [&](const DamagedLog& l, const Bytes& b) { return stretch("1", l.at(2), nonzero(b)); }},
      {"the last frame's length made longer", false, [](Bytes& b, const DamagedLog& l) { b[l.at(2)] ^= 0x80; },
       {0, 1}, [&](const DamagedLog& l, const Bytes& b) { return stretch("1", l.at(2), nonzero(b)); }},
      {"a payload byte of the second frame flipped", false,
       [](Bytes& b, const DamagedLog& l) { b[l.at(1) + kWalFrameHeaderBytes + 6] ^= 0x55; }, {0, 2},
       [&](const DamagedLog& l, const Bytes&) { return stretch("1", l.at(1), l.at(2)); }},
      {"the length of the second frame changed", false, [](Bytes& b, const DamagedLog& l) { b[l.at(1)] ^= 0x01; },
       {0, 2}, [&](const DamagedLog& l, const Bytes&) { return stretch("1", l.at(1), l.at(2)); }},
      {"the second frame zeroed", false, [](Bytes& b, const DamagedLog& l) { zero(b, l.at(1), l.at(2)); }, {0, 2},
       [&](const DamagedLog& l, const Bytes&) { return stretch("at least 1", l.at(1), l.at(2)); }},
      {"the file header's salt damaged", false, [](Bytes& b, const DamagedLog&) { b[9] ^= 0x01; }, {0, 1, 2},
       [](const DamagedLog&, const Bytes&) {
         return std::string("the damaged file header at offset 0 (no frame was lost with it)");
       }},
      {"a file header that checks with a salt the writer never makes", false,
       [](Bytes& b, const DamagedLog&) {
         // Its low half zero: the zeros of the file would read as its frames.
         zero(b, 8, 12);
         wal_put_u32_le(b.data() + kWalHeaderCheckedBytes,
                        crc32_ieee(std::span<const std::uint8_t>(b).first(kWalHeaderCheckedBytes)));
       },
       {}, [&](const DamagedLog&, const Bytes& b) {
         return fmt::format("3 statement(s) behind the damaged file header, bytes 0 to {}", nonzero(b));
       }},
      {"a checksummed frame no shape decodes", false,
       [](Bytes& b, const DamagedLog& l) {
         Bytes junk;
         const Bytes record{3, 0, 0, 0, 1, 2, 3};
         append_wal_frame(junk, l.salt, record);
         b.insert(b.begin() + static_cast<std::ptrdiff_t>(l.at(1)), junk.begin(), junk.end());
         b.resize(b.size() - junk.size());
       },
       {0, 1, 2}, [](const DamagedLog& l, const Bytes&) {
         return fmt::format("WAL replay dropped 1 record(s) that decode as no mutation: a record at offset {} (7 "
                            "bytes) that decodes as no mutation",
                            l.at(1) + kWalFrameHeaderBytes);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DamagedLog log(c.flushed_first);
    Bytes b = log.bytes();
    c.damage(b, log);
    log.write(b);
    auto e = open_ok(log.dir.path());
    ASSERT_TRUE(e);
    EXPECT_EQ(e->memtable().row_count(), c.replayed.size());
    ASSERT_EQ(e->log_warnings().size(), 1u);
    const std::string warning = e->log_warnings()[0];
    EXPECT_NE(warning.find(c.names(log, b)), std::string::npos) << warning;
    const auto copies = log.preserved();
    ASSERT_EQ(copies.size(), 1u);
    std::ifstream in(copies[0], std::ios::binary);
    EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(in), {}), b) << "the copy is the log as found";
    EXPECT_NE(warning.find(copies[0].string()), std::string::npos);
    // The log holds what was replayed, and nothing after it.
    EXPECT_EQ(e->stats().wal_size, c.replayed.size() * log.frame);
    EXPECT_TRUE(all_zero_from(log.bytes(), kWalFileHeaderBytes + c.replayed.size() * log.frame));
    // Writable at once; once the warning is marked reported, the next open
    // reads what it wrote and has nothing more to report or keep.
    ASSERT_TRUE(e->apply({row(9, 9, "after")}));
    ASSERT_TRUE(e->mark_log_warnings_reported());
    e.reset();
    e = open_ok(log.dir.path());
    ASSERT_TRUE(e);
    EXPECT_TRUE(e->log_warnings().empty()) << e->log_warnings()[0];
    EXPECT_EQ(log.preserved().size(), 1u);
    ASSERT_TRUE(e->close());
    std::set<std::int32_t> back;
    for (const auto& [key, cell] : test::read_rows(log.dir.path()).rows) back.insert(key.first);
    std::set<std::int32_t> expected = c.replayed;
    expected.insert(9);
    if (c.flushed_first) expected.insert({100, 101, 102});  // the flushed generation
    EXPECT_EQ(back, expected);
  }
}

TEST(EngineOpen, LogOfTheFirstFormatIsReplayedAndRewritten) {
  struct Case {
    const char* what;
    std::uint64_t cut;  // bytes cut from the end of the old log
    std::uint64_t replayed;
  };
  const std::vector<Mutation> rows = {row(1, 1, "a"), row(2, 1, "b"), row(3, 1, "c")};
  Bytes old;
  for (const Mutation& m : rows) {
    const Bytes framed = frame_wal_record(*encode_wal_record(m));
    old.insert(old.end(), framed.begin(), framed.end());
  }
  for (const Case& c : std::vector<Case>{{"whole", 0, 3}, {"torn last record", 2, 2}}) {
    SCOPED_TRACE(c.what);
    hx::test::TempDir dir;
    const fs::path wal = dir.path() / "wal" / "commitlog.wal";
    fs::create_directories(wal.parent_path());
    std::ofstream(wal, std::ios::binary)
        .write(reinterpret_cast<const char*>(old.data()), static_cast<std::streamsize>(old.size() - c.cut));
    for (int round = 0; round < 2; ++round) {
      auto e = open_ok(dir.path());
      ASSERT_TRUE(e);
      EXPECT_EQ(e->memtable().row_count(), c.replayed);
      EXPECT_TRUE(e->log_warnings().empty());
      std::ifstream in(wal, std::ios::binary);
      const Bytes now(std::istreambuf_iterator<char>(in), {});
      ASSERT_GE(now.size(), kWalFileHeaderBytes);
      EXPECT_EQ(wal_u32_le(now.data()), kWalMagic);
      EXPECT_EQ(now[4], kWalFormatVersion);
      EXPECT_FALSE(fs::exists(dir.path() / "wal" / "commitlog.wal.new"));
    }
  }
}

TEST(EngineOpen, LogOfAnUnknownFormatVersionFailsTheOpen) {
  DamagedLog log;
  Bytes b = log.bytes();
  b[4] = kWalFormatVersion + 1;
  wal_put_u32_le(b.data() + kWalHeaderCheckedBytes,
                 crc32_ieee(std::span<const std::uint8_t>(b).first(kWalHeaderCheckedBytes)));
  log.write(b);
  auto e = WriteEngine::open(test::config_for(log.dir.path()));
  ASSERT_FALSE(e);
  EXPECT_NE(e.error().message().find("WAL format version 3"), std::string::npos) << e.error().to_string();
  EXPECT_EQ(log.bytes(), b);
}

// A log in `write_dir` holding one statement of `mutations`, as a writer
// that stopped before flushing leaves it; its path.
fs::path log_statement(const fs::path& write_dir, const std::vector<Mutation>& mutations) {
  const fs::path wal_path = write_dir / "wal" / "commitlog.wal";
  fs::create_directories(write_dir / "wal");
  auto wal = Wal::open(wal_path);
  EXPECT_TRUE(wal);
  if (wal) EXPECT_TRUE(wal->append_statement(mutations));
  return wal_path;
}

TEST(EngineOpen, RecordWhoseKeyDoesNotFitTheTableFailsTheOpenAndStays) {
  hx::test::TempDir dir;
  Mutation bad = row(1, 1, "a");
  bad.partition_key.values.push_back({"extra", Value::integer(2)});
  const fs::path wal_path = log_statement(dir.path(), {row(0, 0, "fine"), bad});
  const auto size = fs::file_size(wal_path);
  auto e = WriteEngine::open(test::config_for(dir.path()));
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().kind(), ErrorKind::InvalidInput);
  EXPECT_EQ(fs::file_size(wal_path), size);
  // The failed open released the lock.
  EXPECT_FALSE(WriteEngine::open(test::config_for(dir.path())));
}

// A logged key that no longer fits (the table dropped unflushed and made
// again with another key type) is told in CQL words: the column, the type
// the schema gives it, the value the log holds and the log.
TEST(EngineOpen, ALoggedKeyThatNoLongerFitsIsToldInCqlWords) {
  struct Case {
    const char* schema_type;
    Value logged;
    std::string told;
  };
  const std::vector<Case> cases = {
      {"text", Value::integer(99), "partition key column pk of type text is given the int value 99"},
      {"int", Value::text("it's"), "partition key column pk of type int is given the text value 'it''s'"},
      {"int", Value::bigint(5'000'000'000), "partition key column pk of type int is given the bigint value 5000000000"},
      {"uuid", Value::blob({0xca, 0xfe}), "partition key column pk of type uuid is given the blob value 0xcafe"},
      {"bigint", Value::date(19875), "partition key column pk of type bigint is given the date value '2024-06-01'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.schema_type);
    hx::test::TempDir dir;
    Mutation logged = row(0, 1, "a");
    logged.partition_key.values = {{"pk", c.logged}};
    const fs::path wal_path = log_statement(dir.path(), {logged});
    WriteEngineConfig config = test::config_for(dir.path());
    config.schema.partition_keys = {{"pk", c.schema_type, 0}};
    config.schema.columns[0].data_type = c.schema_type;
    auto e = WriteEngine::open(config);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().kind(), ErrorKind::InvalidInput);
    EXPECT_EQ(e.error().message(), "The write-ahead log " + wal_path.string() + " holds a write to ks.t that does not " +
                                       "fit this schema: " + c.told + ". It was logged with another schema: open " +
                                       "with that schema to flush it (the log is kept as it is)");
  }
}

}  // namespace
}  // namespace hx::write

namespace hx::write {
namespace {

// Nothing is written through a link: a keyspace or table directory of the
// writer's that is one refuses the open, naming it, before the write
// directory changes; nothing where it leads is swept.
TEST(EngineOpen, AKeyspaceOrTableDirectoryThatIsALinkRefusesTheOpen) {
  for (const char* linked : {"ks", "ks/t"}) {
    SCOPED_TRACE(linked);
    hx::test::TempDir dir;
    hx::test::TempDir outside;
    const fs::path link = dir.path() / "data" / linked;
    touch(outside.path() / "t" / "nb-3-big-Data.db");
    touch(dir.path() / "data" / ".flush-tmp-3" / "ks" / "t" / "nb-3-big-TOC.txt");
    fs::create_directories(link.parent_path());
    fs::create_directory_symlink(std::string(linked) == "ks" ? outside.path() : outside.path() / "t", link);
    auto e = WriteEngine::open(test::config_for(dir.path()));
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().kind(), ErrorKind::InvalidPath);
    EXPECT_NE(e.error().message().find(link.string() + " is a symbolic link"), std::string::npos)
        << e.error().to_string();
    EXPECT_TRUE(fs::exists(outside.path() / "t" / "nb-3-big-Data.db"));
    EXPECT_TRUE(fs::exists(dir.path() / "data" / ".flush-tmp-3"));
    EXPECT_FALSE(fs::exists(dir.path() / "wal"));
  }
}

// A write directory that is a link to a directory that does not exist (a
// disk not mounted), or that lies below such a link, is refused, naming the
// link and the missing directory its links end at; nothing is made through
// it.
TEST(EngineOpen, AWriteDirectoryBehindALinkToAMissingDirectoryIsRefusedNamingBoth) {
  struct Case {
    const char* name;
    fs::path write_dir;                                 // below the test's directory
    std::vector<std::pair<fs::path, fs::path>> links;  // each link and what it holds
    fs::path link;                                      // the link refused
    fs::path missing;                                   // where its links end
  };
  hx::test::TempDir dir;
  const fs::path root = dir.path();
  const std::vector<Case> cases = {
      {"the write directory", "w", {{"w", root / "disk"}}, "w", "disk"},
      {"a relative link", "w", {{"w", "disk/halvex"}}, "w", "disk/halvex"},
      {"a directory above it", "mnt/w", {{"mnt", root / "disk"}}, "mnt", "disk"},
      {"a chain of links", "w", {{"hop", "disk"}, {"w", "hop"}}, "w", "disk"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& [link, holds] : c.links) fs::create_symlink(holds, root / link);
    auto e = WriteEngine::open(test::config_for(root / c.write_dir));
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().kind(), ErrorKind::InvalidPath);
    const std::string where =
        c.link == c.write_dir
            ? fmt::format("the write directory {}", (root / c.link).string())
            : fmt::format("{}, on the path of the write directory {},", (root / c.link).string(),
                          (root / c.write_dir).string());
    EXPECT_EQ(e.error().message(),
              fmt::format("Refusing to write table ks.t into {}: {} is a symbolic link that leads to {}, which does "
                          "not exist (a disk not mounted, say); nothing is made through it: mount or make {}, or "
                          "give another write_dir",
                          (root / c.write_dir / "data" / "ks" / "t").string(), where, (root / c.missing).string(),
                          (root / c.missing).string()));
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(root)) left.insert(entry.path().filename().string());
    std::set<std::string> links;
    for (const auto& [link, holds] : c.links) links.insert(link.string());
    EXPECT_EQ(left, links);
    for (const auto& [link, holds] : c.links) fs::remove(root / link);
  }
}

// A keyspace or table directory of the writer's that is a file refuses the
// open, naming it, before any write is taken that no flush could write, and
// before the log is read or anything swept.
TEST(EngineOpen, AKeyspaceOrTableDirectoryThatIsAFileRefusesTheOpen) {
  for (const char* name : {"ks", "ks/t"}) {
    SCOPED_TRACE(name);
    hx::test::TempDir dir;
    const fs::path file = dir.path() / "data" / name;
    touch(file);
    touch(dir.path() / "data" / ".flush-tmp-3" / "ks" / "t" / "nb-3-big-TOC.txt");
    auto e = WriteEngine::open(test::config_for(dir.path()));
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().kind(), ErrorKind::InvalidPath);
    EXPECT_NE(e.error().message().find(file.string() + " is not a directory"), std::string::npos)
        << e.error().to_string();
    EXPECT_TRUE(fs::is_regular_file(file));
    EXPECT_TRUE(fs::exists(dir.path() / "data" / ".flush-tmp-3"));
    // Without wal/ no other writer can hold the directory: refused before
    // wal/ and its lock are made.
    EXPECT_FALSE(fs::exists(dir.path() / "wal"));
  }
}

// The write directory's data/ a link (or a file) refuses the open before
// anything is made, naming it and what to do instead: nothing is written
// through a link below the write directory, and a write directory on
// another disk is the write directory itself linked there.
TEST(EngineOpen, ADataDirectoryThatIsALinkOrAFileRefusesTheOpen) {
  for (const bool link : {true, false}) {
    SCOPED_TRACE(link ? "a link" : "a file");
    hx::test::TempDir dir;
    hx::test::TempDir outside;
    const fs::path data = dir.path() / "data";
    touch(outside.path() / "ks" / "t" / "nb-3-big-Data.db");
    touch(outside.path() / ".flush-tmp-3" / "ks" / "t" / "nb-3-big-TOC.txt");
    if (link) {
      fs::create_directory_symlink(outside.path(), data);
    } else {
      touch(data);
    }
    auto e = WriteEngine::open(test::config_for(dir.path()));
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().kind(), ErrorKind::InvalidPath);
    const std::string expected =
        link ? fmt::format("Refusing to write table ks.t into {}: {} is a symbolic link to {}, and nothing is written "
                           "through a link",
                           (data / "ks" / "t").string(), data.string(), fs::canonical(outside.path()).string())
             : fmt::format("Refusing to write table ks.t into {}: {} is not a directory", (data / "ks" / "t").string(),
                           data.string());
    EXPECT_TRUE(e.error().message().starts_with(expected)) << e.error().to_string();
    if (link) {
      EXPECT_NE(e.error().message().find("link the write directory itself instead: " + dir.path().string()),
                std::string::npos)
          << e.error().to_string();
    }
    EXPECT_TRUE(fs::exists(outside.path() / "ks" / "t" / "nb-3-big-Data.db"));
    EXPECT_TRUE(fs::exists(outside.path() / ".flush-tmp-3"));
    EXPECT_FALSE(fs::exists(dir.path() / "wal"));
  }
}

// The write directory itself may be a link (to another disk, say): it is
// resolved when the engine opens and held, so the writes go where it led
// then. Pointed elsewhere, the link leads the reads elsewhere: nothing is
// flushed there or where it led (the close refused, the rows kept in the
// log) until it leads back.
TEST(EngineOpen, AWriteDirectoryThatIsALinkIsWrittenWhereItLedAtTheOpenWhileItLeadsThere) {
  hx::test::TempDir dir;
  const fs::path real = dir.path() / "real";
  const fs::path other = dir.path() / "other";
  const fs::path w = dir.path() / "w";
  fs::create_directories(real);
  fs::create_directories(test::table_dir(other));
  fs::create_directory_symlink(real, w);
  auto e = open_ok(w);
  ASSERT_TRUE(e);
  ASSERT_TRUE(e->apply({row(1, 1, "a")}));
  ASSERT_TRUE(e->flush_run());
  EXPECT_EQ(test::read_rows(real).rows.size(), 1u);
  fs::remove(w);
  fs::create_directory_symlink(other, w);
  ASSERT_TRUE(e->apply({row(2, 2, "b")}));
  auto refused = e->close();
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find(w.string() + "/data is no longer the directory the database opened"),
            std::string::npos)
      << refused.error().to_string();
  EXPECT_EQ(test::read_rows(real).rows.size(), 1u);
  EXPECT_EQ(e->memtable().row_count(), 1u);
  fs::remove(w);
  fs::create_directory_symlink(real, w);
  ASSERT_TRUE(e->close());
  EXPECT_EQ(test::read_rows(real).rows.size(), 2u);
  EXPECT_TRUE(fs::is_empty(test::table_dir(other)));
}

// A node's table directory linked beside the writer's that cannot be
// followed (an I/O error, not a link that leads nowhere) refuses the open,
// naming it: its generations would go unchecked against the schema.
TEST(EngineOpen, ALinkedTableDirectoryThatCannotBeFollowedRefusesTheOpen) {
  hx::test::TempDir dir;
  hx::test::TempDir outside;
  const fs::path link = dir.path() / "data" / "ks" / "t-0123456789abcdef0123456789abcdef";
  touch(outside.path() / "t" / "oa-1-big-Data.db");
  fs::create_directories(link.parent_path());
  fs::create_directory_symlink(outside.path() / "t", link);
  ScopedFsFault stat_fails(
      FsFault{.op = FsOp::Stat, .path_suffix = link.filename().string(), .os_errno = EIO, .times = -1});
  auto e = WriteEngine::open(test::config_for(dir.path()));
  ASSERT_FALSE(e);
  EXPECT_NE(e.error().to_string().find(link.string()), std::string::npos) << e.error().to_string();
  EXPECT_EQ(e.error().os_errno(), EIO) << e.error().to_string();
  EXPECT_FALSE(fs::exists(dir.path() / "wal"));
}

// The same of the writer's own table directory, found a directory by the
// first look and not by the next: it is not passed over unchecked.
TEST(EngineOpen, ATableDirectoryThatCannotBeToldRefusesTheOpen) {
  hx::test::TempDir dir;
  fs::create_directories(test::table_dir(dir.path()));
  ScopedFsFault second_stat_fails(FsFault{.op = FsOp::Stat, .path_suffix = "/data/ks/t", .os_errno = EIO, .skip = 1});
  auto e = WriteEngine::open(test::config_for(dir.path()));
  ASSERT_FALSE(e);
  EXPECT_EQ(second_stat_fails.fired(), 1);
  EXPECT_EQ(e.error().os_errno(), EIO) << e.error().to_string();
  EXPECT_NE(e.error().to_string().find(test::table_dir(dir.path()).string()), std::string::npos)
      << e.error().to_string();
  EXPECT_FALSE(fs::exists(dir.path() / "wal"));
}

TEST(EngineOpen, LogThatIsALinkIsRefused) {
  hx::test::TempDir dir;
  hx::test::TempDir outside;
  touch(outside.path() / "elsewhere.wal");
  std::filesystem::create_directories(dir.path() / "wal");
  std::filesystem::create_symlink(outside.path() / "elsewhere.wal", dir.path() / "wal" / "commitlog.wal");
  std::filesystem::resize_file(outside.path() / "elsewhere.wal", 0);
  auto e = WriteEngine::open(test::config_for(dir.path()));
  ASSERT_FALSE(e);
  EXPECT_NE(e.error().message().find("Failed to open WAL"), std::string::npos) << e.error().to_string();
}

}  // namespace
}  // namespace hx::write

namespace hx::write {
namespace {

// Where the engine expects a regular file of its own (the log, the lock
// file) or a directory of its own (wal/), anything else is refused at once,
// naming the path, and nothing is written through a link.
TEST(EngineOpen, SpecialFilesWhereTheEngineExpectsItsOwnAreRefusedWithoutWaiting) {
  ::alarm(60);  // a hang fails the run instead of blocking it
  struct Case {
    const char* what;
    std::function<void(const fs::path& wal_dir, const fs::path& outside)> make;
    const char* names;  // the path the error names, below the write directory
    const char* error;
  };
  const std::vector<Case> cases = {
      {"the log a FIFO", [](const fs::path& w, const fs::path&) { ::mkfifo((w / "commitlog.wal").c_str(), 0600); },
       "wal/commitlog.wal", "is not a regular file (a FIFO)"},
      {"the log a dangling link",
       [](const fs::path& w, const fs::path& o) { fs::create_symlink(o / "target", w / "commitlog.wal"); },
       "wal/commitlog.wal", "is not a regular file (a symbolic link)"},
      {"the log a link to a file",
       [](const fs::path& w, const fs::path& o) {
         std::ofstream(o / "target") << "";
         fs::create_symlink(o / "target", w / "commitlog.wal");
       },
       "wal/commitlog.wal", "is not a regular file (a symbolic link)"},
      {"the log a directory", [](const fs::path& w, const fs::path&) { fs::create_directory(w / "commitlog.wal"); },
       "wal/commitlog.wal", "Failed to open WAL"},
      {"the lock file a FIFO", [](const fs::path& w, const fs::path&) { ::mkfifo((w / ".lock").c_str(), 0600); },
       "wal/.lock", "is not a regular file (a FIFO)"},
      {"the wal directory a link",
       [](const fs::path& w, const fs::path& o) {
         fs::remove(w);
         fs::create_directory_symlink(o, w);
       },
       "wal", "WAL directory is a symbolic link"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    hx::test::TempDir dir;
    hx::test::TempDir outside;
    const fs::path wal_dir = dir.path() / "wal";
    fs::create_directories(wal_dir);
    c.make(wal_dir, outside.path());
    auto e = WriteEngine::open(test::config_for(dir.path()));
    ASSERT_FALSE(e);
    EXPECT_NE(e.error().message().find((dir.path() / c.names).string()), std::string::npos) << e.error().to_string();
    EXPECT_NE(e.error().message().find(c.error), std::string::npos) << e.error().to_string();
    // Nothing was made or written outside the write directory.
    EXPECT_TRUE(fs::is_empty(outside.path()) || fs::exists(outside.path() / "target"));
    if (fs::exists(outside.path() / "target")) EXPECT_EQ(fs::file_size(outside.path() / "target"), 0u);
  }
  ::alarm(0);
}

TEST(EngineOpen, TheLogsDirectoryIsCheckedBeforeALogIsMadeInIt) {
  hx::test::TempDir dir;
  std::ofstream(dir.path() / "a-file") << "x";
  fs::create_directory(dir.path() / "real");
  fs::create_directory_symlink(dir.path() / "real", dir.path() / "link");
  struct Case {
    std::string wal_dir;
    std::string error;  // empty: the log opens
  };
  const std::vector<Case> cases = {
      {"missing", "Invalid path: WAL directory does not exist: " + (dir.path() / "missing").string()},
      {"a-file", "Invalid path: WAL path is not a directory: " + (dir.path() / "a-file").string()},
      {"link", "Invalid path: WAL directory is a symbolic link: " + (dir.path() / "link").string() +
                   "; nothing is written through a link: to keep the log on another disk, link the write directory "
                   "itself instead"},
      {"tab\there", "Invalid path: WAL directory path contains control characters"},
      {"del\x7fhere", "Invalid path: WAL directory path contains control characters"},
      {"next-line\xc2\x85here", "Invalid path: WAL directory path contains control characters"},
      {"caf\xc3\xa9", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wal_dir);
    const fs::path wal_dir = dir.path() / c.wal_dir;
    if (c.wal_dir != "missing" && c.wal_dir != "a-file" && c.wal_dir != "link") fs::create_directory(wal_dir);
    auto wal = Wal::open(wal_dir / kWalFileName);
    if (c.error.empty()) {
      EXPECT_TRUE(wal) << wal.error().to_string();
      continue;
    }
    ASSERT_FALSE(wal);
    EXPECT_EQ(wal.error().kind(), ErrorKind::InvalidPath);
    EXPECT_EQ(wal.error().to_string(), c.error);
    EXPECT_FALSE(fs::exists(wal_dir / kWalFileName));
  }
  // The same through a writable open of a write directory of that name.
  auto e = WriteEngine::open(test::config_for(dir.path() / "w\x1b[31m"));
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().to_string(), "Invalid path: WAL directory path contains control characters");
}

TEST(EngineOpen, AFlushIntoATableDirectoryThroughALinkIsRefusedBeforeTheLogIsTouched) {
  hx::test::TempDir dir;
  hx::test::TempDir outside;
  auto e = open_ok(dir.path());
  ASSERT_TRUE(e);
  fs::create_directories(dir.path() / "data" / "ks");
  fs::create_directory_symlink(outside.path(), test::table_dir(dir.path()));
  ASSERT_TRUE(e->apply({row(1, 1, "a")}));
  const std::uint64_t logged = e->stats().wal_size;
  auto flushed = e->flush_run();
  ASSERT_FALSE(flushed);
  EXPECT_NE(flushed.error().message().find(test::table_dir(dir.path()).string() + " is a symbolic link"),
            std::string::npos)
      << flushed.error().to_string();
  EXPECT_EQ(e->stats().wal_size, logged);
  EXPECT_EQ(e->memtable().row_count(), 1u);
  EXPECT_TRUE(fs::is_empty(outside.path()));
}

}  // namespace
}  // namespace hx::write
