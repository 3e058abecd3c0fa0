#include "schema/files/schema_files.h"

#include <gtest/gtest.h>

#include "test_support/temp_dir.h"

namespace hx {
namespace {

namespace fs = std::filesystem;

TEST(SchemaFilesTest, CollectsInPathOrderDepthFirst) {
  test::TempDir dir;
  const auto root = dir.path() / "schemas";
  dir.write("schemas/b.cql", "");
  dir.write("schemas/A.JSON", "");
  dir.write("schemas/notes.txt", "");
  dir.write("schemas/.cql", "");
  dir.write("schemas/a/x.cql", "");
  dir.write("schemas/a/deeper/y.Json", "");
  std::vector<fs::path> files;
  ASSERT_TRUE(collect_schema_files(root, files).has_value());
  EXPECT_EQ(files, (std::vector<fs::path>{root / "A.JSON", root / "a" / "deeper" / "y.Json", root / "a" / "x.cql",
                                          root / "b.cql"}));
}

TEST(SchemaFilesTest, FollowsLinksOncePerRealDirectory) {
  test::TempDir dir;
  const auto root = dir.path() / "schemas";
  dir.write("schemas/sub/t.cql", "");
  dir.write("elsewhere/e.cql", "");
  fs::create_directory_symlink(root, root / "sub" / "loop");           // back to the top
  fs::create_directory_symlink(dir.path() / "elsewhere", root / "z");  // outside, walked once
  fs::create_directory_symlink(dir.path() / "elsewhere", root / "zz");
  fs::create_symlink(root / "sub" / "t.cql", root / "link.cql");
  std::vector<fs::path> files;
  ASSERT_TRUE(collect_schema_files(root, files).has_value());
  EXPECT_EQ(files, (std::vector<fs::path>{root / "link.cql", root / "sub" / "t.cql", root / "z" / "e.cql"}));
}

TEST(SchemaFilesTest, UnlistableDirectoryIsIoError) {
  test::TempDir dir;
  std::vector<fs::path> files{"kept"};
  auto status = collect_schema_files(dir.path() / "missing", files);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().kind(), ErrorKind::Io);
  EXPECT_EQ(files, std::vector<fs::path>{"kept"});
}

}  // namespace
}  // namespace hx
