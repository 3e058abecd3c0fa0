#include "schema/files/schema_files.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>
#include <utility>
#include <vector>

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
  std::vector<PassedOverEntry> passed_over;
  ASSERT_TRUE(collect_schema_files(root, files, passed_over).has_value());
  EXPECT_TRUE(passed_over.empty());
  EXPECT_EQ(files, (std::vector<fs::path>{root / "A.JSON", root / "a" / "deeper" / "y.Json", root / "a" / "x.cql",
                                          root / "b.cql"}));
}

TEST(SchemaFilesTest, FollowsLinksInsideOncePerRealDirectory) {
  test::TempDir dir;
  const auto root = dir.path() / "schemas";
  dir.write("schemas/sub/t.cql", "");
  dir.write("schemas/inner/i.cql", "");
  dir.write("elsewhere/e.cql", "");
  fs::create_directory_symlink(root, root / "sub" / "loop");               // back to the top
  fs::create_directory_symlink(root / "inner", root / "a_inner");          // inside: walked once
  fs::create_symlink(dir.path() / "elsewhere" / "e.cql", root / "out.cql");  // a file outside: read
  fs::create_symlink(root / "sub" / "t.cql", root / "link.cql");
  std::vector<fs::path> files;
  std::vector<PassedOverEntry> passed_over;
  ASSERT_TRUE(collect_schema_files(root, files, passed_over).has_value());
  EXPECT_EQ(files, (std::vector<fs::path>{root / "a_inner" / "i.cql", root / "link.cql", root / "out.cql",
                                          root / "sub" / "t.cql"}));
  EXPECT_TRUE(passed_over.empty());
}

// A link to a directory outside the schema directory is not walked, to any
// depth: a link to "/" would walk the whole file system. It is named.
TEST(SchemaFilesTest, LinksToDirectoriesOutsideAreNamedNotWalked) {
  test::TempDir dir;
  const auto root = dir.path() / "schemas";
  dir.write("schemas/sub/t.cql", "");
  dir.write("elsewhere/e.cql", "");
  fs::create_directory_symlink("/", root / "sub" / "everything");
  fs::create_directory_symlink(dir.path() / "elsewhere", root / "z");
  fs::create_directory_symlink(dir.path(), root / "up");  // the schema directory's parent
  std::vector<fs::path> files;
  std::vector<PassedOverEntry> passed_over;
  ASSERT_TRUE(collect_schema_files(root, files, passed_over).has_value());
  EXPECT_EQ(files, (std::vector<fs::path>{root / "sub" / "t.cql"}));
  const auto real = fs::canonical(dir.path());
  std::vector<std::pair<fs::path, std::string>> told;
  for (const auto& entry : passed_over) told.emplace_back(entry.path, entry.why);
  EXPECT_EQ(told, (std::vector<std::pair<fs::path, std::string>>{
                      {root / "sub" / "everything",
                       "it is a link to the directory /, outside the schema directory, which is not walked"},
                      {root / "up", "it is a link to the directory " + real.string() +
                                        ", outside the schema directory, which is not walked"},
                      {root / "z", "it is a link to the directory " + (real / "elsewhere").string() +
                                       ", outside the schema directory, which is not walked"},
                  }));
}

// What is neither a file nor a directory is never read, whatever its name,
// and is named.
TEST(SchemaFilesTest, EntriesNeitherFileNorDirectoryAreNamed) {
  test::TempDir dir;
  const auto root = dir.path() / "schemas";
  dir.write("schemas/t.cql", "");
  ASSERT_EQ(::mkfifo((root / "fifo.cql").c_str(), 0600), 0);
  fs::create_symlink("/dev/null", root / "null.cql");
  fs::create_symlink(root / "missing.cql", root / "dangling.cql");
  fs::create_symlink(root / "loop.cql", root / "loop.cql");
  std::vector<fs::path> files;
  std::vector<PassedOverEntry> passed_over;
  ASSERT_TRUE(collect_schema_files(root, files, passed_over).has_value());
  EXPECT_EQ(files, (std::vector<fs::path>{root / "t.cql"}));
  std::vector<std::pair<fs::path, std::string>> told;
  for (const auto& entry : passed_over) told.emplace_back(entry.path, entry.why);
  EXPECT_EQ(told, (std::vector<std::pair<fs::path, std::string>>{
                      {root / "dangling.cql", "it is a link to nothing"},
                      {root / "fifo.cql", "it is neither a file nor a directory (a FIFO)"},
                      {root / "loop.cql",
                       "it is a link that cannot be followed (I/O error: Too many levels of symbolic links (os error "
                       "40))"},
                      {root / "null.cql",
                       "it is a link to what is neither a file nor a directory (a character device)"},
                  }));
}

