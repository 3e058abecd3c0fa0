// A directory held open: what it holds is opened, typed and resolved by name
// from it, and its canonical paths agree with the system's.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>
#include <algorithm>

#include "os/component_file.h"
#include "os/directory.h"
#include "os/file.h"
#include "os/fault.h"
#include "os/pending_file.h"
#include "os/writable_file.h"
#include "test_support/temp_dir.h"

namespace hx {
namespace {

namespace fs = std::filesystem;

// canonical_child resolves the name and the links it leads through from the
// directory, as the system resolves the whole path: relative and absolute
// targets, "." and "..", links to links; and fails as it does.
TEST(DirHandle, CanonicalChildIsTheSystemsCanonicalPath) {
  test::TempDir dir;
  dir.write("top/a/b/f", "");
  const auto top = fs::canonical(dir.path() / "top");
  fs::create_directory_symlink("a/b", top / "rel");
  fs::create_directory_symlink(top / "a", top / "abs");
  fs::create_directory_symlink("./rel/../../a/./b/", top / "winding");
  fs::create_directory_symlink("rel", top / "to_link");
  fs::create_symlink("a/b/f", top / "file_link");
  fs::create_directory_symlink("..", top / "up");
  fs::create_directory_symlink("/", top / "root");
  fs::create_symlink("missing", top / "dangling");
  fs::create_symlink("loop", top / "loop");
  fs::create_symlink("a/b/f/x", top / "through_file");
  auto handle = open_dir_handle(top);
  ASSERT_TRUE(handle.has_value());
  for (const char* name : {"a", "rel", "abs", "winding", "to_link", "file_link", "up", "root", "."}) {
    auto real = handle->canonical_child(name, top.native());
    ASSERT_TRUE(real.has_value()) << name << ": " << real.error().to_string();
    EXPECT_EQ(real->first, fs::canonical(top / name).native()) << name;
    // What it reached: the identity of what the path names.
    struct stat st {};
    ASSERT_EQ(::stat((top / name).c_str(), &st), 0) << name;
    const FileIdentity reached{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    EXPECT_EQ(real->second, reached) << name;
  }
  for (const auto& [name, os_errno] : {std::pair{"dangling", ENOENT}, {"loop", ELOOP}, {"through_file", ENOTDIR}}) {
    auto real = handle->canonical_child(name, top.native());
    ASSERT_FALSE(real.has_value()) << name;
    EXPECT_EQ(real.error().os_errno(), os_errno) << name;
  }
  // Each component resolved passes the seam, at the path resolved so far.
  ScopedFsFault eio({.op = FsOp::Stat, .path_suffix = "/a/b", .os_errno = EIO});
  auto failed = handle->canonical_child("winding", top.native());
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().os_errno(), EIO);
}

// A child opened without following links refuses a link in its place; the
// identity of a directory is the same whichever way it is opened.
TEST(DirHandle, OpensChildrenByNameAndTellsThemByIdentity) {
  test::TempDir dir;
  dir.write("top/a/f", "");
  const auto top = dir.path() / "top";
  fs::create_directory_symlink(top / "a", top / "link");
  auto handle = open_dir_handle(top);
  ASSERT_TRUE(handle.has_value());
  auto a = handle->open_child("a", (top / "a").native(), /*follow_link=*/false);
  ASSERT_TRUE(a.has_value());
  auto through_link = handle->open_child("link", (top / "link").native(), /*follow_link=*/true);
  ASSERT_TRUE(through_link.has_value());
  EXPECT_EQ(a->identity(), through_link->identity());
  auto refused = handle->open_child("link", (top / "link").native(), /*follow_link=*/false);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().os_errno(), ENOTDIR);
  auto up = a->open_child("..", top.native(), /*follow_link=*/false);
  ASSERT_TRUE(up.has_value());
  EXPECT_EQ(up->identity(), handle->identity());
  auto listed = a->list((top / "a").native());
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 1U);
  EXPECT_EQ((*listed)[0].name, "f");
  EXPECT_EQ((*listed)[0].type, fs::file_type::regular);
  auto target = handle->child_target("link", (top / "link").native());
  ASSERT_TRUE(target.has_value());
  EXPECT_EQ(target->first, fs::file_type::directory);
  EXPECT_EQ(target->second, a->identity());
  auto own = handle->child_entry_type("link", (top / "link").native());
  ASSERT_TRUE(own.has_value());
  EXPECT_EQ(*own, fs::file_type::symlink);
}


