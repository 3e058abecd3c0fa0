#include "query/value_ops.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <string>

#include <fmt/format.h>
#include <re2/re2.h>

#include "format/values/cell_value.h"
#include "format/values/value_encoder.h"
#include "types/literal_text.h"
#include "types/exact_number.h"
#include "types/value_order.h"
#include "types/value_text.h"

namespace hx::query {

namespace {

using K = Value::Kind;


double float_of(const Value& v) {
  if (v.kind() == K::Float) return v.get<K::Float>();
  if (v.kind() == K::Float32) return v.get<K::Float32>();
  return static_cast<double>(integer_of(v));
}

// Minimal big-endian two's-complement bytes of n.
Bytes varint_bytes(std::int64_t n) {
  Bytes out;
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(n) >> shift));
  std::size_t skip = 0;
  while (skip + 1 < out.size()) {
    bool redundant = (out[skip] == 0x00 && (out[skip + 1] & 0x80) == 0) || (out[skip] == 0xFF && (out[skip + 1] & 0x80) != 0);
    if (!redundant) break;
    ++skip;
  }
  out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(skip));
  return out;
}

template <typename T>
std::optional<Value> narrow(std::int64_t n, Value (*make)(T)) {
  if (n < std::numeric_limits<T>::min() || n > std::numeric_limits<T>::max()) return std::nullopt;
  return make(static_cast<T>(n));
}

std::weak_ordering from_int(int c) {
  return c < 0 ? std::weak_ordering::less : (c > 0 ? std::weak_ordering::greater : std::weak_ordering::equivalent);
}

// Compares an integer with a double exactly; NaN after every number, and
// 0 (the double 0.0) after -0.0.
std::weak_ordering compare_integer_float(std::int64_t i, double d) {
  if (std::isnan(d)) return std::weak_ordering::less;
  long double li = static_cast<long double>(i);  // exact: 64-bit mantissa
  long double ld = d;
  if (li < ld) return std::weak_ordering::less;
  if (li > ld) return std::weak_ordering::greater;
  if (i == 0 && std::signbit(d)) return std::weak_ordering::greater;
  return std::weak_ordering::equivalent;
}

std::weak_ordering compare_numbers(const Value& a, const Value& b) {
  bool ai = is_integer_kind(a.kind());
  bool bi = is_integer_kind(b.kind());
  if (ai && bi) return integer_of(a) <=> integer_of(b);
  if (ai) return compare_integer_float(integer_of(a), float_of(b));
  if (bi) return 0 <=> compare_integer_float(integer_of(b), float_of(a));
  return from_int(compare_floats_total(float_of(a), float_of(b)));
}

std::weak_ordering compare_bytes(std::string_view a, std::string_view b) {
  int c = a.compare(b);
  return from_int(c);
}

template <typename Container>
std::string_view as_chars(const Container& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

Error incompatible() { return Error::query_execution("Cannot compare incompatible types"); }

const Value& unfrozen_value(const Value& v) {
  const Value* u = &v;
  while (u->kind() == K::Frozen) u = &*u->get<K::Frozen>();
  return *u;
}

}  // namespace

bool is_integer_kind(K kind) {
  return kind == K::TinyInt || kind == K::SmallInt || kind == K::Integer || kind == K::BigInt || kind == K::Counter;
}

std::int64_t integer_of(const Value& v) {
  switch (v.kind()) {
    case K::TinyInt: return v.get<K::TinyInt>();
    case K::SmallInt: return v.get<K::SmallInt>();
    case K::Integer: return v.get<K::Integer>();
    case K::BigInt: return v.get<K::BigInt>();
    case K::Counter: return v.get<K::Counter>();
    default: return 0;
  }
}

bool is_numeric_kind(Value::Kind kind) { return is_integer_kind(kind) || kind == K::Float || kind == K::Float32; }