// A chain of directories "d" below `top` (an open directory), `levels`
// deep, made from each one's parent, so its paths may be longer than a path
// handed to the system may be; the deepest directory, open.
int make_chain(int top, int levels) {
  int fd = ::dup(top);
  for (int i = 0; i < levels; ++i) {
    EXPECT_EQ(::mkdirat(fd, "d", 0700), 0);
    const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
    ::close(fd);
    fd = next;
  }
  return fd;
}

// Removes a chain make_chain made, from the top, with whatever its
// directories hold beside it: each step lifts the rest of the chain one
// level up, so no path grows with its depth.
void remove_chain(int top) {
  for (;;) {
    const bool deeper = ::renameat(top, "d/d", top, "rest") == 0;
    const int fd = ::openat(top, "d", O_RDONLY | O_DIRECTORY);
    if (fd < 0) return;
    DIR* listing = ::fdopendir(fd);
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(listing)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    for (const auto& name : names) ::unlinkat(::dirfd(listing), name.c_str(), 0);
    ::closedir(listing);
    ::unlinkat(top, "d", AT_REMOVEDIR);
    if (!deeper) return;
    ::renameat(top, "rest", top, "d");
  }
}

// The walk opens each directory from its parent and comes back up by "..":
// a directory's work does not grow with its depth (resolved from the root at
// every level, a walk 1,500 deep took half a minute), so a tree deeper than
// a path the system takes is walked whole, with what it holds at the bottom
// found or named as anywhere else.
TEST(SchemaFilesTest, WalksATreeDeeperThanAPathMayBeLong) {
  test::TempDir dir;
  const auto root = dir.path() / "schemas";
  dir.write("schemas/t.cql", "");
  const int top = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(top, 0);
  constexpr int kLevels = PATH_MAX / 2 + 100;  // "d/" a level
  const int bottom = make_chain(top, kLevels);
  ASSERT_GE(bottom, 0);
  ::close(::openat(bottom, "deep.cql", O_CREAT | O_WRONLY, 0600));
  ASSERT_EQ(::mkfifoat(bottom, "pipe.json", 0600), 0);
  ASSERT_EQ(::symlinkat("/", bottom, "root"), 0);                 // outside: named
  ASSERT_EQ(::symlinkat("..", bottom, "up"), 0);                  // walked already: passed over
  ASSERT_EQ(::symlinkat(root.c_str(), bottom, "top"), 0);         // the same
  ::close(bottom);
  std::string deepest = root.string();
  for (int i = 0; i < kLevels; ++i) deepest += "/d";
  std::vector<fs::path> files;
  std::vector<PassedOverEntry> passed_over;
  const auto walked = collect_schema_files(root, files, passed_over);
  remove_chain(top);
  ::close(top);
  ASSERT_TRUE(walked.has_value()) << walked.error().to_string().substr(walked.error().to_string().size() - 200);
  EXPECT_EQ(files, (std::vector<fs::path>{deepest + "/deep.cql", root / "t.cql"}));
  std::vector<std::pair<fs::path, std::string>> told;
  for (const auto& entry : passed_over) told.emplace_back(entry.path, entry.why);
  EXPECT_EQ(told, (std::vector<std::pair<fs::path, std::string>>{
                      {deepest + "/pipe.json", "it is neither a file nor a directory (a FIFO)"},
                      {deepest + "/root",
                       "it is a link to the directory /, outside the schema directory, which is not walked"},
                  }));
}

