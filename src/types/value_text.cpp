// The display text of values (compact and tagged: TIMESTAMP(1234), 'text')
// and the general ordering of values of any kinds, which falls back on it.
#include "types/value_text.h"

#include <algorithm>
#include <numeric>
#include <span>
#include <string_view>

#include "types/collection_text.h"
#include "types/json_text.h"
#include "types/render_stack.h"
#include "base/hex_text.h"
#include "base/inet_text.h"
#include "base/number_text.h"

namespace hx {
namespace {

using K = Value::Kind;
using ValueStack = RenderStack<Value>;

// Nanosecond units of the TIME(hh:mm:ss.nnnnnnnnn) text.
constexpr std::int64_t kNanosPerHour = 3'600'000'000'000;
constexpr std::int64_t kParseNanosPerSecond = 1'000'000'000;
constexpr std::int64_t kParseSecondsPerHour = 3600;
constexpr std::int64_t kParseSecondsPerMinute = 60;
constexpr int kTimeFieldWidth = 2;
constexpr int kNanosFieldWidth = 9;

// Truncating divisions, so negative inputs give negative parts; hours are
// not reduced modulo 24.
void append_time_of_day(std::string& out, std::int64_t nanos) {
  // 3,661,000,000,005 ns gives 1 hour and 3661 seconds in total. The minutes are (3661 % 3600) /
  // 60 = 1, the seconds 3661 % 60 = 1, and the rest is 5 ns.
  const std::int64_t hours = nanos / kNanosPerHour;
  const std::int64_t seconds = nanos / kParseNanosPerSecond;
  append_padded_int(out, hours, kTimeFieldWidth);
  out.push_back(':');
  append_padded_int(out, (seconds % kParseSecondsPerHour) / kParseSecondsPerMinute, kTimeFieldWidth);
  out.push_back(':');
  append_padded_int(out, seconds % kParseSecondsPerMinute, kTimeFieldWidth);
  out.push_back('.');
  append_padded_int(out, nanos - seconds * kParseNanosPerSecond, kNanosFieldWidth);
}

// Shows the stored number as it is, without turning it into a calendar date or time.
void append_tagged_int(std::string& out, std::string_view tag, std::int64_t number) {
  out.append(tag);
  out.push_back('(');
  append_int(out, number);
  out.push_back(')');
}

// The length alone picks the form. It has to be checked before the fixed-extent spans are built,
// since such a span over a buffer of another size is undefined. Five bytes, which fit neither
// form, show as INET(5 bytes).
void append_inet_display(std::string& out, const Bytes& bytes) {
  if (bytes.size() == kIpv4Bytes) {
    append_ipv4_text(out, std::span<const std::uint8_t, kIpv4Bytes>(bytes.data(), kIpv4Bytes));
  } else if (bytes.size() == kIpv6Bytes) {
    append_ipv6_full_text(out, std::span<const std::uint8_t, kIpv6Bytes>(bytes.data(), kIpv6Bytes));
  } else {
    out.append("INET(");
    append_uint(out, bytes.size());
    out.append(" bytes)");
  }
}

// Joins the type's label and the deletion time, so an expired cell with time 1000 and ttl 60 shows
// as TOMBSTONE(TTL@1000+60).
void append_tombstone_display(std::string& out, const TombstoneInfo& info) {
  out.append("TOMBSTONE(");
  switch (info.tombstone_type) {
    case TombstoneType::RowTombstone: out.append("ROW@"); break;
    case TombstoneType::CellTombstone: out.append("CELL@"); break;
    case TombstoneType::RangeTombstone: out.append("RANGE@"); break;
    case TombstoneType::PartitionTombstone: out.append("PARTITION@"); break;
    case TombstoneType::TtlExpiration: out.append("TTL@"); break;
  }
  append_int(out, info.deletion_time);
  // A ttl set on another tombstone type is left out of the text, so it has no influence on the
  // ordering, which compares tombstones by this text.
  if (info.tombstone_type == TombstoneType::TtlExpiration && info.ttl) {
    out.push_back('+');
    append_int(out, *info.ttl);
  }
  out.push_back(')');
}

// Fields in ascending byte order of their names; equal names keep their
// declared order. Each shows as 'name': value, an absent value as NULL.
void push_udt_fields(const UdtValue& udt, ValueStack& stack) {
  // Pointers are sorted instead of the fields, because the UDT is const and its declared order has
  // to stay as it is.
  std::vector<const UdtField*> sorted(udt.fields.size());
  std::transform(udt.fields.begin(), udt.fields.end(), sorted.begin(), [](const UdtField& f) { return &f; });
  // Sorting makes the text independent of the declared order. Two UDTs with the same type name and
  // the same distinct fields in another order therefore show alike and compare as equivalent.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const UdtField* a, const UdtField* b) { return a->name < b->name; });
  // The stack gives back last what was pushed first, so each field is pushed from its end to its
  // start: value, separator, name, opening quote. A field a holding 1 reads 'a': 1.
  stack.sequence(sorted, ", ", [&](const UdtField* field) {
    if (field->value) {
      stack.node(*field->value);
    } else {
      stack.literal("NULL");
    }
    stack.literal("': ");
    stack.literal(field->name);
    stack.literal("'");
  });
}

// Renders one node. Text appended to out appears at once, ahead of whatever still waits on the
// stack, so a closing literal must be pushed before the contents it follows. UDT fields and frozen
// contents are pushed for the stack's run to render later, not rendered by a recursive call from
// here.
void render_display(const Value& v, std::string& out, ValueStack& stack) {
  switch (v.kind()) {
    case K::Null: out.append("NULL"); break;
    case K::Boolean: out.append(v.get<K::Boolean>() ? "true" : "false"); break;
    case K::Integer: append_int(out, v.get<K::Integer>()); break;
    case K::BigInt: append_int(out, v.get<K::BigInt>()); break;
    case K::TinyInt: append_int(out, v.get<K::TinyInt>()); break;
    case K::SmallInt: append_int(out, v.get<K::SmallInt>()); break;
    case K::Counter:
      out.append("counter:");
      append_int(out, v.get<K::Counter>());
      break;
    case K::Float: append_float_positional(out, v.get<K::Float>()); break;
    case K::Float32: append_float_positional(out, v.get<K::Float32>()); break;
    case K::Text:
      out.push_back('\'');
      out.append(v.get<K::Text>());
      out.push_back('\'');
      break;
    // Only the length is shown, so blobs of equal length look alike. That is why
    // partial_compare_values compares two Blob values by their bytes and not by this text.
    case K::Blob:
      out.append("BLOB(");
      append_uint(out, v.get<K::Blob>().size());
      out.append(" bytes)");
      break;
    case K::Timestamp: append_tagged_int(out, "TIMESTAMP", v.get<K::Timestamp>()); break;
    case K::Date: append_tagged_int(out, "DATE", v.get<K::Date>()); break;
    case K::Time:
      out.append("TIME(");
      append_time_of_day(out, v.get<K::Time>());
      out.push_back(')');
      break;
    case K::Uuid:
      out.append("UUID(");
      append_hex_lower(out, v.get<K::Uuid>());
      out.push_back(')');
      break;
    // The stored bytes are shown unchanged, with leading sign bytes kept: 00 01 shows as
    // VARINT(0x0001).
    case K::Varint:
      out.append("VARINT(0x");
      append_hex_lower(out, v.get<K::Varint>());
      out.push_back(')');
      break;
    // Scale and unscaled bytes are shown as stored, not as a number: scale 2 with bytes 01 2C
    // shows as DECIMAL(scale=2, unscaled=[1, 44]).
    case K::Decimal: {
      const auto& d = v.get<K::Decimal>();
      out.append("DECIMAL(scale=");
      append_int(out, d.scale);
      out.append(", unscaled=");
      append_byte_list(out, d.unscaled);
      out.push_back(')');
      break;
    }
    // The three parts stay separate, with no conversion between months, days and nanoseconds, as
    // in DURATION(1M 2D 3ns).
    case K::Duration: {
      const auto& d = v.get<K::Duration>();
      out.append("DURATION(");
      append_int(out, d.months);
      out.append("M ");
      append_int(out, d.days);
      out.append("D ");
      append_int(out, d.nanos);
      out.append("ns)");
      break;
    }
    case K::Json:
      out.append("JSON(");
      append_json_compact(out, *v.get<K::Json>());
      out.push_back(')');
      break;
    case K::List:
    case K::Set:
    case K::Tuple:
    case K::Map: push_collection_text(v, out, stack); break;
    case K::Udt: {
      const auto& udt = v.get<K::Udt>();
      out.append(udt.type_name);
      out.push_back('{');
      // Pushed before the fields so that it comes out after the last of them.
      stack.literal("}");
      push_udt_fields(udt, stack);
      break;
    }
    case K::Frozen:
      out.append("FROZEN(");
      stack.literal(")");
      stack.node(*v.get<K::Frozen>());
      break;
    case K::Tombstone: append_tombstone_display(out, v.get<K::Tombstone>()); break;
    case K::Inet: append_inet_display(out, v.get<K::Inet>()); break;
    case K::Empty: break;  // a zero-length value shows as nothing
  }
}

// Unsigned lexicographic order of bytes; a proper prefix orders first.
std::partial_ordering compare_bytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  return std::lexicographical_compare_three_way(a.begin(), a.end(), b.begin(), b.end());
}

// Digits get no special treatment: "10" orders before "9".
std::partial_ordering compare_text(std::string_view a, std::string_view b) {
  // string_view compares through char_traits<char>, which orders bytes as unsigned.
  return a.compare(b) <=> 0;
}

}  // namespace