std::optional<Value> coerce_literal(const Value& literal, Value::Kind target) {
  if (literal.kind() == target || literal.is_null()) return literal;
  if (literal.kind() == K::BigInt) {
    std::int64_t n = literal.get<K::BigInt>();
    switch (target) {
      case K::TinyInt: return narrow<std::int8_t>(n, &Value::tinyint);
      case K::SmallInt: return narrow<std::int16_t>(n, &Value::smallint);
      case K::Integer: return narrow<std::int32_t>(n, &Value::integer);
      case K::Counter: return Value::counter(n);
      case K::Varint: return Value::varint(varint_bytes(n));
      case K::Decimal: return Value::decimal(0, varint_bytes(n));
      case K::Float: return Value::float64(static_cast<double>(n));
      case K::Float32: return Value::float32(static_cast<float>(n));
      case K::Timestamp: return Value::timestamp(n);
      case K::Time:
        if (auto nanos = parse_time_literal(std::to_string(n))) return Value::time(*nanos);
        return std::nullopt;
      case K::Date:
        if (auto days = parse_date_literal(std::to_string(n))) return Value::date(*days);
        return std::nullopt;
      default: return std::nullopt;
    }
  }
  // An int, smallint or tinyint (a function's result) meets a varint as the
  // number it is: Cassandra reads its bytes as the varint they spell.
  if (is_integer_kind(literal.kind()) && target == K::Varint) {
    return Value::varint(varint_bytes(integer_of(literal)));
  }
  if (literal.kind() == K::Text) {
    const std::string& text = literal.get<K::Text>();
    // '' is the empty value of the types that read it from their text
    // (Cassandra's inet and timestamp); it meets an empty value as one.
    if (text.empty() && (target == K::Inet || target == K::Timestamp || target == K::Empty)) return Value::empty();
    switch (target) {
      case K::Timestamp:
        if (auto ms = parse_timestamp_literal(text)) return Value::timestamp(*ms);
        return std::nullopt;
      case K::Date:
        if (auto days = parse_date_literal(text)) return Value::date(*days);
        return std::nullopt;
      case K::Time:
        if (auto nanos = parse_time_literal(text)) return Value::time(*nanos);
        return std::nullopt;
      case K::Inet:
        if (auto address = parse_inet_literal(text)) return Value::inet(std::move(*address));
        return std::nullopt;
      default: return std::nullopt;
    }
  }
  // A tinyint reads a blob literal's first byte (0x0102 is 1), as
  // Cassandra's ByteType reads the bytes it is given; none is no value.
  if (literal.kind() == K::Blob && target == K::TinyInt) {
    const Bytes& bytes = literal.get<K::Blob>();
    return bytes.empty() ? Value::empty() : Value::tinyint(static_cast<std::int8_t>(bytes.front()));
  }
  if (literal.kind() == K::Float && target == K::Float32) {
    return Value::float32(static_cast<float>(literal.get<K::Float>()));
  }
  if (literal.kind() == K::Float && target == K::Decimal) {
    // The literal's digits as written, which the shortest text of its double
    // gives back.
    const double d = literal.get<K::Float>();
    if (!std::isfinite(d)) return std::nullopt;
    char buffer[64];
    const auto res = std::to_chars(buffer, buffer + sizeof buffer, d);
    auto exact = ExactNumber::parse(std::string_view(buffer, static_cast<std::size_t>(res.ptr - buffer)));
    if (!exact) return std::nullopt;
    return exact->as_decimal();
  }
  if (literal.kind() == K::Varint) {
    // An integer literal too large for 64 bits fits only the wide types; a
    // float reads it as Float.parseFloat reads its text, rounded once from
    // the exact value (through a double it could land on a tie the float
    // then rounds the other way).
    auto exact = ExactNumber::of(literal);
    if (!exact) return std::nullopt;
    if (target == K::Decimal) return exact->as_decimal();
    if (target == K::Float) return Value::float64(exact->as_double());
    if (target == K::Float32) return Value::float32(exact->as_float());
    return std::nullopt;
  }
  return std::nullopt;
}

