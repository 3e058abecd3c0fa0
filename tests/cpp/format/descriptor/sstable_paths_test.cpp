/*
 * Checks how keyspace, table and generation are read from a path of the form
 * keyspace/table-id/file, using strings alone. The functions differ in what they do when a part is
 * absent: the *_from_path functions fall back to "unknown" or 0, table_name_from_dir gives an
 * empty optional, and extract_keyspace_and_table returns an error that names the missing part.
 */
#include "format/descriptor/sstable_paths.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace hx {
namespace {

TEST(SSTablePathsTest, KeyspaceTableGeneration) {
  struct Case {
    std::string path;
    std::string keyspace, table;
    std::uint64_t generation;
  };
  // The generation is found even when other segments stand before the version, as in
  // "foo-bar-nb-9-big-Data.db", or when the format is absent, as in "foo-nb-9-Data.db".
  // "x-1000000-y-Data.db" gives 0 although its second segment is a number. Doubled slashes and "."
  // elements do not count as directories.
  const std::vector<Case> cases = {
      {"/d/ks1/users-0123456789abcdef0123456789abcdef/nb-7-big-Data.db", "ks1", "users", 7},
      {"/d/ks1/my-table-0123456789abcdef0123456789abcdef/nb-7-big-Data.db", "ks1", "my-table", 7},
      {"/d/ks1/users-1234/nb-7-big-Data.db", "ks1", "users-1234", 7},
      {"nb-7-big-Data.db", "unknown", "unknown", 7},
      {"/d/ks1/users/nb-7-big-Data.db", "ks1", "users", 7},
      {"/d/ks1/-0123456789abcdef0123456789abcdef/nb-7-big-Data.db", "ks1", "", 7},
      {"da-12-bti-Data.db", "unknown", "unknown", 12},
      {"nb-x-big-Data.db", "unknown", "unknown", 0},
      {"nb-+5-big-Data.db", "unknown", "unknown", 5},
      {"foo-bar-nb-9-big-Data.db", "unknown", "unknown", 9},
      {"foo-nb-9-Data.db", "unknown", "unknown", 9},
      {"x-1000000-y-Data.db", "unknown", "unknown", 0},
      {"ks/t-1//./oa-3-big-Data.db", "ks", "t-1", 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(keyspace_from_path(c.path), c.keyspace) << c.path;
    EXPECT_EQ(table_from_path(c.path), c.table) << c.path;
    EXPECT_EQ(generation_from_path(c.path), c.generation) << c.path;
  }
}

TEST(SSTablePathsTest, TableDirectoryNames) {
  // Only a dash followed by exactly 32 hex digits, in either case, is cut off. With 31 or 33
  // digits, or a "g" among them, the directory name is kept whole. If nothing stands before the
  // dash the table is an empty string, which differs from the empty optional for a file without a
  // table directory.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"/data/ks1/users-0123456789abcdef0123456789abcdef/nb-1-big-Data.db", "users"},
      {"/data/ks1/users/nb-1-big-Data.db", "users"},
      {"/data/ks1/user-events-0123456789ABCDEF0123456789abcdef/nb-1-big-Data.db", "user-events"},
      {"/data/ks1/users-0123456789abcdef0123456789abcde/nb-1-big-Data.db",
       "users-0123456789abcdef0123456789abcde"},
      {"/data/ks1/users-0123456789abcdef0123456789abcdef0/nb-1-big-Data.db",
       "users-0123456789abcdef0123456789abcdef0"},
      {"/data/ks1/users-0123456789abcdef0123456789abcdeg/nb-1-big-Data.db",
       "users-0123456789abcdef0123456789abcdeg"},
      {"/data/ks1/-0123456789abcdef0123456789abcdef/nb-1-big-Data.db", ""},
      {"nb-1-big-Data.db", std::nullopt},
      {"/nb-1-big-Data.db", std::nullopt},
  };
  for (const auto& [path, table] : cases) EXPECT_EQ(table_name_from_dir(path), table) << path;
}

TEST(SSTablePathsTest, ExtractKeyspaceAndTable) {
  auto ok = extract_keyspace_and_table("/data/ks1/users-0123456789abcdef0123456789abcdef/nb-1-big-Data.db");
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, (KeyspaceAndTable{"ks1", "users"}));

  // Both parts are missing here, and the table is the one reported.
  auto no_table = extract_keyspace_and_table("nb-1-big-Data.db");
  ASSERT_FALSE(no_table);
  EXPECT_EQ(no_table.error().to_string(), "Invalid path: Cannot extract table name from SSTable path: nb-1-big-Data.db");

  // The single directory serves as the table, which leaves none for the keyspace.
  auto no_keyspace = extract_keyspace_and_table("users/nb-1-big-Data.db");
  ASSERT_FALSE(no_keyspace);
  EXPECT_EQ(no_keyspace.error().to_string(),
            "Invalid path: Cannot extract keyspace from SSTable path: users/nb-1-big-Data.db. Expected Cassandra "
            "directory structure: <data_dir>/<keyspace>/<table-uuid>/file");
}

// The path of one of Cassandra's legacy test tables: only its names are read.
TEST(SSTablePathsTest, RealFixtureDirectories) {
  const std::string path =
      "/data/nb/legacy_tables/legacy_nb_clust-7b761cd1526d1f6a4325340671ee68f5/nb-1-big-Data.db";
  auto kt = extract_keyspace_and_table(path);
  // The underscores belong to the table name; only the dash and the 32 digits after it are
  // dropped.
  ASSERT_TRUE(kt);
  EXPECT_EQ(kt->keyspace, "legacy_tables");
  EXPECT_EQ(kt->table, "legacy_nb_clust");
  EXPECT_EQ(generation_from_path(path), 1u);
}

}  // namespace
}  // namespace hx