// Each call starts with a stack and a string of its own, so calls share no rendering state.
std::string display_value(const Value& value) {
  std::string out;
  ValueStack stack;
  stack.run(value, out, render_display, append_unquoted);
  return out;
}

// Settles nulls first, then compares equal kinds by their contents, and leaves the rest to display
// text. The result is unordered only for two Floats or two Float32s with a NaN among them. A NaN
// beside another kind is compared by text and does get an order.
std::partial_ordering partial_compare_values(const Value& a, const Value& b) {
  if (a.is_null() || b.is_null()) {
    // Null counts as 0 and anything else as 1, so null orders before every other value and two
    // nulls are equal. Without this step, null would be placed by the letters of NULL.
    return static_cast<int>(!a.is_null()) <=> static_cast<int>(!b.is_null());
  }
  // Contents are compared only when the kinds match. Integer 10 and BigInt 9 differ in kind, so
  // they fall through to the texts "10" and "9", and the 10 orders first.
  if (a.kind() == b.kind()) {
    switch (a.kind()) {
      case K::Boolean: return a.get<K::Boolean>() <=> b.get<K::Boolean>();
      case K::TinyInt: return a.get<K::TinyInt>() <=> b.get<K::TinyInt>();
      case K::SmallInt: return a.get<K::SmallInt>() <=> b.get<K::SmallInt>();
      case K::Integer: return a.get<K::Integer>() <=> b.get<K::Integer>();
      case K::Date: return a.get<K::Date>() <=> b.get<K::Date>();
      case K::BigInt: return a.get<K::BigInt>() <=> b.get<K::BigInt>();
      case K::Counter: return a.get<K::Counter>() <=> b.get<K::Counter>();
      case K::Timestamp: return a.get<K::Timestamp>() <=> b.get<K::Timestamp>();
      case K::Time: return a.get<K::Time>() <=> b.get<K::Time>();
      // IEEE order: unordered when either is NaN, +0.0 equal to -0.0.
      case K::Float: return a.get<K::Float>() <=> b.get<K::Float>();
      case K::Float32: return a.get<K::Float32>() <=> b.get<K::Float32>();
      case K::Text: return compare_text(a.get<K::Text>(), b.get<K::Text>());
      case K::Blob: return compare_bytes(a.get<K::Blob>(), b.get<K::Blob>());
      // An address that is a leading part of a longer one orders before it.
      case K::Inet: return compare_bytes(a.get<K::Inet>(), b.get<K::Inet>());
      // Plain byte order, unlike compare_uuids, which looks at the version first and at the
      // timestamp of version 1.
      case K::Uuid: return compare_bytes(a.get<K::Uuid>(), b.get<K::Uuid>());
      // Collections, UDTs, frozen values, decimals, durations, JSON, tombstones and empty values
      // leave the switch here. Two decimals thus compare by scale and byte list as text, so
      // unscaled 10 with scale 1 and unscaled 1 with scale 0 are not equal, although
      // compare_decimals finds them so.
      default: break;
    }
  }
  // Different kinds, and kinds without a direct order (Varint included: it
  // orders by its hex text, not numerically), compare by display text.
  return compare_text(display_value(a), display_value(b));
}

}  // namespace hx
