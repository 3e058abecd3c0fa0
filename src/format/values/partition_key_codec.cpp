/*
 * Converts between the values of a table's key columns and the bytes of a partition key. Encoding
 * picks a path by type: frozen collections, tuples, user types and vectors go to the general value
 * encoder, while scalars have their integer width adapted and are then written by component_bytes.
 * A single column's bytes are the whole key; several columns are framed one after another with a
 * length and an end byte. Splitting returns views of the framed parts, and decoding walks the same
 * framing and passes the parts to the general value decoder.
 */
#include "format/values/partition_key_codec.h"

#include <bit>
#include <limits>

#include <fmt/format.h>

#include "types/value_text.h"
#include "base/byte_cursor.h"
#include "base/vint.h"
#include "format/values/cell_value.h"
#include "format/values/value_encoder.h"
#include "format/values/vector_shape.h"
#include "base/utf8_validation.h"

namespace hx {
namespace {

using TK = CqlType::Kind;
using VK = Value::Kind;

constexpr std::uint32_t kDateEpochOffset = 1u << 31;  // day 0 is stored as 2^31
// Written after each component of a composite key; the readers below step over this byte without
// looking at its value.
constexpr std::uint8_t kEndOfComponent = 0x00;

// Appends the value with its high byte first. Shifting an unsigned copy makes negative numbers
// come out in two's complement: as 16-bit values, 258 gives 01 02 and -2 gives FF FE.
template <typename T>
void put_be(Bytes& out, T value) {
  using U = std::make_unsigned_t<T>;
  const auto u = static_cast<U>(value);
  const std::size_t at = out.size();
  out.resize(at + sizeof(T));  // one allocation for a value of its own
  for (std::size_t i = 0; i < sizeof(T); ++i) out[at + i] = static_cast<std::uint8_t>(u >> (8 * (sizeof(T) - 1 - i)));
}

// The caller must supply at least sizeof(T) bytes, as the length is not checked here. The cast in
// the loop brings the shifted value back from int to a narrow type; 01 02 gives 258.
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
std::optional<Value> adjust_integer(const Value& value, const CqlType& type) {
  // Widening cannot lose anything, so no range test is needed.
  if (value.kind() == VK::Integer && type.kind == TK::BigInt) return Value::bigint(value.get<VK::Integer>());
  if (value.kind() != VK::BigInt) return std::nullopt;
  const std::int64_t v = value.get<VK::BigInt>();
  switch (type.kind) {
    // A number outside the column's range stays a BigInt and is not cut down, so component_bytes
    // then refuses it: for a TinyInt column 100 is converted, while 300 ends as a type mismatch
    // error.
    case TK::TinyInt:
      if (fits<std::int8_t>(v)) return Value::tinyint(static_cast<std::int8_t>(v));
      return std::nullopt;
    case TK::SmallInt:
      if (fits<std::int16_t>(v)) return Value::smallint(static_cast<std::int16_t>(v));
      return std::nullopt;
    case TK::Int:
      if (fits<std::int32_t>(v)) return Value::integer(static_cast<std::int32_t>(v));
      return std::nullopt;
    // A timestamp takes the 64-bit number as it is, so there is no range to test.
    case TK::Timestamp: return Value::timestamp(v);
    default: return std::nullopt;
  }
}

// The component bytes, or nullopt when the value is not of the kind the
// comparator requires.
std::optional<Bytes> component_bytes(const Value& v, const CqlType& c) {
  // The decoder reads a zero-length component of any type as Empty.
  if (v.kind() == VK::Empty) return Bytes{};
  Bytes out;
  // From here on the kind has to match the type exactly; the integer conversions were done
  // beforehand by adjust_integer.
  switch (c.kind) {
    case TK::Boolean:
      if (v.kind() != VK::Boolean) return std::nullopt;
      out.push_back(v.get<VK::Boolean>() ? 1 : 0);
      return out;
    case TK::TinyInt:
      if (v.kind() != VK::TinyInt) return std::nullopt;
      put_be(out, v.get<VK::TinyInt>());
      return out;
    case TK::SmallInt:
      if (v.kind() != VK::SmallInt) return std::nullopt;
      put_be(out, v.get<VK::SmallInt>());
      return out;
    case TK::Int:
      if (v.kind() != VK::Integer) return std::nullopt;
      put_be(out, v.get<VK::Integer>());
      return out;
    case TK::BigInt:
      if (v.kind() != VK::BigInt) return std::nullopt;
      put_be(out, v.get<VK::BigInt>());
      return out;
    case TK::Counter:
      if (v.kind() != VK::Counter) return std::nullopt;
      put_be(out, v.get<VK::Counter>());
      return out;
    case TK::Float:
      if (v.kind() != VK::Float32) return std::nullopt;
      // put_be shifts integers, so the float goes out as its bit pattern: 1.0 gives 3F 80 00 00.
      put_be(out, std::bit_cast<std::uint32_t>(v.get<VK::Float32>()));
      return out;
    case TK::Double:
      // The kind called Float holds the 64-bit numbers; the 32-bit ones are Float32.
      if (v.kind() != VK::Float) return std::nullopt;
      put_be(out, std::bit_cast<std::uint64_t>(v.get<VK::Float>()));
      return out;
    case TK::Text:
    case TK::Ascii:
    case TK::Varchar:
      if (v.kind() != VK::Text) return std::nullopt;
      return Bytes(v.get<VK::Text>().begin(), v.get<VK::Text>().end());
    case TK::Blob:
      if (v.kind() != VK::Blob) return std::nullopt;
      return v.get<VK::Blob>();
    case TK::Timestamp:
      if (v.kind() != VK::Timestamp) return std::nullopt;
      put_be(out, v.get<VK::Timestamp>());
      return out;
    case TK::Date:
      if (v.kind() != VK::Date) return std::nullopt;
      // The addition is done unsigned, so it wraps instead of overflowing: day 0 gives 80 00 00 00
      // and day -1 gives 7F FF FF FF. Compared as unsigned bytes, earlier days therefore sort
      // first.
      put_be(out, static_cast<std::uint32_t>(v.get<VK::Date>()) + kDateEpochOffset);
      return out;
    case TK::Uuid:
    case TK::TimeUuid:
      if (v.kind() != VK::Uuid) return std::nullopt;
      return Bytes(v.get<VK::Uuid>().begin(), v.get<VK::Uuid>().end());
    case TK::Varint:
      if (v.kind() != VK::Varint) return std::nullopt;
      // The value already holds its bytes, and they go out unchanged, with no shortening.
      return v.get<VK::Varint>();
    case TK::Decimal:
    {
      if (v.kind() != VK::Decimal) return std::nullopt;
      const DecimalValue& d = v.get<VK::Decimal>();
      // Four bytes of scale, high byte first, then the unscaled number as stored. Scale 2 with the
      // unscaled byte 7B, which is 1.23, gives 00 00 00 02 7B.
      out.resize(4 + d.unscaled.size());
      const auto scale = static_cast<std::uint32_t>(d.scale);
      for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(scale >> (8 * (3 - i)));
      std::copy(d.unscaled.begin(), d.unscaled.end(), out.begin() + 4);
      return out;
    }
    case TK::Duration: {
      // Cassandra's DurationSerializer: three signed vints.
      if (v.kind() != VK::Duration) return std::nullopt;
      const DurationValue& d = v.get<VK::Duration>();
      // Zigzag keeps small negatives short: 1 month, -1 day and 0 nanoseconds become 2, 1 and 0,
      // one byte each. The order of the three calls is the order in the key.
      write_unsigned_vint(zigzag_encode(d.months), out);
      write_unsigned_vint(zigzag_encode(d.days), out);
      write_unsigned_vint(zigzag_encode(d.nanos), out);
      return out;
    }
    case TK::Time:
      if (v.kind() != VK::Time) return std::nullopt;
      put_be(out, v.get<VK::Time>());
      return out;
    case TK::Inet:
      if (v.kind() != VK::Inet) return std::nullopt;
      return v.get<VK::Inet>();
    default:
      // Types without a case end as the caller's mismatch error. Collections, tuples and user
      // types are therefore routed away earlier, in encode_key_value.
      return std::nullopt;
  }
}

}  // namespace

Result<Bytes> encode_key_component(const CqlType& type, const Value& value) {
  // A vector is its elements' bytes, as the value encoder writes it (one
  // cell's value and one key component alike).
  HX_ASSIGN_OR_RETURN(const std::optional<VectorShape> vector, vector_shape(type));
  // Returned before adjust_integer is reached, so a vector's elements are left to the value
  // encoder as they are.
  if (vector) return encode_cassandra_value(type, value);
  const std::optional<Value> adjusted_integer = adjust_integer(value, type);
  // Refers to the adjusted copy or to the caller's value without copying either, so
  // adjusted_integer has to live as long as this reference is used.
  const Value& adjusted = adjusted_integer ? *adjusted_integer : value;
  auto bytes = component_bytes(adjusted, type);
  if (!bytes) {
    return fail(Error::invalid_input(fmt::format("Type mismatch encoding partition key: value {} does not match comparator {}",
                                                 debug_value(adjusted), cql_type_debug(type))));
  }
  return std::move(*bytes);
}

namespace {

// A frozen collection, tuple or user type: a key of it is the value's own
// serialised form.
bool serialised_value_key(const CqlType& type) {
  // The frozen wrappers are peeled off for this test alone; encode_key_value passes the type on
  // with them still in place.
  const CqlType* t = &type;
  while (t->kind == TK::Frozen && t->args.size() == 1) t = &t->args[0];
  switch (t->kind) {
    case TK::List:
    case TK::Set:
    case TK::Map:
    case TK::Tuple:
    case TK::Udt:
    case TK::UdtName: return true;
    default: return false;
  }
}

Result<Bytes> encode_column_component(const KeyColumn& column, const Value& value) {
  // A column type that cannot be resolved fails here, before its value is looked at.
  HX_ASSIGN_OR_RETURN(const CqlTypeRef type, checked_column_type(column.type, column.data_type));
  return encode_key_value(*type, value);
}

}  // namespace

Result<Bytes> encode_key_value(const CqlType& type, const Value& value) {
  if (serialised_value_key(type)) return encode_cassandra_value(type, value);
  return encode_key_component(type, value);
}

Result<Bytes> encode_partition_key(const std::vector<Value>& values, const std::vector<KeyColumn>& key_columns) {
  if (key_columns.empty()) return fail(Error::invalid_input("Schema has no partition keys"));
  if (values.size() != key_columns.size()) {
    return fail(Error::invalid_input(fmt::format("Partition key column count mismatch: expected {}, got {}",
                                                 key_columns.size(), values.size())));
  }
  // A lone column's bytes are the key itself, with no length or end byte around them.
  if (key_columns.size() == 1) return encode_column_component(key_columns[0], values[0]);
  Bytes out;
  // An Int 1 and a Text ab give 12 bytes: 00 04, 00 00 00 01, 00, then 00 02, 61 62, 00. An error
  // in one component discards the whole key.
  for (size_t i = 0; i < values.size(); ++i) {
    HX_ASSIGN_OR_RETURN(Bytes component, encode_column_component(key_columns[i], values[i]));
    // Must come before the size is narrowed to 16 bits below, where a larger one would lose its
    // high bits and the key could not be split again.
    if (component.size() > kMaxKeyComponentBytes) {
      return fail(Error::invalid_input(fmt::format("Partition key component too large: {} bytes", component.size())));
    }
    put_be(out, static_cast<std::uint16_t>(component.size()));
    out.insert(out.end(), component.begin(), component.end());
    out.push_back(kEndOfComponent);
  }
  return out;
}

// Cuts a key into its components without decoding them. The spans point into key, so its bytes
// must outlive the result; nullopt means the framing does not fit the number of columns.
std::optional<std::vector<std::span<const std::uint8_t>>> split_partition_key(std::span<const std::uint8_t> key,
                                                                              std::size_t columns) {
  std::vector<std::span<const std::uint8_t>> out;
  if (columns == 1) {
    out.push_back(key);
    return out;
  }
  out.reserve(columns);
  std::size_t p = 0;
  for (std::size_t i = 0; i < columns; ++i) {
    // Tested before get_be, which reads two bytes unchecked.
    if (p + 2 > key.size()) return std::nullopt;
    const std::size_t len = get_be<std::uint16_t>(key.subspan(p, 2));
    p += 2;
    if (p + len > key.size()) return std::nullopt;
    out.push_back(key.subspan(p, len));
    p += len;
    // The end-of-component byte; the last may end the data.
    if (p < key.size()) ++p;
  }
  // Bytes left over mean the key has more in it than the columns account for. In the 12-byte
  // example of encode_partition_key the last component ends at 11 and its end byte brings p to 12;
  // the same key cut to 11 bytes passes too.
  if (p != key.size()) return std::nullopt;
  return out;
}

Result<std::vector<std::pair<std::string, Value>>> decode_partition_key(std::span<const std::uint8_t> key,
                                                                        const std::vector<KeyColumn>& key_columns,
                                                                        std::string_view keyspace) {
  if (key_columns.empty()) return fail(Error::invalid_input("Schema has no partition keys"));
  if (key.empty()) return fail(Error::invalid_input("Empty partition key bytes"));
  std::vector<std::pair<std::string, Value>> out;
  // Components are values as Cassandra serialises them, frozen collections,
  // tuples and zero-length values included: the one value decoder reads them.
  const auto component = [&](const KeyColumn& column, std::span<const std::uint8_t> bytes) -> Status {
    // The tree the column was registered with; a schema never registered has
    // its text read here.
    const CqlType* type = column.type.get();
    // Declared outside the if so that a tree read from the column's text is still held when type
    // is used for decoding below.
    CqlTypeRef read;
    if (type == nullptr) {
      HX_ASSIGN_OR_RETURN(read, checked_column_type(column.type, column.data_type));
      type = read.get();
    }
    HX_ASSIGN_OR_RETURN(Value value,
                        decode_cassandra_value(*type, bytes, ValueDecodeContext{nullptr, keyspace}, column.name));
    out.emplace_back(column.name, std::move(value));
    return {};
  };
  // Handled apart because a lone component has no framing: its first two bytes are data and must
  // not be read as a length.
  if (key_columns.size() == 1) {
    HX_TRY(component(key_columns[0], key));
    return out;
  }
  const size_t n = key.size();
  size_t p = 0;
  out.reserve(key_columns.size());
  for (const KeyColumn& column : key_columns) {
    // The walk is that of split_partition_key, but it decodes as it goes and reports the offset at
    // which the bytes ran out.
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

}  // namespace hx
