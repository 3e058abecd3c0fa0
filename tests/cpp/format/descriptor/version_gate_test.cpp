/*
 * Checks which versions in an SSTable file name are accepted, which features the gates then switch
 * on, and how a refusal is classed and worded. Version and format are taken from the path text,
 * with or without directories in front. Magic numbers are a separate way to a version, through
 * sstable_version_from_magic, and do not involve the gates.
 */
#include "format/descriptor/version_gate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hx {
namespace {

TEST(VersionGateTest, AcceptedVersions) {
  struct Case {
    std::string path;
    SSTableFormat format;
    bool legacy, improved, uint_deletion;
  };
  // na and nb have the legacy min/max form, oa and da the improved one; no row has both or
  // neither. The unsigned deletion time comes with the improved form.
  const std::vector<Case> cases = {
      {"/data/ks/t-0123/na-1-big-Data.db", SSTableFormat::Big, true, false, false},
      {"/data/ks/t-0123/nb-1-big-Data.db", SSTableFormat::Big, true, false, false},
      {"oa-1-big-Data.db", SSTableFormat::Big, false, true, true},
      {"da-1-bti-Data.db", SSTableFormat::Bti, false, true, true},
  };
  for (const auto& c : cases) {
    auto g = VersionGates::from_path(c.path);
    ASSERT_TRUE(g) << c.path;
    EXPECT_EQ(g->format, c.format);
    EXPECT_EQ(g->has_legacy_min_max, c.legacy) << c.path;
    EXPECT_EQ(g->has_improved_min_max, c.improved) << c.path;
    EXPECT_EQ(g->has_uint_deletion_time, c.uint_deletion) << c.path;
    EXPECT_TRUE(g->has_pending_repair);
    EXPECT_TRUE(g->has_is_transient);
  }
  // Neither the generation nor the component affects the gates, so an Index.db of generation 9
  // equals the defaults, which are those of nb.
  EXPECT_EQ(*VersionGates::from_path("nb-9-big-Index.db"), VersionGates::default_gates());
}

TEST(VersionGateTest, RefusedVersionsSayWhy) {
  // Floor and newest version are kept per format: ca is measured against da because it is bti,
  // while nc falls between the accepted big versions nb and oa.
  struct Case {
    std::string path;
    ErrorKind kind;
    std::string text;
  };
  // Older than the floor, newer than the newest, or an unreleased version in
  // between: each says which, never "below the floor" for a newer one.
  const std::vector<Case> cases = {
      {"mc-1-big-Data.db", ErrorKind::UnsupportedVersion, "Unsupported SSTable version mc: below supported floor na"},
      {"ca-1-bti-Data.db", ErrorKind::UnsupportedVersion, "Unsupported SSTable version ca: below supported floor da"},
      {"nc-1-big-Data.db", ErrorKind::UnsupportedFormat,
       "Unsupported format: SSTable version nc of 'nc-1-big-Data.db' is not a released big version"},
      {"ob-1-big-Data.db", ErrorKind::UnsupportedFormat,
       "Unsupported format: SSTable version ob of 'ob-1-big-Data.db' is newer than the newest supported big version "
       "oa; it cannot be read by this build"},
      {"db-1-bti-Data.db", ErrorKind::UnsupportedFormat,
       "Unsupported format: SSTable version db of 'db-1-bti-Data.db' is newer than the newest supported bti version "
       "da; it cannot be read by this build"},
  };
  for (const auto& c : cases) {
    auto g = VersionGates::from_path(c.path);
    ASSERT_FALSE(g) << c.path;
    EXPECT_EQ(g.error().kind(), c.kind) << c.path;
    EXPECT_EQ(g.error().to_string(), c.text);
  }
  // The generation is missing, so the name itself is malformed and no version is judged.
  auto bad = VersionGates::from_path("nb-big-Data.db");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), ErrorKind::InvalidFormat);
}

TEST(VersionGateTest, Magics) {
  // How much of the number counts differs by magic: 0x6F61FFFF maps like 0x6F610000, yet
  // 0x43250001 is unknown although 0x43250000 is not.
  const std::vector<std::pair<std::uint32_t, std::optional<SSTableVersion>>> cases = {
      {0x6F610000, SSTableVersion::Legacy},
      {0x6F61FFFF, SSTableVersion::Legacy},
      {0xAD010203, SSTableVersion::V5_0Alpha},
      {0xA0070000, SSTableVersion::V5_0Beta},
      {0x43160001, SSTableVersion::V5_0Release},
      {0x64610000, SSTableVersion::V5_0Bti},
      {0x8080015C, SSTableVersion::V5_0DataFormat},
      {0x43250000, SSTableVersion::V5_0FormatD},
      {0x43250001, std::nullopt},
      {0xC0515C00, SSTableVersion::V5_0StaticColumns},
      {0x0010045E, SSTableVersion::V5_0Uncompressed},
      {0xF07C5C00, SSTableVersion::V5_0WideRows},
      {0xD4645400, SSTableVersion::V5_0NewBigFormat},
      {0x00000000, std::nullopt},
  };
  for (const auto& [magic, code] : cases) EXPECT_EQ(sstable_version_from_magic(magic), code) << std::hex << magic;
}

}  // namespace
}  // namespace hx
