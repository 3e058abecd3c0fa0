// The proleptic Gregorian calendar over 64-bit day counts, and the ISO-style
// texts of dates and UTC timestamps. std::chrono's civil types stop at the
// years -32767..32767; values here reach far beyond, so the conversions are
// our own (the days-from-civil algorithms of H. Hinnant).
#pragma once

#include <cstdint>
#include <string>

namespace hx {

// Oldest and newest years the date and timestamp texts render; a value whose
// date falls outside them renders in an "invalid" form instead.
inline constexpr std::int64_t kMinCalendarYear = -262143;
inline constexpr std::int64_t kMaxCalendarYear = 262142;

struct CivilDate {
  std::int64_t year = 1970;  // astronomical numbering: year 0 precedes year 1
  unsigned month = 1;        // 1..12
  unsigned day = 1;          // 1..31
};

namespace calendar_detail {

// 400 Gregorian years repeat exactly: 146097 days.
inline constexpr std::int64_t kDaysPerEra = 146097;
inline constexpr std::int64_t kYearsPerEra = 400;
// Days from 0000-03-01 (the start of the algorithm's March-based year) to 1970-01-01.
inline constexpr std::int64_t kEpochShift = 719468;

constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

}  // namespace calendar_detail

// Days since 1970-01-01 of a date (negative before it).
constexpr std::int64_t days_from_civil(const CivilDate& date) {
  using namespace calendar_detail;
  const std::int64_t y = date.year - (date.month <= 2 ? 1 : 0);
  const std::int64_t era = floor_div(y, kYearsPerEra);
  const std::int64_t yoe = y - era * kYearsPerEra;                          // [0, 399]
  const std::int64_t mp = date.month > 2 ? date.month - 3 : date.month + 9;  // [0, 11]
  const std::int64_t doy = (153 * mp + 2) / 5 + date.day - 1;                // [0, 365]
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;            // [0, 146096]
  return era * kDaysPerEra + doe - kEpochShift;
}

// The date that lies `days` after 1970-01-01 (before it when negative).
constexpr CivilDate civil_from_days(std::int64_t days) {
  using namespace calendar_detail;
  const std::int64_t z = days + kEpochShift;
  const std::int64_t era = floor_div(z, kDaysPerEra);
  const std::int64_t doe = z - era * kDaysPerEra;                                  // [0, 146096]
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);                // [0, 365]
  const std::int64_t mp = (5 * doy + 2) / 153;                                     // [0, 11]
  CivilDate out;
  out.day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  out.month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  out.year = yoe + era * kYearsPerEra + (out.month <= 2 ? 1 : 0);
  return out;
}

// "%Y-%m-%d" of 1970-01-01 plus `days`: the year zero-padded to four digits,
// "+" before years above 9999 and "-" before negative years (-0001-01-01).
// Appends nothing and returns false outside the supported years.
bool append_date_text(std::string& out, std::int64_t days);

// "%Y-%m-%d %H:%M:%S%.3f+0000" of milliseconds since 1970-01-01T00:00:00Z.
// Appends nothing and returns false outside the supported years.
bool append_timestamp_text(std::string& out, std::int64_t millis);

}  // namespace hx
