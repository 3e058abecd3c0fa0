#include "types/literal_text.h"

#include <charconv>
#include <string>

#include "base/calendar.h"
#include "base/java_inet_text.h"
#include "base/zone_names.h"

#include <fmt/format.h>

namespace hx {

namespace {

constexpr std::int64_t kMillisPerSecond = 1000;
constexpr std::int64_t kSecondsPerDay = 86400;
constexpr std::int64_t kNanosPerSecond = 1000000000;
// Cassandra stores a date as unsigned days with the epoch at 2^31.
constexpr std::int64_t kDateEpochOffset = std::int64_t{1} << 31;

// Reads exactly `count` digits at `pos`.
std::optional<int> digits(std::string_view text, std::size_t& pos, std::size_t count) {
  if (pos + count > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    char c = text[pos + i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  pos += count;
  return value;
}

bool expect(std::string_view text, std::size_t& pos, char c) {
  if (pos < text.size() && text[pos] == c) {
    ++pos;
    return true;
  }
  return false;
}

// Digits with a minus sign or none before them (-?\d+), read as a long
// (Long.parseLong): from -9223372036854775808 to 9223372036854775807.
std::optional<std::int64_t> all_digits(std::string_view text) {
  std::int64_t value = 0;
  const std::string_view body = text.starts_with('-') ? text.substr(1) : text;
  if (body.empty() || body.front() < '0' || body.front() > '9') return std::nullopt;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The greatest year java.time holds, either way from year 0.
constexpr std::int64_t kMaxJavaYear = 999'999'999;
constexpr std::int64_t kMillisPerDay = kSecondsPerDay * kMillisPerSecond;

// A run of digits at `pos`, at least `fewest` and at most `most` of them
// (java.time's fields are read up to their width and no further), with its
// length; a value past 64 bits reads as the greatest, which no field takes.
struct DigitRun {
  std::int64_t value = 0;
  std::size_t length = 0;
};
std::optional<DigitRun> digit_run(std::string_view text, std::size_t& pos, std::size_t fewest, std::size_t most) {
  DigitRun run;
  while (pos + run.length < text.size() && run.length < most && text[pos + run.length] >= '0' &&
         text[pos + run.length] <= '9') {
    const int digit = text[pos + run.length] - '0';
    run.value = run.value > (INT64_MAX - digit) / 10 ? INT64_MAX : run.value * 10 + digit;
    ++run.length;
  }
  if (run.length < fewest) return std::nullopt;
  pos += run.length;
  return run;
}

// A year of at least four digits as java.time reads one whose sign is
// written only past four (SignStyle.EXCEEDS_PAD, parsed strictly): 2024,
// +20000, -0001, -20000; not +2024, 20000 or -0000, nor more than `most`
// digits. Its length is its digits'.
std::optional<DigitRun> padded_year(std::string_view text, std::size_t& pos, std::size_t most) {
  const char sign = pos < text.size() && (text[pos] == '+' || text[pos] == '-') ? text[pos] : '\0';
  std::size_t at = pos + (sign != '\0' ? 1 : 0);
  auto run = digit_run(text, at, 4, most);
  if (!run || (sign == '+' && run->length <= 4) || (sign == '\0' && run->length > 4) ||
      (sign == '-' && run->value == 0)) {
    return std::nullopt;
  }
  pos = at;
  if (sign == '-') run->value = -run->value;
  return run;
}

bool leap_year(std::int64_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

unsigned days_in_month(std::int64_t year, std::int64_t month) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && leap_year(year) ? 29 : kDays[month - 1];
}

// A year, month and day as days since the epoch, the fields checked as
// java.time checks them: a year within its range, a month of 1 to 12, a day
// of 1 to 31 that the month must have (`clamp`: the resolver's SMART style,
// which moves a day past the month's end to its last day, as a timestamp's
// text is read; otherwise STRICT, as a date's is).
std::optional<std::int64_t> days_of(std::int64_t year, std::int64_t month, std::int64_t day, bool clamp) {
  if (year < -kMaxJavaYear || year > kMaxJavaYear || month < 1 || month > 12 || day < 1 || day > 31) {
    return std::nullopt;
  }
  const unsigned last = days_in_month(year, month);
  if (static_cast<unsigned>(day) > last) {
    if (!clamp) return std::nullopt;
    day = last;
  }
  return days_from_civil(CivilDate{year, static_cast<unsigned>(month), static_cast<unsigned>(day)});
}

// -MM-dd after a year, each of exactly two digits.
std::optional<std::pair<std::int64_t, std::int64_t>> month_and_day(std::string_view text, std::size_t& pos) {
  if (!expect(text, pos, '-')) return std::nullopt;
  const auto month = digit_run(text, pos, 2, 2);
  if (!month || !expect(text, pos, '-')) return std::nullopt;
  const auto day = digit_run(text, pos, 2, 2);
  if (!day) return std::nullopt;
  return std::pair(month->value, day->value);
}

// Milliseconds of a day count, when they fit 64 bits (Instant.toEpochMilli
// fails beyond them).
std::optional<std::int64_t> millis_of_days(std::int64_t days) {
  std::int64_t millis = 0;
  if (__builtin_mul_overflow(days, kMillisPerDay, &millis)) return std::nullopt;
  return millis;
}

// H:m[:s[.fraction]] as java.time reads Cassandra's pattern of it: each
// field of one or more digits, a fraction of up to nine (none at all after
// its point reads as zero), kept to the millisecond; 24:00 is the next day's
// midnight (the SMART resolver), any other field out of range is refused.
// The pattern reads a fraction after the minutes too, but the resolver
// leaves a fraction without seconds unresolved, and the text is refused.
// Milliseconds since midnight, past the day's end only for 24:00.
std::optional<std::int64_t> read_time(std::string_view text, std::size_t& pos) {
  constexpr std::size_t kFieldWidth = 19;
  const auto hour = digit_run(text, pos, 1, kFieldWidth);
  if (!hour || !expect(text, pos, ':')) return std::nullopt;
  const auto minute = digit_run(text, pos, 1, kFieldWidth);
  if (!minute) return std::nullopt;
  std::int64_t second = 0;
  const bool seconds = expect(text, pos, ':');
  if (seconds) {
    const auto run = digit_run(text, pos, 1, kFieldWidth);
    if (!run) return std::nullopt;
    second = run->value;
  }
  std::int64_t millis = 0;
  if (expect(text, pos, '.')) {
    if (!seconds) return std::nullopt;
    constexpr std::size_t kFractionDigits = 9;
    const std::size_t start = pos;
    std::int64_t scale = 100;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - start < kFractionDigits) {
      millis += (text[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
  }
  if (minute->value > 59 || second > 59) return std::nullopt;
  if (hour->value == 24 && minute->value == 0 && second == 0 && millis == 0) return kMillisPerDay;
  if (hour->value > 23) return std::nullopt;
  return ((hour->value * 60 + minute->value) * 60 + second) * kMillisPerSecond + millis;
}

// The zone a timestamp's text ends with: a fixed offset from UTC, or a
// region of the tz database, whose offset depends on the time.
struct Zone {
  std::int64_t offset_millis = 0;
  std::optional<std::string_view> region;
};

// The forms of an offset java.time's patterns read, strictly (each field of
// two digits, minutes and seconds below 60, within 18 hours either way):
// X's +HH or +HHmm, XXX's +HH:MM, and an offset id's +HH:MM or +HH:MM:ss.
enum class OffsetForm { HoursMinutes, Colon, Id };

std::optional<Zone> read_offset(std::string_view text, OffsetForm form) {
  constexpr std::int64_t kMaxOffsetSeconds = 18 * 3600;
  if (text.empty() || (text[0] != '+' && text[0] != '-')) return std::nullopt;
  const bool colons = form != OffsetForm::HoursMinutes;
  const std::size_t sizes[] = {colons ? 6u : 3u, colons ? (form == OffsetForm::Id ? 9u : 6u) : 5u};
  if (text.size() != sizes[0] && text.size() != sizes[1]) return std::nullopt;
  std::size_t pos = 1;
  std::int64_t seconds = 0;
  for (std::int64_t unit : {3600, 60, 1}) {
    if (pos == text.size()) break;
    if (unit != 3600 && colons && !expect(text, pos, ':')) return std::nullopt;
    const auto field = digits(text, pos, 2);
    if (!field || (unit != 3600 && *field > 59)) return std::nullopt;
    seconds += *field * unit;
  }
  if (pos != text.size() || seconds > kMaxOffsetSeconds) return std::nullopt;
  return Zone{(text[0] == '-' ? -seconds : seconds) * kMillisPerSecond, std::nullopt};
}

// A zone's text, as java.time's zone-text pattern reads it (Cassandra's
// " z" and " zzzz"): an offset id; UT, UTC or GMT, alone or before an offset
// id (UTC+01:00), or GMT0; a zone's name (region_of_zone_name); or Z.
std::optional<Zone> read_zone_text(std::string_view text) {
  if (text.starts_with('+') || text.starts_with('-')) return read_offset(text, OffsetForm::Id);
  std::size_t prefix = 0;
  if (text.starts_with("UT")) {
    prefix = text.starts_with("UTC") ? 3 : 2;
  } else if (text.starts_with("GMT0")) {
    return text.size() == 4 ? std::optional(Zone{}) : std::nullopt;
  } else if (text.starts_with("GMT")) {
    prefix = 3;
  }
  if (prefix > 0) return text.size() == prefix ? std::optional(Zone{}) : read_offset(text.substr(prefix), OffsetForm::Id);
  if (const auto region = region_of_zone_name(text)) return Zone{0, region};
  if (text == "Z") return Zone{};
  return std::nullopt;
}

// What follows a timestamp's time (or a date alone in Cassandra's
// yyyy-MM-dd form): nothing (UTC); after a space a zone's text or X's
// offset; or, with no space between, X's or XXX's offset. Case counts: z is
// no Z, pst no PST.
std::optional<Zone> read_zone(std::string_view text) {
  if (text.empty() || text == "Z") return Zone{};
  if (text.starts_with(' ')) {
    text.remove_prefix(1);
    if (auto zone = read_zone_text(text)) return zone;
    return read_offset(text, OffsetForm::HoursMinutes);
  }
  if (auto zone = read_offset(text, OffsetForm::HoursMinutes)) return zone;
  return read_offset(text, OffsetForm::Colon);
}

// ISO's offset after a date: none (UTC), Z in either case, or an offset id.
std::optional<Zone> read_iso_offset(std::string_view text) {
  if (text.empty() || text == "Z" || text == "z") return Zone{};
  return read_offset(text, OffsetForm::Id);
}

// Milliseconds since the epoch of a wall-clock time in a zone: a day (a day
// past its month's end its last day) and `millis_of_day` into it; none
// beyond 64 bits, or where the zone's region is unknown to ICU.
std::optional<std::int64_t> moment(const Zone& zone, std::int64_t year, std::int64_t month, std::int64_t day,
                                   std::int64_t millis_of_day) {
  const auto days = days_of(year, month, day, true);
  const auto millis = days ? millis_of_days(*days) : std::nullopt;
  if (!millis) return std::nullopt;
  // The wall-clock time may pass 64 bits where the moment does not (the
  // last millisecond an hour east of UTC).
  const __int128 local = static_cast<__int128>(*millis) + millis_of_day;
  std::int64_t offset = zone.offset_millis;
  if (zone.region) {
    const auto region_offset = region_offset_at_local(
        *zone.region, static_cast<std::int64_t>(std::clamp<__int128>(local, INT64_MIN, INT64_MAX)));
    if (!region_offset) return std::nullopt;
    offset = *region_offset;
  }
  const __int128 out = local - offset;
  if (out < INT64_MIN || out > INT64_MAX) return std::nullopt;
  return static_cast<std::int64_t>(out);
}

// A date's text as Cassandra's SimpleDateSerializer reads it (ISO's
// yyyy-MM-dd, strictly: a year of four to ten digits, its sign written only
// past four), as days since the epoch; not yet held to the days a date
// holds.
std::optional<std::int64_t> date_text_days(std::string_view text) {
  std::size_t pos = 0;
  const auto year = padded_year(text, pos, 10);
  const auto fields = year ? month_and_day(text, pos) : std::nullopt;
  if (!fields || pos != text.size()) return std::nullopt;
  return days_of(year->value, fields->first, fields->second, false);
}

}  // namespace

std::optional<std::int64_t> parse_timestamp_literal(std::string_view text) {
  if (auto raw = all_digits(text)) return raw;
  // The forms of Cassandra's TimestampSerializer, first the date and time,
  // y-M-d, then T or a space, then the time: the year of the era, from 1,
  // unsigned; each field of any width.
  const auto date_and_time = [&]() -> std::optional<std::int64_t> {
    std::size_t pos = 0;
    const auto year = digit_run(text, pos, 1, 19);
    if (!year || !expect(text, pos, '-')) return std::nullopt;
    const auto month = digit_run(text, pos, 1, 19);
    if (!month || !expect(text, pos, '-')) return std::nullopt;
    const auto day = digit_run(text, pos, 1, 19);
    if (!day || !(expect(text, pos, 'T') || expect(text, pos, ' '))) return std::nullopt;
    const auto time = read_time(text, pos);
    const auto zone = time ? read_zone(text.substr(pos)) : std::nullopt;
    if (!zone || year->value < 1) return std::nullopt;
    return moment(*zone, year->value, month->value, day->value, *time);
  };
  if (auto millis = date_and_time()) return millis;
  // Then a date alone: ISO's date with an optional offset (a proleptic year
  // of up to ten digits, signed), or yyyy-MM-dd with a zone (a year of the
  // era, from 1, its sign written only past four digits).
  std::size_t pos = 0;
  const auto year = padded_year(text, pos, 19);
  const auto fields = year ? month_and_day(text, pos) : std::nullopt;
  if (!fields) return std::nullopt;
  const std::string_view zone_text = text.substr(pos);
  auto zone = year->length <= 10 ? read_iso_offset(zone_text) : std::nullopt;
  if (!zone && !zone_text.empty() && year->value >= 1) zone = read_zone(zone_text);
  if (!zone) return std::nullopt;
  return moment(*zone, year->value, fields->first, fields->second, 0);
}

std::optional<std::int32_t> parse_date_literal(std::string_view text) {
  if (auto raw = all_digits(text)) {
    if (*raw < 0 || *raw > 0xFFFFFFFFLL) return std::nullopt;
    return static_cast<std::int32_t>(*raw - kDateEpochOffset);
  }
  const auto days = date_text_days(text);
  if (!days || !millis_of_days(*days) || *days < INT32_MIN || *days > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(*days);
}

std::string date_literal_refusal(std::string_view text) {
  if (const auto days = date_text_days(text); days && millis_of_days(*days)) {
    if (*days < INT32_MIN) {
      return fmt::format("Input date {} is less than min supported date -5877641-06-23T00:00Z", text);
    }
    if (*days > INT32_MAX) {
      return fmt::format("Input date {} is greater than max supported date +5881580-07-11T00:00Z", text);
    }
  }
  return fmt::format("Unable to coerce '{}' to a formatted date (long)", text);
}

std::string integer_literal_refusal(CqlType::Kind kind, std::string_view written) {
  switch (kind) {
    case CqlType::Kind::TinyInt: return fmt::format("Unable to make byte from '{}'", written);
    case CqlType::Kind::SmallInt: return fmt::format("Unable to make short from '{}'", written);
    case CqlType::Kind::Int: return fmt::format("Unable to make int from '{}'", written);
    case CqlType::Kind::Timestamp: return fmt::format("Unable to make long (for date) from: '{}'", written);
    case CqlType::Kind::Date: return fmt::format("Unable to make unsigned int (for date) from: '{}'", written);
    case CqlType::Kind::Time: return fmt::format("Unable to make long (for time) from: '{}'", written);
    default: return fmt::format("Unable to make long from '{}'", written);
  }
}

std::optional<std::int64_t> parse_time_literal(std::string_view text) {
  if (auto raw = all_digits(text)) {
    if (*raw < 0 || *raw >= kNanosPerDay) return std::nullopt;
    return raw;
  }
  // h:m:s[.fraction] as Cassandra reads it: white space around it trimmed,
  // each field a signed decimal number in its range, at most nine digits of
  // fraction.
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
  const std::size_t first = text.find(':');
  const std::size_t second = first == std::string_view::npos ? first : text.find(':', first + 1);
  if (first == 0 || first == std::string_view::npos || second == std::string_view::npos || second + 1 >= text.size()) {
    return std::nullopt;
  }
  const std::size_t period = text.find('.', second + 1);
  const std::string_view seconds_text =
      text.substr(second + 1, period == std::string_view::npos ? text.npos : period - second - 1);
  auto field = [](std::string_view digits_text, std::int64_t bound) -> std::optional<std::int64_t> {
    if (!digits_text.empty() && digits_text.front() == '+') digits_text.remove_prefix(1);
    auto n = all_digits(digits_text);
    if (!n || *n < 0 || *n >= bound) return std::nullopt;
    return n;
  };
  const auto hour = field(text.substr(0, first), 24);
  const auto minute = field(text.substr(first + 1, second - first - 1), 60);
  const auto seconds = field(seconds_text, 60);
  if (!hour || !minute || !seconds) return std::nullopt;
  std::int64_t nanos = ((*hour * 60 + *minute) * 60 + *seconds) * kNanosPerSecond;
  if (period != std::string_view::npos) {
    const std::string_view fraction = text.substr(period + 1);
    constexpr std::size_t kFractionDigits = 9;
    if (fraction.empty() || fraction.size() > kFractionDigits) return std::nullopt;
    std::int64_t scale = kNanosPerSecond;
    for (char c : fraction) {
      if (c < '0' || c > '9') return std::nullopt;
      scale /= 10;
      nanos += (c - '0') * scale;
    }
  }
  return nanos;
}

std::optional<Bytes> parse_inet_literal(std::string_view text) { return java_inet_address(text); }

}  // namespace hx
