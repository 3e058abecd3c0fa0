/*
 * Checks how disk access settings come from the configuration and are then overridden by
 * environment variables. The parsers for the access mode and prefetch return nothing for text they
 * do not recognise, which lets apply_disk_access_env keep the configured value. The mmap parser
 * returns a plain bool, so unknown text and a refusal look the same. The variables belong to the
 * whole process, so the test that sets them also clears them, and its last checks rely on that.
 */
#include "sstable/disk_access.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace hx {
namespace {

TEST(DiskAccessTest, UseMmapValues) {
  // Values match after trimming and without regard to case, but only as whole words: "Yes" counts
  // and "y" does not. The invalid UTF-8 byte must give false as well, not a failure.
  const std::vector<std::pair<std::string, bool>> cases = {
      {" TRUE ", true}, {"1", true}, {"on", true}, {"Yes", true}, {"\ttrue\n", true},
      {"2", false},     {"y", false}, {"enabled", false}, {"", false}, {"   ", false}, {"\xff", false},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(parse_env_use_mmap(value), expected) << value;
}

TEST(DiskAccessTest, ModeValues) {
  // A blank value is nullopt, not Auto, so it cannot displace a configured mode. Underscores are
  // accepted in the direct spellings, the hyphen is not.
  const std::vector<std::pair<std::string, std::optional<DiskAccessMode>>> cases = {
      {"O_DIRECT", DiskAccessMode::Direct},     {"direct_io", DiskAccessMode::Direct},
      {"directio", DiskAccessMode::Direct},     {"direct-io", std::nullopt},
      {"Mapped", DiskAccessMode::Mmap},         {"mmap", DiskAccessMode::Mmap},
      {"buffer", DiskAccessMode::Buffered},     {" buffered ", DiskAccessMode::Buffered},
      {"AUTO", DiskAccessMode::Auto},           {"   ", std::nullopt},
      {"\xc2\xa0mmap\xe3\x80\x80", DiskAccessMode::Mmap},  // no-break space, ideographic space
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(parse_env_disk_access_mode(value), expected) << value;
}

TEST(DiskAccessTest, PrefetchValues) {
  // Off and nullopt differ: "no" actively turns prefetch off, while an unrecognised value leaves
  // the decision to the configuration.
  const std::vector<std::pair<std::string, std::optional<PrefetchMode>>> cases = {
      {"Will-Need", PrefetchMode::WillNeed}, {"will_need", PrefetchMode::WillNeed}, {"will need", std::nullopt},
      {"NONE", PrefetchMode::Off},           {"no", PrefetchMode::Off},             {"seq", PrefetchMode::Sequential},
      {"auto", PrefetchMode::Auto},          {"", std::nullopt},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(parse_env_prefetch(value), expected) << value;
}

TEST(DiskAccessTest, EnvironmentOverridesConfiguration) {
  DiskAccessSettings configured;
  configured.use_mmap = true;
  configured.disk_access_mode = DiskAccessMode::Buffered;
  configured.prefetch = PrefetchMode::Sequential;

  ::setenv("HALVEX_USE_MMAP", "no", 1);
  ::setenv("HALVEX_DISK_ACCESS_MODE", " Direct ", 1);
  ::setenv("HALVEX_PREFETCH", "bogus", 1);
  const DiskAccessSettings s = apply_disk_access_env(configured);
  EXPECT_TRUE(s.use_mmap);  // the environment switches mmap on, never off
  EXPECT_EQ(s.disk_access_mode, DiskAccessMode::Direct);
  EXPECT_EQ(s.prefetch, PrefetchMode::Sequential);  // unrecognised: configured value stays

  ::setenv("HALVEX_USE_MMAP", "yes", 1);
  ::unsetenv("HALVEX_DISK_ACCESS_MODE");
  ::setenv("HALVEX_PREFETCH", "off", 1);
  // Starting from default settings shows what the environment adds; the mode variable is unset
  // here, so Auto is the default coming through.
  const DiskAccessSettings t = apply_disk_access_env(DiskAccessSettings{});
  EXPECT_TRUE(t.use_mmap);
  EXPECT_EQ(t.disk_access_mode, DiskAccessMode::Auto);
  EXPECT_EQ(t.prefetch, PrefetchMode::Off);
  EXPECT_EQ(read_env_prefetch(), PrefetchMode::Off);

  ::unsetenv("HALVEX_USE_MMAP");
  ::unsetenv("HALVEX_PREFETCH");
  EXPECT_FALSE(read_env_use_mmap());
  EXPECT_EQ(read_env_disk_access_mode(), std::nullopt);
  EXPECT_EQ(apply_disk_access_env(DiskAccessSettings{}), DiskAccessSettings{});
}

}  // namespace
}  // namespace hx

namespace hx {
namespace {

TEST(DiskAccessTest, SettingsFromTheConfiguration) {
  // The configuration's defaults are the settings' defaults.
  EXPECT_EQ(disk_access_settings_from(Config::default_config().storage), DiskAccessSettings{});
  // Use values that differ from the defaults when adding a field here; otherwise a field the
  // conversion forgets would still pass its check.
  StorageConfig storage = Config::default_config().storage;
  storage.use_mmap = true;
  storage.mmap_min_size_bytes = 1;
  storage.disk_access_mode = DiskAccessMode::Direct;
  storage.direct_io_memory_fraction = 0.25;
  storage.prefetch = PrefetchMode::WillNeed;
  storage.direct_io_prefetch_bytes = 8192;
  const DiskAccessSettings s = disk_access_settings_from(storage);
  EXPECT_TRUE(s.use_mmap);
  EXPECT_EQ(s.mmap_min_size_bytes, 1u);
  EXPECT_EQ(s.disk_access_mode, DiskAccessMode::Direct);
  // Exact comparison works because 0.25 has an exact binary representation.
  EXPECT_EQ(s.direct_io_memory_fraction, 0.25);
  EXPECT_EQ(s.prefetch, PrefetchMode::WillNeed);
  EXPECT_EQ(s.direct_io_prefetch_bytes, 8192u);
}

}  // namespace
}  // namespace hx
