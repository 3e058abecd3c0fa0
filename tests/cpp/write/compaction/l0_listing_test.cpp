// The published generations of a write directory, as the maintenance step
// lists them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support/temp_dir.h"
#include "write/compaction/l0_listing.h"

namespace hx::l0_listing_test {
namespace {

namespace fs = std::filesystem;

// One directory tree and the listing it must give. Paths are relative to a temporary directory
// made anew for each case, and `expected` must be in sorted order because the result is sorted
// before the comparison.
struct Case {
  std::string name;
  std::vector<std::string> files;  // created empty, parents made
  std::vector<std::string> dirs;   // created empty
  std::vector<std::string> expected;
};

TEST(L0ListingTest, ListsDataFilesOfTheWritersNameFormWithTheirTocBeside) {
  // Depth counts from 0 for entries directly in the listed directory. A file at ks/t/ is at depth
  // 2, one under .compaction-tmp-9/ks/t/ at depth 3 and still listed, and one under a/b/c/d/ at
  // depth 4 and left out. In the odd-name case nb-7-big-TOC.txt lies beside nb-07-big-Data.db, so
  // reading "07" as 7 and looking for that TOC would wrongly list it.
  const std::vector<Case> cases = {
      {"published and unpublished",
       {"ks/t/nb-1-big-Data.db", "ks/t/nb-1-big-TOC.txt", "ks/t/nb-2-big-Data.db"},
       {},
       {"ks/t/nb-1-big-Data.db"}},
      {"other formats and versions are not the writer's",
       {"ks/t/nb-3-bti-Data.db", "ks/t/nb-3-bti-TOC.txt", "ks/t/oa-3-big-Data.db", "ks/t/oa-3-big-TOC.txt"},
       {},
       {}},
      {"names the writer never gives are not its generations, whatever TOC.txt lies beside them",
       {"ks/t/nb-07-big-Data.db", "ks/t/nb-07-big-TOC.txt", "ks/t/nb-7-big-TOC.txt", "ks/t/nb-+8-big-Data.db",
        "ks/t/nb-8-big-TOC.txt", "ks/t/nb-1-2-big-Data.db", "ks/t/nb-1-2-big-TOC.txt",
        "ks/t/nb-3gqw_0abc_2x9-big-Data.db", "ks/t/nb-3gqw_0abc_2x9-big-TOC.txt"},
       {},
       {}},
      {"a directory named like a Data.db is listed with a TOC.txt beside it, never entered",
       {"ks/t/nb-4-big-TOC.txt", "ks/t/nb-4-big-Data.db/nb-5-big-Data.db", "ks/t/nb-4-big-Data.db/nb-5-big-TOC.txt"},
       {},
       {"ks/t/nb-4-big-Data.db"}},
      {"an unfinished compaction's output is four levels down",
       {".compaction-tmp-9/ks/t/nb-9-big-Data.db", ".compaction-tmp-9/ks/t/nb-9-big-TOC.txt"},
       {},
       {".compaction-tmp-9/ks/t/nb-9-big-Data.db"}},
      {"five levels down is past depth 3",
       {"a/b/c/d/nb-1-big-Data.db", "a/b/c/d/nb-1-big-TOC.txt"},
       {},
       {}},
      {"an empty directory", {}, {"ks/t"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    for (const std::string& d : c.dirs) fs::create_directories(dir.path() / d);
    for (const std::string& f : c.files) {
      const fs::path p = dir.path() / f;
      // Making the parents is also what turns nb-4-big-Data.db into a directory in the case that
      // nests nb-5 inside it.
      fs::create_directories(p.parent_path());
      if (!fs::exists(p)) dir.write(f, "");
    }
    std::vector<fs::path> found;
    ASSERT_TRUE(list_l0_data_files(dir.path(), kL0ListingDepth, found));
    std::vector<std::string> got;
    for (const fs::path& p : found) got.push_back(fs::relative(p, dir.path()).string());
    // Directory iteration has no defined order, so the names are sorted before they are compared.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.expected);
  }
}

TEST(L0ListingTest, AGenerationIsListedOnceItsTocExists) {
  test::TempDir dir;
  dir.write("ks/t/nb-7-big-Data.db", "");
  std::vector<fs::path> found;
  ASSERT_TRUE(list_l0_data_files(dir.path(), kL0ListingDepth, found));
  // A Data.db without its TOC.txt is no error: the call succeeds and leaves the generation out
  // until the TOC appears.
  EXPECT_TRUE(found.empty());
  dir.write("ks/t/nb-7-big-TOC.txt", "");
  ASSERT_TRUE(list_l0_data_files(dir.path(), kL0ListingDepth, found));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0], dir.path() / "ks/t/nb-7-big-Data.db");
}

TEST(L0ListingTest, ALinkToADirectoryIsNotFollowed) {
  test::TempDir outside;
  // The link's target holds a complete generation, so following the link would list it and fail
  // the test. An empty target would prove nothing.
  outside.write("nb-1-big-Data.db", "");
  outside.write("nb-1-big-TOC.txt", "");
  test::TempDir dir;
  fs::create_directories(dir.path() / "ks");
  fs::create_directory_symlink(outside.path(), dir.path() / "ks" / "t");
  std::vector<fs::path> found;
  ASSERT_TRUE(list_l0_data_files(dir.path(), kL0ListingDepth, found));
  EXPECT_TRUE(found.empty());
}

TEST(L0ListingTest, AnUnreadableDirectoryIsAStorageError) {
  test::TempDir dir;
  std::vector<fs::path> found;
  // A missing root must be reported as a failure. An empty success would look the same as a
  // directory with nothing to compact.
  auto listed = list_l0_data_files(dir.path() / "missing", kL0ListingDepth, found);
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().kind(), ErrorKind::Storage);
  // Only the start of the message is compared, up to the system's wording for a missing file;
  // whatever follows is left open.
  EXPECT_TRUE(listed.error().message().starts_with("Failed to read data directory: No such file"))
      << listed.error().message();
}

}  // namespace
}  // namespace hx::l0_listing_test
