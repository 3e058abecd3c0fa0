#include "engine/data_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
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

TEST(DataFilesTest, TheWalkCollectsDataFilesUpToThreeLevelsAndFollowsNoDirectoryLink) {
  test::TempDir dir;
  const fs::path data = dir.path() / "data";
  const std::string table = std::string("users-") + kId;
  dir.write("data/ks/" + table + "/nb-1-big-Data.db", "x");
  dir.write("data/ks/" + table + "/nb-1-big-Index.db", "x");
  dir.write("data/ks/" + table + "/._nb-1-big-Data.db", "x");
  dir.write("data/ks/" + table + "/nb-1-big-Data.db.bak", "x");
  dir.write("data/ks/" + table + "/backups/nb-2-big-Data.db", "x");               // three levels down
  dir.write("data/ks/" + table + "/snapshots/s1/nb-3-big-Data.db", "x");          // four: not collected
  dir.write("data/top-Data.db", "x");                                             // in the data directory itself
  dir.write("outside/ks2/t-" + std::string(kId) + "/nb-5-big-Data.db", "x");
  fs::create_directory_symlink(dir.path() / "outside" / "ks2", data / "ks2");     // not followed
  dir.write("outside/nb-6-big-Data.db", "x");
  fs::create_symlink(dir.path() / "outside" / "nb-6-big-Data.db", data / "ks" / table / "nb-6-big-Data.db");

  auto found = discover_data_files(platform()->fs(), data);
  ASSERT_TRUE(found) << found.error().to_string();
  EXPECT_EQ(relative_sorted(*found, data), (std::vector<std::string>{
                                                "ks/" + table + "/backups/nb-2-big-Data.db",
                                                "ks/" + table + "/nb-1-big-Data.db",
                                                "ks/" + table + "/nb-6-big-Data.db",
                                                "top-Data.db",
                                            }));
}

TEST(DataFilesTest, AMissingDataDirectoryHoldsNothing) {
  test::TempDir dir;
  auto found = discover_data_files(platform()->fs(), dir.path() / "nowhere");
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->empty());
}

TEST(DataFilesTest, AnUnreadableKeyspaceDirectoryContributesNothing) {
  test::TempDir dir;
  dir.write(std::string("data/ks1/a-") + kId + "/nb-1-big-Data.db", "x");
  dir.write(std::string("data/ks2/b-") + kId + "/nb-1-big-Data.db", "x");
  ScopedFsFault denied(test::listing_fault("/data/ks2", EACCES, -1));
  auto found = discover_data_files(platform()->fs(), dir.path() / "data");
  ASSERT_TRUE(found) << found.error().to_string();
  EXPECT_EQ(relative_sorted(*found, dir.path() / "data"),
            (std::vector<std::string>{std::string("ks1/a-") + kId + "/nb-1-big-Data.db"}));
  EXPECT_GE(denied.fired(), 1);
}

TEST(DataFilesTest, AListingThatBreaksOffFailsTheWalk) {
  test::TempDir dir;
  dir.write(std::string("data/ks1/a-") + kId + "/nb-1-big-Data.db", "x");
  // The older fault fails the first read of the listing; the newer one,
  // which fires first, lets the directory open.
  ScopedFsFault read_fails(test::listing_fault("/data/ks1", EIO, 1));
  ScopedFsFault open_passes(test::listing_fault("/data/ks1", 0, 1));
  auto found = discover_data_files(platform()->fs(), dir.path() / "data");
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().kind(), ErrorKind::Io);
  EXPECT_EQ(read_fails.fired(), 1);
}

TEST(DataFilesTest, TableDirectoriesAreListedOneLevelDeep) {
  test::TempDir dir;
  const std::string a = std::string("ks/a-") + kId;
  dir.write(a + "/nb-1-big-Data.db", "x");
  dir.write(a + "/._nb-2-big-Data.db", "x");
  dir.write(a + "/backups/nb-3-big-Data.db", "x");
  auto found = list_table_dir_data_files(platform()->fs(), {dir.path() / a, dir.path() / "ks" / "gone"});
  ASSERT_TRUE(found) << found.error().to_string();
  EXPECT_EQ(relative_sorted(*found, dir.path()), (std::vector<std::string>{a + "/nb-1-big-Data.db"}));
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
