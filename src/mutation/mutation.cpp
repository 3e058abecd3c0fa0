#include "mutation/mutation.h"

#include <fmt/format.h>

#include "base/hex_text.h"
#include "format/values/partition_key_codec.h"
#include "format/values/vector_shape.h"
#include "types/cassandra_json_text.h"
#include "types/cql_type.h"

namespace hx {
namespace {

// A value in CQL words: its type and the literal that writes it ("the int
// value 99", "the text value 'it''s'", "the blob value 0xcafe").
std::string value_in_cql_words(const Value& value) {
  std::string literal;
  switch (value.kind()) {
    case Value::Kind::Text:
      literal = "'";
      for (const char c : value.get<Value::Kind::Text>()) literal += c == '\'' ? std::string("''") : std::string(1, c);
      literal += "'";
      break;
    case Value::Kind::Blob:
      literal = "0x";
      append_hex_lower(literal, value.get<Value::Kind::Blob>());
      break;
    case Value::Kind::Timestamp:
    case Value::Kind::Date:
    case Value::Kind::Time:
    case Value::Kind::Inet:
      // Written as quoted strings in CQL.
      literal = "'" + cassandra_cast_text(value).value_or("") + "'";
      break;
    default:
      literal = cassandra_cast_text(value).value_or(cassandra_json_text(nullptr, value));
      break;
  }
  return fmt::format("the {} value {}", value_cql_type_name(value), literal);
}

// A key value the key codec does not encode, told by its column and its type
// as the schema writes them, and by the value in CQL words.
Error key_refusal(const KeyColumn& column, const CqlType& type, const Value& value, const Error& cause) {
  const CqlType* t = &type;
  while (t->kind == CqlType::Kind::Frozen && t->args.size() == 1) t = &t->args[0];
  switch (t->kind) {
    case CqlType::Kind::List:
    case CqlType::Kind::Set:
    case CqlType::Kind::Map:
    case CqlType::Kind::Tuple:
    case CqlType::Kind::Udt:
    case CqlType::Kind::UdtName:
      return Error::invalid_input(fmt::format("partition key column {} of type {} is not written: a collection, tuple "
                                              "or user type value in a partition key is refused",
                                              column.name, cql_type_message_text(type)));
    default:
      break;
  }
  // A vector's refusal says what of its elements is wrong; for any other
  // type the value is simply of another type.
  if (auto vector = vector_shape(type); !vector || *vector) {
    return Error::make(cause.kind(), fmt::format("partition key column {} of type {}: {}", column.name,
                                                 cql_type_message_text(type), cause.message()));
  }
  return Error::make(cause.kind(), fmt::format("partition key column {} of type {} is given {}", column.name,
                                               cql_type_message_text(type), value_in_cql_words(value)));
}

}  // namespace

Result<Bytes> Mutation::partition_key_bytes(const std::vector<KeyColumn>& key_columns) const {
  const auto& values = partition_key.values;
  if (values.empty()) return fail(Error::invalid_input("Empty partition key"));
  if (values.size() != key_columns.size()) {
    return fail(Error::invalid_input(fmt::format("Partition key column count mismatch: expected {}, got {}",
                                                 key_columns.size(), values.size())));
  }
  const auto encoded_as = [&](const KeyColumn& column, std::size_t i) -> Result<Bytes> {
    // A registered column's tree is used where it is, with no reference taken.
    CqlTypeRef read;
    const CqlType* type = column.type.get();
    if (type == nullptr) {
      HX_ASSIGN_OR_RETURN(read, checked_column_type(column.type, column.data_type));
      type = read.get();
    }
    auto bytes = check_value_type(values[i].second, *type);
    if (!bytes) return fail(key_refusal(column, *type, values[i].second, bytes.error()));
    return bytes;
  };
  // A key of one column needs no ordering (most tables' keys, on every write).
  if (key_columns.size() == 1) return encoded_as(key_columns[0], 0);
  // Paired by position: the names a statement used are not compared with the
  // schema's.
  const auto columns = sort_key_columns_by_position(key_columns);
  const auto encoded = [&](std::size_t i) { return encoded_as(columns[i].get(), i); };
  Bytes out;
  for (std::size_t i = 0; i < values.size(); ++i) {
    HX_ASSIGN_OR_RETURN(Bytes component, encoded(i));
    if (component.size() > kMaxKeyComponentBytes) {
      return fail(Error::invalid_input(fmt::format("Partition key component too large: {} bytes", component.size())));
    }
    out.push_back(static_cast<std::uint8_t>(component.size() >> 8));
    out.push_back(static_cast<std::uint8_t>(component.size()));
    out.insert(out.end(), component.begin(), component.end());
    out.push_back(0x00);  // end of component
  }
  return out;
}

Status check_ttl_range(std::int64_t ttl_seconds) {
  if (ttl_seconds < 0) {
    return fail(Error::invalid_input(fmt::format("A TTL must be greater or equal to 0, but was {}", ttl_seconds)));
  }
  if (ttl_seconds > kMaxTtlSeconds) {
    return fail(Error::invalid_input(
        fmt::format("ttl is too large. requested ({}) maximum ({})", ttl_seconds, kMaxTtlSeconds)));
  }
  return {};
}

Result<std::optional<CellExpiry>> expiry_for_write(std::int64_t ttl_seconds, std::uint32_t now_seconds) {
  HX_TRY(check_ttl_range(ttl_seconds));
  if (ttl_seconds == 0) return std::optional<CellExpiry>{};
  const std::uint64_t expires = std::uint64_t{now_seconds} + static_cast<std::uint64_t>(ttl_seconds);
  if (expires > kMaxLocalDeletionTime) {
    return fail(Error::invalid_input(fmt::format(
        "ttl of {} seconds written at {} exceeds the latest supported expiration time {} (2106-02-07T06:28:13Z)",
        ttl_seconds, now_seconds, kMaxLocalDeletionTime)));
  }
  return CellExpiry{static_cast<std::uint32_t>(ttl_seconds), static_cast<std::uint32_t>(expires)};
}

Result<Bytes> check_value_type(const Value& value, const CqlType& type) {
  if (value.is_null()) return Bytes{};
  // The component bytes of the read side's key codec, so that a memtable key
  // and the key a lookup builds for the same values are the same bytes.
  return encode_key_component(type, value);
}

}  // namespace hx