// What a held directory makes, renames, writes and removes lands in it,
// after it is moved and a link put in its place too: nothing reaches where
// the link leads. A link among its entries is removed itself, never
// followed; each call passes the seam at the path it is given.
TEST(DirHandle, ChangesLandInTheHeldDirectoryWhateverIsPutInItsPlace) {
  test::TempDir dir;
  test::TempDir outside;
  const auto top = dir.path() / "top";
  fs::create_directories(top);
  auto handle = open_dir_handle(top);
  ASSERT_TRUE(handle.has_value());
  auto made = handle->make_child("sub", (top / "sub").native());
  ASSERT_TRUE(made.has_value()) << made.error().to_string();
  auto again = handle->make_child("sub", (top / "sub").native());  // there already: opened
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->identity(), made->identity());
  fs::create_directory_symlink(outside.path(), top / "link");
  auto through_link = handle->make_child("link", (top / "link").native());
  ASSERT_FALSE(through_link.has_value());
  fs::remove(top / "link");

  // The held directory moves away and a link to `outside` takes its name.
  fs::rename(top, dir.path() / "moved");
  fs::create_directory_symlink(outside.path(), top);
  const auto moved = dir.path() / "moved";
  {
    auto file = WritableFile::create_in(*handle, "a", (top / "a").native());
    ASSERT_TRUE(file.has_value()) << file.error().to_string();
  }
  ASSERT_TRUE(rename_no_replace_at(*handle, "a", *made, "b", (top / "sub" / "b").native()));
  ASSERT_TRUE(write_file_atomically_in(*made, "c", (top / "sub" / "c").native(), {}));
  auto refused = rename_no_replace_at(*made, "b", *made, "c", (top / "sub" / "c").native());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().os_errno(), EEXIST);
  ASSERT_TRUE(handle->sync(top.native()));
  EXPECT_TRUE(fs::exists(moved / "sub" / "b"));
  EXPECT_TRUE(fs::exists(moved / "sub" / "c"));
  ASSERT_TRUE(handle->remove_child("missing", (top / "missing").native()));
  // A tree with a link to `outside` in it: the link goes, not its target.
  std::ofstream(outside.path() / "kept") << "x";
  fs::create_directory_symlink(outside.path(), moved / "sub" / "link");
  ASSERT_TRUE(handle->remove_child_tree("sub", (top / "sub").native()));
  EXPECT_FALSE(fs::exists(moved / "sub"));
  EXPECT_TRUE(fs::exists(outside.path() / "kept"));
  EXPECT_EQ(std::distance(fs::directory_iterator(outside.path()), fs::directory_iterator()), 1);
  ASSERT_TRUE(handle->remove_child_tree("sub", (top / "sub").native()));  // gone already

  // The seam sees each call at the path given.
  for (const auto op : {FsOp::Create, FsOp::Remove, FsOp::Sync}) {
    ScopedFsFault eio({.op = op, .path_suffix = "top/x", .os_errno = EIO});
    auto make = [&]() -> Status {
      HX_TRY(handle->make_child("x", (top / "x").native()));
      return {};
    };
    const Status failed = op == FsOp::Create   ? make()
                          : op == FsOp::Remove ? handle->remove_child_tree("x", (top / "x").native())
                                               : handle->sync((top / "x").native());
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().os_errno(), EIO);
  }
}

// A pinned directory is what the calls of this layer on the thread reach
// by its path and the paths of the files directly in it, after another
// directory has taken its name: opens, reads, stats, listings. Deeper
// paths, other directories and other threads resolve their paths as ever,
// and the seam still sees each call at its path.
TEST(DirHandle, APinReachesTheHeldDirectoryByItsPath) {
  test::TempDir dir;
  const auto top = dir.path() / "top";
  dir.write("top/f", "held");
  dir.write("top/sub/g", "held");
  auto handle = open_dir_handle(top);
  ASSERT_TRUE(handle.has_value());
  fs::rename(top, dir.path() / "moved");
  dir.write("top/f", "other!");
  dir.write("top/sub/g", "other!");
  dir.write("top/h", "other!");
  const auto listing = [](const fs::path& path) {
    std::vector<std::string> names;
    auto stream = open_dir(path);
    if (!stream) return names;
    while (auto next = stream->next()) {
      if (!*next) break;
      names.push_back((*next)->file_name);
    }
    std::sort(names.begin(), names.end());
    return names;
  };
  {
    const ScopedDirectoryPin pin(*handle, top.native() + "/");
    auto content = read_whole_file((top / "f").native());
    ASSERT_TRUE(content.has_value()) << content.error().to_string();
    EXPECT_EQ(*content, "held");
    EXPECT_EQ(stat_path((top / "f").native())->size, 4u);
    EXPECT_EQ(*read_whole_file((top / "sub" / "g").native()), "other!");  // not directly in it
    EXPECT_FALSE(entry_exists((top / "missing").native()));
    EXPECT_EQ(listing(top), (std::vector<std::string>{"f", "sub"}));
    EXPECT_EQ(listing(top / "sub"), (std::vector<std::string>{"g"}));
    fs::remove(dir.path() / "moved" / "f");
    EXPECT_FALSE(entry_exists((top / "f").native()));
    EXPECT_FALSE(read_whole_file((top / "f").native()).has_value());
    ScopedFsFault seen({.op = FsOp::Open, .path_suffix = "/top/sub/g", .os_errno = EIO});
    EXPECT_FALSE(read_whole_file((top / "sub" / "g").native()).has_value());
    EXPECT_EQ(seen.fired(), 1);
    std::thread([&] { EXPECT_EQ(*read_whole_file((top / "f").native()), "other!"); }).join();
  }
  EXPECT_EQ(*read_whole_file((top / "f").native()), "other!");
}

}  // namespace
}  // namespace hx
