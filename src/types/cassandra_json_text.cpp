/*
 * Renders values as JSON text or as cast text by appending to one output string. The JSON side is
 * a recursive switch on the value's own kind; the CQL type is walked down beside it and may be
 * null at any depth, since it is consulted only to decide how an empty value prints. The cast side
 * shares the same append helpers but leaves out the surrounding quotes, and answers none for kinds
 * it does not convert. The helpers only append, so text already in the output stays as it is.
 */
#include "types/cassandra_json_text.h"

#include <cstdio>
#include <string_view>

#include "base/big_number_text.h"
#include "base/calendar.h"
#include "base/hex_text.h"
#include "base/number_text.h"
#include "types/java_float_text.h"
#include "types/json_text.h"

namespace hx {
namespace {

using K = Value::Kind;
using T = CqlType::Kind;

constexpr std::int64_t kMillisPerDay = 86'400'000;
constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
constexpr std::int64_t kNanosPerMinute = 60 * kNanosPerSecond;
constexpr std::int64_t kNanosPerHour = 60 * kNanosPerMinute;
constexpr std::int64_t kNanosPerMilli = 1'000'000;
constexpr std::int64_t kNanosPerMicro = 1'000;
constexpr int kMonthsPerYear = 12;

// Rounds towards negative infinity where C++ division rounds towards zero. For -1 ms and a day's
// length the quotient is 0 with remainder -1; the signs differ, so the result is -1 and the
// instant falls on the day before the epoch. `b` must not be zero.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

void append_quoted(std::string& out, std::string_view text) {
  out.push_back('"');
  // Jackson's quoteAsString escapes control characters with upper-case hex.
  append_json_escaped(out, text, HexCase::Upper);
  out.push_back('"');
}

// Zero-padded to `width` digits, as Java's formatters pad.
void append_padded(std::string& out, std::int64_t value, int width) { append_padded_int(out, value, width); }

// LocalDate.toString: four digits at least, "+" before years above 9999,
// "-" before years below zero.
void append_local_date(std::string& out, std::int64_t days) {
  const CivilDate d = civil_from_days(days);
  std::int64_t year = d.year;
  if (year > 9999) out.push_back('+');
  // The sign is written first and the year made positive, so that the padding counts digits only:
  // year -5 becomes "-0005", and 10000 becomes "+10000".
  if (year < 0) {
    out.push_back('-');
    year = -year;
  }
  append_padded(out, year, 4);
  out.push_back('-');
  append_padded(out, d.month, 2);
  out.push_back('-');
  append_padded(out, d.day, 2);
}

// Cassandra's JSON timestamp: pattern "yyyy-MM-dd HH:mm:ss.SSSX" in UTC,
// whose "yyyy" is the year of era (1 BC is 0001) with "+" when it takes more
// than four digits; getString puts a 'T' between date and time.
void append_timestamp(std::string& out, std::int64_t millis, char separator = ' ') {
  const std::int64_t days = floor_div(millis, kMillisPerDay);
  // By remainder: days * kMillisPerDay overflows at the ends of the range.
  const std::int64_t ms_of_day = (millis % kMillisPerDay + kMillisPerDay) % kMillisPerDay;
  const CivilDate d = civil_from_days(days);
  // The calendar counts a year 0, the era does not: year 0 becomes 1 and year -43 becomes 44. No
  // era is written, so years on both sides of the boundary can give the same text, unlike in
  // `append_local_date`, which keeps the sign.
  const std::int64_t year_of_era = d.year <= 0 ? 1 - d.year : d.year;
  if (year_of_era > 9999) out.push_back('+');
  append_padded(out, year_of_era, 4);
  out.push_back('-');
  append_padded(out, d.month, 2);
  out.push_back('-');
  append_padded(out, d.day, 2);
  out.push_back(separator);
  // Each field divides down to its unit and drops the larger ones by remainder: 45,296,789 ms
  // gives 12, 34, 56 and 789, hence 12:34:56.789.
  append_padded(out, ms_of_day / 3'600'000, 2);
  out.push_back(':');
  append_padded(out, ms_of_day / 60'000 % 60, 2);
  out.push_back(':');
  append_padded(out, ms_of_day / 1000 % 60, 2);
  out.push_back('.');
  append_padded(out, ms_of_day % 1000, 3);
  out.push_back('Z');
}

// TimeSerializer: HH:mm:ss and all nine digits of the nanoseconds.
void append_time(std::string& out, std::int64_t nanos) {
  // The hours are not reduced by 24, so a full day of nanoseconds prints as 24:00:00.000000000 and
  // does not wrap to zero.
  append_padded(out, nanos / kNanosPerHour, 2);
  out.push_back(':');
  append_padded(out, nanos / kNanosPerMinute % 60, 2);
  out.push_back(':');
  append_padded(out, nanos / kNanosPerSecond % 60, 2);
  out.push_back('.');
  append_padded(out, nanos % kNanosPerSecond, 9);
}

void append_uuid(std::string& out, const Uuid& u) {
  for (size_t i = 0; i < u.size(); ++i) {
    // Dashes go before these byte positions, which gives the usual groups of 8, 4, 4, 4 and 12 hex
    // digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kLowerHexDigits[u[i] >> 4]);
    out.push_back(kLowerHexDigits[u[i] & 0xF]);
  }
}

void append_dotted_quad(std::string& out, std::span<const std::uint8_t> b) {
  for (size_t i = 0; i < b.size(); ++i) {
    if (i > 0) out.push_back('.');
    append_uint(out, b[i]);
  }
}

// InetAddress.getHostAddress: dotted quads; IPv6 as eight hex groups without
// leading zeros and without "::". Java reads an IPv4-mapped address as IPv4.
void append_inet(std::string& out, std::span<const std::uint8_t> b) {
  if (b.size() == 4) return append_dotted_quad(out, b);
  // A mapped address has ten zero bytes, then two of 0xFF, then the four IPv4 bytes. The size is
  // tested first, so the fixed indexes stay within the span.
  bool mapped = b.size() == 16 && b[10] == 0xFF && b[11] == 0xFF;
  for (size_t i = 0; mapped && i < 10; ++i) mapped = b[i] == 0;
  if (mapped) return append_dotted_quad(out, b.subspan(12));
  // Bytes pair up with the high one first: 0x0D 0xB8 gives "db8". A group has at most four digits,
  // which fits the buffer with its terminator. An address of no bytes appends nothing.
  for (size_t i = 0; i + 1 < b.size(); i += 2) {
    if (i > 0) out.push_back(':');
    const unsigned group = (unsigned{b[i]} << 8) | b[i + 1];
    char buf[8];
    std::snprintf(buf, sizeof buf, "%x", group);
    out.append(buf);
  }
}

// Negates in unsigned arithmetic because the smallest 64-bit value has no positive signed
// counterpart; it comes out as 2^63.
std::uint64_t magnitude(std::int64_t v) { return v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v); }

// Duration.toString: one sign, then y, mo, d, h, m, s, ms, us, ns parts that
// are not zero.
void append_duration(std::string& out, const DurationValue& d) {
  // One negative component is enough for the leading minus; after it each component is written by
  // magnitude. A duration of all zeros appends nothing.
  if (d.months < 0 || d.days < 0 || d.nanos < 0) out.push_back('-');
  // Writes the whole units if there are any and returns what is left for the next smaller unit. 14
  // months print "1y" and leave 2, which then print "2mo".
  const auto part = [&](std::uint64_t value, std::uint64_t unit, std::string_view symbol) {
    if (value >= unit) {
      append_uint(out, value / unit);
      out.append(symbol);
    }
    return value % unit;
  };
  const std::uint64_t months = part(magnitude(d.months), kMonthsPerYear, "y");
  part(months, 1, "mo");
  part(magnitude(d.days), 1, "d");
  if (d.nanos != 0) {
    // The order from large to small matters, as each step takes the remainder of the one before:
    // 3,723,000,000,000 ns leave 123 s after "1h", then 3 s after "2m", giving "1h2m3s".
    std::uint64_t rest = part(magnitude(d.nanos), kNanosPerHour, "h");
    rest = part(rest, kNanosPerMinute, "m");
    rest = part(rest, kNanosPerSecond, "s");
    rest = part(rest, kNanosPerMilli, "ms");
    rest = part(rest, kNanosPerMicro, "us");
    part(rest, 1, "ns");
  }
}

// `digits` must hold at least one digit and no sign. "123" with exponent 5 gives "1.23E+5", and
// "1" with -7 gives "1E-7", where the minus comes from the number itself.
void append_exponent_form(std::string& out, const std::string& digits, std::int64_t adjusted) {
  out.push_back(digits[0]);
  if (digits.size() > 1) {
    out.push_back('.');
    out.append(digits, 1);
  }
  out.push_back('E');
  if (adjusted >= 0) out.push_back('+');
  append_int(out, adjusted);
}

// BigDecimal.toString: plain when the scale is not negative and the
// exponent of the leading digit is at least -6, otherwise one digit, the
// rest after a point, and "E" with a signed exponent.
void append_decimal(std::string& out, const DecimalValue& d) {
  std::string digits;
  append_varint_text(digits, d.unscaled);
  const bool negative = !digits.empty() && digits[0] == '-';
  // The sign is taken off before the digits are counted; left in, it would shift both the exponent
  // and the place of the point by one.
  if (negative) digits.erase(0, 1);
  if (negative) out.push_back('-');
  const std::int64_t scale = d.scale;
  // The exponent of the leading digit. Unscaled 12345 with scale 2 gives 5 - 1 - 2 = 2.
  const std::int64_t adjusted = -scale + static_cast<std::int64_t>(digits.size()) - 1;
  if (scale == 0) {
    out.append(digits);
  } else if (scale > 0 && adjusted >= -6) {
    // The number of digits before the point. 12345 with scale 2 has three and prints 123.45; 5
    // with scale 3 has -2, so two zeros follow "0." and it prints 0.005. As `adjusted` is one less
    // than `point`, this branch never needs more than five zeros.
    const std::int64_t point = static_cast<std::int64_t>(digits.size()) - scale;
    if (point > 0) {
      out.append(digits, 0, static_cast<size_t>(point));
      out.push_back('.');
      out.append(digits, static_cast<size_t>(point));
    } else if (-point <= kMaxDecimalPaddingZeros) {
      out.append("0.");
      out.append(static_cast<size_t>(-point), '0');
      out.append(digits);
    } else {
      // Beyond this many zeros the text would be unreasonably long; the
      // exponent form says the same.
      append_exponent_form(out, digits, adjusted);
    }
  } else {
    // Reached by a negative scale or a very small number: 12 with scale -3 has exponent 4 and
    // prints 1.2E+4.
    append_exponent_form(out, digits, adjusted);
  }
}

// The type of child `i`, looking through frozen wrappers. Tuples and user types answer by exact
// position and give null past the end; other types clamp the index, so a map has its key type at 0
// and its value type at 1. Null is a normal answer that means "render without a type". The pointer
// leads into the caller's type and lives no longer than it.
const CqlType* element_type(const CqlType* type, size_t i) {
  while (type != nullptr && type->kind == T::Frozen && !type->args.empty()) type = &type->args[0];
  if (type == nullptr || type->args.empty()) return nullptr;
  if (type->kind == T::Tuple || type->kind == T::Udt) return i < type->args.size() ? &type->args[i] : nullptr;
  return &type->args[std::min(i, type->args.size() - 1)];
}

// Declared ahead because `render` and `render_sequence` call each other for nested values.
void render(std::string& out, const CqlType* type, const Value& v);

// A user-type field name as UserType.toJSONString writes it: in double
// quotes when it is not all lower case, then JSON-escaped.
void append_field_name(std::string& out, std::string_view name) {
  bool lower = true;
  // Only A to Z count as upper case; digits, underscores and bytes outside ASCII leave the name
  // unquoted.
  for (const char c : name) lower = lower && !(c >= 'A' && c <= 'Z');
  out.push_back('"');
  if (lower) {
    append_json_escaped(out, name, HexCase::Upper);
  } else {
    // The inner quotes are added before escaping, so they appear escaped: the field Ab is written
    // as "\"Ab\"".
    std::string quoted = "\"";
    quoted.append(name);
    quoted.push_back('"');
    append_json_escaped(out, quoted, HexCase::Upper);
  }
  out.push_back('"');
}

// `per_position` is set for tuples, where each place has its own type; lists and sets use the one
// element type throughout.
void render_sequence(std::string& out, const CqlType* type, const std::vector<Value>& items, bool per_position) {
  out.push_back('[');
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out.append(", ");
    render(out, element_type(type, per_position ? i : 0), items[i]);
  }
  out.push_back(']');
}

// Appends the JSON of `v` and calls itself for nested values, so the call depth follows the
// nesting of the data. The value's kind picks the form even where `type` says otherwise.
void render(std::string& out, const CqlType* type, const Value& v) {
  switch (v.kind()) {
    case K::Null: out.append("null"); return;
    case K::Empty: {
      // Serializers read no bytes as no value and print it as an empty
      // string, except time, which prints the word null in quotes, and a
      // user type, which prints each of its fields as null.
      const CqlType* t = type;
      while (t != nullptr && t->kind == T::Frozen && !t->args.empty()) t = &t->args[0];
      // Without field names there is nothing to list, and an empty user type then prints as an
      // empty string like other types.
      if (t != nullptr && t->kind == T::Udt && !t->field_names.empty()) {
        out.push_back('{');
        for (size_t i = 0; i < t->field_names.size(); ++i) {
          if (i > 0) out.append(", ");
          append_field_name(out, t->field_names[i]);
          out.append(": null");
        }
        out.push_back('}');
        return;
      }
      out.append(t != nullptr && t->kind == T::Time ? "\"null\"" : "\"\"");
      return;
    }
    case K::Boolean: out.append(v.get<K::Boolean>() ? "true" : "false"); return;
    case K::TinyInt: append_int(out, v.get<K::TinyInt>()); return;
    case K::SmallInt: append_int(out, v.get<K::SmallInt>()); return;
    case K::Integer: append_int(out, v.get<K::Integer>()); return;
    case K::BigInt: append_int(out, v.get<K::BigInt>()); return;
    case K::Counter: append_int(out, v.get<K::Counter>()); return;
    case K::Varint: {
      const Bytes& b = v.get<K::Varint>();
      // A varint of no bytes prints as an empty value does, and never reaches the number
      // conversion.
      if (b.empty()) {
        out.append("\"\"");
      } else {
        append_varint_text(out, b);
      }
      return;
    }
    case K::Decimal: append_decimal(out, v.get<K::Decimal>()); return;
    case K::Float32: out.append(java_float_json(v.get<K::Float32>())); return;
    case K::Float: out.append(java_double_json(v.get<K::Float>())); return;
    case K::Text: append_quoted(out, v.get<K::Text>()); return;
    case K::Json: out.append("\"<json>\""); return;
    case K::Blob:
      out.append("\"0x");
      append_hex_lower(out, v.get<K::Blob>());
      out.push_back('"');
      return;
    case K::Timestamp:
      out.push_back('"');
      append_timestamp(out, v.get<K::Timestamp>());
      out.push_back('"');
      return;
    case K::Date:
      out.push_back('"');
      append_local_date(out, v.get<K::Date>());
      out.push_back('"');
      return;
    case K::Time:
      out.push_back('"');
      append_time(out, v.get<K::Time>());
      out.push_back('"');
      return;
    case K::Uuid:
      out.push_back('"');
      append_uuid(out, v.get<K::Uuid>());
      out.push_back('"');
      return;
    case K::Inet:
      out.push_back('"');
      append_inet(out, v.get<K::Inet>());
      out.push_back('"');
      return;
    case K::Duration:
      out.push_back('"');
      append_duration(out, v.get<K::Duration>());
      out.push_back('"');
      return;
    case K::List: render_sequence(out, type, v.get<K::List>(), false); return;
    case K::Set: render_sequence(out, type, v.get<K::Set>(), false); return;
    case K::Tuple: render_sequence(out, type, v.get<K::Tuple>(), true); return;
    case K::Map: {
      // Keys whose own JSON is not a string are written as a string of it.
      out.push_back('{');
      const auto& entries = v.get<K::Map>();
      for (size_t i = 0; i < entries.size(); ++i) {
        if (i > 0) out.append(", ");
        // The key is rendered apart from the output so that its first character can be inspected.
        // A text key already starts with a quote and goes in as it is; the integer 1 becomes "1",
        // and the list ["a"] becomes "[\"a\"]" with its quotes escaped.
        std::string key;
        render(key, element_type(type, 0), entries[i].key);
        if (key.starts_with('"')) {
          out.append(key);
        } else {
          append_quoted(out, key);
        }
        out.append(": ");
        render(out, element_type(type, 1), entries[i].value);
      }
      out.push_back('}');
      return;
    }
    case K::Udt: {
      out.push_back('{');
      const auto& fields = v.get<K::Udt>().fields;
      for (size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) out.append(", ");
        append_field_name(out, fields[i].name);
        out.append(": ");
        if (fields[i].value) {
          // Field types are found by position, not by name, so the value's fields are expected in
          // the order of the type's fields. A field without a value prints null.
          render(out, element_type(type, i), *fields[i].value);
        } else {
          out.append("null");
        }
      }
      out.push_back('}');
      return;
    }
    case K::Frozen: {
      // Takes one wrapper off the type for one wrapper of the value. A type that is not frozen is
      // passed on unchanged, so value and type need not agree on the wrapping.
      const CqlType* inner = type != nullptr && type->kind == T::Frozen && !type->args.empty() ? &type->args[0] : type;
      render(out, inner, *v.get<K::Frozen>());
      return;
    }
    case K::Tombstone: out.append("null"); return;
  }
}

}  // namespace

