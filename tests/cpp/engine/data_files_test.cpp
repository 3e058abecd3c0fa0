#include "engine/data_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <fstream>
#include <cerrno>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "os/fault.h"
#include "engine/engine_fixtures.h"
#include "test_support/temp_dir.h"

namespace hx {
namespace {

namespace fs = std::filesystem;

constexpr const char* kId = "0123456789abcdef0123456789abcdef";

std::vector<std::string> relative_sorted(const std::vector<fs::path>& paths, const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(p.lexically_relative(root).string());
  std::sort(out.begin(), out.end());
  return out;
}

std::shared_ptr<const Platform> platform() { return *Platform::create(Config::default_config()); }

TEST(DataFilesTest, DataFileNames) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"nb-1-big-Data.db", true},       {"da-12-bti-Data.db", true}, {"-Data.db", true},
      {"Data.db", false},               {"._nb-1-big-Data.db", false}, {"nb-1-big-Data.db.bak", false},
      {"nb-1-big-Index.db", false},     {"nb-1-big-data.db", false},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(is_data_file_name(name), expected) << name;
}

// A generation's Data.db with the TOC.txt that publishes it.
void write_generation(const test::TempDir& dir, const std::string& data_file) {
  dir.write(data_file, "x");
  dir.write(data_file.substr(0, data_file.size() - std::string("Data.db").size()) + "TOC.txt", "Data.db\nTOC.txt\n");
}

std::vector<std::string> sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

TEST(DataFilesTest, TheWalkCollectsPublishedGenerationsUpToThreeLevelsThroughDirectoryLinksButNoCopies) {
  test::TempDir dir;
  const fs::path data = dir.path() / "data";
  const std::string table = std::string("users-") + kId;
  write_generation(dir, "data/ks/" + table + "/nb-1-big-Data.db");
  dir.write("data/ks/" + table + "/nb-1-big-Index.db", "x");
  dir.write("data/ks/" + table + "/._nb-1-big-Data.db", "x");
  dir.write("data/ks/" + table + "/nb-1-big-Data.db.bak", "x");
  dir.write("data/ks/" + table + "/nb-4-big-Data.db", "x");                      // no TOC.txt: skipped
  // Cassandra's copies inside a table directory are not the live set.
  write_generation(dir, "data/ks/" + table + "/backups/nb-2-big-Data.db");
  write_generation(dir, "data/ks/" + table + "/snapshots/nb-8-big-Data.db");
  write_generation(dir, "data/ks/" + table + "/snapshots/s1/nb-3-big-Data.db");
  write_generation(dir, "data/ks/" + table + "/other/nb-9-big-Data.db");  // three levels down
  write_generation(dir, "data/ks/" + table + "/other/deeper/nb-3-big-Data.db");  // four: not collected
  write_generation(dir, "data/top-Data.db");                                     // in the data directory itself
  write_generation(dir, "data/system_auth/roles-" + std::string(kId) + "/nb-7-big-Data.db");  // a system keyspace
  write_generation(dir, "outside/ks2/t-" + std::string(kId) + "/nb-5-big-Data.db");
  fs::create_directory_symlink(dir.path() / "outside" / "ks2", data / "ks2");  // read where it leads
  write_generation(dir, "outside/nb-6-big-Data.db");
  fs::create_symlink(dir.path() / "outside" / "nb-6-big-Data.db", data / "ks" / table / "nb-6-big-Data.db");
  fs::create_symlink(dir.path() / "outside" / "nb-6-big-TOC.txt", data / "ks" / table / "nb-6-big-TOC.txt");
  fs::create_symlink(dir.path() / "gone", data / "ks" / table / "dangling");  // not a component: skipped

  auto scan = scan_data_directory(platform()->fs(), data);
  ASSERT_TRUE(scan) << scan.error().to_string();
  EXPECT_EQ(relative_sorted(scan->data_files, data), (std::vector<std::string>{
                                                         "ks/" + table + "/nb-1-big-Data.db",
                                                         "ks/" + table + "/nb-6-big-Data.db",
                                                         "ks/" + table + "/other/nb-9-big-Data.db",
                                                         "ks2/t-" + std::string(kId) + "/nb-5-big-Data.db",
                                                         "top-Data.db",
                                                     }));
  EXPECT_EQ(scan->keyspaces, (std::vector<std::string>{"ks", "ks2"}));
  EXPECT_EQ(scan->table_names, (std::vector<std::string>{"ks.users", "ks2.t"}));
  ASSERT_EQ(scan->tables.size(), 2u);
  EXPECT_EQ(scan->tables[0], (TableDirectory{"ks.users", "ks", "users", data / "ks" / table, 3}));
  EXPECT_EQ(scan->tables[1], (TableDirectory{"ks2.t", "ks2", "t", data / "ks2" / ("t-" + std::string(kId)), 1}));
  EXPECT_EQ(scan->data_file_count, 6u);
  ASSERT_EQ(scan->warnings.size(), 1u);
  // The generation is named with each of its files.
  EXPECT_EQ(scan->warnings[0], unpublished_generation_warning(data / "ks" / table, "nb-4-big", {"nb-4-big-Data.db"}));
  EXPECT_NE(scan->warnings[0].find((data / "ks" / table / "nb-4-big").string()), std::string::npos)
      << scan->warnings[0];
  EXPECT_NE(scan->warnings[0].find("nb-4-big-TOC.txt"), std::string::npos) << scan->warnings[0];
  EXPECT_NE(scan->warnings[0].find("nb-4-big-Data.db"), std::string::npos) << scan->warnings[0];

  DataDirectoryScanOptions only_top;
  only_top.table_filter = "data/ks/";
  auto filtered = scan_data_directory(platform()->fs(), data, only_top);
  ASSERT_TRUE(filtered);
  EXPECT_EQ(relative_sorted(filtered->data_files, data),
            (std::vector<std::string>{"ks/" + table + "/nb-1-big-Data.db", "ks/" + table + "/nb-6-big-Data.db",
                                      "ks/" + table + "/other/nb-9-big-Data.db"}));
  EXPECT_EQ(filtered->table_names, scan->table_names);
}

