// Size-tiered selection over files of given sizes (sparse files: only their
// length is read).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "test_support/temp_dir.h"
#include "write/compaction/merge_policy.h"

namespace hx::merge_policy_test {
namespace {

namespace fs = std::filesystem;

// Runs STCSPolicy over real files whose lengths are set by resizing, so a selection depends on
// sizes and paths alone. The first test feeds a table of cases through create and then select, and
// compares the file names returned with the expected ones, order included. The other two cover the
// size lookup being skipped or failing, and the checks on the thresholds with their exact
// messages. Both calls return a result that has to be tested before it is dereferenced.
constexpr std::uint64_t kMiB = 1024 * 1024;

struct Case {
  std::string name;
  std::uint64_t min_threshold;
  std::uint64_t max_threshold;
  std::vector<std::pair<std::string, std::uint64_t>> files;  // name, size in bytes, in the order given
  std::vector<std::string> expected;                         // names selected, in order
};

// Counts down, so the input arrives in the reverse of path order and a selection that merely kept
// the given order would fail. Starting at 100 keeps the numbers at three digits, which makes text
// order equal numeric order: a count of 40 gives f139 down to f100.
std::vector<std::pair<std::string, std::uint64_t>> many_files(int count, std::uint64_t size) {
  std::vector<std::pair<std::string, std::uint64_t>> out;
  for (int i = count - 1; i >= 0; --i) out.push_back({"f" + std::to_string(100 + i), size});
  return out;
}

std::vector<std::string> names(int first, int count) {
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.push_back("f" + std::to_string(100 + first + i));
  return out;
}

TEST(MergePolicyTest, SelectsTheFirstBucketOfEnoughFilesOfSimilarSize) {
  // The bounds follow from the average size of a bucket. Beside 100 MiB the upper limit is 1.5 *
  // 100 = 150 MiB, so a 150 MiB file joins and a 200 MiB file does not. Files under 50 MiB are
  // exempt from the ratio, which is why 1 byte and 49 MiB can share a bucket.
  const std::vector<Case> cases = {
      {"four files near 10 MiB form one bucket, smallest first",
       4, 32,
       {{"a", 10 * kMiB}, {"b", 12 * kMiB}, {"c", 11 * kMiB}, {"d", 13 * kMiB}},
       {"a", "c", "b", "d"}},
      {"four files near 60 MiB are chosen, 200 MiB stays alone",
       4, 32,
       {{"e", 200 * kMiB}, {"a", 60 * kMiB}, {"b", 61 * kMiB}, {"c", 62 * kMiB}, {"d", 63 * kMiB}},
       {"a", "b", "c", "d"}},
      {"forty small files with thresholds 4 and 32 give the first 32 by path", 4, 32, many_files(40, kMiB),
       names(0, 32)},
      {"files of equal size are ordered by path", 2, 4, {{"z", 5}, {"y", 5}, {"x", 5}}, {"x", "y", "z"}},
      {"too few similar files: nothing", 3, 32, {{"a", 60 * kMiB}, {"b", 61 * kMiB}, {"c", 200 * kMiB}}, {}},
      {"a file of exactly 1.5 times the average joins it", 2, 32, {{"a", 100 * kMiB}, {"b", 150 * kMiB}}, {"a", "b"}},
      {"a file over 50 MiB twice the average does not", 2, 32, {{"a", 100 * kMiB}, {"b", 200 * kMiB}}, {}},
      {"every file under 50 MiB shares one bucket", 3, 32,
       {{"a", 1}, {"b", 40 * kMiB}, {"c", 49 * kMiB}}, {"a", "b", "c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    std::vector<fs::path> paths;
    for (const auto& [name, size] : c.files) {
      const fs::path p = dir.path() / name;
      // resize_file needs an existing file, so an empty one is created and closed first.
      std::ofstream(p).close();
      fs::resize_file(p, size);
      paths.push_back(p);
    }
    auto policy = STCSPolicy::create(c.min_threshold, c.max_threshold);
    ASSERT_TRUE(policy);
    auto selected = (*policy)->select(paths);
    ASSERT_TRUE(selected) << selected.error().to_string();
    std::vector<std::string> got;
    // Only file names are compared, since the temporary directory's path is not part of the
    // expectation.
    for (const fs::path& p : *selected) got.push_back(p.filename().string());
    EXPECT_EQ(got, c.expected);
  }
}

TEST(MergePolicyTest, FewerPathsThanTheThresholdAreNeverLookedAt) {
  auto policy = STCSPolicy::create(4, 32);
  ASSERT_TRUE(policy);
  // None of these paths exists, so an empty success with three paths and a threshold of 4 shows
  // that no size was read.
  auto selected = (*policy)->select({"/nonexistent/a", "/nonexistent/b", "/nonexistent/c"});
  ASSERT_TRUE(selected);
  EXPECT_TRUE(selected->empty());
  // The fourth path reaches the threshold; now the sizes are needed and the first missing file is
  // reported.
  auto missing = (*policy)->select({"/nonexistent/a", "/nonexistent/b", "/nonexistent/c", "/nonexistent/d"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ErrorKind::Storage);
  EXPECT_TRUE(missing.error().message().starts_with("Failed to read SSTable metadata for /nonexistent/a: "))
      << missing.error().message();
}

TEST(MergePolicyTest, ThresholdsAndDebugRendering) {
  struct Threshold {
    std::uint64_t min;
    std::uint64_t max;
    std::string error;  // empty: accepted
  };
  // Equal thresholds are accepted. The pair 0 and 0 satisfies max >= min, so only the separate
  // check for zero can refuse it.
  for (const Threshold& t : std::vector<Threshold>{{4, 4, ""},
                                                   {4, 3, "max_threshold (3) must be >= min_threshold (4)"},
                                                   {0, 32, "min_threshold must be greater than 0"},
                                                   {0, 0, "min_threshold must be greater than 0"}}) {
    auto policy = STCSPolicy::create(t.min, t.max);
    if (t.error.empty()) {
      EXPECT_TRUE(policy);
    } else {
      ASSERT_FALSE(policy);
      EXPECT_EQ(policy.error().kind(), ErrorKind::InvalidInput);
      EXPECT_EQ(policy.error().message(), t.error);
    }
  }
  auto policy = STCSPolicy::create(4, 32);
  ASSERT_TRUE(policy);
  // 52428800 is 50 * 1024 * 1024, the 50 MiB limit that the selection cases rely on.
  EXPECT_EQ((*policy)->debug_string(),
            "STCSPolicy { min_threshold: 4, max_threshold: 32, bucket_low: 0.5, bucket_high: 1.5, "
            "min_sstable_size: 52428800 }");
}

}  // namespace
}  // namespace hx::merge_policy_test
