// Opening a write directory: layout, lock, sweeps, next generation, replay
// and the repair of a damaged log.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "mutation/wal_payload.h"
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
  EXPECT_EQ(fs::file_size(wal), 0u);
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
  EXPECT_EQ(e->memtable().partitions(), 2u);
  EXPECT_FALSE(e->open_warning());
  ASSERT_TRUE(e->close());
  const auto rows = test::read_rows(dir.path()).rows;
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows.at({1, 2}).second, "c");
}

// Appends `extra` to the log of a directory that holds three rows.
struct DamagedLog {
  hx::test::TempDir dir;
  fs::path wal;
  std::uint64_t record = 0;  // bytes of one record

  explicit DamagedLog() {
    auto e = WriteEngine::open(test::config_for(dir.path()));
    EXPECT_TRUE(e);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE((*e)->apply({row(i, 0, "v")}));
    wal = dir.path() / "wal" / "commitlog.wal";
    record = fs::file_size(wal) / 3;
  }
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

TEST(EngineOpen, TornTailIsTrimmedSilently) {
  struct Case {
    const char* what;
    std::uint64_t cut;  // bytes removed from the third record
  };
  DamagedLog probe;
  const std::uint64_t record = probe.record;
  const std::vector<Case> cases = {
      {"one byte of the header left", record - 1},
      {"seven bytes of the header left", record - 7},
      {"header whole, payload cut", record - 9},
      {"one payload byte missing", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DamagedLog log;
    Bytes b = log.bytes();
    b.resize(b.size() - c.cut);
    log.write(b);
    auto e = open_ok(log.dir.path());
    ASSERT_TRUE(e);
    EXPECT_EQ(e->memtable().row_count(), 2u);
    EXPECT_FALSE(e->open_warning());
    EXPECT_TRUE(log.preserved().empty());
    EXPECT_EQ(fs::file_size(log.wal), 2 * record);
    EXPECT_EQ(e->stats().wal_size, 2 * record);
  }
}

TEST(EngineOpen, DamageInTheMiddleIsPreservedCutAndReported) {
  struct Case {
    const char* what;
    std::function<void(Bytes&, std::uint64_t record)> damage;
    std::uint64_t replayed;
    std::uint64_t kept;  // records left in the log
  };
  const std::vector<Case> cases = {
      {"payload byte of the second record flipped", [](Bytes& b, std::uint64_t r) { b[r + 20] ^= 0x55; }, 1, 1},
      {"length of the second record above 16 MiB", [](Bytes& b, std::uint64_t r) { b[r + 3] = 0x02; }, 1, 1},
      {"a checksummed record no shape decodes",
       [](Bytes& b, std::uint64_t r) {
         const Bytes junk = frame_wal_record(Bytes{1, 2, 3});
         b.insert(b.begin() + static_cast<std::ptrdiff_t>(r), junk.begin(), junk.end());
       },
       3, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DamagedLog log;
    Bytes b = log.bytes();
    c.damage(b, log.record);
    log.write(b);
    auto e = open_ok(log.dir.path());
    ASSERT_TRUE(e);
    EXPECT_EQ(e->memtable().row_count(), c.replayed);
    ASSERT_TRUE(e->open_warning());
    EXPECT_NE(e->open_warning()->find("dropped 1 record(s), the first at offset " + std::to_string(log.record)),
              std::string::npos)
        << *e->open_warning();
    const auto copies = log.preserved();
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(fs::file_size(copies[0]), b.size());
    EXPECT_NE(e->open_warning()->find(copies[0].string()), std::string::npos);
    const std::uint64_t kept = c.kept == 4 ? b.size() : c.kept * log.record;
    EXPECT_EQ(fs::file_size(log.wal), kept);
    // Writable again at once.
    EXPECT_TRUE(e->apply({row(9, 9, "after")}));
  }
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
