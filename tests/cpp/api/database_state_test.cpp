// A handle's close, failing at each step where the disk can fail it (through
// the OS seam): the handle stays open and usable, its write directory locked,
// until a close succeeds; then everything is released and nothing
// acknowledged is lost.
#include "api/database_state.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "os/directory.h"
#include "os/fault.h"
#include "test_support/exchanged_names.h"
#include "test_support/temp_dir.h"

namespace hx::api {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSchema = "CREATE TABLE ks.t (pk int PRIMARY KEY, v text);\n";
constexpr std::string_view kLog = "/wal/commitlog.wal";

// A writable database of the schema in `dir`, writing into `write_dir`,
// its path `path`.
Result<std::shared_ptr<DatabaseState>> open_writable_at(const test::TempDir& dir, const fs::path& path,
                                                        const fs::path& write_dir) {
  halvex::OpenOptions options;
  options.data_dir = path;
  options.schema = dir.path() / "schema.cql";
  options.writable = true;
  options.write_dir = write_dir;
  return DatabaseState::open(options);
}

Result<std::shared_ptr<DatabaseState>> open_writable(const test::TempDir& dir) {
  return open_writable_at(dir, dir.path() / "w" / "data", dir.path() / "w");
}

// The writes so far flushed, under the writer's lock.
bool flushed(DatabaseState& db) {
  std::lock_guard lock(db.writer->mutex);
  return db.writer->engine->flush_run().has_value();
}

Status insert(const DatabaseState& db, int pk) {
  auto done = db.execute("INSERT INTO ks.t (pk, v) VALUES (" + std::to_string(pk) + ", 'v')");
  if (!done) return fail(std::move(done).error());
  return {};
}

// The rows of ks.t a read finds in the set as it is.
std::size_t rows_answered(const DatabaseState& db) {
  auto read = db.execute("SELECT pk FROM ks.t");
  EXPECT_TRUE(read) << read.error().to_string();
  return read ? read->rows.size() : 0;
}

// The rows a fresh read of the data directory finds, after a refresh.
std::size_t rows_read(DatabaseState& db) {
  EXPECT_TRUE(db.core->refresh());
  return rows_answered(db);
}

// How many calls of `op` on paths ending with `suffix` a close with one
// unflushed write makes.
int calls_of_a_close(FsOp op, std::string_view suffix) {
  test::TempDir dir;
  dir.write("schema.cql", kSchema);
  auto db = open_writable(dir);
  EXPECT_TRUE(db) << db.error().to_string();
  EXPECT_TRUE(insert(**db, 1));
  ScopedFsFault counter(FsFault{op, std::string(suffix), 0, std::nullopt, -1});
  EXPECT_TRUE((*db)->close());
  return counter.fired();
}

TEST(DatabaseStateClose, AFailedCloseLeavesTheHandleOpenUntilOneSucceeds) {
  struct Case {
    const char* what;
    FsOp op;
    std::string_view suffix;
    bool last;  // the last such call of the close, else the first
    // Parts of the error: the first names its path by its end.
    std::string error;
    std::string path;
    // The log could not be emptied: writes are refused until a reopen.
    bool poisons = false;
  };
  const std::vector<Case> cases = {
      {"the final sync of the log", FsOp::Sync, kLog, true, "Failed to sync WAL ", "/w/wal/commitlog.wal to disk"},
      {"the sync that empties the log after the flush", FsOp::Sync, kLog, false,
       "WAL truncate failed AFTER zeroing the WAL", "/w/wal/commitlog.wal after truncate", true},
      {"the flush's Data.db", FsOp::Create, "-Data.db", false, "Data.db", "/w/data/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int skip = c.last ? calls_of_a_close(c.op, c.suffix) - 1 : 0;
    test::TempDir dir;
    dir.write("schema.cql", kSchema);
    auto opened = open_writable(dir);
    ASSERT_TRUE(opened) << opened.error().to_string();
    DatabaseState& db = **opened;
    ASSERT_TRUE(insert(db, 1));
    int acknowledged = 1;
    {
      ScopedFsFault fault(FsFault{c.op, std::string(c.suffix), EIO, std::nullopt, 1, skip});
      Status closed = db.close();
      ASSERT_FALSE(closed);
      EXPECT_EQ(fault.fired(), 1);
      const std::string text = closed.error().to_string();
      EXPECT_NE(text.find(c.error), std::string::npos) << text;
      EXPECT_NE(text.find(c.path), std::string::npos) << text;
    }
    // Open as before: nothing refuses, the lock is held, reads and writes go on.
    EXPECT_FALSE(db.closed.load());
    EXPECT_FALSE(db.close_done.load());
    EXPECT_TRUE(db.refuse_if_closed());
    auto second = open_writable(dir);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().kind(), ErrorKind::WriteDirLocked);
    const std::size_t flushed = rows_read(db);
    EXPECT_EQ(flushed, c.op == FsOp::Create ? 0u : 1u);
    Status written = insert(db, 2);
    if (c.poisons) {
      ASSERT_FALSE(written);
      EXPECT_NE(written.error().message().find("WAL is poisoned"), std::string::npos);
    } else {
      ASSERT_TRUE(written) << written.error().to_string();
      ++acknowledged;
      ASSERT_TRUE(db.maintenance_step(0));
    }
    // A close that succeeds releases everything: a reopen in this process
    // works and finds every acknowledged write.
    ASSERT_TRUE(db.close());
    EXPECT_TRUE(db.closed.load());
    EXPECT_FALSE(db.refuse_if_closed());
    EXPECT_FALSE(insert(db, 3));
    EXPECT_TRUE(db.close());
    auto reopened = open_writable(dir);
    ASSERT_TRUE(reopened) << reopened.error().to_string();
    EXPECT_EQ(rows_read(**reopened), static_cast<std::size_t>(acknowledged));
    ASSERT_TRUE((*reopened)->close());
  }
}

// What the schema load skipped reaches the open's warnings, naming the file:
// a schema file given directly is read by its extension, and one that is
// neither cql nor json defines nothing. A writable open, which then finds no
// table to write, says why in its refusal. Inside a directory of schema
// files other files are passed over without a word.
TEST(DatabaseStateOpen, WhatTheSchemaLoadSkippedIsTold) {
  const fs::path set = fs::path(HALVEX_TEST_DATA_DIR) / "cassandra-generated" / "nb" / "set1_types";
  test::TempDir dir;
  std::ifstream in(set / "schema.cql");
  const std::string schema((std::istreambuf_iterator<char>(in)), {});
  const fs::path text = dir.write("schema.txt", schema);
  dir.write("schemas/schema.cql", schema);
  dir.write("schemas/notes.txt", "not a schema");
  const std::string told = "Skipping file with unsupported extension: txt (" + text.string() + ")";

  halvex::OpenOptions options;
  options.data_dir = set / "data";
  options.schema = text;
  auto opened = DatabaseState::open(options);
  ASSERT_TRUE(opened) << opened.error().to_string();
  EXPECT_EQ((*opened)->open_warnings, std::vector<std::string>{told});

  options.schema = dir.path() / "schemas";
  opened = DatabaseState::open(options);
  ASSERT_TRUE(opened) << opened.error().to_string();
  EXPECT_TRUE((*opened)->open_warnings.empty());
  EXPECT_TRUE((*opened)->execute("SELECT pk FROM set1_types.scalars WHERE pk = 1"));

  options.data_dir = dir.path() / "w" / "data";
  options.schema = text;
  options.writable = true;
  options.write_dir = dir.path() / "w";
  opened = DatabaseState::open(options);
  ASSERT_FALSE(opened);
  EXPECT_TRUE(opened.error().message().starts_with("No table schema found in " + text.string()))
      << opened.error().message();
  EXPECT_TRUE(opened.error().message().ends_with(" " + told + ".")) << opened.error().message();
}

// The two names trade places in one step.
void exchange(const fs::path& a, const fs::path& b) {
  ASSERT_TRUE(test::exchange_names(a, b)) << a << ": " << std::strerror(errno);
}

// The write directory's data/, or the write directory itself, exchanged with
// another directory (holding an empty data/ks/) as the refresh's walk opens
// the directory it starts at, or data/, and back before it lists it, at
// every walk: the refresh checked data/ before its walk, and data/'s path
// leads to it at every look but the walk's open, yet each walk read the
// other one. Each walk finds the directory it read no longer at its path
// and is done again; the refresh fails naming it, every table as it was;
// with nothing exchanged the next one goes on.
TEST(DatabaseStateRefresh, AWalkThatReadAnotherDirectoryThanTheDataDirectoryHeldChangesNothing) {
  struct Case {
    const char* what;
    fs::path path;       // the database's path, below the write directory w (none: w)
    fs::path exchanged;  // w or w/data
    fs::path opened;     // the walk's open exchanged at, below the temporary directory
  };
  const std::vector<Case> cases = {
      {"data/ exchanged, the path data/", "data", "w/data", "w/data"},
      {"the write directory exchanged, the path data/", "data", "w", "w/data"},
      {"the write directory exchanged, the path the write directory", "", "w", "w"},
      {"data/ exchanged, the path a keyspace directory", "data/ks", "w/data", "w/data/ks"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    dir.write("schema.cql", kSchema);
    const fs::path w = dir.path() / "w";
    const fs::path other = dir.path() / "other";
    fs::create_directories(w / "data" / "ks");
    fs::create_directories(c.exchanged == "w" ? other / "data" / "ks" / "x" : other / "ks" / "x");
    auto opened = open_writable_at(dir, c.path.empty() ? w : w / c.path, w);
    ASSERT_TRUE(opened) << opened.error().to_string();
    DatabaseState& db = **opened;
    ASSERT_TRUE(db.unread_tables.empty());
    for (int pk = 1; pk <= 3; ++pk) ASSERT_TRUE(insert(db, pk));
    ASSERT_TRUE(flushed(db));
    ASSERT_TRUE(db.refresh());
    const auto rows = [&] { return rows_answered(db); };
    ASSERT_EQ(rows(), 3u);
    const fs::path at = dir.path() / c.opened;
    const std::string refused = "Failed to read directory " + at.string() + ": it changed under each of 5 walks (";
    // Out as the walk opens the directory, back at the first look at its
    // listing; again at the next walk's open.
    enum class Race { Armed, Out, Back };
    Race race = Race::Armed;
    int exchanges = 0;
    {
      ScopedFsFault fault(FsFault{.op = FsOp::ReadDir, .times = -1, .hook = [&](std::string_view path) {
                                    if (path != at.native()) {
                                      race = Race::Armed;
                                    } else if (race != Race::Back) {
                                      exchange(dir.path() / c.exchanged, other);
                                      exchanges += race == Race::Armed ? 1 : 0;
                                      race = race == Race::Armed ? Race::Out : Race::Back;
                                    }
                                  }});
      auto report = db.refresh();
      EXPECT_FALSE(report) << "rows read: " << rows();
      if (!report) EXPECT_TRUE(report.error().message().starts_with(refused)) << report.error().to_string();
    }
    EXPECT_GE(exchanges, 2);
    EXPECT_NE(race, Race::Out);
    EXPECT_EQ(rows(), 3u);
    ASSERT_TRUE(insert(db, 4));
    ASSERT_TRUE(flushed(db));
    auto report = db.refresh();
    ASSERT_TRUE(report) << report.error().to_string();
    EXPECT_EQ(rows(), 4u);
    ASSERT_TRUE(db.close());
  }
}

// A database whose path reaches the write directory's data/ through a link
// (a link to data/, or data/ below a link to the write directory). Its
// data/ exchanged with an empty directory after the refresh checked it and
// before its walk, and left so: the walk reads the empty directory, steady,
// through the path, and the refresh is refused naming data/ and what is
// there now, every table as it was. The link pointed to another directory,
// the write directory as it was: the refresh is refused naming the path and
// the write directory, while a flush goes on into data/. With each put
// back, the next refresh reads every row.
TEST(DatabaseStateRefresh, APathThroughALinkIsReadOnlyWhereItReachedDataAtTheOpen) {
  struct Case {
    const char* what;
    fs::path link;      // below the temporary directory
    fs::path target;    // what it leads to: the write directory w, or w/data
    fs::path below;     // the path below the link
    fs::path elsewhere; // what it is pointed to then, holding `below`
  };
  const std::vector<Case> cases = {
      {"a link to data/", "link", "w/data", "", "elsewhere"},
      {"data/ below a link to the write directory", "w_link", "w", "data", "elsewhere"},
  };
  constexpr int kRows = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    dir.write("schema.cql", kSchema);
    const fs::path w = dir.path() / "w";
    const fs::path data = w / "data";
    const fs::path empty = dir.path() / "empty";
    fs::create_directories(data / "ks");
    fs::create_directories(empty);
    fs::create_directories(dir.path() / c.elsewhere / c.below);
    fs::create_directory_symlink(dir.path() / c.target, dir.path() / c.link);
    const fs::path path = c.below.empty() ? dir.path() / c.link : dir.path() / c.link / c.below;
    auto opened = open_writable_at(dir, path, w);
    ASSERT_TRUE(opened) << opened.error().to_string();
    DatabaseState& db = **opened;
    ASSERT_TRUE(db.unread_tables.empty());
    for (int pk = 1; pk <= kRows; ++pk) ASSERT_TRUE(insert(db, pk));
    ASSERT_TRUE(flushed(db));
    ASSERT_TRUE(db.refresh());
    const auto rows = [&] { return rows_answered(db); };
    ASSERT_EQ(rows(), static_cast<std::size_t>(kRows));
    struct stat held {};
    ASSERT_EQ(::stat(data.c_str(), &held), 0);
    struct stat other {};
    ASSERT_EQ(::stat(empty.c_str(), &other), 0);
    {
      ScopedFsFault exchanged(FsFault{.op = FsOp::ReadDir, .path_suffix = path.string(),
                                      .hook = [&](std::string_view) { exchange(data, empty); }});
      auto report = db.refresh();
      ASSERT_FALSE(report) << "rows read: " << rows();
      EXPECT_EQ(exchanged.fired(), 1);
      EXPECT_EQ(report.error().to_string(),
                fmt::format("Invalid path: Refusing to refresh: {} is no longer the directory the database opened "
                            "(device {}, inode {}): another directory is there now (device {}, inode {}). A disk "
                            "mounted or unmounted there, or the directory renamed and another made, does this; the "
                            "generations flushed so far are in the directory opened, and the writes not flushed stay "
                            "in the write-ahead log: put that directory back at {}",
                            data.string(), held.st_dev, held.st_ino, other.st_dev, other.st_ino, data.string()));
    }
    EXPECT_EQ(rows(), static_cast<std::size_t>(kRows));
    exchange(data, empty);
    ASSERT_TRUE(db.refresh());
    EXPECT_EQ(rows(), static_cast<std::size_t>(kRows));

    fs::remove(dir.path() / c.link);
    fs::create_directory_symlink(dir.path() / c.elsewhere, dir.path() / c.link);
    struct stat read {};
    ASSERT_EQ(::stat(path.c_str(), &read), 0);
    auto report = db.refresh();
    ASSERT_FALSE(report) << "rows read: " << rows();
    EXPECT_EQ(report.error().to_string(),
              fmt::format("Invalid path: Refusing to refresh: the path {} no longer leads to {} in the write "
                          "directory {}, as it did when the database opened: the walk read another directory "
                          "(device {}, inode {}) there. The generations flushed so far are in {}, and a refresh that "
                          "read another directory would drop them: make {} lead to {} again",
                          path.string(), data.string(), w.string(), read.st_dev, read.st_ino, data.string(),
                          path.string(), data.string()));
    EXPECT_EQ(rows(), static_cast<std::size_t>(kRows));
    ASSERT_TRUE(insert(db, kRows + 1));
    ASSERT_TRUE(flushed(db));
    fs::remove(dir.path() / c.link);
    fs::create_directory_symlink(dir.path() / c.target, dir.path() / c.link);
    ASSERT_TRUE(db.refresh());
    EXPECT_EQ(rows(), static_cast<std::size_t>(kRows + 1));
    ASSERT_TRUE(db.close());
  }
}

// A database whose path is a link to the write directory's data/, the link
// pointed to an empty directory while each walk of a refresh is checked,
// after its look at the path itself (still data/) and before its look at
// the keyspace directory below it, which the path then leads nowhere; and
// back to data/ as the next walk starts. Every walk read data/ whole, and
// the keyspace directory is still in it: no walk takes it as removed, each
// finds the path changed under it, and the refresh fails naming it, every
// row kept. With the link left alone, the next refresh reads every row.
TEST(DatabaseStateRefresh, APathThatMovesWhileTheWalkIsCheckedTakesNothingAsRemoved) {
  test::TempDir dir;
  dir.write("schema.cql", kSchema);
  const fs::path w = dir.path() / "w";
  const fs::path data = w / "data";
  const fs::path empty = dir.path() / "empty";
  const fs::path link = dir.path() / "link";
  fs::create_directories(data / "ks");
  fs::create_directories(empty);
  fs::create_directory_symlink(data, link);
  auto opened = open_writable_at(dir, link, w);
  ASSERT_TRUE(opened) << opened.error().to_string();
  DatabaseState& db = **opened;
  constexpr int kRows = 10;
  for (int pk = 1; pk <= kRows; ++pk) ASSERT_TRUE(insert(db, pk));
  ASSERT_TRUE(flushed(db));
  ASSERT_TRUE(db.refresh());
  const auto rows = [&] { return rows_answered(db); };
  ASSERT_EQ(rows(), static_cast<std::size_t>(kRows));
  const auto point_link_to = [&](const fs::path& target) {
    fs::remove(link);
    fs::create_directory_symlink(target, link);
  };
  {
    // A walk's last listing is the table directory's; the next look at the
    // keyspace directory's path is its check's.
    bool listed = false;
    int moves = 0;
    ScopedFsFault walk_starts(FsFault{.op = FsOp::ReadDir, .path_suffix = link.string(), .times = -1,
                                      .hook = [&](std::string_view) { point_link_to(data); }});
    ScopedFsFault last_listing(FsFault{.op = FsOp::ReadDir, .path_suffix = (link / "ks" / "t").string(),
                                       .times = -1, .hook = [&](std::string_view) { listed = true; }});
    ScopedFsFault checked(FsFault{.op = FsOp::Stat, .path_suffix = (link / "ks").string(), .times = -1,
                                  .hook = [&](std::string_view) {
                                    if (!std::exchange(listed, false)) return;
                                    point_link_to(empty);
                                    ++moves;
                                  }});
    auto report = db.refresh();
    ASSERT_FALSE(report) << "rows read: " << rows();
    EXPECT_EQ(moves, 5);
    EXPECT_TRUE(report.error().message().starts_with(fmt::format(
        "Failed to read directory {}: it changed under each of 5 walks (", (link / "ks").string())))
        << report.error().to_string();
  }
  EXPECT_EQ(rows(), static_cast<std::size_t>(kRows));
  point_link_to(data);
  auto report = db.refresh();
  ASSERT_TRUE(report) << report.error().to_string();
  EXPECT_EQ(rows(), static_cast<std::size_t>(kRows));
  ASSERT_TRUE(db.close());
}

// The keyspace or table directory a writable database writes, renamed away
// (a backup job renaming it, say) as the walk of each listing opens the
// directory above it, and back as the walk reads it under its other name:
// the refresh's checks before and after the walk find it at its path, yet
// no walk read it there, and the one it read under the other name is gone
// from that name once the walk is over. The refresh is refused naming it,
// every row kept, where it dropped the table and reported success; left
// alone, the next refresh reads every row.
TEST(DatabaseStateRefresh, AWalkThatDidNotReadTheWrittenTableWhereItIsChangesNothing) {
  struct Case {
    const char* kind;
    fs::path below;  // the directory renamed, below data/
  };
  const std::vector<Case> cases = {{"keyspace", "ks"}, {"table", "ks/t"}};
  constexpr int kRows = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    test::TempDir dir;
    dir.write("schema.cql", kSchema);
    auto opened = open_writable(dir);
    ASSERT_TRUE(opened) << opened.error().to_string();
    DatabaseState& db = **opened;
    for (int pk = 1; pk <= kRows; ++pk) ASSERT_TRUE(insert(db, pk));
    ASSERT_TRUE(flushed(db));
    ASSERT_TRUE(db.refresh());
    const auto rows = [&] { return rows_answered(db); };
    ASSERT_EQ(rows(), static_cast<std::size_t>(kRows));
    const fs::path moved = dir.path() / "w" / "data" / c.below;
    const fs::path away = moved.string() + ".bak";
    struct stat held {};
    ASSERT_EQ(::stat(moved.c_str(), &held), 0);
    {
      // In the two walks of the refresh's listing (two that agree), and no
      // later look.
      int renames = 0;
      ScopedFsFault out(FsFault{.op = FsOp::ReadDir, .path_suffix = moved.parent_path().string(), .times = -1,
                                .hook = [&](std::string_view) {
                                  if (renames == 2 || !fs::exists(moved)) return;
                                  fs::rename(moved, away);
                                  ++renames;
                                }});
      ScopedFsFault back(FsFault{.op = FsOp::ReadDir, .path_suffix = away.string(), .times = -1,
                                 .hook = [&](std::string_view) {
                                   if (fs::exists(away)) fs::rename(away, moved);
                                 }});
      auto report = db.refresh();
      ASSERT_FALSE(report) << "rows read: " << rows();
      EXPECT_EQ(renames, 2);
      EXPECT_EQ(report.error().to_string(),
                fmt::format("Invalid path: Refusing to refresh: its walk did not read {}, the {} directory the "
                            "database writes ks.t in (device {}, inode {}), where it lies: it read nothing at {}. A "
                            "backup job renaming it away and back, or anything else moving it while the walk read {}, "
                            "does this; read so, the refresh would drop the generations flushed into it. Nothing was "
                            "changed: refresh again once it stays at {}",
                            moved.string(), c.kind, held.st_dev, held.st_ino, moved.string(),
                            moved.parent_path().string(), moved.string()));
    }
    EXPECT_EQ(rows(), static_cast<std::size_t>(kRows));
    ASSERT_TRUE(insert(db, kRows + 1));
    ASSERT_TRUE(flushed(db));
    auto report = db.refresh();
    ASSERT_TRUE(report) << report.error().to_string();
    EXPECT_EQ(rows(), static_cast<std::size_t>(kRows + 1));
    ASSERT_TRUE(db.close());
  }
}

}  // namespace
}  // namespace hx::api