// Links to directories at every level the walk descends: each directory is
// read once, where the walk meets it first (the tree's own directories
// before any reached through a link, links in the order of their paths),
// and every other way to it is named. Nothing the walk skips by name is
// read through a link either.
TEST(DataFilesTest, ADirectoryMetAgainThroughALinkIsReadOnceAndNamed) {
  test::TempDir dir;
  const fs::path data = dir.path() / "data";
  const fs::path outside = dir.path() / "outside";
  const std::string t = std::string("t-") + kId;
  write_generation(dir, "data/ks/" + t + "/nb-1-big-Data.db");
  write_generation(dir, "outside/lk/u-" + std::string(kId) + "/nb-2-big-Data.db");
  write_generation(dir, "outside/sys/nb-3-big-Data.db");
  write_generation(dir, "outside/snap/nb-4-big-Data.db");
  fs::create_directory_symlink(data / "ks" / t, data / "ks" / ("a-" + std::string(kId)));  // before t: still t's
  fs::create_directory_symlink(data / "ks", data / "ks" / "up");                           // a loop
  fs::create_directory_symlink(data, data / "back");                                       // a loop
  fs::create_directory_symlink(outside / "lk", data / "lk");                               // read
  fs::create_directory_symlink(outside / "lk" / ("u-" + std::string(kId)), outside / "lk" / "u2");  // met again
  fs::create_directory_symlink(outside / "sys", data / "system_x");                        // a system keyspace
  fs::create_directory_symlink(outside / "snap", data / "ks" / t / "snapshots");          // a table's copies
  fs::create_directory_symlink(dir.path() / "gone", data / "gone");                        // leads nowhere

  auto scan = scan_data_directory(platform()->fs(), data);
  ASSERT_TRUE(scan) << scan.error().to_string();
  EXPECT_EQ(relative_sorted(scan->data_files, data),
            (std::vector<std::string>{"ks/" + t + "/nb-1-big-Data.db", "lk/u-" + std::string(kId) + "/nb-2-big-Data.db"}));
  EXPECT_EQ(scan->keyspaces, (std::vector<std::string>{"ks", "lk"}));
  EXPECT_EQ(scan->table_names, (std::vector<std::string>{"ks.t", "lk.u"}));
  auto again = [&](const fs::path& at, const fs::path& real, const fs::path& first) {
    return "Directory " + at.string() + " is not read: through a symbolic link it is " + fs::canonical(real).string() +
           ", read already as " + first.string() + "; a directory is read once";
  };
  auto loop = [&](const fs::path& at, const fs::path& first) {
    return "Directory " + at.string() + " is not read: a symbolic link leads it back to " + first.string() +
           ", a directory above it (a loop), which the walk reads once";
  };
  std::vector<std::string> warnings = scan->warnings;
  std::sort(warnings.begin(), warnings.end());
  std::vector<std::string> expected = {
      again(data / "ks" / ("a-" + std::string(kId)), data / "ks" / t, data / "ks" / t),
      loop(data / "ks" / "up", data / "ks"),
      loop(data / "back", data),
      again(data / "lk" / "u2", outside / "lk" / ("u-" + std::string(kId)), data / "lk" / ("u-" + std::string(kId))),
  };
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(warnings, expected);

  // The table's directories beside the writer's: a link among them.
  auto dirs = table_directories(platform()->fs(), data / "ks" / "a");
  ASSERT_TRUE(dirs) << dirs.error().to_string();
  EXPECT_EQ(*dirs, (std::vector<fs::path>{data / "ks" / "a", data / "ks" / ("a-" + std::string(kId))}));
}

