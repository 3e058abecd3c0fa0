/*
 * Checks how compaction inputs are classified by the repair fields in their Statistics.db. A
 * Data.db path is mapped to its Statistics.db path, the fields are read from there, and inputs
 * whose fields differ are refused. The mixed case is made from a real file by patching one byte at
 * the offset read_repair_fields reports.
 */
#include "format/statistics/repair_state.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "format/statistics/statistics_toc.h"
#include "sstable/fixture_paths.h"
#include "sstable/statistics_loading.h"
#include "test_support/temp_dir.h"
#include "test_support/file_bytes.h"
#include "test_support/legacy_fixtures.h"

namespace hx {
namespace {

using test::read_file;

namespace fs = std::filesystem;

// Only the "-Data.db" ending is replaced, with or without a directory; a path without that ending
// comes back unchanged.
TEST(RepairStateTest, StatisticsPathFor) {
  EXPECT_EQ(statistics_path_for("/d/ks/t-1/nb-1-big-Data.db"), "/d/ks/t-1/nb-1-big-Statistics.db");
  EXPECT_EQ(statistics_path_for("nb-1-big-Data.db"), "nb-1-big-Statistics.db");
  EXPECT_EQ(statistics_path_for("/d/other.bin"), "/d/other.bin");
}

TEST(RepairStateTest, RealInputsAreUnrepaired) {
  HX_LEGACY_FIXTURES(legacy);
  std::vector<std::string> inputs;
  for (const char* set : {"na", "nb", "oa", "da"}) inputs.push_back(legacy.data_file(set, "simple"));
  for (const auto& input : inputs) {
    SCOPED_TRACE(input);
    // Each input is classified alone, so a failure belongs to that file and not to a difference
    // between two inputs.
    auto r = classify_repair_state({input});
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(*r, RepairMetadata{});
  }
  // The pre-release "na" layout lacks isTransient: it cannot be walked.
  const auto compact = legacy.data_files("na-prerelease-compact");
  ASSERT_FALSE(compact.empty());
  auto refused = classify_repair_state({compact[0]});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ErrorKind::Compaction);
  // An empty input list is no error: it yields the default RepairMetadata, while
  // min_input_statistic yields no value.
  auto none = classify_repair_state({});
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, RepairMetadata{});
  EXPECT_TRUE(min_input_statistic(inputs).has_value());
  EXPECT_FALSE(min_input_statistic({}).has_value());
  EXPECT_FALSE(min_input_statistic({"/nonexistent/nb-1-big-Data.db"}).has_value());
  // The same unreadable input that min_input_statistic answers with no value is an error here,
  // since the repair state would otherwise be unknown. The message names the Statistics.db path
  // derived from the input, and only the text before the underlying cause is compared.
  auto missing = classify_repair_state({"/nonexistent/nb-1-big-Data.db"});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().to_string().starts_with(
      "Compaction error: cannot read /nonexistent/nb-1-big-Statistics.db to classify repair state for compaction: "));
}

TEST(RepairStateTest, RepairBoundaries) {
  HX_LEGACY_FIXTURES(legacy);
  // Copies of one nb input whose repairedAt or pendingRepair is patched.
  const fs::path original = legacy.data_file("nb", "simple");
  const auto stats = test::read_file(original.parent_path() / "nb-1-big-Statistics.db");
  auto bounds = parse_statistics_toc(stats);
  // The outer check is that the table of contents parsed, the inner one that it gave bounds to
  // use.
  ASSERT_TRUE(bounds && *bounds);
  VersionGates gates = *VersionGates::from_path(original.string());
  auto fields = read_repair_fields(stats, gates);
  ASSERT_TRUE(fields);
  ASSERT_TRUE(fields->walked_end);
  // The walk must end exactly at the component's size. A walk that misjudged a field's width would
  // end elsewhere, and transient_offset could then point at the wrong byte.
  EXPECT_EQ(*fields->walked_end, fields->stats_size);

  test::TempDir dir;
  // Each copy needs its own directory because the file names are the same. Only Statistics.db is
  // written: the returned Data.db path names no file and serves to derive the other path. The
  // temporary stream closes at the end of its statement, so the bytes are on disk before the path
  // is returned.
  auto write_input = [&](const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const fs::path d = dir.path() / name;
    fs::create_directories(d);
    std::ofstream(d / "nb-1-big-Statistics.db", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return (d / "nb-1-big-Data.db").string();
  };
  const std::string plain = write_input("a", stats);
  std::vector<std::uint8_t> transient = stats;
  // transient_offset counts from the start of the component, so the component's own start is added
  // to get a position in the file.
  const size_t transient_at = (*bounds)->start + fields->transient_offset;
  // The flag must be 0 beforehand, or setting it to 1 would create no difference between the
  // copies.
  ASSERT_EQ(transient[transient_at], 0);
  transient[transient_at] = 1;
  const std::string transient_input = write_input("b", transient);
  // Order matters: the plain input sets the state, and the error names the later input that
  // departs from it.
  auto r = classify_repair_state({plain, transient_input});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Compaction error: refusing to compact across a repair boundary: input " +
                                       transient_input + " has decoded isTransient true but a prior input's decoded "
                                                         "isTransient false");
  // The patched byte breaks the component's checksum, which this walk does
  // not read: the repair fields are what is compared.
  auto same = classify_repair_state({plain, plain});
  // Two inputs with equal fields pass, so the refusal above comes from the differing flag and not
  // from the number of inputs.
  ASSERT_TRUE(same);
}

}  // namespace
}  // namespace hx