// Directories entered through links, each holding more after the link: the
// walk comes back to each and reads what follows. A path through more links
// than the system follows in one cannot be read: the link that would lead
// there is passed over, and its directory walked where it is.
TEST(SchemaFilesTest, NestedLinksAreFollowedAsFarAsTheirPathsReach) {
  test::TempDir dir;
  const auto root = dir.path() / "schemas";
  constexpr int kLinked = 45;
  for (int i = 0; i < kLinked; ++i) {
    const auto name = "x" + std::to_string(100 + i);
    dir.write("schemas/" + name + "/z.cql", "");
    if (i + 1 < kLinked) fs::create_directory_symlink(root / ("x" + std::to_string(101 + i)), root / name / "a");
  }
  std::vector<fs::path> files;
  std::vector<PassedOverEntry> passed_over;
  ASSERT_TRUE(collect_schema_files(root, files, passed_over).has_value());
  // The system follows 40 links in one path.
  const auto through_links = [](fs::path path, int links) {
    for (int i = 0; i < links; ++i) path /= "a";
    return path;
  };
  std::vector<fs::path> expected;
  for (int links = 40; links >= 0; --links) expected.push_back(through_links(root / "x100", links) / "z.cql");
  for (int links = 3; links >= 0; --links) expected.push_back(through_links(root / "x141", links) / "z.cql");
  EXPECT_EQ(files, expected);
  ASSERT_EQ(passed_over.size(), 1U);
  EXPECT_EQ(passed_over[0].path, through_links(root / "x100", 41));
  EXPECT_EQ(passed_over[0].why,
            "it is a link that cannot be followed (I/O error: Too many levels of symbolic links (os error 40))");
}

TEST(SchemaFilesTest, UnlistableDirectoryIsIoError) {
  test::TempDir dir;
  std::vector<fs::path> files{"kept"};
  std::vector<PassedOverEntry> passed_over;
  auto status = collect_schema_files(dir.path() / "missing", files, passed_over);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().kind(), ErrorKind::Io);
  EXPECT_EQ(status.error().message(), (dir.path() / "missing").string() + ": No such file or directory (os error 2)");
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
    std::vector<PassedOverEntry> passed_over;
    auto r = collect_schema_files(root, files, passed_over);
    ASSERT_FALSE(r.has_value()) << c.suffix;
    EXPECT_EQ(r.error().kind(), ErrorKind::Io) << c.suffix;
    EXPECT_EQ(r.error().os_errno(), c.os_errno) << c.suffix;
    // The directory that failed is named, the one below the given too.
    EXPECT_TRUE(r.error().message().starts_with((c.suffix == "/sub" ? root / "sub" : root).string() + ": "))
        << r.error().message();
    EXPECT_EQ(fault.fired(), 1) << c.suffix;
  }
}

// A link to a directory inside, pointed outside after its target was
// resolved and before it is entered: the directory entered is not the one
// resolved, and the walk fails rather than read what lies outside.
TEST(SchemaFilesFaultTest, ALinkPointedOutsideAsItIsEnteredIsNotWalked) {
  test::TempDir dir;
  const auto root = dir.path() / "schemas";
  dir.write("schemas/inner/i.cql", "");
  dir.write("elsewhere/e.cql", "");
  fs::create_directory_symlink(root / "inner", root / "a_link");
  ScopedFsFault retarget({.op = FsOp::ReadDir, .path_suffix = "/schemas/a_link", .hook = [&](std::string_view) {
                            fs::remove(root / "a_link");
                            fs::create_directory_symlink(dir.path() / "elsewhere", root / "a_link");
                          }});
  std::vector<fs::path> files;
  std::vector<PassedOverEntry> passed_over;
  auto r = collect_schema_files(root, files, passed_over);
  EXPECT_EQ(retarget.fired(), 1);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), (root / "a_link").string() +
                                     ": the directory was replaced by another while the schema directory was walked");
  EXPECT_TRUE(files.empty());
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