// Whether a walk of a path reaches a directory, as a writable open asks of
// the directory its flushes write.
TEST(DataFilesTest, AWalkReachesADirectoryUpToThreeLevelsBelowThroughNamesItDescendsInto) {
  test::TempDir dir;
  const fs::path w = dir.path() / "w";
  fs::create_directories(w / "data");
  fs::create_directory_symlink(w / "data", dir.path() / "link");
  const fs::path table = w / "data" / "ks" / "t";  // not made: reached all the same
  const std::vector<std::pair<fs::path, bool>> cases = {
      {w / "data", true},
      {w, true},
      {w / "data" / "ks", true},
      {table, true},
      {dir.path() / "link", true},
      {dir.path(), false},                       // four levels up
      {w / "data" / "ks" / "t" / "x", false},    // below the directory
      {dir.path() / "elsewhere", false},
  };
  for (const auto& [path, reaches] : cases) EXPECT_EQ(walk_reaches(path, table), reaches) << path;
  EXPECT_FALSE(walk_reaches(w / "data", w / "data" / "system_ks" / "t"));
  EXPECT_FALSE(walk_reaches(w / "data", w / "data" / ".hidden" / "t"));
  EXPECT_FALSE(walk_reaches(w / "data", w / "data" / "ks" / "t" / "snapshots"));
  EXPECT_TRUE(walk_reaches(w / "data", w / "data" / "ks" / "t" / "other"));
}

// The names a walk of a path files the writer's table directory under: its
// own and its keyspace directory's from above them, the name of the path
// itself where the path is the keyspace directory, none where the path is
// the table directory, whose generations are a table of no keyspace.
TEST(DataFilesTest, AWalkFilesADirectoryByTheNamesItMeets) {
  test::TempDir dir;
  const fs::path w = dir.path() / "w";
  const fs::path table = w / "data" / "ks" / "t";
  fs::create_directories(table);
  fs::create_directory_symlink(w / "data" / "ks", dir.path() / "other");
  fs::create_directory_symlink(table, dir.path() / "t_link");
  struct Case {
    fs::path path;
    std::optional<std::string> keyspace;
    std::string table;
  };
  const std::vector<Case> cases = {
      {w, "ks", "t"},
      {w / "data", "ks", "t"},
      {w / "data" / "ks", "ks", "t"},
      {dir.path() / "other", "other", "t"},  // a link of another name to the keyspace directory
      {table, std::nullopt, "t"},
      {dir.path() / "t_link", std::nullopt, "t"},
  };
  for (const Case& c : cases) {
    const auto filed = walk_files_as(c.path, table);
    ASSERT_TRUE(filed) << c.path;
    EXPECT_EQ(filed->keyspace, c.keyspace) << c.path;
    EXPECT_EQ(filed->table, c.table) << c.path;
  }
  EXPECT_FALSE(walk_files_as(dir.path(), table));  // four levels up: not reached
}

// What a writer keeps under hidden names while it works: a component being
// written beside its final name (a TOC.txt among them, whose Data.db has
// another temporary name) and a compaction's output in its temporary
// directory. None of it is a generation yet, nor damage to report.
TEST(DataFilesTest, TheWalkPassesOverAWritersUnfinishedWork) {
  test::TempDir dir;
  const fs::path data = dir.path() / "data";
  const std::string table = std::string("users-") + kId;
  write_generation(dir, "data/ks/" + table + "/nb-1-big-Data.db");
  dir.write("data/ks/" + table + "/.tmp-77-4-nb-2-big-TOC.txt", "Data.db\nTOC.txt\n");
  dir.write("data/ks/" + table + "/.tmp-77-3-nb-2-big-Data.db", "x");
  write_generation(dir, "data/.compaction-tmp-3/nb-3-big-Data.db");
  write_generation(dir, "data/ks/.hidden-" + std::string(kId) + "/nb-4-big-Data.db");

  auto scan = scan_data_directory(platform()->fs(), data);
  ASSERT_TRUE(scan) << scan.error().to_string();
  EXPECT_EQ(relative_sorted(scan->data_files, data), (std::vector<std::string>{"ks/" + table + "/nb-1-big-Data.db"}));
  EXPECT_EQ(scan->keyspaces, (std::vector<std::string>{"ks"}));
  EXPECT_EQ(scan->table_names, (std::vector<std::string>{"ks.users"}));
  EXPECT_EQ(scan->data_file_count, 1u);
  EXPECT_TRUE(scan->warnings.empty());
}

