// Frozen composite values, as Cassandra's serializers write them (all
// integers big-endian):
//   list, set  [i32 count] count x ([i32 length][bytes]); no null elements
//   map        [i32 count] count x ([i32 length][key][i32 length][value])
//   tuple      per element [i32 length][bytes], length < 0 a null element;
//              the value may end before the last elements (they are null)
//   user type  as a tuple over the fields in definition order
//   vector     dimension elements; a fixed-width element type packs them
//              without lengths, any other gives each an unsigned vint length
// Nothing may follow the last element.
#include <fmt/format.h>

#include "base/byte_cursor.h"
#include "format/values/vector_shape.h"
#include "format/values/value_decoder.h"
#include "types/cql_type.h"
#include "types/udt_registry.h"

namespace hx::value_detail {
namespace {

using K = CqlType::Kind;

constexpr size_t kLengthBytes = 4;

// The next [i32 length][bytes] of a collection, tuple or user type; nothing
// for a negative (null) length.
Result<std::optional<Bytes>> next_element(ByteCursor& cursor, const CqlType& type, std::string_view what) {
  if (cursor.remaining() < kLengthBytes) {
    return fail(value_error(what, type, fmt::format("ends inside an element length at byte {}", cursor.position())));
  }
  HX_ASSIGN_OR_RETURN(const std::int32_t length, cursor.i32_be());
  if (length < 0) return std::optional<Bytes>();
  if (static_cast<std::uint64_t>(length) > cursor.remaining()) {
    return fail(value_error(what, type,
                            fmt::format("has an element of {} bytes at byte {} with only {} left", length,
                                        cursor.position(), cursor.remaining())));
  }
  HX_ASSIGN_OR_RETURN(const Bytes element, cursor.bytes(static_cast<std::uint64_t>(length)));
  return std::optional<Bytes>(element);
}

Result<Bytes> next_non_null_element(ByteCursor& cursor, const CqlType& type, std::string_view what) {
  HX_ASSIGN_OR_RETURN(const auto element, next_element(cursor, type, what));
  if (!element) return fail(value_error(what, type, fmt::format("has a null element at byte {}", cursor.position())));
  return *element;
}

Result<std::uint32_t> element_count(ByteCursor& cursor, const CqlType& type, std::string_view what,
                                    size_t min_element_bytes) {
  if (cursor.remaining() < kLengthBytes) return fail(value_error(what, type, "is too short for its element count"));
  HX_ASSIGN_OR_RETURN(const std::int32_t count, cursor.i32_be());
  if (count < 0) return fail(value_error(what, type, fmt::format("has a negative element count {}", count)));
  // Every element needs at least its length fields: a count the bytes cannot
  // hold is refused before anything is reserved for it.
  if (static_cast<std::uint64_t>(count) * min_element_bytes > cursor.remaining()) {
    return fail(value_error(what, type,
                            fmt::format("claims {} elements in {} bytes", count, cursor.remaining())));
  }
  return static_cast<std::uint32_t>(count);
}

Status expect_end(const ByteCursor& cursor, const CqlType& type, std::string_view what) {
  if (cursor.at_end()) return {};
  return fail(value_error(what, type, fmt::format("has {} bytes after its last element", cursor.remaining())));
}

const CqlType& argument(const CqlType& type, size_t i) { return type.args[i]; }

// The fields of a user type: carried inline, or defined in the registry
// under the value's keyspace for a type named by text (UdtName "address").
struct UserTypeFields {
  std::string name;
  std::vector<std::string> names;
  std::vector<CqlType> types;
};

Result<UserTypeFields> user_type_fields(const CqlType& type, const ValueDecodeContext& context, std::string_view what) {
  if (type.kind == K::Udt) {
    if (type.field_names.size() != type.args.size()) {
      return fail(value_error(what, type, "has a user type whose field names and types differ in number"));
    }
    return UserTypeFields{type.name, type.field_names, type.args};
  }
  const std::string_view name = type.name;
  if (context.udts == nullptr) {
    return fail(Error::schema(fmt::format("{}: user type '{}' is not defined (no user types known)", what, name)));
  }
  HX_ASSIGN_OR_RETURN(CqlType resolved, context.udts->resolve_user_types(type, context.keyspace));
  if (resolved.kind != K::Udt) {
    return fail(Error::schema(fmt::format("{}: user type '{}' is not defined in keyspace '{}'", what, name,
                                          context.keyspace)));
  }
  return UserTypeFields{std::move(resolved.name), std::move(resolved.field_names), std::move(resolved.args)};
}

}  // namespace

Result<Value> decode_list_or_set(const CqlType& type, Bytes bytes, const ValueDecodeContext& context,
                                 std::string_view what, int depth) {
  if (type.args.size() != 1) return fail(value_error(what, type, "has no element type"));
  ByteCursor cursor(bytes, what);
  HX_ASSIGN_OR_RETURN(const std::uint32_t count, element_count(cursor, type, what, kLengthBytes));
  std::vector<Value> elements;
  elements.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    HX_ASSIGN_OR_RETURN(const Bytes element, next_non_null_element(cursor, type, what));
    HX_ASSIGN_OR_RETURN(Value v, decode_at(argument(type, 0), element, context, what, depth + 1));
    elements.push_back(std::move(v));
  }
  HX_TRY(expect_end(cursor, type, what));
  return type.kind == K::Set ? Value::set(std::move(elements)) : Value::list(std::move(elements));
}