bool values_match(const Value& a, const Value& b) {
  if (values_equal(a, b)) return true;
  if (is_numeric_kind(a.kind()) && is_numeric_kind(b.kind())) {
    bool a_nan = !is_integer_kind(a.kind()) && std::isnan(float_of(a));
    bool b_nan = !is_integer_kind(b.kind()) && std::isnan(float_of(b));
    // NaN equals NaN and nothing else, as Cassandra's float comparators
    // (Java's Float.compare) order it.
    if (a_nan || b_nan) return a_nan && b_nan;
    return compare_numbers(a, b) == std::weak_ordering::equivalent;
  }
  if (a.kind() == b.kind() && (a.kind() == K::Varint || a.kind() == K::Decimal)) {
    auto order = compare_values(a, b);
    return order && *order == std::weak_ordering::equivalent;
  }
  return false;
}

namespace {

// The type of a value's position: frozen wrappers dropped, null where the
// column's type is not known.
const CqlType* unfrozen_type(const CqlType* type) {
  while (type != nullptr && type->kind == CqlType::Kind::Frozen && !type->args.empty()) type = &type->args[0];
  return type;
}

const CqlType* nested_type(const CqlType* type, std::size_t i) {
  type = unfrozen_type(type);
  return type != nullptr && i < type->args.size() ? &type->args[i] : nullptr;
}

}  // namespace

namespace {

// Deeper type trees than any statement or schema builds are taken as not
// deciding; their values still compare by kind.
constexpr int kMaxTypeDepth = 64;

bool holds_timeuuid(const CqlType& type, int depth) {
  if (type.kind == CqlType::Kind::TimeUuid) return true;
  if (depth > kMaxTypeDepth) return false;
  return std::any_of(type.args.begin(), type.args.end(),
                     [&](const CqlType& arg) { return holds_timeuuid(arg, depth + 1); });
}

}  // namespace

bool type_decides_order(const CqlType& type) { return holds_timeuuid(type, 0); }

Status check_timeuuid_versions(const Value& a, const Value& b, const CqlType* type) {
  const CqlType* t = unfrozen_type(type);
  if (t == nullptr || t->kind != CqlType::Kind::TimeUuid) return {};
  for (const Value* v : {&unfrozen_value(a), &unfrozen_value(b)}) {
    if (v->kind() != K::Uuid) continue;
    const int version = uuid_version(v->get<K::Uuid>());
    if (version != kTimeUuidVersion) {
      return fail(Error::query_execution(fmt::format("Invalid UUID version {} for timeuuid", version)));
    }
  }
  return {};
}

namespace {

// Whether durations compare (as their bytes) or are refused.
enum class Durations : bool { Refused, AsBytes };

Result<std::weak_ordering> compare_ordered(const Value& a, const Value& b, const CqlType* type, Durations durations);

}  // namespace

Result<std::weak_ordering> compare_values(const Value& a, const Value& b) { return compare_values(a, b, nullptr); }

Result<std::weak_ordering> compare_values(const Value& a, const Value& b, const CqlType* type) {
  return compare_ordered(a, b, type, Durations::Refused);
}

Result<std::weak_ordering> compare_stored_values(const Value& a, const Value& b, const CqlType* type) {
  return compare_ordered(a, b, type, Durations::AsBytes);
}