TEST(DataFilesTest, AMissingDataDirectoryHoldsNothing) {
  test::TempDir dir;
  auto found = scan_data_directory(platform()->fs(), dir.path() / "nowhere");
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->data_files.empty());
  // Named, for a caller that held generations there.
  ASSERT_EQ(found->unlisted.size(), 1u);
  EXPECT_EQ(found->unlisted[0].path, dir.path() / "nowhere");
  EXPECT_EQ(found->unlisted[0].error.os_errno(), ENOENT);
  EXPECT_TRUE(found->warnings.empty());
}

// A directory removed between the listing that met it and its own listing
// is no longer there: it holds nothing, and no warning says otherwise.
TEST(DataFilesTest, ADirectoryGoneBeforeItIsListedHoldsNothing) {
  test::TempDir dir;
  const fs::path data = dir.path() / "data";
  write_generation(dir, std::string("data/ks1/a-") + kId + "/nb-1-big-Data.db");
  write_generation(dir, std::string("data/ks2/b-") + kId + "/nb-1-big-Data.db");
  write_generation(dir, std::string("data/ks2/c-") + kId + "/nb-1-big-Data.db");
  const fs::path ks1 = data / "ks1";
  const fs::path b = data / "ks2" / (std::string("b-") + kId);
  ScopedFsFault ks1_goes(FsFault{.op = FsOp::ReadDir, .path_suffix = ks1.string(), .hook = [&](std::string_view) {
                                   fs::remove_all(ks1);
                                 }});
  ScopedFsFault b_goes(FsFault{
      .op = FsOp::ReadDir, .path_suffix = b.string(), .hook = [&](std::string_view) { fs::remove_all(b); }});
  auto found = scan_data_directory(platform()->fs(), data);
  ASSERT_TRUE(found) << found.error().to_string();
  EXPECT_EQ(ks1_goes.fired(), 1);
  EXPECT_EQ(b_goes.fired(), 1);
  EXPECT_EQ(relative_sorted(found->data_files, data),
            (std::vector<std::string>{std::string("ks2/c-") + kId + "/nb-1-big-Data.db"}));
  EXPECT_EQ(found->keyspaces, (std::vector<std::string>{"ks2"}));
  EXPECT_EQ(found->table_names, (std::vector<std::string>{"ks2.c"}));
  EXPECT_TRUE(found->warnings.empty()) << found->warnings[0];
  EXPECT_TRUE(found->unlisted.empty());
}

