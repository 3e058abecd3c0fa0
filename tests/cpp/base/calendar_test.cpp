/*
 * Checks the conversions between day counts and calendar dates, and the texts made from days and
 * milliseconds. Known dates pin the absolute position, the day-by-day walk proves each step from
 * there against a separately written month table, and the text cases cover year formats and the
 * limits of the supported range.
 */
#include "base/calendar.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace hx {
namespace {

// Days since 1970-01-01 of the first and last supported dates.
constexpr std::int64_t kFirstDay = -96465292;  // -262143-01-01
constexpr std::int64_t kLastDay = 95026236;    // +262142-12-31
// 400 * 365 + 97 leap days; after that many days the leap year pattern repeats.
constexpr std::int64_t kDaysPer400Years = 146097;

// Holds for zero and negative years too, since a multiple leaves remainder 0 whatever its sign;
// year 0 is a leap year.
bool is_leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must be 1 to 12, as it indexes the table unchecked.
unsigned days_in_month(std::int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

TEST(CalendarTest, KnownDates) {
  struct Case {
    std::int64_t days;
    CivilDate date;
  };
  const std::vector<Case> cases = {
      {0, {1970, 1, 1}},        {-1, {1969, 12, 31}},      {11016, {2000, 2, 29}},
      {-135081, {1600, 2, 29}}, {-719162, {1, 1, 1}},      {-719469, {0, 2, 29}},
      {-719893, {-1, 1, 1}},    {2932897, {10000, 1, 1}},  {kLastDay, {262142, 12, 31}},
      {kFirstDay, {-262143, 1, 1}},
  };
  for (const auto& c : cases) {
    const CivilDate d = civil_from_days(c.days);
    EXPECT_EQ(d.year, c.date.year) << c.days;
    EXPECT_EQ(d.month, c.date.month) << c.days;
    EXPECT_EQ(d.day, c.date.day) << c.days;
    EXPECT_EQ(days_from_civil(c.date), c.days) << c.days;
  }
}

// Walks day by day through several 400-year cycles around the epoch and at
// both ends of the range: each day is the previous one plus one calendar day.
TEST(CalendarTest, ConsecutiveDaysFollowTheCalendar) {
  // The last two walks leave the supported range, by ten days before its start and by two cycles
  // after its end: the conversions must keep counting there, as only the text functions refuse
  // such days.
  for (const std::int64_t start : {-3 * kDaysPer400Years, kFirstDay - 10, kLastDay - kDaysPer400Years}) {
    CivilDate prev = civil_from_days(start);
    for (std::int64_t day = start + 1; day < start + 3 * kDaysPer400Years; ++day) {
      const CivilDate d = civil_from_days(day);
      if (prev.day < days_in_month(prev.year, prev.month)) {
        ASSERT_TRUE(d.year == prev.year && d.month == prev.month && d.day == prev.day + 1) << day;
      } else if (prev.month < 12) {
        ASSERT_TRUE(d.year == prev.year && d.month == prev.month + 1 && d.day == 1) << day;
      } else {
        ASSERT_TRUE(d.year == prev.year + 1 && d.month == 1 && d.day == 1) << day;
      }
      ASSERT_EQ(days_from_civil(d), day);
      prev = d;
    }
  }
}

TEST(CalendarTest, Texts) {
  struct Case {
    // Days since the epoch for a date, milliseconds since the epoch for a timestamp.
    std::int64_t value;
    bool timestamp;
    std::string expected;  // empty: outside the supported years
  };
  // Negative milliseconds round down to the day: -1001 is day -1 plus 86398999 ms, hence
  // 23:59:58.999. Years past 9999 take a plus sign.
  const std::vector<Case> cases = {
      {0, false, "1970-01-01"},
      {-719893, false, "-0001-01-01"},
      {-719528, false, "0000-01-01"},
      {2932896, false, "9999-12-31"},
      {2932897, false, "+10000-01-01"},
      {kLastDay, false, "+262142-12-31"},
      {kLastDay + 1, false, ""},
      {kFirstDay, false, "-262143-01-01"},
      {kFirstDay - 1, false, ""},
      {-1, true, "1969-12-31 23:59:59.999+0000"},
      {-1000, true, "1969-12-31 23:59:59.000+0000"},
      {-1001, true, "1969-12-31 23:59:58.999+0000"},
      {86'399'999, true, "1970-01-01 23:59:59.999+0000"},
      {(kLastDay + 1) * 86'400'000 - 1, true, "+262142-12-31 23:59:59.999+0000"},
      {(kLastDay + 1) * 86'400'000, true, ""},
      {kFirstDay * 86'400'000, true, "-262143-01-01 00:00:00.000+0000"},
      {kFirstDay * 86'400'000 - 1, true, ""},
  };
  for (const auto& c : cases) {
    // The leading x shows that text is appended, and that a refused value leaves the string as it
    // was.
    std::string out = "x";
    const bool ok = c.timestamp ? append_timestamp_text(out, c.value) : append_date_text(out, c.value);
    EXPECT_EQ(ok, !c.expected.empty()) << c.value;
    EXPECT_EQ(out, "x" + c.expected) << c.value;
  }
}

}  // namespace
}  // namespace hx