namespace {

// Of two tuple or user-type values equal over the components both have,
// the longer is equal to the other when its further components are all
// null (a value written before its user type grew, a literal that leaves
// fields out), and after it otherwise, as Cassandra's TupleType compares.
template <typename Item, typename IsNull>
std::weak_ordering trailing_components(const std::vector<Item>& x, const std::vector<Item>& y, const IsNull& is_null) {
  const std::vector<Item>& longer = x.size() > y.size() ? x : y;
  for (std::size_t i = std::min(x.size(), y.size()); i < longer.size(); ++i) {
    if (!is_null(longer[i])) return x.size() <=> y.size();
  }
  return std::weak_ordering::equivalent;
}

Result<std::weak_ordering> compare_ordered(const Value& a, const Value& b, const CqlType* type, Durations durations) {
  auto nested = [durations](const Value& x, const Value& y, const CqlType* t) {
    return compare_ordered(x, y, t, durations);
  };
  if (a.kind() == K::Frozen) return nested(*a.get<K::Frozen>(), b, type);
  if (b.kind() == K::Frozen) return nested(a, *b.get<K::Frozen>(), type);
  if (is_numeric_kind(a.kind()) && is_numeric_kind(b.kind())) return compare_numbers(a, b);
  // A zero-length value is the smallest of any type, as Cassandra's
  // comparators order empty bytes; two of them are equal.
  if ((a.kind() == K::Empty || b.kind() == K::Empty) && !a.is_null() && !b.is_null()) {
    return (a.kind() != K::Empty) <=> (b.kind() != K::Empty);
  }
  if (a.kind() != b.kind() || a.is_null()) return fail(incompatible());
  switch (a.kind()) {
    case K::Boolean: return a.get<K::Boolean>() <=> b.get<K::Boolean>();
    case K::Text: return compare_bytes(a.get<K::Text>(), b.get<K::Text>());
    case K::Blob: return compare_bytes(as_chars(a.get<K::Blob>()), as_chars(b.get<K::Blob>()));
    case K::Inet: return compare_bytes(as_chars(a.get<K::Inet>()), as_chars(b.get<K::Inet>()));
    case K::Timestamp: return a.get<K::Timestamp>() <=> b.get<K::Timestamp>();
    case K::Date: return a.get<K::Date>() <=> b.get<K::Date>();
    case K::Time: return a.get<K::Time>() <=> b.get<K::Time>();
    case K::Uuid: {
      // The column's type decides, as in the clustering order: a timeuuid
      // orders as TimeUUIDType, any other uuid as UUIDType.
      const CqlType* t = unfrozen_type(type);
      const bool time_based = t != nullptr && t->kind == CqlType::Kind::TimeUuid;
      return from_int(time_based ? compare_timeuuids(a.get<K::Uuid>(), b.get<K::Uuid>())
                                 : compare_uuids(a.get<K::Uuid>(), b.get<K::Uuid>()));
    }
    case K::Varint: return from_int(compare_varints(a.get<K::Varint>(), b.get<K::Varint>()));
    case K::Decimal: return from_int(compare_decimals(a.get<K::Decimal>(), b.get<K::Decimal>()));
    // Cassandra refuses to compare durations (a month has no fixed
    // length), but for MIN and MAX, which order them as their bytes.
    case K::Duration:
    {
      if (durations == Durations::Refused) return fail(incompatible());
      static const CqlType kDuration(CqlType::Kind::Duration);
      return from_int(compare_typed_values(kDuration, a, b));
    }
    case K::Tombstone: return fail(incompatible());
    default: break;
  }
  // Lists, sets and tuples element by element, a shorter one first when it
  // is a prefix of the other, as their comparators order them.
  if (a.kind() == K::List || a.kind() == K::Set || a.kind() == K::Tuple) {
    const auto& x = a.kind() == K::List ? a.get<K::List>() : (a.kind() == K::Set ? a.get<K::Set>() : a.get<K::Tuple>());
    const auto& y = b.kind() == K::List ? b.get<K::List>() : (b.kind() == K::Set ? b.get<K::Set>() : b.get<K::Tuple>());
    const bool tuple = a.kind() == K::Tuple;
    for (std::size_t i = 0; i < x.size() && i < y.size(); ++i) {
      if (x[i].is_null() || y[i].is_null()) {
        if (x[i].is_null() != y[i].is_null()) return x[i].is_null() ? std::weak_ordering::less : std::weak_ordering::greater;
        continue;
      }
      HX_ASSIGN_OR_RETURN(std::weak_ordering order, nested(x[i], y[i], nested_type(type, tuple ? i : 0)));
      if (order != 0) return order;
    }
    if (tuple) return trailing_components(x, y, [](const Value& v) { return v.is_null(); });
    return x.size() <=> y.size();
  }
  // A user type field by field in declared order, an unset field first.
  if (a.kind() == K::Udt) {
    const auto& x = a.get<K::Udt>().fields;
    const auto& y = b.get<K::Udt>().fields;
    for (std::size_t i = 0; i < x.size() && i < y.size(); ++i) {
      const bool xn = !x[i].value || x[i].value->is_null();
      const bool yn = !y[i].value || y[i].value->is_null();
      if (xn || yn) {
        if (xn != yn) return xn ? std::weak_ordering::less : std::weak_ordering::greater;
        continue;
      }
      HX_ASSIGN_OR_RETURN(std::weak_ordering order, nested(*x[i].value, *y[i].value, nested_type(type, i)));
      if (order != 0) return order;
    }
    return trailing_components(x, y, [](const UdtField& f) { return !f.value || f.value->is_null(); });
  }
  // A map entry by entry, key then value, a shorter one first when it is a
  // prefix of the other.
  if (a.kind() == K::Map) {
    const auto& x = a.get<K::Map>();
    const auto& y = b.get<K::Map>();
    for (std::size_t i = 0; i < x.size() && i < y.size(); ++i) {
      HX_ASSIGN_OR_RETURN(std::weak_ordering key, nested(x[i].key, y[i].key, nested_type(type, 0)));
      if (key != 0) return key;
      HX_ASSIGN_OR_RETURN(std::weak_ordering value, nested(x[i].value, y[i].value, nested_type(type, 1)));
      if (value != 0) return value;
    }
    return x.size() <=> y.size();
  }
  // JSON values: by their text.
  return compare_bytes(display_value(a), display_value(b));
}

}  // namespace