// A directory that the listing of its keyspace met and that is something
// else by the time it is opened: gone when nothing has its name or a file
// stands there, and holds nothing, while it stays so; a link in its place
// has changed under the walk, which never follows it: the walk is done
// again, and reads the tree as it stands then, the link met in the listing
// as a link (read where it leads, passed over when it leads to a file,
// named unlisted when it leads nowhere, without a warning). Changed so at
// every walk, the walk fails naming the directory and what it became.
TEST(DataFilesTest, ADirectoryReplacedAfterItsListingIsGoneOrReadAgain) {
  struct Case {
    std::string name;
    std::function<void(const fs::path& table, const fs::path& elsewhere)> replace;
    std::vector<std::string> read;  // below the data directory
    bool unlisted;                  // named as leading nowhere
    std::string link;               // what each walk finds it has become, a link to it; none: gone
  };
  const std::string a = std::string("ks/a-") + kId;
  const auto link_to = [](const std::string& target) {
    return [target](const fs::path& t, const fs::path& elsewhere) {
      fs::remove_all(t);
      fs::create_symlink(elsewhere / target, t);
    };
  };
  const std::vector<Case> cases = {
      {"removed", [](const fs::path& t, const fs::path&) { fs::remove_all(t); }, {}, false, ""},
      {"a file",
       [](const fs::path& t, const fs::path&) {
         fs::remove_all(t);
         std::ofstream(t) << "x";
       },
       {}, false, ""},
      {"a link to a directory", link_to("."), {a + "/nb-2-big-Data.db"}, false, "."},
      {"a link to a file", link_to("nb-2-big-Data.db"), {}, false, "nb-2-big-Data.db"},
      {"a link to nothing", link_to("nothing"), {}, true, "nothing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool every_walk : {false, true}) {
      test::TempDir dir;
      const fs::path data = dir.path() / "data";
      write_generation(dir, "data/" + a + "/nb-1-big-Data.db");
      write_generation(dir, "elsewhere/nb-2-big-Data.db");
      const fs::path table = data / a;
      const fs::path elsewhere = dir.path() / "elsewhere";
      // Every walk: the directory back when the next walk lists the data
      // directory, replaced again when it opens it.
      const auto back = [&](std::string_view) {
        if (fs::is_directory(fs::symlink_status(table))) return;
        fs::remove(table);
        fs::create_directories(table);
        fs::copy(dir.path() / "kept", table, fs::copy_options::recursive);
      };
      fs::copy(table, dir.path() / "kept", fs::copy_options::recursive);
      ScopedFsFault restored(FsFault{.op = FsOp::ReadDir, .path_suffix = data.string(), .times = every_walk ? -1 : 0,
                                     .hook = back});
      ScopedFsFault replaced(FsFault{.op = FsOp::ReadDir, .path_suffix = table.string(), .times = every_walk ? -1 : 1,
                                     .hook = [&](std::string_view) {
                                       if (fs::is_directory(fs::symlink_status(table))) c.replace(table, elsewhere);
                                     }});
      auto found = scan_data_directory(platform()->fs(), data);
      if (every_walk && !c.link.empty()) {
        ASSERT_FALSE(found);
        EXPECT_EQ(found.error().to_string(), "I/O error: Failed to read directory " + table.string() +
                                                 ": it changed under each of 5 walks (listed as a directory, it has "
                                                 "since become a symbolic link to " +
                                                 (elsewhere / c.link).string() + ")");
        continue;
      }
      ASSERT_TRUE(found) << found.error().to_string();
      EXPECT_EQ(replaced.fired(), 1);
      EXPECT_EQ(relative_sorted(found->data_files, data), c.read);
      EXPECT_EQ(found->table_names, c.read.empty() ? std::vector<std::string>{} : std::vector<std::string>{"ks.a"});
      EXPECT_TRUE(found->warnings.empty()) << found->warnings[0];
      ASSERT_EQ(found->unlisted.size(), c.unlisted ? 1u : 0u);
      if (c.unlisted) {
        EXPECT_EQ(found->unlisted[0].path, table);
        EXPECT_EQ(found->unlisted[0].error.os_errno(), ENOENT);
      }
    }
  }
}

TEST(DataFilesTest, AnUnreadableDataDirectoryFailsTheWalkNamingIt) {
  test::TempDir dir;
  write_generation(dir, std::string("data/ks1/a-") + kId + "/nb-1-big-Data.db");
  ScopedFsFault denied(test::listing_fault("/data", EACCES, -1));
  auto found = scan_data_directory(platform()->fs(), dir.path() / "data");
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().os_errno(), EACCES);
  EXPECT_NE(found.error().to_string().find((dir.path() / "data").string()), std::string::npos)
      << found.error().to_string();
}

TEST(DataFilesTest, AnUnreadableKeyspaceDirectoryContributesOnlyAWarning) {
  test::TempDir dir;
  write_generation(dir, std::string("data/ks1/a-") + kId + "/nb-1-big-Data.db");
  write_generation(dir, std::string("data/ks2/b-") + kId + "/nb-1-big-Data.db");
  ScopedFsFault denied(test::listing_fault("/data/ks2", EACCES, -1));
  auto found = scan_data_directory(platform()->fs(), dir.path() / "data");
  ASSERT_TRUE(found) << found.error().to_string();
  EXPECT_EQ(relative_sorted(found->data_files, dir.path() / "data"),
            (std::vector<std::string>{std::string("ks1/a-") + kId + "/nb-1-big-Data.db"}));
  EXPECT_EQ(sorted(found->keyspaces), (std::vector<std::string>{"ks1", "ks2"}));
  ASSERT_EQ(found->warnings.size(), 1u);
  EXPECT_NE(found->warnings[0].find((dir.path() / "data" / "ks2").string()), std::string::npos) << found->warnings[0];
  EXPECT_GE(denied.fired(), 1);
  // What it holds is unknown, not nothing.
  ASSERT_EQ(found->unlisted.size(), 1u);
  EXPECT_EQ(found->unlisted[0].path, dir.path() / "data" / "ks2");
  EXPECT_EQ(found->unlisted[0].error.os_errno(), EACCES);
  EXPECT_EQ(found->unlisted[0].error.to_string(),
            "I/O error: Failed to read directory " + (dir.path() / "data" / "ks2").string() +
                ": Permission denied (os error 13)");
}

