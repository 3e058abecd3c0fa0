// Opening a write directory: layout, lock, sweeps, next generation, replay
// and the repair of a damaged log.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "mutation/wal_payload.h"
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
                "' is already locked by another process. Only one Database instance may hold a write_dir at a time.");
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

TEST(EngineOpen, SweepsRemoveOnlyLeftoversAndNeverFollowLinks) {
  hx::test::TempDir dir;
  hx::test::TempDir outside;
  const fs::path data = dir.path() / "data";
  const fs::path table = test::table_dir(dir.path());
  touch(data / ".compaction-tmp-abc" / "nb-1-big-Data.db");
  touch(data / ".compaction-tmp-file");  // a regular file of that name is not ours
  touch(outside.path() / "keep" / "precious");
  fs::create_directory_symlink(outside.path() / "keep", data / ".compaction-tmp-link");
  for (const char* f : {"nb-3-big-Data.db", "nb-3-big-Index.db", "nb-3-big-Statistics.db", "nb-5-big-Data.db",
                        "nb-5-big-TOC.txt", "nb-6-big-Summary.db", ".tmp-12-0-nb-5-big-Filter.db", "notes.txt"}) {
    touch(table / f);
  }
  touch(outside.path() / "target-Data.db");
  fs::create_symlink(outside.path() / "target-Data.db", table / "nb-4-big-Data.db");
  auto e = open_ok(dir.path());
  ASSERT_TRUE(e);
  EXPECT_FALSE(fs::exists(data / ".compaction-tmp-abc"));
  EXPECT_TRUE(fs::exists(data / ".compaction-tmp-file"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(data / ".compaction-tmp-link")));
  EXPECT_TRUE(fs::exists(outside.path() / "keep" / "precious"));
  for (const char* gone : {"nb-3-big-Data.db", "nb-3-big-Index.db", "nb-3-big-Statistics.db", "nb-6-big-Summary.db",
                           ".tmp-12-0-nb-5-big-Filter.db", "nb-4-big-Data.db"}) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(table / gone))) << gone;
  }
  for (const char* kept : {"nb-5-big-Data.db", "nb-5-big-TOC.txt", "notes.txt"}) {
    EXPECT_TRUE(fs::exists(table / kept)) << kept;
  }
  EXPECT_TRUE(fs::exists(outside.path() / "target-Data.db"));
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
  EXPECT_FALSE(e->open_warning());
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
      if (e.path().filename().string().starts_with("commitlog.wal.corrupt.")) out.push_back(e.path());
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

TEST(EngineOpen, TheLogEndsAtTheFirstFrameThatDoesNotCheckWhenNoLaterOneDoes) {
  struct Case {
    const char* what;
    bool flushed_first;
    std::function<void(Bytes&, const DamagedLog&)> damage;
    std::uint64_t replayed;
  };
  const std::vector<Case> cases = {
      {"zero tail: the third frame never reached the disk", false,
       [](Bytes& b, const DamagedLog& l) { zero(b, l.at(2), l.at(3)); }, 2},
      {"torn frame then zeros: the third frame's payload cut", false,
       [](Bytes& b, const DamagedLog& l) { zero(b, l.at(2) + kWalFrameHeaderBytes + 3, l.at(3)); }, 2},
      {"torn frame then zeros: only its header written", false,
       [](Bytes& b, const DamagedLog& l) { zero(b, l.at(2) + kWalFrameHeaderBytes, l.at(3)); }, 2},
      {"torn frame then zeros: its header missing, its payload there", false,
       [](Bytes& b, const DamagedLog& l) { zero(b, l.at(2), l.at(2) + kWalFrameHeaderBytes); }, 2},
      {"stale frames of a reused file after the last frame", true, [](Bytes&, const DamagedLog&) {}, 3},
      {"stale frames of a reused file after a torn frame", true,
       [](Bytes& b, const DamagedLog& l) { b[l.at(2) + kWalFrameHeaderBytes + 1] ^= 0x40; }, 2},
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
    EXPECT_FALSE(e->open_warning());
    EXPECT_TRUE(log.preserved().empty());
    EXPECT_EQ(e->stats().wal_size, c.replayed * log.frame);
    // Appends go on after the last frame that checks, and read back.
    ASSERT_TRUE(e->apply({row(9, 9, "after")}));
    e.reset();
    e = open_ok(log.dir.path());
    ASSERT_TRUE(e);
    EXPECT_EQ(e->memtable().row_count(), c.replayed + 1);
    EXPECT_FALSE(e->open_warning());
  }
}