Result<Value> decode_map(const CqlType& type, Bytes bytes, const ValueDecodeContext& context, std::string_view what,
                         int depth) {
  if (type.args.size() != 2) return fail(value_error(what, type, "has no key and value types"));
  ByteCursor cursor(bytes, what);
  HX_ASSIGN_OR_RETURN(const std::uint32_t count, element_count(cursor, type, what, 2 * kLengthBytes));
  std::vector<MapEntry> entries;
  entries.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    HX_ASSIGN_OR_RETURN(const Bytes key_bytes, next_non_null_element(cursor, type, what));
    HX_ASSIGN_OR_RETURN(const Bytes value_bytes, next_non_null_element(cursor, type, what));
    MapEntry entry;
    HX_ASSIGN_OR_RETURN(entry.key, decode_at(argument(type, 0), key_bytes, context, what, depth + 1));
    HX_ASSIGN_OR_RETURN(entry.value, decode_at(argument(type, 1), value_bytes, context, what, depth + 1));
    entries.push_back(std::move(entry));
  }
  HX_TRY(expect_end(cursor, type, what));
  return Value::map(std::move(entries));
}

Result<Value> decode_tuple(const CqlType& type, Bytes bytes, const ValueDecodeContext& context,
                           std::string_view what, int depth) {
  ByteCursor cursor(bytes, what);
  std::vector<Value> elements;
  elements.reserve(type.args.size());
  for (const CqlType& element_type : type.args) {
    // A value written before elements were added ends early: they are null.
    if (cursor.at_end()) {
      elements.push_back(Value::null());
      continue;
    }
    HX_ASSIGN_OR_RETURN(const auto element, next_element(cursor, type, what));
    if (!element) {
      elements.push_back(Value::null());
      continue;
    }
    HX_ASSIGN_OR_RETURN(Value v, decode_at(element_type, *element, context, what, depth + 1));
    elements.push_back(std::move(v));
  }
  HX_TRY(expect_end(cursor, type, what));
  return Value::tuple(std::move(elements));
}

Result<Value> decode_user_type(const CqlType& type, Bytes bytes, const ValueDecodeContext& context,
                               std::string_view what, int depth) {
  HX_ASSIGN_OR_RETURN(UserTypeFields fields, user_type_fields(type, context, what));
  ByteCursor cursor(bytes, what);
  UdtValue udt{std::move(fields.name), std::string(context.keyspace), {}};
  udt.fields.reserve(fields.types.size());
  for (size_t i = 0; i < fields.types.size(); ++i) {
    UdtField field{std::move(fields.names[i]), std::nullopt};
    // Fields added to the type after the value was written are absent.
    if (!cursor.at_end()) {
      HX_ASSIGN_OR_RETURN(const auto element, next_element(cursor, type, what));
      if (element) {
        HX_ASSIGN_OR_RETURN(Value v, decode_at(fields.types[i], *element, context, what, depth + 1));
        field.value = std::move(v);
      }
    }
    udt.fields.push_back(std::move(field));
  }
  HX_TRY(expect_end(cursor, type, what));
  return Value::udt(std::move(udt));
}

Result<Value> decode_vector(const CqlType& type, const CqlType& element, std::uint32_t dimension, Bytes bytes,
                            const ValueDecodeContext& context, std::string_view what, int depth) {
  ByteCursor cursor(bytes, what);
  const auto width = fixed_value_length(element);
  // Each element takes at least its width, or one byte of length.
  const std::uint64_t min_bytes = std::uint64_t{dimension} * (width ? *width : 1);
  if (min_bytes > bytes.size() || (width && min_bytes != bytes.size())) {
    return fail(value_error(what, type, fmt::format("of {} elements cannot be {} bytes", dimension, bytes.size())));
  }
  std::vector<Value> elements;
  elements.reserve(dimension);
  for (std::uint32_t i = 0; i < dimension; ++i) {
    std::uint64_t length = 0;
    if (width) {
      length = *width;
    } else {
      auto vint = cursor.unsigned_vint();
      if (!vint) return fail(value_error(what, type, fmt::format("ends inside element {}'s length", i)));
      length = *vint;
    }
    if (length > cursor.remaining()) {
      return fail(value_error(what, type, fmt::format("has element {} of {} bytes with only {} left", i, length,
                                                      cursor.remaining())));
    }
    HX_ASSIGN_OR_RETURN(const Bytes element_bytes, cursor.bytes(length));
    HX_ASSIGN_OR_RETURN(Value v, decode_at(element, element_bytes, context, what, depth + 1));
    elements.push_back(std::move(v));
  }
  HX_TRY(expect_end(cursor, type, what));
  return Value::list(std::move(elements));
}

}  // namespace hx::value_detail
