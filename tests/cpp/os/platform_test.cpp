/*
 * Tries a Platform made from the default configuration: that it keeps this configuration, and how
 * its file system calls answer on a real temporary directory. Each test gets a fresh fixture, so
 * the platform and directory of one test are never seen by another. Failures come back as results
 * holding an error kind and the system's errno.
 */
#include "os/platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "test_support/temp_dir.h"

namespace hx {
namespace {

namespace fs = std::filesystem;

class PlatformTest : public ::testing::Test {
 protected:
  // A failed assertion here makes GoogleTest skip the test body, so no test runs with platform_
  // still null.
  void SetUp() override {
    root_ = dir_.path();
    auto platform = Platform::create(Config::default_config());
    ASSERT_TRUE(platform.has_value());
    platform_ = *platform;
  }
  // The temporary stream is closed at the end of the statement, so the byte is in the file before
  // the caller goes on.
  void touch(const fs::path& p) { std::ofstream(p) << "x"; }

  test::TempDir dir_;
  fs::path root_;
  std::shared_ptr<const Platform> platform_;
};

TEST_F(PlatformTest, KeepsItsConfiguration) {
  EXPECT_EQ(platform_->config(), Config::default_config());
}

TEST_F(PlatformTest, ExistsIsFalseOnAnyFailure) {
  touch(root_ / "file");
  fs::create_directory(root_ / "dir");
  // Creating a symlink does not check its target, and nowhere is never made: exists() has to judge
  // what a link leads to, so broken is false and link is true.
  fs::create_symlink(root_ / "nowhere", root_ / "broken");
  fs::create_symlink(root_ / "file", root_ / "link");
  struct Case {
    fs::path path;
    bool exists;
  };
  const std::vector<Case> cases = {
      {root_ / "missing", false}, {root_ / "file" / "below", false}, {root_ / "broken", false},
      {root_ / "file", true},     {root_ / "dir", true},             {root_ / "link", true},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(platform_->fs().exists(c.path), c.exists) << c.path;
}

TEST_F(PlatformTest, CreateDirAll) {
  EXPECT_TRUE(platform_->fs().create_dir_all(root_ / "a" / "b" / "c").has_value());
  EXPECT_TRUE(fs::is_directory(root_ / "a" / "b" / "c"));
  EXPECT_TRUE(platform_->fs().create_dir_all(root_ / "a").has_value());
  touch(root_ / "plain");
  // A regular file stands where a parent directory is needed, so the call must fail instead of
  // replacing it.
  auto under_file = platform_->fs().create_dir_all(root_ / "plain" / "sub");
  ASSERT_FALSE(under_file.has_value());
  EXPECT_EQ(under_file.error().kind(), ErrorKind::Io);
  EXPECT_NE(under_file.error().os_errno(), 0);
}

TEST_F(PlatformTest, ReadDirListsEntriesWithoutDots) {
  auto missing = platform_->fs().read_dir(root_ / "missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), ErrorKind::Io);
  EXPECT_EQ(missing.error().os_errno(), ENOENT);

  fs::create_directory(root_ / "empty");
  auto empty = platform_->fs().read_dir(root_ / "empty");
  ASSERT_TRUE(empty.has_value());
  // next() answers in two layers: the outer one tells of an error, the inner one is empty at the
  // end of the listing.
  auto end = empty->next();
  ASSERT_TRUE(end.has_value());
  EXPECT_FALSE(end->has_value());

  fs::create_directory(root_ / "two");
  touch(root_ / "two" / "x");
  fs::create_directory(root_ / "two" / "y");
  auto two = platform_->fs().read_dir(root_ / "two");
  ASSERT_TRUE(two.has_value());
  std::vector<DirEntry> entries;
  for (;;) {
    auto e = two->next();
    ASSERT_TRUE(e.has_value());
    if (!e->has_value()) break;
    entries.push_back(**e);
  }
  ASSERT_EQ(entries.size(), 2U);
  // Directory order is not specified, so the entries are sorted before being compared by index.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.file_name < b.file_name; });
  EXPECT_EQ(entries[0].path, root_ / "two" / "x");
  EXPECT_EQ(entries[0].type, fs::file_type::regular);
  EXPECT_EQ(entries[1].path, root_ / "two" / "y");
  EXPECT_EQ(entries[1].type, fs::file_type::directory);

  touch(root_ / "notdir");
  auto not_dir = platform_->fs().read_dir(root_ / "notdir");
  ASSERT_FALSE(not_dir.has_value());
  EXPECT_EQ(not_dir.error().os_errno(), ENOTDIR);
}

}  // namespace
}  // namespace hx