TEST(EngineOpen, DamageBeforeAFrameThatChecksIsPreservedReportedAndZeroed) {
  struct Case {
    const char* what;
    std::function<void(Bytes&, const DamagedLog&)> damage;
    std::uint64_t replayed;
    // The offset the warning names: the second frame's, the file header's
    // (0), or the record's inside the second frame.
    enum { Frame, Header, Record } dropped;
    bool frames_kept;  // the damage is no frame's: the log is kept whole
  };
  const std::vector<Case> cases = {
      {"payload byte of the second frame flipped",
       [](Bytes& b, const DamagedLog& l) { b[l.at(1) + kWalFrameHeaderBytes + 6] ^= 0x55; }, 1, Case::Frame,
       false},
      {"length of the second frame changed", [](Bytes& b, const DamagedLog& l) { b[l.at(1)] ^= 0x01; }, 1, Case::Frame,
       false},
      {"the second frame zeroed", [](Bytes& b, const DamagedLog& l) { zero(b, l.at(1), l.at(2)); }, 1, Case::Frame,
       false},
      {"the file header damaged", [](Bytes& b, const DamagedLog&) { b[9] ^= 0x01; }, 0, Case::Header, false},
      {"a file header that checks with a salt the writer never makes",
       [](Bytes& b, const DamagedLog&) {
         // Its low half zero: the zeros of the file would read as its frames.
         zero(b, 8, 12);
         wal_put_u32_le(b.data() + kWalHeaderCheckedBytes,
                        crc32_ieee(std::span<const std::uint8_t>(b).first(kWalHeaderCheckedBytes)));
       },
       0, Case::Header, false},
      {"a checksummed frame no shape decodes",
       [](Bytes& b, const DamagedLog& l) {
         Bytes junk;
         const Bytes record{3, 0, 0, 0, 1, 2, 3};
         append_wal_frame(junk, l.salt, record);
         b.insert(b.begin() + static_cast<std::ptrdiff_t>(l.at(1)), junk.begin(), junk.end());
         b.resize(b.size() - junk.size());
       },
       3, Case::Record, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DamagedLog log;
    Bytes b = log.bytes();
    c.damage(b, log);
    log.write(b);
    const std::uint64_t dropped_at = c.dropped == Case::Header ? 0
                                     : c.dropped == Case::Record ? log.at(1) + kWalFrameHeaderBytes
                                                                 : log.at(1);
    auto e = open_ok(log.dir.path());
    ASSERT_TRUE(e);
    EXPECT_EQ(e->memtable().row_count(), c.replayed);
    ASSERT_TRUE(e->open_warning());
    EXPECT_NE(e->open_warning()->find("dropped 1 record(s), the first at offset " + std::to_string(dropped_at)),
              std::string::npos)
        << *e->open_warning();
    const auto copies = log.preserved();
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(fs::file_size(copies[0]), b.size());
    EXPECT_NE(e->open_warning()->find(copies[0].string()), std::string::npos);
    if (!c.frames_kept) {
      // What followed the damage is gone from the log: it cannot turn up
      // behind later appends.
      const Bytes after = log.bytes();
      EXPECT_TRUE(all_zero_from(after, c.replayed == 0 ? kWalFileHeaderBytes : log.at(1)));
    }
    // Writable again at once, and a reopen reads what it wrote.
    ASSERT_TRUE(e->apply({row(9, 9, "after")}));
    e.reset();
    e = open_ok(log.dir.path());
    ASSERT_TRUE(e);
    EXPECT_EQ(e->memtable().row_count(), c.replayed + 1);
    EXPECT_EQ(e->open_warning().has_value(), c.frames_kept);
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
      EXPECT_FALSE(e->open_warning());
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

TEST(EngineOpen, RecordWhoseKeyDoesNotFitTheTableFailsTheOpenAndStays) {
  hx::test::TempDir dir;
  const fs::path wal_path = dir.path() / "wal" / "commitlog.wal";
  {
    fs::create_directories(dir.path() / "wal");
    auto wal = Wal::open(wal_path);
    ASSERT_TRUE(wal);
    Mutation bad = row(1, 1, "a");
    bad.partition_key.values.push_back({"extra", Value::integer(2)});
    ASSERT_TRUE(wal->append_statement(std::vector<Mutation>{row(0, 0, "fine"), bad}));
  }
  const auto size = fs::file_size(wal_path);
  auto e = WriteEngine::open(test::config_for(dir.path()));
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().kind(), ErrorKind::InvalidInput);
  EXPECT_EQ(fs::file_size(wal_path), size);
  // The failed open released the lock.
  EXPECT_FALSE(WriteEngine::open(test::config_for(dir.path())));
}

}  // namespace
}  // namespace hx::write

namespace hx::write {
namespace {

TEST(EngineOpen, TableDirectoryThroughALinkIsNotSwept) {
  hx::test::TempDir dir;
  hx::test::TempDir outside;
  touch(outside.path() / "t" / "nb-3-big-Data.db");
  std::filesystem::create_directories(dir.path() / "data");
  std::filesystem::create_directory_symlink(outside.path(), dir.path() / "data" / "ks");
  auto e = open_ok(dir.path());
  ASSERT_TRUE(e);
  EXPECT_TRUE(std::filesystem::exists(outside.path() / "t" / "nb-3-big-Data.db"));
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