// A link to a directory that cannot be followed for an I/O error is named,
// as a directory that cannot be listed is; a link that leads nowhere (to
// nothing, round a loop of links) is passed over without a warning. Asked
// for a table's directories, the writer is refused, naming the link.
TEST(DataFilesTest, ALinkThatCannotBeFollowedIsNamedAndOneThatLeadsNowhereIsPassedOver) {
  test::TempDir dir;
  const fs::path data = dir.path() / "data";
  write_generation(dir, std::string("data/ks/a-") + kId + "/nb-1-big-Data.db");
  write_generation(dir, "outside/b/nb-2-big-Data.db");
  const fs::path broken = data / "ks" / ("b-" + std::string(kId));
  fs::create_directory_symlink(dir.path() / "outside" / "b", broken);
  fs::create_directory_symlink(dir.path() / "nothing", data / "ks" / ("c-" + std::string(kId)));
  fs::create_directory_symlink(data / "ks" / "loop", data / "ks" / "loop");
  ScopedFsFault stat_fails(
      FsFault{.op = FsOp::Stat, .path_suffix = broken.filename().string(), .os_errno = EIO, .times = -1});
  auto found = scan_data_directory(platform()->fs(), data);
  ASSERT_TRUE(found) << found.error().to_string();
  EXPECT_EQ(relative_sorted(found->data_files, data),
            (std::vector<std::string>{std::string("ks/a-") + kId + "/nb-1-big-Data.db"}));
  ASSERT_EQ(found->warnings.size(), 1u);
  EXPECT_EQ(found->warnings[0].rfind("Directory " + broken.string() + " skipped: ", 0), 0u) << found->warnings[0];
  // Whether passed over or named, none of them is known to be empty: a
  // refresh that read generations through one is told.
  std::vector<std::pair<std::string, int>> unlisted;
  for (const UnlistedDirectory& u : found->unlisted) {
    unlisted.emplace_back(u.path.lexically_relative(data).string(), u.error.os_errno());
  }
  std::sort(unlisted.begin(), unlisted.end());
  EXPECT_EQ(unlisted, (std::vector<std::pair<std::string, int>>{
                          {"ks/b-" + std::string(kId), EIO}, {"ks/c-" + std::string(kId), ENOENT}, {"ks/loop", ELOOP}}));
  for (const UnlistedDirectory& u : found->unlisted) {
    if (u.path.filename() == "loop") continue;
    const fs::path target = u.path == broken ? fs::path() : dir.path() / "nothing";
    EXPECT_EQ(u.error.to_string().rfind("I/O error: Failed to read directory " + u.path.string() +
                                            (target.empty() ? "" : " (a symbolic link to " + target.string() + ")") + ": ",
                                        0),
              0u)
        << u.error.to_string();
  }
  auto dirs = table_directories(platform()->fs(), data / "ks" / "b");
  ASSERT_FALSE(dirs);
  EXPECT_EQ(dirs.error().os_errno(), EIO);
  EXPECT_NE(dirs.error().to_string().find(broken.string()), std::string::npos) << dirs.error().to_string();
  auto others = table_directories(platform()->fs(), data / "ks" / "c");
  ASSERT_TRUE(others) << others.error().to_string();
  EXPECT_EQ(*others, (std::vector<fs::path>{data / "ks" / "c"}));
}

TEST(DataFilesTest, AListingThatBreaksOffFailsTheWalkNamingTheDirectory) {
  test::TempDir dir;
  write_generation(dir, std::string("data/ks1/a-") + kId + "/nb-1-big-Data.db");
  // The older fault fails the first read of the listing; the newer one,
  // which fires first, lets the directory open.
  ScopedFsFault read_fails(test::listing_fault("/data/ks1", EIO, 1));
  ScopedFsFault open_passes(test::listing_fault("/data/ks1", 0, 1));
  auto found = scan_data_directory(platform()->fs(), dir.path() / "data");
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().kind(), ErrorKind::Io);
  EXPECT_EQ(found.error().os_errno(), EIO);
  EXPECT_NE(found.error().to_string().find((dir.path() / "data" / "ks1").string()), std::string::npos);
  EXPECT_EQ(read_fails.fired(), 1);
}

TEST(DataFilesTest, TableKeysOfPaths) {
  struct Case {
    std::string path;
    std::optional<SSTableKeyspaceTable> names;
    std::optional<std::string> key;
  };
  const std::string id = kId;
  const std::vector<Case> cases = {
      {"/data/ks/users-" + id + "/nb-1-big-Data.db", SSTableKeyspaceTable{"ks", "users"}, "ks.users"},
      {"/data/ks/my-table-" + id + "/nb-1-big-Data.db", SSTableKeyspaceTable{"ks", "my-table"}, "ks.my-table"},
      {"/data/ks/users-1234/nb-1-big-Data.db", SSTableKeyspaceTable{"ks", "users-1234"}, "ks.users-1234"},
      {"/data/ks/users/nb-1-big-Data.db", SSTableKeyspaceTable{"ks", "users"}, "ks.users"},
      {"/data/ks/users-" + id.substr(1) + "G/nb-1-big-Data.db",
       SSTableKeyspaceTable{"ks", "users-" + id.substr(1) + "G"}, "ks.users-" + id.substr(1) + "G"},
      {"users-" + id + "/nb-1-big-Data.db", std::nullopt, "users"},
      {"nb-1-big-Data.db", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sstable_keyspace_table(c.path), c.names) << c.path;
    EXPECT_EQ(sstable_table_key(c.path), c.key) << c.path;
  }
}

