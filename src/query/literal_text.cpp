/*
 * Turns the text of timestamp, date, time and inet literals into integers or address bytes, with
 * nullopt for a text that does not fit. The three parsers of dates and times first try the text as
 * a plain integer and go on to the written form if that fails. The readers for date, time and zone
 * share a cursor: each starts where the one before stopped, so they are called in text order, and
 * the parser then checks that no text is left over.
 */
#include "query/literal_text.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <string>
#include <vector>

#include "base/calendar.h"

namespace hx::query {

namespace {

constexpr std::int64_t kMillisPerSecond = 1000;
constexpr std::int64_t kSecondsPerDay = 86400;
constexpr std::int64_t kNanosPerSecond = 1000000000;
// Cassandra stores a date as unsigned days with the epoch at 2^31.
constexpr std::int64_t kDateEpochOffset = std::int64_t{1} << 31;

// Reads exactly `count` digits at `pos`.
std::optional<int> digits(std::string_view text, std::size_t& pos, std::size_t count) {
  // `pos` moves on success alone. Callers ask for two or four digits, so the int cannot overflow.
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

// The whole text has to be an integer: a leading plus, trailing characters or a number beyond 64
// bits give nullopt. 2024-01-01 therefore fails here at its first dash, although it begins with
// digits, and is read as a date instead.
std::optional<std::int64_t> all_digits(std::string_view text) {
  std::int64_t value = 0;
  bool negative = !text.empty() && text.front() == '-';
  std::string_view body = negative ? text.substr(1) : text;
  if (body.empty()) return std::nullopt;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
  if (ec != std::errc() || end != body.data() + body.size()) return std::nullopt;
  return negative ? -value : value;
}

// yyyy-MM-dd as days since the epoch.
std::optional<std::int64_t> read_date(std::string_view text, std::size_t& pos) {
  auto year = digits(text, pos, 4);
  if (!year || !expect(text, pos, '-')) return std::nullopt;
  auto month = digits(text, pos, 2);
  if (!month || !expect(text, pos, '-')) return std::nullopt;
  auto day = digits(text, pos, 2);
  if (!day || *month < 1 || *month > 12 || *day < 1) return std::nullopt;
  CivilDate date;
  date.year = *year;
  date.month = static_cast<unsigned>(*month);
  date.day = static_cast<unsigned>(*day);
  // A day past the month's end would roll over; refuse it instead.
  std::int64_t days = days_from_civil(date);
  CivilDate back = civil_from_days(days);
  // 2023-02-30 comes back as 2 March, so the month differs and the text is refused.
  if (back.month != date.month || back.day != date.day) return std::nullopt;
  return days;
}

// HH:mm[:ss[.fraction]] as nanoseconds since midnight.
std::optional<std::int64_t> read_time(std::string_view text, std::size_t& pos, bool seconds_required) {
  auto hour = digits(text, pos, 2);
  if (!hour || !expect(text, pos, ':')) return std::nullopt;
  auto minute = digits(text, pos, 2);
  if (!minute || *hour > 23 || *minute > 59) return std::nullopt;
  std::int64_t nanos = (*hour * 3600LL + *minute * 60LL) * kNanosPerSecond;
  if (!expect(text, pos, ':')) {
    if (seconds_required) return std::nullopt;
    return nanos;
  }
  auto second = digits(text, pos, 2);
  if (!second || *second > 59) return std::nullopt;
  nanos += *second * kNanosPerSecond;
  if (expect(text, pos, '.')) {
    // The first digit counts tenths of a second and each further one a tenth of that: .25 adds
    // 200000000 and then 50000000. A tenth digit stays unread at `pos`, where
    // parse_timestamp_literal finds no zone in it and refuses the text.
    std::int64_t scale = kNanosPerSecond / 10;
    std::size_t start = pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - start < 9) {
      nanos += (text[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) return std::nullopt;
  }
  return nanos;
}

// Z, UTC, GMT, +HH, +HHmm or +HH:mm, possibly after a space; seconds east.
std::optional<std::int64_t> read_zone(std::string_view text, std::size_t& pos) {
  expect(text, pos, ' ');
  std::string_view rest = text.substr(pos);
  if (rest == "Z" || rest == "UTC" || rest == "GMT") {
    pos = text.size();
    return 0;
  }
  if (rest.empty() || (rest[0] != '+' && rest[0] != '-')) return std::nullopt;
  int sign = rest[0] == '-' ? -1 : 1;
  ++pos;
  auto hours = digits(text, pos, 2);
  if (!hours) return std::nullopt;
  int minutes = 0;
  if (pos < text.size()) {
    expect(text, pos, ':');
    auto m = digits(text, pos, 2);
    if (!m) return std::nullopt;
    minutes = *m;
  }
  if (*hours > 18 || minutes > 59) return std::nullopt;
  // +05:30 gives 19800 and -01:00 gives -3600.
  return sign * (*hours * 3600LL + minutes * 60LL);
}

}  // namespace

// A bare integer is returned as milliseconds, so 2024 is 2024 ms after the epoch and not a year.
// Without a zone the offset stays 0, which reads the text as UTC.
std::optional<std::int64_t> parse_timestamp_literal(std::string_view text) {
  if (auto raw = all_digits(text)) return raw;
  std::size_t pos = 0;
  auto days = read_date(text, pos);
  if (!days) return std::nullopt;
  std::int64_t nanos = 0;
  // A space can introduce a time or a zone, and the character after it decides: in `1970-01-01
  // +01:00` no digit follows, so the space is left for read_zone.
  if (pos < text.size() && (text[pos] == 'T' || text[pos] == ' ') && pos + 1 < text.size() &&
      text[pos + 1] >= '0' && text[pos + 1] <= '9') {
    ++pos;
    auto time = read_time(text, pos, false);
    if (!time) return std::nullopt;
    nanos = *time;
  }
  std::int64_t offset = 0;
  if (pos < text.size()) {
    auto zone = read_zone(text, pos);
    if (!zone || pos != text.size()) return std::nullopt;
    offset = *zone;
  }
  // Local time east of UTC is ahead, hence the subtraction: 1970-01-02T00:00+01:00 is 86400 - 3600
  // seconds, or 82800000 ms. Digits finer than a millisecond are cut off, not rounded.
  return (*days * kSecondsPerDay - offset) * kMillisPerSecond + nanos / (kNanosPerSecond / kMillisPerSecond);
}

std::optional<std::int32_t> parse_date_literal(std::string_view text) {
  // A bare number is in the unsigned form and is shifted to signed days: 2147483648 gives 0, the
  // epoch, and 0 gives -2147483648. A written date is counted from the epoch already and needs no
  // shift.
  if (auto raw = all_digits(text)) {
    if (*raw < 0 || *raw > 0xFFFFFFFFLL) return std::nullopt;
    return static_cast<std::int32_t>(*raw - kDateEpochOffset);
  }
  std::size_t pos = 0;
  auto days = read_date(text, pos);
  if (!days || pos != text.size() || *days < INT32_MIN || *days > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(*days);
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
  // Both colons are required, with text after the second, so 10:30 is refused here although a
  // timestamp accepts it as its time.
  if (first == 0 || first == std::string_view::npos || second == std::string_view::npos || second + 1 >= text.size()) {
    return std::nullopt;
  }
  const std::size_t period = text.find('.', second + 1);
  const std::string_view seconds_text =
      text.substr(second + 1, period == std::string_view::npos ? text.npos : period - second - 1);
  // Fields need no leading zero, unlike those of read_time: 1:2:3.5 is 3723.5 seconds and gives
  // 3723500000000.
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

namespace {

// IPv4 as Java reads a literal address: one to four decimal parts, the
// last filling the bytes the others leave (127.1 is 127.0.0.1).
std::optional<Bytes> java_ipv4(std::string_view text) {
  constexpr std::size_t kLongestText = 15;  // 255.255.255.255
  // The length limit also keeps a part well within 64 bits while its digits add up, since its
  // range is checked at the next dot or after the loop.
  if (text.empty() || text.size() > kLongestText) return std::nullopt;
  std::vector<std::int64_t> parts{0};
  bool fresh = true;
  for (char c : text) {
    if (c == '.') {
      // `fresh` means no digit since the last dot or the start, so .1 and 1..2 are refused here
      // and a trailing dot after the loop.
      if (fresh || parts.back() > 0xFF || parts.size() == 4) return std::nullopt;
      parts.push_back(0);
      fresh = true;
    } else if (c >= '0' && c <= '9') {
      parts.back() = parts.back() * 10 + (c - '0');
      fresh = false;
    } else {
      return std::nullopt;
    }
  }
  // The bound depends on how many bytes are left for the last part: below 2^32 for one part, 2^24
  // for two, 256 for four. So 1.256 passes and becomes 1.0.1.0.
  if (fresh || parts.back() >= (std::int64_t{1} << ((5 - parts.size()) * 8))) return std::nullopt;
  // At most four parts: the loop above refuses a fifth.
  const std::size_t leading = std::min<std::size_t>(parts.size() - 1, 3);
  Bytes out(4, 0);
  for (std::size_t i = 0; i < leading; ++i) out[i] = static_cast<std::uint8_t>(parts[i]);
  const std::int64_t last = parts.back();
  for (std::size_t i = leading; i < 4; ++i) out[i] = static_cast<std::uint8_t>(last >> ((3 - i) * 8));
  return out;
}

}  // namespace

// Gives 4 or 16 bytes. IPv4 is tried before the brackets are removed, so a dotted address in
// brackets is refused.
std::optional<Bytes> parse_inet_literal(std::string_view text) {
  if (auto v4 = java_ipv4(text)) return v4;
  // An IPv6 address, in brackets or not; one that maps an IPv4 address is
  // that address, as Java reads it.
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  // inet_pton needs a terminated string, which a string_view does not promise.
  const std::string address(text);
  unsigned char buffer[16];
  if (inet_pton(AF_INET6, address.c_str(), buffer) != 1) return std::nullopt;
  constexpr std::size_t kMappedPrefix = 10;
  const bool mapped = std::all_of(buffer, buffer + kMappedPrefix, [](unsigned char b) { return b == 0; }) &&
                      buffer[10] == 0xFF && buffer[11] == 0xFF;
  if (mapped) return Bytes(buffer + 12, buffer + 16);
  return Bytes(buffer, buffer + 16);
}

}  // namespace hx::query
