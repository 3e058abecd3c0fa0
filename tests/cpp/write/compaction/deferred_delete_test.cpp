// Removing a generation's components, TOC.txt first.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "os/fault.h"
#include "test_support/temp_dir.h"
#include "write/deferred_delete.h"

namespace hx::deferred_delete_test {
namespace {

namespace fs = std::filesystem;

// TOC.txt has to stay the first entry: the unsynced case below builds its expected leftovers by
// dropping the first element of the list made from this one.
const std::vector<std::string> kAllComponents = {"TOC.txt", "Data.db", "Index.db", "Summary.db", "Statistics.db",
                                                 "CompressionInfo.db", "CRC.db", "Filter.db", "Digest.crc32"};

// Bare file names, sorted because directory iteration comes in no specified order.
std::vector<std::string> left_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// One run of the removal: the files to create, the path to pass, an optional injected failure, and
// the outcome. `left` may be in any order, as the loop sorts a copy before comparing.
struct Case {
  std::string name;
  std::vector<std::string> files;  // in the table directory
  std::string data_file;           // the Data.db path given, relative to the table directory
  std::optional<FsFault> fault;
  std::string error;  // empty: success; else the start of the message
  std::vector<std::string> left;
};

TEST(DeferredDeleteTest, RemovesEveryComponentTocFirst) {
  std::vector<std::string> every;
  for (const std::string& c : kAllComponents) every.push_back("nb-7-big-" + c);
  std::vector<std::string> without_index = every;
  std::erase(without_index, "nb-7-big-Index.db");
  std::vector<std::string> with_neighbours = every;
  // One neighbour shares the component but not the generation, the other the generation but not a
  // listed component, so removal has to match on both.
  with_neighbours.push_back("nb-8-big-Data.db");
  with_neighbours.push_back("nb-7-big-Notes.txt");
  // The leftovers also pin the order of removal. With two failures on paths ending in ".db",
  // TOC.txt does not match and goes, then Data.db and Index.db use up both failures and stay, and
  // the other components are removed.
  const std::vector<Case> cases = {
      {"a missing component is skipped", without_index, "nb-7-big-Data.db", std::nullopt, "", {}},
      {"CompressionInfo.db goes too, other files stay", with_neighbours, "nb-7-big-Data.db", std::nullopt, "",
       {"nb-7-big-Notes.txt", "nb-8-big-Data.db"}},
      {"a file named just Data.db is refused", every, "Data.db", std::nullopt, "Invalid Data.db filename", every},
      {"a name that is not a Data.db is refused", every, "nb-7-big-Index.db", std::nullopt,
       "Invalid Data.db filename", every},
      {"a TOC.txt that cannot be removed is named alone and stays alone", every, "nb-7-big-Data.db",
       FsFault{.op = FsOp::Remove, .path_suffix = "nb-7-big-TOC.txt", .os_errno = EACCES, .times = -1},
       "Deferred delete left 1 orphaned component(s) (unpublished, reclaimed on next startup): ",
       {"nb-7-big-TOC.txt"}},
      {"every failure is named; the others still go", every, "nb-7-big-Data.db",
       FsFault{.op = FsOp::Remove, .path_suffix = ".db", .os_errno = EIO, .times = 2},
       "Deferred delete left 2 orphaned component(s)", {"nb-7-big-Data.db", "nb-7-big-Index.db"}},
      {"an unsynced unpublishing keeps the data", every, "nb-7-big-Data.db",
       FsFault{.op = FsOp::Sync, .path_suffix = "", .os_errno = EIO}, "Deferred delete left the generation nb-7-big",
       std::vector<std::string>(every.begin() + 1, every.end())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    for (const std::string& f : c.files) dir.write(f, "x");
    std::optional<ScopedFsFault> fault;
    // Set only after the files are written and reset before the directory is listed, so that the
    // failure can hit nothing but the call under test.
    if (c.fault) fault.emplace(*c.fault);
    const Status removed = delete_components_deferred(dir.path() / c.data_file);
    fault.reset();
    if (c.error.empty()) {
      EXPECT_TRUE(removed) << removed.error().to_string();
    } else {
      // An unexpected success ends the whole test here, since the lines below read the error.
      ASSERT_FALSE(removed);
      EXPECT_EQ(removed.error().kind(), ErrorKind::Storage);
      // Only the start is compared, because a message can go on to name the files left behind.
      EXPECT_TRUE(removed.error().message().starts_with(c.error)) << removed.error().message();
    }
    std::vector<std::string> expected = c.left;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(left_in(dir.path()), expected);
  }
}

// The name itself has the form accepted in the cases above, so the missing directory alone causes
// the refusal.
TEST(DeferredDeleteTest, APathWithoutDirectoryIsRefused) {
  const Status removed = delete_components_deferred("nb-7-big-Data.db");
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().message(), "Data.db path has no parent directory: nb-7-big-Data.db");
}

}  // namespace
}  // namespace hx::deferred_delete_test
