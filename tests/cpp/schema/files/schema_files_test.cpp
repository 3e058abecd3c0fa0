#include "schema/files/schema_files.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "os/fault.h"
#include "schema/files/schema_file_text.h"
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

namespace hx {
namespace {

// The file system failing under the walk: a listing that cannot be had is
// an error naming the OS cause, never a shorter list of schema files.
TEST(SchemaFilesFaultTest, FailedListingsAreIoErrors) {
  test::TempDir dir;
  const auto root = dir.path() / "schemas";
  dir.write("schemas/a.cql", "");
  dir.write("schemas/sub/b.cql", "");
  struct Case {
    std::string suffix;
    int os_errno;
  };
  for (const Case& c : {Case{"/schemas", ENOENT}, Case{"/sub", EIO}}) {
    ScopedFsFault fault({.op = FsOp::ReadDir, .path_suffix = c.suffix, .os_errno = c.os_errno});
    std::vector<std::filesystem::path> files;
    auto r = collect_schema_files(root, files);
    ASSERT_FALSE(r.has_value()) << c.suffix;
    EXPECT_EQ(r.error().kind(), ErrorKind::Io) << c.suffix;
    EXPECT_EQ(r.error().os_errno(), c.os_errno) << c.suffix;
    EXPECT_EQ(fault.fired(), 1) << c.suffix;
  }
}

TEST(SchemaFilesFaultTest, FailedReadOfASchemaFileIsAnIoError) {
  test::TempDir dir;
  const auto file = dir.write("t.cql", "CREATE TABLE ks.t (k int PRIMARY KEY);");
  {
    ScopedFsFault eio({.op = FsOp::Read, .path_suffix = "/t.cql", .os_errno = EIO});
    auto r = read_schema_file_text(file);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().os_errno(), EIO);
  }
  {
    // Reads that come back a few bytes at a time still give the whole text.
    ScopedFsFault trickle({.op = FsOp::Read, .path_suffix = "/t.cql", .short_read = 5, .times = -1});
    auto r = read_schema_file_text(file);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, "CREATE TABLE ks.t (k int PRIMARY KEY);");
  }
}

}  // namespace
}  // namespace hx
