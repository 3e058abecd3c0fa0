/*
 * Renders day counts and millisecond timestamps since 1970-01-01 as text, appending to a string
 * the caller owns. Both public functions reduce their input to a day number, check it against the
 * supported range, and only then convert it and write. Because the check comes before the first
 * append, a false return leaves the string as it was.
 */
#include "base/calendar.h"

#include "base/number_text.h"

namespace hx {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
constexpr std::int64_t kMillisPerSecond = 1000;
// Years up to this are written with four digits and no sign.
constexpr std::int64_t kMaxPlainYear = 9999;

// First and last day of the supported years, as days since 1970-01-01.
constexpr std::int64_t kMinSupportedDay = days_from_civil({kMinCalendarYear, 1, 1});
constexpr std::int64_t kMaxSupportedDay = days_from_civil({kMaxCalendarYear, 12, 31});
using calendar_detail::floor_div;

void append_year(std::string& out, std::int64_t year) {
  // Year 10000 gives "+10000". For negative years the width of 5 counts the minus sign, so -1
  // gives "-0001".
  if (year > kMaxPlainYear) out.push_back('+');
  append_padded_int(out, year, year < 0 ? 5 : 4);
}

// Needs a value below 100; a larger one would push a character past '9'.
void append_two(std::string& out, unsigned value) {
  out.push_back(static_cast<char>('0' + value / 10));
  out.push_back(static_cast<char>('0' + value % 10));
}

void append_civil_date(std::string& out, const CivilDate& date) {
  append_year(out, date.year);
  out.push_back('-');
  append_two(out, date.month);
  out.push_back('-');
  append_two(out, date.day);
}

}  // namespace

bool append_date_text(std::string& out, std::int64_t days) {
  // Checking first also keeps civil_from_days from overflowing when it adds its epoch shift to an
  // extreme day count.
  if (days < kMinSupportedDay || days > kMaxSupportedDay) return false;
  append_civil_date(out, civil_from_days(days));
  return true;
}

bool append_timestamp_text(std::string& out, std::int64_t millis) {
  // Flooring, not truncation, keeps the remainders non-negative before 1970. For millis = -1:
  // seconds = -1, milli = 999, days = -1, second_of_day = 86399, giving 1969-12-31 23:59:59.999.
  const std::int64_t seconds = floor_div(millis, kMillisPerSecond);
  const auto milli = static_cast<unsigned>(millis - seconds * kMillisPerSecond);
  const std::int64_t days = floor_div(seconds, kSecondsPerDay);
  if (days < kMinSupportedDay || days > kMaxSupportedDay) return false;
  const auto second_of_day = static_cast<unsigned>(seconds - days * kSecondsPerDay);
  append_civil_date(out, civil_from_days(days));
  out.push_back(' ');
  append_two(out, second_of_day / 3600);
  out.push_back(':');
  append_two(out, second_of_day / 60 % 60);
  out.push_back(':');
  append_two(out, second_of_day % 60);
  out.push_back('.');
  out.push_back(static_cast<char>('0' + milli / 100));
  append_two(out, milli % 100);
  out.append("+0000");
  return true;
}

}  // namespace hx