std::string cassandra_json_text(const CqlType* type, const Value& value) {
  std::string out;
  render(out, type, value);
  return out;
}

std::optional<std::string> cassandra_cast_text(const Value& v) {
  std::string out;
  switch (v.kind()) {
    case K::Boolean:
    case K::TinyInt:
    case K::SmallInt:
    case K::Integer:
    case K::BigInt:
    case K::Counter:
    // These kinds have unquoted JSON that equals their cast text, so they can go through `render`;
    // it needs no type, as none of them looks at one.
    case K::Decimal: render(out, nullptr, v); return out;
    case K::Varint:
      // Checked here because `render` would write a pair of quotes for it, while a cast answers
      // none.
      if (v.get<K::Varint>().empty()) return std::nullopt;
      append_varint_text(out, v.get<K::Varint>());
      return out;
    case K::Float32: return java_float_text(v.get<K::Float32>());
    case K::Float: return java_double_text(v.get<K::Float>());
    case K::Text: return v.get<K::Text>();
    case K::Timestamp: append_timestamp(out, v.get<K::Timestamp>(), 'T'); return out;
    case K::Date: append_local_date(out, v.get<K::Date>()); return out;
    case K::Time: append_time(out, v.get<K::Time>()); return out;
    case K::Uuid: append_uuid(out, v.get<K::Uuid>()); return out;
    case K::Inet: append_inet(out, v.get<K::Inet>()); return out;
    // Covers Null, Empty and Tombstone, and Frozen as well: the wrapper is not opened, whatever it
    // holds.
    default: return std::nullopt;
  }
}

void append_json_string(std::string& out, std::string_view text) { append_quoted(out, text); }

}  // namespace hx
