/*
 * Checks how the access mode for a file is chosen from its size, the storage settings and the
 * memory size, and which statistics gates follow from a file name's version. The mode tests share
 * a fixture that clears the environment variables first, since choose_access also consults the
 * environment.
 */
#include "sstable/access_choice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "sstable/sstable_reader.h"
#include "format/descriptor/version_gate.h"

namespace hx {
namespace {

// The environment must not decide these cases.
class AccessChoiceTest : public ::testing::Test {
 protected:
  // Runs before each test of the fixture, so a variable left set by the shell or an earlier test
  // has no effect. The old values are not restored afterwards.
  void SetUp() override {
    for (const char* v : {"HALVEX_USE_MMAP", "HALVEX_DISK_ACCESS_MODE", "HALVEX_PREFETCH"}) unsetenv(v);
  }
};

TEST_F(AccessChoiceTest, Modes) {
  constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
  struct Case {
    const char* name;
    std::uint64_t file_size;
    DiskAccessMode requested;
    bool use_mmap;
    double fraction;
    // nullopt stands for a memory size that is not known.
    std::optional<std::uint64_t> memory;
    DiskAccessMode expected;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // With 1 GiB of memory and fraction 0.5 the limit is 536870912 bytes: a file of exactly that
  // size is still mapped, and one byte more goes direct. Fraction 7 is tried with a file of the
  // full 1 GiB, which is mapped under a limit of 1.0 but would go direct under 0.5, so the case
  // tells capping from falling back to the default.
  const std::vector<Case> cases = {
      {"empty file is buffered", 0, DiskAccessMode::Direct, false, 0.5, kGiB, DiskAccessMode::Buffered},
      {"buffered with use_mmap maps", 100000, DiskAccessMode::Buffered, true, 0.5, kGiB, DiskAccessMode::Mmap},
      {"explicit direct", 100000, DiskAccessMode::Direct, false, 0.5, kGiB, DiskAccessMode::Direct},
      {"auto small", 4095, DiskAccessMode::Auto, false, 0.5, kGiB, DiskAccessMode::Buffered},
      {"auto at the minimum", 4096, DiskAccessMode::Auto, false, 0.5, kGiB, DiskAccessMode::Mmap},
      {"auto unknown memory", 1 << 20, DiskAccessMode::Auto, false, 0.5, std::nullopt, DiskAccessMode::Mmap},
      {"auto above half", kGiB / 2 + 1, DiskAccessMode::Auto, false, 0.5, kGiB, DiskAccessMode::Direct},
      {"fraction 0 is 0.5", kGiB / 2 + 1, DiskAccessMode::Auto, false, 0.0, kGiB, DiskAccessMode::Direct},
      {"fraction -1 is 0.5", kGiB / 2, DiskAccessMode::Auto, false, -1.0, kGiB, DiskAccessMode::Mmap},
      {"fraction NaN is 0.5", kGiB / 2 + 1, DiskAccessMode::Auto, false, nan, kGiB, DiskAccessMode::Direct},
      {"fraction inf is 0.5", kGiB / 2 + 1, DiskAccessMode::Auto, false, inf, kGiB, DiskAccessMode::Direct},
      {"fraction 7 is 1.0", kGiB, DiskAccessMode::Auto, false, 7.0, kGiB, DiskAccessMode::Mmap},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StorageConfig storage = Config::default_config().storage;
    storage.disk_access_mode = c.requested;
    storage.use_mmap = c.use_mmap;
    // Sets the boundary that the 4095 and 4096 byte cases sit on either side of.
    storage.mmap_min_size_bytes = 4096;
    storage.direct_io_memory_fraction = c.fraction;
    EXPECT_EQ(choose_access(c.file_size, storage, c.memory).mode, c.expected);
  }
}

TEST_F(AccessChoiceTest, EnvironmentSwitchesMmapOn) {
  StorageConfig storage = Config::default_config().storage;
  storage.disk_access_mode = DiskAccessMode::Buffered;
  storage.use_mmap = false;
  // Both settings ask for no mapping, so the Mmap result can only come from the variable.
  setenv("HALVEX_USE_MMAP", "yes", 1);
  EXPECT_EQ(choose_access(100000, storage, std::nullopt).mode, DiskAccessMode::Mmap);
  // Cleared before the second check, which looks at prefetch alone: with it off, the direct window
  // is 1.
  unsetenv("HALVEX_USE_MMAP");
  storage.prefetch = PrefetchMode::Off;
  EXPECT_EQ(choose_access(100000, storage, std::nullopt).direct_window, 1u);
}

TEST(StatisticsGatesTest, FromVersionGates) {
  struct Case {
    const char* path;
    bool uint_deletion;
    bool improved;
    bool legacy;
  };
  // In each row the improved and legacy min/max gates are opposites, and the unsigned deletion
  // time goes with the improved one.
  const std::vector<Case> cases = {{"nb-1-big-Statistics.db", false, false, true},
                                   {"oa-1-big-Statistics.db", true, true, false},
                                   {"da-1-bti-Statistics.db", true, true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto g = VersionGates::from_path(c.path);
    // Stops the test before an empty result is dereferenced below.
    ASSERT_TRUE(g);
    const StatisticsGates s = statistics_gates_of(*g);
    EXPECT_EQ(s.has_uint_deletion_time, c.uint_deletion);
    EXPECT_EQ(s.has_improved_min_max, c.improved);
    EXPECT_EQ(s.has_legacy_min_max, c.legacy);
  }
}

}  // namespace
}  // namespace hx
