#include "format/values/partition_key_codec.h"

#include <bit>
#include <limits>

#include <fmt/format.h>

#include "types/value_text.h"
#include "base/byte_cursor.h"
#include "base/vint.h"
#include "format/values/cassandra_type.h"
#include "format/values/cell_value.h"
#include "base/utf8_validation.h"

namespace hx {
namespace {

using CK = ComparatorType::Kind;
using VK = Value::Kind;

constexpr std::uint32_t kDateEpochOffset = 1u << 31;  // day 0 is stored as 2^31
constexpr std::uint8_t kEndOfComponent = 0x00;

bool is_custom(const ComparatorType& c, std::string_view name) { return c.kind == CK::Custom && c.name == name; }

template <typename T>
void put_be(Bytes& out, T value) {
  using U = std::make_unsigned_t<T>;
  const auto u = static_cast<U>(value);
  if (out.empty()) out.reserve(sizeof(T));  // one allocation for a value of its own
  for (int i = static_cast<int>(sizeof(T)) - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(u >> (8 * i)));
}

template <typename T>
T get_be(std::span<const std::uint8_t> bytes) {
  using U = std::make_unsigned_t<T>;
  U v = 0;
  for (size_t i = 0; i < sizeof(T); ++i) v = static_cast<U>((v << 8) | bytes[i]);
  return static_cast<T>(v);
}

template <typename Narrow>
bool fits(std::int64_t v) {
  return v >= std::numeric_limits<Narrow>::min() && v <= std::numeric_limits<Narrow>::max();
}

// A BigInt or Integer literal adapted to a column of another integer width;
// none when the value is used as it is.
std::optional<Value> adjust_integer(const Value& value, const ComparatorType& comparator) {
  if (value.kind() == VK::Integer && comparator.kind == CK::BigInt) return Value::bigint(value.get<VK::Integer>());
  if (value.kind() != VK::BigInt) return std::nullopt;
  const std::int64_t v = value.get<VK::BigInt>();
  switch (comparator.kind) {
    case CK::TinyInt:
      if (fits<std::int8_t>(v)) return Value::tinyint(static_cast<std::int8_t>(v));
      return std::nullopt;
    case CK::SmallInt:
      if (fits<std::int16_t>(v)) return Value::smallint(static_cast<std::int16_t>(v));
      return std::nullopt;
    case CK::Int:
      if (fits<std::int32_t>(v)) return Value::integer(static_cast<std::int32_t>(v));
      return std::nullopt;
    case CK::Timestamp: return Value::timestamp(v);
    default: return std::nullopt;
  }
}

// The component bytes, or nullopt when the value is not of the kind the
// comparator requires.
std::optional<Bytes> component_bytes(const Value& v, const ComparatorType& c) {
  // The decoder reads a zero-length component of any type as Empty.
  if (v.kind() == VK::Empty) return Bytes{};
  Bytes out;
  switch (c.kind) {
    case CK::Boolean:
      if (v.kind() != VK::Boolean) return std::nullopt;
      out.push_back(v.get<VK::Boolean>() ? 1 : 0);
      return out;
    case CK::TinyInt:
      if (v.kind() != VK::TinyInt) return std::nullopt;
      put_be(out, v.get<VK::TinyInt>());
      return out;
    case CK::SmallInt:
      if (v.kind() != VK::SmallInt) return std::nullopt;
      put_be(out, v.get<VK::SmallInt>());
      return out;
    case CK::Int:
      if (v.kind() != VK::Integer) return std::nullopt;
      put_be(out, v.get<VK::Integer>());
      return out;
    case CK::BigInt:
      if (v.kind() != VK::BigInt) return std::nullopt;
      put_be(out, v.get<VK::BigInt>());
      return out;
    case CK::Counter:
      if (v.kind() != VK::Counter) return std::nullopt;
      put_be(out, v.get<VK::Counter>());
      return out;
    case CK::Float32:
      if (v.kind() != VK::Float32) return std::nullopt;
      put_be(out, std::bit_cast<std::uint32_t>(v.get<VK::Float32>()));
      return out;
    case CK::Float:
      if (v.kind() != VK::Float) return std::nullopt;
      put_be(out, std::bit_cast<std::uint64_t>(v.get<VK::Float>()));
      return out;
    case CK::Text:
      if (v.kind() != VK::Text) return std::nullopt;
      return Bytes(v.get<VK::Text>().begin(), v.get<VK::Text>().end());
    case CK::Blob:
      if (v.kind() != VK::Blob) return std::nullopt;
      return v.get<VK::Blob>();
    case CK::Timestamp:
      if (v.kind() != VK::Timestamp) return std::nullopt;
      put_be(out, v.get<VK::Timestamp>());
      return out;
    case CK::Date:
      if (v.kind() != VK::Date) return std::nullopt;
      put_be(out, static_cast<std::uint32_t>(v.get<VK::Date>()) + kDateEpochOffset);
      return out;
    case CK::Uuid:
      if (v.kind() != VK::Uuid) return std::nullopt;
      return Bytes(v.get<VK::Uuid>().begin(), v.get<VK::Uuid>().end());
    case CK::Varint:
      if (v.kind() != VK::Varint) return std::nullopt;
      return v.get<VK::Varint>();
    case CK::Decimal:
    {
      if (v.kind() != VK::Decimal) return std::nullopt;
      const DecimalValue& d = v.get<VK::Decimal>();
      out.resize(4 + d.unscaled.size());
      const auto scale = static_cast<std::uint32_t>(d.scale);
      for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(scale >> (8 * (3 - i)));
      std::copy(d.unscaled.begin(), d.unscaled.end(), out.begin() + 4);
      return out;
    }
    case CK::Duration: {
      // Cassandra's DurationSerializer: three signed vints.
      if (v.kind() != VK::Duration) return std::nullopt;
      const DurationValue& d = v.get<VK::Duration>();
      write_unsigned_vint(zigzag_encode(d.months), out);
      write_unsigned_vint(zigzag_encode(d.days), out);
      write_unsigned_vint(zigzag_encode(d.nanos), out);
      return out;
    }
    case CK::Custom:
      if (is_custom(c, kTimeComparatorName) && v.kind() == VK::Time) {
        put_be(out, v.get<VK::Time>());
        return out;
      }
      if (is_custom(c, kInetComparatorName) && v.kind() == VK::Inet) return v.get<VK::Inet>();
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

Error length_error(std::string_view what, std::string_view requirement, size_t got) {
  return Error::invalid_input(fmt::format("{} requires {}, got {}", what, requirement, got));
}

}  // namespace

Result<Bytes> encode_key_component(std::string_view type_text, const Value& value) {
  HX_ASSIGN_OR_RETURN(CqlType type, parse_cql_type(type_text));
  return encode_key_component(type, value);
}

Result<Bytes> encode_key_component(const CqlType& type, const Value& value) {
  HX_ASSIGN_OR_RETURN(const ComparatorType comparator, ComparatorType::from_cql_type(type));
  return encode_key_component(comparator, value);
}

Result<Bytes> encode_key_component(const ComparatorType& comparator, const Value& value) {
  const std::optional<Value> adjusted_integer = adjust_integer(value, comparator);
  const Value& adjusted = adjusted_integer ? *adjusted_integer : value;
  auto bytes = component_bytes(adjusted, comparator);
  if (!bytes) {
    return fail(Error::invalid_input(fmt::format("Type mismatch encoding partition key: value {} does not match comparator {}",
                                                 debug_value(adjusted), comparator_type_debug(comparator))));
  }
  return std::move(*bytes);
}

Result<Bytes> encode_partition_key(const std::vector<Value>& values, const std::vector<KeyColumn>& key_columns) {
  if (key_columns.empty()) return fail(Error::invalid_input("Schema has no partition keys"));
  if (values.size() != key_columns.size()) {
    return fail(Error::invalid_input(fmt::format("Partition key column count mismatch: expected {}, got {}",
                                                 key_columns.size(), values.size())));
  }
  if (key_columns.size() == 1) return encode_key_component(key_columns[0].data_type, values[0]);
  Bytes out;
  for (size_t i = 0; i < values.size(); ++i) {
    HX_ASSIGN_OR_RETURN(Bytes component, encode_key_component(key_columns[i].data_type, values[i]));
    if (component.size() > kMaxKeyComponentBytes) {
      return fail(Error::invalid_input(fmt::format("Partition key component too large: {} bytes", component.size())));
    }
    put_be(out, static_cast<std::uint16_t>(component.size()));
    out.insert(out.end(), component.begin(), component.end());
    out.push_back(kEndOfComponent);
  }
  return out;
}

Result<std::vector<std::pair<std::string, Value>>> decode_partition_key(std::span<const std::uint8_t> key,
                                                                        const std::vector<KeyColumn>& key_columns) {
  if (key_columns.empty()) return fail(Error::invalid_input("Schema has no partition keys"));
  if (key.empty()) return fail(Error::invalid_input("Empty partition key bytes"));
  std::vector<std::pair<std::string, Value>> out;
  // Components are values as Cassandra serialises them, frozen collections,
  // tuples and zero-length values included: the one value decoder reads them.
  const auto component = [&](const KeyColumn& column, std::span<const std::uint8_t> bytes) -> Status {
    HX_ASSIGN_OR_RETURN(const CqlType type, cassandra_type(column.data_type));
    HX_ASSIGN_OR_RETURN(Value value, decode_cassandra_value(type, bytes, ValueDecodeContext{}, column.name));
    out.emplace_back(column.name, std::move(value));
    return {};
  };
  if (key_columns.size() == 1) {
    HX_TRY(component(key_columns[0], key));
    return out;
  }
  const size_t n = key.size();
  size_t p = 0;
  out.reserve(key_columns.size());
  for (const KeyColumn& column : key_columns) {
    if (p + 2 > n) {
      return fail(Error::invalid_input(fmt::format("Truncated multi-component partition key at offset {}", p)));
    }
    const size_t len = get_be<std::uint16_t>(key.subspan(p, 2));
    p += 2;
    if (p + len > n) {
      return fail(Error::invalid_input(fmt::format(
          "Partition key component extends beyond data: offset={}, len={}, data_len={}", p, len, n)));
    }
    HX_TRY(component(column, key.subspan(p, len)));
    p += len;
    // The end-of-component byte, whatever its value; the last component may
    // end exactly at the end of the data.
    if (p < n) ++p;
  }
  return out;
}

Result<Value> deserialize_key_component(std::span<const std::uint8_t> b, const ComparatorType& comparator) {
  const size_t len = b.size();
  // A zero-length component is a value of its own, neither null nor zero.
  if (len == 0 && comparator.kind != CK::Text && comparator.kind != CK::Blob && comparator.kind != CK::Custom) {
    return Value::empty();
  }
  switch (comparator.kind) {
    case CK::Boolean:
      if (b.empty()) return fail(Error::invalid_input("Empty boolean value"));
      return Value::boolean(b[0] != 0);
    case CK::TinyInt:
      if (b.empty()) return fail(Error::invalid_input("Empty tinyint value"));
      return Value::tinyint(static_cast<std::int8_t>(b[0]));
    case CK::SmallInt:
      if (len != 2) return fail(length_error("SmallInt", "2 bytes", len));
      return Value::smallint(get_be<std::int16_t>(b));
    case CK::Int:
      if (len != 4) return fail(length_error("Int", "4 bytes", len));
      return Value::integer(get_be<std::int32_t>(b));
    case CK::BigInt:
      if (len != 8) return fail(length_error("BigInt", "8 bytes", len));
      return Value::bigint(get_be<std::int64_t>(b));
    case CK::Counter:
      if (len != 8) return fail(length_error("Counter", "8 bytes", len));
      return Value::counter(get_be<std::int64_t>(b));
    case CK::Float32:
      if (len != 4) return fail(length_error("Float32", "4 bytes", len));
      return Value::float32(std::bit_cast<float>(get_be<std::uint32_t>(b)));
    case CK::Float:
      if (len != 8) return fail(length_error("Float", "8 bytes", len));
      return Value::float64(std::bit_cast<double>(get_be<std::uint64_t>(b)));
    case CK::Text:
      if (auto problem = find_utf8_problem(b)) {
        return fail(Error::invalid_input("Invalid UTF-8 in text value: " + describe_utf8_problem(*problem)));
      }
      return Value::text(std::string(b.begin(), b.end()));
    case CK::Blob:
      return Value::blob(Bytes(b.begin(), b.end()));
    case CK::Timestamp:
      if (len != 8) return fail(length_error("Timestamp", "8 bytes", len));
      return Value::timestamp(get_be<std::int64_t>(b));
    case CK::Uuid: {
      if (len != 16) return fail(length_error("UUID", "16 bytes", len));
      Uuid u;
      std::copy(b.begin(), b.end(), u.begin());
      return Value::uuid(u);
    }
    case CK::Varint:
      return Value::varint(Bytes(b.begin(), b.end()));
    case CK::Decimal:
      if (len < 4) return fail(length_error("Decimal", "at least 4 bytes", len));
      return Value::decimal(get_be<std::int32_t>(b), Bytes(b.begin() + 4, b.end()));
    case CK::Duration: {
      ByteCursor cursor(b, "duration key component");
      HX_ASSIGN_OR_RETURN(const std::int64_t months, cursor.signed_vint());
      HX_ASSIGN_OR_RETURN(const std::int64_t days, cursor.signed_vint());
      HX_ASSIGN_OR_RETURN(const std::int64_t nanos, cursor.signed_vint());
      constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
      constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
      if (!cursor.at_end() || months < kMin || months > kMax || days < kMin || days > kMax) {
        return fail(Error::invalid_input("Malformed duration value"));
      }
      return Value::duration(static_cast<std::int32_t>(months), static_cast<std::int32_t>(days), nanos);
    }
    case CK::Date:
      if (len != 4) return fail(length_error("Date", "4 bytes", len));
      return Value::date(static_cast<std::int32_t>(get_be<std::uint32_t>(b) - kDateEpochOffset));
    case CK::Custom:
      if (comparator.name == kTimeComparatorName) {
        if (len != 8) return fail(length_error("Time", "8 bytes", len));
        return Value::time(get_be<std::int64_t>(b));
      }
      if (comparator.name == kInetComparatorName) return Value::inet(Bytes(b.begin(), b.end()));
      break;
    default:
      break;
  }
  return fail(Error::invalid_input(
      fmt::format("Unsupported comparator for deserialization: {}", comparator_type_debug(comparator))));
}

}  // namespace hx
