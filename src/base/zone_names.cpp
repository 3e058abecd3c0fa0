#include "base/zone_names.h"

#include <unicode/basictz.h>
#include <unicode/timezone.h>
#include <unicode/ucal.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>

namespace hx {
namespace {

// ICU counts days in 32 bits, which hold some five million years of
// milliseconds: a wall-clock time far from today is moved by whole 400-year
// cycles of the Gregorian calendar (146097 days, whole weeks too) into the
// years around 10000, long after the last change of any region's rules,
// whose yearly rules give the same offset there; far before, into the years
// around -10000, long before the first (a region's first offset holds
// before it).
constexpr std::int64_t kMillisPerCycle = 146097LL * 86400000;
constexpr std::int64_t kLatestLocalMillis = 253402300800000;    // 10000-01-01T00:00
constexpr std::int64_t kEarliestLocalMillis = -377736739200000;  // -10000-01-01T00:00

std::int64_t within_icu_years(std::int64_t local_millis) {
  if (local_millis >= kLatestLocalMillis) {
    return local_millis - ((local_millis - kLatestLocalMillis) / kMillisPerCycle + 1) * kMillisPerCycle;
  }
  if (local_millis < kEarliestLocalMillis) {
    return local_millis + ((kEarliestLocalMillis - local_millis - 1) / kMillisPerCycle + 1) * kMillisPerCycle;
  }
  return local_millis;
}

struct ZoneAlias {
  std::string_view name;
  std::string_view region;
};

// The JVM's names, taken from its own tables by the fixture tool's
// zone-names command (English names, its tz database's ids).
#include "base/zone_name_table.inc"

}  // namespace

std::optional<std::string_view> region_of_zone_name(std::string_view name) {
  const auto* alias = std::lower_bound(std::begin(kZoneAliases), std::end(kZoneAliases), name,
                                       [](const ZoneAlias& a, std::string_view n) { return a.name < n; });
  if (alias != std::end(kZoneAliases) && alias->name == name) return alias->region;
  const auto* region = std::lower_bound(std::begin(kRegionIds), std::end(kRegionIds), name);
  if (region != std::end(kRegionIds) && *region == name) return *region;
  return std::nullopt;
}

std::optional<std::int32_t> region_offset_at_local(std::string_view region, std::int64_t local_millis) {
  const icu::UnicodeString id =
      icu::UnicodeString::fromUTF8(icu::StringPiece(region.data(), static_cast<std::int32_t>(region.size())));
  const std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(id));
  const auto* rules = dynamic_cast<const icu::BasicTimeZone*>(zone.get());
  // An id ICU's data does not hold gives its unknown zone.
  icu::UnicodeString found;
  icu::UnicodeString unknown;
  zone->getID(found);
  icu::TimeZone::getUnknown().getID(unknown);
  if (rules == nullptr || found == unknown) return std::nullopt;
  std::int32_t raw = 0;
  std::int32_t dst = 0;
  UErrorCode status = U_ZERO_ERROR;
  rules->getOffsetFromLocal(static_cast<UDate>(within_icu_years(local_millis)), UCAL_TZ_LOCAL_FORMER, UCAL_TZ_LOCAL_FORMER, raw, dst,
                            status);
  if (U_FAILURE(status)) return std::nullopt;
  return raw + dst;
}

}  // namespace hx