namespace {

// "%" becomes ".*" and "_" becomes "."; the rest is taken as written.
std::unique_ptr<RE2> compile_like(std::string_view pattern) {
  std::string expression;
  expression.reserve(pattern.size() * 2);
  for (char c : pattern) {
    if (c == '%') {
      expression += ".*";
    } else if (c == '_') {
      expression += '.';
    } else {
      expression += c;
    }
  }
  RE2::Options options;
  options.set_log_errors(false);
  return std::make_unique<RE2>(expression, options);
}

// A filter compares every row with one pattern: each thread keeps its last
// compiled expression for the next row.
struct LikeCache {
  std::string pattern;
  std::unique_ptr<RE2> expression;  // null until the first pattern
};

}  // namespace

bool like_match(std::string_view text, std::string_view pattern) {
  if (pattern.size() > kMaxLikePatternBytes) return false;
  thread_local LikeCache cache;
  if (cache.expression == nullptr || cache.pattern != pattern) {
    cache.pattern.assign(pattern);
    cache.expression = compile_like(pattern);
  }
  if (!cache.expression->ok()) return false;
  return RE2::FullMatch(text, *cache.expression);
}

namespace {

// An address as Java's InetAddress holds it: an IPv4-mapped IPv6 address
// (::ffff:a.b.c.d) is the IPv4 address.
std::span<const std::uint8_t> java_address(const Bytes& address) {
  static constexpr std::uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (address.size() == 16 && std::equal(std::begin(kMappedPrefix), std::end(kMappedPrefix), address.begin())) {
    return std::span<const std::uint8_t>(address).subspan(12);
  }
  return address;
}

// A stored tuple is read back with every element, those its bytes stop
// before as null: a literal's tuple of fewer elements is compared as that.
bool same_serialised_bytes(const Value& a, const Value& b, const CqlType& type) {
  auto x = encode_cassandra_value(type, a, {}, {}, ShortTuples::NullPadded);
  auto y = encode_cassandra_value(type, b, {}, {}, ShortTuples::NullPadded);
  return x && y && *x == *y;
}

}  // namespace