TEST(DataFilesTest, TheWalksKeyNeverTakesTheDataDirectoryForATable) {
  struct Case {
    std::string path, excluded, fallback;
    std::optional<std::string> key;
  };
  const std::string id = kId;
  const std::vector<Case> cases = {
      {"/d/data/ks/users-" + id + "/nb-1-big-Data.db", "data", "users", "ks.users"},
      {"/d/data/nb-1-big-Data.db", "data", "users", "users"},
      {"/d/data/nb-1-big-Data.db", "data", "", std::nullopt},
      {"/d/data/nb-1-big-Data.db", "data", "test_table", std::nullopt},
      {"data/nb-1-big-Data.db", "data", "t", "t"},
      {"users-" + id + "/nb-1-big-Data.db", "data", "x", "users"},
  };
  for (const auto& c : cases) EXPECT_EQ(check_sstable_table_key(c.path, c.excluded, c.fallback), c.key) << c.path;
}

// A table's snapshot and backups, read as tables of their own when the walk
// starts at or below the table directory (never from the node's data
// directory), are each told: what they copy, the table they are read as, and
// the directory that reads the table. The walk reads what it read before.
TEST(DataFilesTest, TheCopiesOfATableReadAsATableOfTheirOwnAreToldWithTheDirectoryToOpen) {
  test::TempDir dir;
  const fs::path root = fs::canonical(dir.path());
  const std::string table = std::string("users-") + kId;
  const fs::path table_dir = root / "data" / "ks" / table;
  write_generation(dir, "data/ks/" + table + "/nb-1-big-Data.db");
  write_generation(dir, "data/ks/" + table + "/snapshots/truncated-1760000000000-users/nb-1-big-Data.db");
  write_generation(dir, "data/ks/" + table + "/backups/nb-1-big-Data.db");
  // Not copies of a table: no id in the table directory's name, or no
  // keyspace directory above it, or a snapshot without a TOC.txt.
  write_generation(dir, "other/ks/users/backups/nb-1-big-Data.db");
  write_generation(dir, "other/ks/users/snapshots/s1/nb-1-big-Data.db");
  write_generation(dir, "other/ks/" + table + "/unrelated/nb-1-big-Data.db");
  dir.write("data/ks/" + table + "/snapshots/s2/nb-1-big-Data.db", "x");
  const std::string snapshot = (table_dir / "snapshots" / "truncated-1760000000000-users").string();
  const std::string backups = (table_dir / "backups").string();
  const std::string tail = ", not as ks.users: open " + (root / "data").string() +
                           " to read ks.users as the node has it, or a directory that holds these files in ks/users/ "
                           "to read them as ks.users";
  const std::string snapshot_warning =
      snapshot + ": a snapshot of table ks.users, read here as table snapshots.\"truncated-1760000000000-users\"" + tail;
  const std::string backups_warning =
      backups + ": the incremental backups of table ks.users, read here as table \"" + table + "\".backups" + tail;
  struct Case {
    fs::path data_dir;
    std::size_t read;
    std::vector<std::string> told;  // besides the unpublished snapshot s2, when walked
  };
  const std::vector<Case> cases = {
      {root / "data", 1, {}},
      {root / "data" / "ks", 3, {backups_warning, snapshot_warning}},
      {table_dir, 3, {backups_warning, snapshot_warning}},
      {table_dir / "snapshots", 1, {snapshot_warning}},
      {fs::path(snapshot), 1,
       {snapshot + ": a snapshot of table ks.users, read here as table \"truncated-1760000000000-users\"" + tail}},
      {fs::path(backups), 1,
       {backups + ": the incremental backups of table ks.users, read here as table backups" + tail}},
      {table_dir / "snapshots" / ".." / "backups", 1,
       {backups + ": the incremental backups of table ks.users, read here as table backups" + tail}},
      {root / "other" / "ks", 3, {}},
      {root / "other" / "ks" / "users" / "backups", 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data_dir.string());
    auto scan = scan_data_directory(platform()->fs(), c.data_dir);
    ASSERT_TRUE(scan) << scan.error().to_string();
    EXPECT_EQ(scan->data_files.size(), c.read);
    std::vector<std::string> told;
    for (const std::string& w : scan->warnings) {
      if (w.find("no nb-1-big-TOC.txt") == std::string::npos) told.push_back(w);
    }
    EXPECT_EQ(sorted(told), c.told);
  }
}

