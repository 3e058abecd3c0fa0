// format_value: the human-readable text of a value that the Parquet export
// writes: calendar dates, canonical UUID and address texts, plain decimals.
#include <cmath>
#include <span>

#include "types/collection_text.h"
#include "types/json_text.h"
#include "types/render_stack.h"
#include "types/value_text.h"
#include "base/big_number_text.h"
#include "base/calendar.h"
#include "base/hex_text.h"
#include "base/inet_text.h"
#include "base/number_text.h"

namespace hx {
namespace {

using K = Value::Kind;
using ValueStack = RenderStack<Value>;

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
constexpr std::int64_t kSecondsPerHour = 3600;
constexpr std::int64_t kSecondsPerMinute = 60;
// Bytes of a UUID after which the canonical text places a "-".
constexpr size_t kUuidDashAfter[] = {4, 6, 8, 10};

// Magnitudes below kExpBelow or above kExpAbove (zero included) use the
// exponent form; the bounds are the value's own width nearest to 1e-6 and 1e10.
template <typename F>
void append_float_text(std::string& out, F value) {
  // Both comparisons are strict, so a value equal to either bound is written positionally. Casting
  // the bounds to F matters for float: the float nearest to 1e-6 then equals the bound instead of
  // being compared with a slightly different double.
  constexpr F kExpBelow = static_cast<F>(1e-6);
  constexpr F kExpAbove = static_cast<F>(1e10);
  // Tested first because NaN compares false with both bounds and would otherwise fall through to
  // the positional form.
  if (std::isnan(value)) {
    out.append("NaN");
  } else if (std::isinf(value)) {
    out.append(value < 0 ? "-Infinity" : "Infinity");
  } else if (const F magnitude = std::fabs(value); magnitude < kExpBelow || magnitude > kExpAbove) {
    append_float_exponent(out, value);
  } else {
    append_float_positional(out, value);
  }
}

// Each table entry is the end offset of a group, giving groups of 4, 2, 2 and 2 bytes, each
// followed by a dash. The remaining 6 bytes are written after the loop, so the text has 8-4-4-4-12
// hex digits.
void append_uuid(std::string& out, const Uuid& uuid) {
  const std::span<const std::uint8_t> bytes(uuid);
  size_t from = 0;
  for (const size_t to : kUuidDashAfter) {
    append_hex_lower(out, bytes.subspan(from, to - from));
    out.push_back('-');
    from = to;
  }
  append_hex_lower(out, bytes.subspan(from));
}

void append_time(std::string& out, std::int64_t nanos) {
  // The upper bound is exclusive: 86399999999999 is 23:59:59.999999999, and one more is rejected.
  // Negative input must stop here too, since division and remainder would carry the sign into the
  // padded fields.
  if (nanos < 0 || nanos >= kNanosPerDay) {
    out.append("<invalid-time:");
    append_int(out, nanos);
    out.push_back('>');
    return;
  }
  // For example, 3723000000005 ns is 3723 whole seconds: 3723 / 3600 is 1, the remaining 123 / 60
  // is 2, and 3723 % 60 is 3. With the 5 ns left over, padded to nine digits, the text is
  // 01:02:03.000000005.
  const std::int64_t seconds = nanos / kNanosPerSecond;
  append_padded_int(out, seconds / kSecondsPerHour, 2);
  out.push_back(':');
  append_padded_int(out, seconds % kSecondsPerHour / kSecondsPerMinute, 2);
  out.push_back(':');
  append_padded_int(out, seconds % kSecondsPerMinute, 2);
  out.push_back('.');
  append_padded_int(out, nanos % kNanosPerSecond, 9);
}

// Non-zero parts only, in the order months, days, nanos: 1mo2d3ns; 0ns when all are zero.
void append_duration(std::string& out, const DurationValue& d) {
  // Without this case a zero duration would leave no text at all, as the parts below skip zeros.
  if (d.months == 0 && d.days == 0 && d.nanos == 0) {
    out.append("0ns");
    return;
  }
  // Each part carries its own sign, so -1 months and 2 days reads -1mo2d.
  if (d.months != 0) {
    append_int(out, d.months);
    out.append("mo");
  }
  if (d.days != 0) {
    append_int(out, d.days);
    out.push_back('d');
  }
  if (d.nanos != 0) {
    append_int(out, d.nanos);
    out.append("ns");
  }
}

// The length alone decides the address family. The fixed-extent spans require exactly that many
// bytes, so the size tests must come before they are built; a 5-byte payload gives
// <invalid-inet:5-bytes>.
void append_inet(std::string& out, const Bytes& bytes) {
  if (bytes.size() == kIpv4Bytes) {
    append_ipv4_text(out, std::span<const std::uint8_t, kIpv4Bytes>(bytes.data(), kIpv4Bytes));
  } else if (bytes.size() == kIpv6Bytes) {
    append_ipv6_canonical_text(out, std::span<const std::uint8_t, kIpv6Bytes>(bytes.data(), kIpv6Bytes));
  } else {
    out.append("<invalid-inet:");
    append_uint(out, bytes.size());
    out.append("-bytes>");
  }
}

// Writes the bare value without its kind, so an Integer 5 and a BigInt 5 both read 5. Scalars are
// appended at once, while nested values are pushed and come back through this function.
void render_format(const Value& v, std::string& out, ValueStack& stack) {
  switch (v.kind()) {
    case K::Null: out.append("null"); break;
    case K::Boolean: out.append(v.get<K::Boolean>() ? "true" : "false"); break;
    case K::Integer: append_int(out, v.get<K::Integer>()); break;
    case K::BigInt: append_int(out, v.get<K::BigInt>()); break;
    case K::Counter: append_int(out, v.get<K::Counter>()); break;
    case K::TinyInt: append_int(out, v.get<K::TinyInt>()); break;
    case K::SmallInt: append_int(out, v.get<K::SmallInt>()); break;
    case K::Float: append_float_text(out, v.get<K::Float>()); break;
    case K::Float32: append_float_text(out, v.get<K::Float32>()); break;
    // Neither quoted nor escaped, so a Text holding null reads the same as a Null.
    case K::Text: out.append(v.get<K::Text>()); break;
    case K::Blob:
      out.append("0x");
      append_hex_lower(out, v.get<K::Blob>());
      break;
    case K::Timestamp: {
      const std::int64_t millis = v.get<K::Timestamp>();
      // A false return means the number has no timestamp text; the marker then keeps the raw
      // milliseconds visible. Dates below follow the same pattern with their day count.
      if (!append_timestamp_text(out, millis)) {
        out.append("<invalid-timestamp:");
        append_int(out, millis);
        out.push_back('>');
      }
      break;
    }
    case K::Date: {
      const std::int32_t days = v.get<K::Date>();
      if (!append_date_text(out, days)) {
        out.append("<invalid-date:");
        append_int(out, days);
        out.push_back('>');
      }
      break;
    }
    case K::Time: append_time(out, v.get<K::Time>()); break;
    case K::Uuid: append_uuid(out, v.get<K::Uuid>()); break;
    case K::Varint: append_varint_text(out, v.get<K::Varint>()); break;
    case K::Decimal: {
      const auto& d = v.get<K::Decimal>();
      append_decimal_text(out, d.scale, d.unscaled);
      break;
    }
    case K::Duration: append_duration(out, v.get<K::Duration>()); break;
    case K::Json: append_json_compact(out, *v.get<K::Json>()); break;
    case K::List:
    case K::Set:
    case K::Tuple:
    case K::Map: push_collection_text(v, out, stack); break;
    case K::Udt:
      // Declared field order; names unquoted; an absent value is null.
      out.push_back('{');
      stack.literal("}");
      // Value, separator and name are pushed in reverse, so they pop as name first: {a: 1, b:
      // null}.
      stack.sequence(v.get<K::Udt>().fields, ", ", [&](const UdtField& field) {
        if (field.value) {
          stack.node(*field.value);
        } else {
          stack.literal("null");
        }
        stack.literal(": ");
        stack.literal(field.name);
      });
      break;
    // The wrapper leaves no trace: a frozen list reads like a plain one.
    case K::Frozen: stack.node(*v.get<K::Frozen>()); break;
    // Only the deletion time is shown; the tombstone's type, ttl and range bounds are left out.
    case K::Tombstone:
      out.append("<deleted@");
      append_int(out, v.get<K::Tombstone>().deletion_time);
      out.push_back('>');
      break;
    case K::Inet: append_inet(out, v.get<K::Inet>()); break;
    // Writes nothing, which sets it apart from Null but makes it read the same as an empty Text.
    case K::Empty: break;
  }
}

}  // namespace

std::string format_value(const Value& value) {
  std::string out;
  ValueStack stack;
  // Passes append_unquoted in the place where debug_value passes its quoting function.
  stack.run(value, out, render_format, append_unquoted);
  return out;
}

}  // namespace hx