bool deserialised_values_equal(const Value& a_in, const Value& b_in, const CqlType& type_in) {
  const CqlType& type = *unfrozen_type(&type_in);
  const Value& a = unfrozen_value(a_in);
  const Value& b = unfrozen_value(b_in);
  if (a.is_null() || b.is_null()) return a.is_null() && b.is_null();
  auto element_type = [&](std::size_t i) -> const CqlType* { return i < type.args.size() ? &type.args[i] : nullptr; };
  if (a.kind() != b.kind()) return values_match(a, b);
  switch (a.kind()) {
    case K::Decimal: {
      const DecimalValue& x = a.get<K::Decimal>();
      const DecimalValue& y = b.get<K::Decimal>();
      return x.scale == y.scale && compare_varints(x.unscaled, y.unscaled) == 0;
    }
    case K::Float: {
      const double x = a.get<K::Float>();
      const double y = b.get<K::Float>();
      return (std::isnan(x) && std::isnan(y)) || std::bit_cast<std::uint64_t>(x) == std::bit_cast<std::uint64_t>(y);
    }
    case K::Float32: {
      const float x = a.get<K::Float32>();
      const float y = b.get<K::Float32>();
      return (std::isnan(x) && std::isnan(y)) || std::bit_cast<std::uint32_t>(x) == std::bit_cast<std::uint32_t>(y);
    }
    case K::Inet: {
      const auto x = java_address(a.get<K::Inet>());
      const auto y = java_address(b.get<K::Inet>());
      return std::equal(x.begin(), x.end(), y.begin(), y.end());
    }
    case K::Tuple:
    case K::Udt: return same_serialised_bytes(a, b, type);
    case K::List:
    case K::Set: {
      const CqlType* element = element_type(0);
      const auto& x = a.kind() == K::List ? a.get<K::List>() : a.get<K::Set>();
      const auto& y = b.kind() == K::List ? b.get<K::List>() : b.get<K::Set>();
      if (element == nullptr || x.size() != y.size()) return element != nullptr ? false : values_match(a, b);
      if (a.kind() == K::List) {
        for (std::size_t i = 0; i < x.size(); ++i) {
          if (!deserialised_values_equal(x[i], y[i], *element)) return false;
        }
        return true;
      }
      return std::all_of(y.begin(), y.end(), [&](const Value& v) {
        return std::any_of(x.begin(), x.end(), [&](const Value& u) { return deserialised_values_equal(u, v, *element); });
      });
    }
    case K::Map: {
      const CqlType* key = element_type(0);
      const CqlType* value = element_type(1);
      const auto& x = a.get<K::Map>();
      const auto& y = b.get<K::Map>();
      if (key == nullptr || value == nullptr) return values_match(a, b);
      if (x.size() != y.size()) return false;
      return std::all_of(y.begin(), y.end(), [&](const MapEntry& v) {
        return std::any_of(x.begin(), x.end(), [&](const MapEntry& u) {
          return deserialised_values_equal(u.key, v.key, *key) && deserialised_values_equal(u.value, v.value, *value);
        });
      });
    }
    default: return values_match(a, b);
  }
}

Value read_as_type(Value value, const CqlType& from, const CqlType& to) {
  if (value.is_null() && value.kind() != Value::Kind::Empty) return value;
  const CqlType* target = &to;
  while (target->kind == CqlType::Kind::Frozen && !target->args.empty()) target = &target->args.front();
  if (target->kind == from.kind) return value;
  // A counter's value is a bigint's eight bytes.
  static const CqlType kBigInt(CqlType::Kind::BigInt);
  const bool counter = value.kind() == Value::Kind::Counter;
  if (counter) value = Value::bigint(value.get<Value::Kind::Counter>());
  auto bytes = encode_cassandra_value(counter ? kBigInt : from, value);
  if (!bytes) return value;
  auto read = decode_cassandra_value(*target, *bytes, ValueDecodeContext{});
  return read ? std::move(*read) : std::move(value);
}

}  // namespace hx::query
