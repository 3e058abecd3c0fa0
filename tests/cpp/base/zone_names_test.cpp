#include "base/zone_names.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace hx {
namespace {

TEST(ZoneNames, RegionOfAName) {
  struct Case {
    std::string name;
    std::optional<std::string_view> region;
  };
  for (const Case& c : std::vector<Case>{
           {"America/New_York", "America/New_York"},
           {"US/Pacific", "US/Pacific"},
           {"PST", "America/Los_Angeles"},
           {"PDT", "America/Los_Angeles"},
           {"Pacific Standard Time", "America/Los_Angeles"},
           {"CET", "Europe/Paris"},
           {"EST", "America/New_York"},
           {"IST", "Africa/Abidjan"},
           {"ChST", "Pacific/Guam"},
           {"Réunion Time", "Asia/Dubai"},
           // Case counts; the Etc/GMT ids and the JVM's old three-letter
           // ids it no longer resolves are none; a UT or GMT prefix is read
           // before a name is looked up.
           {"pst", std::nullopt},
           {"america/new_york", std::nullopt},
           {"Etc/GMT+8", std::nullopt},
           {"AGT", std::nullopt},
           {"UTC", std::nullopt},
           {"", std::nullopt},
       }) {
    EXPECT_EQ(region_of_zone_name(c.name), c.region) << c.name;
  }
}

TEST(ZoneNames, OffsetAtAWallClockTime) {
  // 2024-03-10 02:30 does not happen in New York (its clocks went from 2:00
  // to 3:00): the offset before the gap. 2024-11-03 01:30 happens twice:
  // the earlier, daylight time.
  constexpr std::int64_t kHour = 3600000;
  constexpr std::int64_t kMarch10 = 1710028800000;     // 2024-03-10T00:00 on the clock
  constexpr std::int64_t kNovember3 = 1730592000000;   // 2024-11-03T00:00 on the clock
  EXPECT_EQ(region_offset_at_local("America/New_York", kMarch10 + kHour), -5 * kHour);
  EXPECT_EQ(region_offset_at_local("America/New_York", kMarch10 + 5 * kHour / 2), -5 * kHour);
  EXPECT_EQ(region_offset_at_local("America/New_York", kMarch10 + 3 * kHour), -4 * kHour);
  EXPECT_EQ(region_offset_at_local("America/New_York", kNovember3 + 3 * kHour / 2), -4 * kHour);
  EXPECT_EQ(region_offset_at_local("America/New_York", kNovember3 + 2 * kHour), -5 * kHour);
  // Far years take the region's yearly rules (July in daylight time, as
  // java.time gives it), a time before its first rule its first offset.
  EXPECT_EQ(region_offset_at_local("America/Los_Angeles", 9223372001300400000 - 7 * kHour), -7 * kHour);
  EXPECT_EQ(region_offset_at_local("America/New_York", -62135596800000), -17762000);
  EXPECT_EQ(region_offset_at_local("Mars/Olympus_Mons", 0), std::nullopt);
}

}  // namespace
}  // namespace hx