// `nodetool snapshot -t tag1 ks` gives every table of the keyspace a
// snapshots/tag1/: walked from the keyspace directory, they would be one
// table snapshots.tag1 (with a directory of that name beside them), which is
// not read. One warning tells the tag's copies, each directory once, and what
// reads them; one tells the backups, each read as a table of its own; a tag
// of one table alone is told as before.
TEST(DataFilesTest, CopiesOfOneKindAreToldOnceWhateverTheTablesThatHoldThem) {
  test::TempDir dir;
  const fs::path root = fs::canonical(dir.path());
  const std::string users = std::string("users-") + kId;
  const std::string events = std::string("Events-") + kId;
  const std::string orders = std::string("orders-") + kId;
  write_generation(dir, "data/ks/" + users + "/snapshots/tag1/nb-1-big-Data.db");
  write_generation(dir, "data/ks/" + events + "/snapshots/tag1/nb-2-big-Data.db");
  write_generation(dir, "data/ks/" + orders + "/snapshots/tag1/nb-1-big-Data.db");
  write_generation(dir, "data/ks/" + events + "/snapshots/Tag2/nb-1-big-Data.db");
  write_generation(dir, "data/ks/" + users + "/backups/nb-1-big-Data.db");
  write_generation(dir, "data/ks/" + events + "/backups/nb-1-big-Data.db");
  // Not a table's copy, but filed under the same table.
  write_generation(dir, "data/ks/snapshots/tag1/nb-1-big-Data.db");
  const fs::path ks = root / "data" / "ks";
  auto scan = scan_data_directory(platform()->fs(), ks);
  ASSERT_TRUE(scan) << scan.error().to_string();
  EXPECT_EQ(scan->data_files.size(), 7u);
  const std::string data = (root / "data").string();
  auto at = [&](const std::string& table, const std::string& copies) { return (ks / table / copies).string(); };
  EXPECT_EQ(sorted(scan->warnings),
            sorted({"The snapshots tagged tag1 of tables ks.\"Events\", ks.orders and ks.users are not read here: "
                    "the files of " +
                        at(events, "snapshots/tag1") + ", " + at(orders, "snapshots/tag1") + " and " +
                        at(users, "snapshots/tag1") + " with those of " + (ks / "snapshots" / "tag1").string() +
                        " would be one table snapshots.tag1, and the files of two directories are never read as one "
                        "table; open one of these copies alone to read its files as table tag1, or " +
                        data + " to read those tables as the node has them",
                    at(events, "snapshots/Tag2") + ": a snapshot of table ks.\"Events\", read here as table "
                                                   "snapshots.\"Tag2\", not as ks.\"Events\": open " +
                        data + " to read ks.\"Events\" as the node has it, or a directory that holds these files in "
                               "ks/Events/ to read them as ks.\"Events\"",
                    "The incremental backups of tables ks.\"Events\" and ks.users are read here as tables of their "
                    "own, not as those tables: " +
                        at(events, "backups") + " as \"" + events + "\".backups and " + at(users, "backups") +
                        " as \"" + users + "\".backups; open " + data +
                        " to read those tables as the node has them, or a directory that holds a copy's files in "
                        "<keyspace>/<table>/ to read them as its table"}));
  // Two tables' copies of one tag alone are told as one too.
  fs::remove_all(ks / "snapshots");
  fs::remove_all(ks / orders);
  scan = scan_data_directory(platform()->fs(), ks);
  ASSERT_TRUE(scan) << scan.error().to_string();
  EXPECT_EQ(std::count_if(scan->warnings.begin(), scan->warnings.end(),
                          [](const std::string& w) { return w.starts_with("The snapshots tagged tag1 of tables "); }),
            1);
  EXPECT_EQ(scan->warnings.size(), 3u);
}

TEST(DataFilesTest, CanonicalPathsResolveLinksOrKeepThePath) {
  test::TempDir dir;
  const auto target = dir.write("real/nb-1-big-Data.db", "x");
  fs::create_symlink(target, dir.path() / "link-Data.db");
  EXPECT_EQ(canonical_path_or_self(dir.path() / "link-Data.db"), fs::canonical(target));
  EXPECT_EQ(canonical_path_or_self(dir.path() / "real" / ".." / "real" / "nb-1-big-Data.db"), fs::canonical(target));
  EXPECT_EQ(canonical_path_or_self(dir.path() / "gone-Data.db"), dir.path() / "gone-Data.db");
}

}  // namespace
}  // namespace hx
