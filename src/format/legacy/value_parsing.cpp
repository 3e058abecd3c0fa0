/*
 * Turns the stored bytes of a cell into a Value by walking the column's CQL type. decode_at is the
 * centre: it checks the nesting depth, switches on the type's kind, and either reads a scalar
 * directly or hands the bytes to a helper for collections, fields, durations or JSON. The
 * container helpers cut out the bytes of one element and call decode_at on them one level deeper,
 * so type and data are descended together. Nothing is shared between calls. The first failure ends
 * the whole decode with a corruption error, and values built up to then are dropped.
 */
#include "format/legacy/value_parsing.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "base/byte_cursor.h"
#include "base/utf8_validation.h"
#include "types/cql_type.h"
#include "types/json_value.h"

namespace hx::legacy {
namespace {

using Kind = CqlType::Kind;
using Span = std::span<const std::uint8_t>;

// The custom type name under which the layouts behind our own header keep
// JSON documents.
constexpr std::string_view kJsonTypeName = "json";

Error corrupt(std::string message) { return Error::corruption(std::move(message)); }

// Folds the bytes from the most significant down, so 01 02 gives 0x0102 = 258. Signed types come
// from the final cast: FF FF FF FE read as int32 is -2. The caller has to pass exactly the width
// of T, since a shorter span is not sign-extended and a longer one loses its leading bytes.
template <typename T>
T big_endian(Span b) {
  std::uint64_t v = 0;
  for (auto byte : b) v = (v << 8) | byte;
  return static_cast<T>(v);
}

// Demands the exact width, so both short and overlong values are refused. It has to run before
// bytes[0] or big_endian is used, because neither checks the size itself.
Status need_width(Span b, size_t width, std::string_view message) {
  if (b.size() != width) return fail(corrupt(std::string(message)));
  return {};
}

// A length or count vint, refused above kMaxLength.
Result<std::uint64_t> bounded_vint(ByteCursor& in, std::string_view message) {
  // A vint that cannot be read and one that is too large give the same message. The limit itself,
  // 1073741824, is still accepted.
  auto v = in.unsigned_vint();
  if (!v || *v > kMaxLength) return fail(corrupt(std::string(message)));
  return *v;
}

// Declared early because the container helpers below and decode_at call each other.
Result<Value> decode_at(Span bytes, const CqlType& type, int depth, std::string_view keyspace);

// The messages decode_elements reports. One instance serves both lists and sets, since both kinds
// are decoded there.
struct CollectionMessages {
  std::string_view count, truncated, length, too_long;
};
constexpr CollectionMessages kListMessages{"Failed to parse list element count",
                                           "List declared more elements than present in buffer (truncated)",
                                           "Failed to parse list element length",
                                           "List element length exceeds available data"};

// Reads one vint length and returns a view of that many bytes, leaving the cursor at the next
// element. The view points into the input and copies nothing. A length of 0 is valid and gives an
// empty span, not a null.
Result<Span> element(ByteCursor& in, std::string_view length_message, std::string_view too_long) {
  HX_ASSIGN_OR_RETURN(auto length, bounded_vint(in, length_message));
  // This check has to come before in.bytes, whose result is dereferenced below without a test of
  // its own.
  if (length > in.remaining()) return fail(corrupt(std::string(too_long)));
  return *in.bytes(length);
}

// Reads a count and then that many length-prefixed elements, in stored order. Duplicates are kept,
// for sets as well.
Result<std::vector<Value>> decode_elements(Span bytes, const CqlType& element_type, int depth,
                                           std::string_view keyspace) {
  ByteCursor in(bytes, "list value");
  HX_ASSIGN_OR_RETURN(auto count, bounded_vint(in, kListMessages.count));
  std::vector<Value> out;
  // The count is only a claim made by the input, so it must not decide the allocation. A count of
  // 1000000 reserves 4096 slots, and the vector grows further only as elements are really read.
  out.reserve(static_cast<size_t>(std::min(count, kMaxReserve)));
  for (std::uint64_t i = 0; i < count; ++i) {
    // Tells a missing element apart from a bad length. Each element takes at least its length
    // prefix, so a huge count stops here once the bytes run out.
    if (in.at_end()) return fail(corrupt(std::string(kListMessages.truncated)));
    HX_ASSIGN_OR_RETURN(auto e, element(in, kListMessages.length, kListMessages.too_long));
    // The element sees only its own slice, so a wrong width inside it cannot shift the elements
    // after it.
    HX_ASSIGN_OR_RETURN(auto v, decode_at(e, element_type, depth + 1, keyspace));
    out.push_back(std::move(v));
  }
  return out;
}

// Same layout as a list, but each entry is a key and then its value, both with their own length.
// Entries keep the stored order and repeated keys are not merged.
Result<Value> decode_map(Span bytes, const CqlType& key_type, const CqlType& value_type, int depth,
                         std::string_view keyspace) {
  ByteCursor in(bytes, "map value");
  HX_ASSIGN_OR_RETURN(auto count, bounded_vint(in, "Failed to parse map entry count"));
  std::vector<MapEntry> out;
  out.reserve(static_cast<size_t>(std::min(count, kMaxReserve)));
  for (std::uint64_t i = 0; i < count; ++i) {
    if (in.at_end()) return fail(corrupt("Map declared more entries than present in buffer (truncated)"));
    HX_ASSIGN_OR_RETURN(auto kb, element(in, "Failed to parse map key length", "Map key length exceeds available data"));
    HX_ASSIGN_OR_RETURN(auto k, decode_at(kb, key_type, depth + 1, keyspace));
    HX_ASSIGN_OR_RETURN(auto vb,
                        element(in, "Failed to parse map value length", "Map value length exceeds available data"));
    HX_ASSIGN_OR_RETURN(auto v, decode_at(vb, value_type, depth + 1, keyspace));
    out.push_back(MapEntry{std::move(k), std::move(v)});
  }
  return Value::map(std::move(out));
}

// The fields of a tuple or user type: 32-bit lengths, -1 for null; fields
// past the end of the bytes are left out. `label(i)` names field i.
template <typename Label, typename Emit>
Status decode_fields(Span bytes, const std::vector<CqlType>& types, std::string_view kind, int depth,
                     std::string_view keyspace, Label label, Emit emit) {
  // The loop keeps pos at or below bytes.size(), so the subtractions below cannot wrap around.
  size_t pos = 0;
  for (size_t i = 0; i < types.size(); ++i) {
    // Running out of bytes between two fields is valid, and emit is not called for the remaining
    // ones. A three-field type whose bytes end after field 1 emits only fields 0 and 1.
    if (pos >= bytes.size()) break;
    if (bytes.size() - pos < 4) return fail(corrupt(fmt::format("{} field {} length prefix truncated", kind, label(i))));
    const auto length = big_endian<std::int32_t>(bytes.subspan(pos, 4));
    pos += 4;
    // FF FF FF FF reads as -1, a null with no bytes after it. A length of 0 is different: the
    // field is then decoded from an empty span.
    if (length == -1) {
      emit(i, std::optional<Value>{});
      continue;
    }
    if (length < -1) {
      return fail(corrupt(fmt::format("{} field {} has invalid negative length {}", kind, label(i), length)));
    }
    // The cast to unsigned is sound only because negative lengths have been dealt with above.
    if (static_cast<std::uint64_t>(length) > bytes.size() - pos) {
      return fail(corrupt(fmt::format("{} field {} length {} exceeds available data", kind, label(i), length)));
    }
    HX_ASSIGN_OR_RETURN(auto v, decode_at(bytes.subspan(pos, static_cast<size_t>(length)), types[i], depth + 1, keyspace));
    pos += static_cast<size_t>(length);
    emit(i, std::optional<Value>{std::move(v)});
  }
  return {};
}

// Reads three signed vints in the fixed order months, days, nanos. All are read as wide integers,
// and months and days are narrowed only after the range checks; nanos keeps its full width.
Result<Value> decode_duration(Span bytes) {
  ByteCursor in(bytes, "duration value");
  auto months = in.signed_vint();
  if (!months) return fail(corrupt("Failed to parse duration months VInt"));
  auto days = in.signed_vint();
  if (!days) return fail(corrupt("Failed to parse duration days VInt"));
  auto nanos = in.signed_vint();
  if (!nanos) return fail(corrupt("Failed to parse duration nanos VInt"));
  if (!in.at_end()) return fail(corrupt("Duration value has trailing bytes after months/days/nanos"));
  constexpr auto lo = std::numeric_limits<std::int32_t>::min();
  constexpr auto hi = std::numeric_limits<std::int32_t>::max();
  if (*months < lo || *months > hi) return fail(corrupt("Duration months out of i32 range"));
  if (*days < lo || *days > hi) return fail(corrupt("Duration days out of i32 range"));
  return Value::duration(static_cast<std::int32_t>(*months), static_cast<std::int32_t>(*days), *nanos);
}

Result<Value> decode_json(Span bytes) {
  if (!is_valid_utf8(bytes)) return fail(corrupt("Invalid UTF-8 in JSON value"));
  // Nesting is bounded before the parser recurses.
  int level = 0;
  // Brackets inside a string are text, not nesting, so the scan follows quotes: ["[["] reaches
  // level 1, not 3.
  bool in_string = false, escaped = false;
  for (auto c : bytes) {
    if (in_string) {
      // A backslash covers just the next byte, so an escaped quote does not close the string and a
      // double backslash does not escape the quote after it.
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // 128 open brackets are accepted and the 129th is refused.
      if (++level > 128) return fail(corrupt("Invalid JSON value"));
    } else if (c == ']' || c == '}') {
      --level;
    }
  }
  // The last argument turns exceptions off, so bad text comes back as a discarded document and is
  // reported like other corruption.
  auto doc = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
  if (doc.is_discarded()) return fail(corrupt("Invalid JSON value"));
  return Value::json(std::move(doc));
}

Result<Value> decode_at(Span bytes, const CqlType& type, int depth, std::string_view keyspace) {
  // A column value starts at 0 and its elements are at 1, so depth 10 is still decoded and 11 is
  // refused. Frozen counts as a level too: in frozen<list<int>> the int is at depth 2.
  if (depth > kMaxValueDepth) {
    return fail(corrupt(fmt::format("Value decode recursion depth {} exceeds maximum {}", depth, kMaxValueDepth)));
  }
  switch (type.kind) {
    case Kind::Boolean:
      HX_TRY(need_width(bytes, 1, "Invalid boolean value length"));
      return Value::boolean(bytes[0] != 0);
    case Kind::TinyInt:
      HX_TRY(need_width(bytes, 1, "Invalid tinyint value length"));
      return Value::tinyint(static_cast<std::int8_t>(bytes[0]));
    case Kind::SmallInt:
      HX_TRY(need_width(bytes, 2, "Invalid smallint value length"));
      return Value::smallint(big_endian<std::int16_t>(bytes));
    case Kind::Int:
      HX_TRY(need_width(bytes, 4, "Invalid int value length"));
      return Value::integer(big_endian<std::int32_t>(bytes));
    case Kind::BigInt:
      HX_TRY(need_width(bytes, 8, "Invalid bigint value length"));
      return Value::bigint(big_endian<std::int64_t>(bytes));
    case Kind::Counter:
      HX_TRY(need_width(bytes, 8, "Invalid counter value length"));
      return Value::counter(big_endian<std::int64_t>(bytes));
    case Kind::Float: {
      HX_TRY(need_width(bytes, 4, "Invalid float value length"));
      const auto bits = big_endian<std::uint32_t>(bytes);
      float f;
      // Copies the bit pattern instead of converting the number: 3F 80 00 00 becomes 1.0.
      std::memcpy(&f, &bits, 4);
      return Value::float32(f);
    }
    case Kind::Double: {
      HX_TRY(need_width(bytes, 8, "Invalid double value length"));
      const auto bits = big_endian<std::uint64_t>(bytes);
      double d;
      std::memcpy(&d, &bits, 8);
      return Value::float64(d);
    }
    case Kind::Text:
    case Kind::Ascii:
    case Kind::Varchar:
      if (!is_valid_utf8(bytes)) return fail(corrupt("Invalid UTF-8 in text value"));
      return Value::text(std::string(bytes.begin(), bytes.end()));
    case Kind::Blob:
      return Value::blob(Bytes(bytes.begin(), bytes.end()));
    case Kind::Timestamp:
      HX_TRY(need_width(bytes, 8, "Invalid timestamp value length"));
      return Value::timestamp(big_endian<std::int64_t>(bytes));
    case Kind::Uuid:
    case Kind::TimeUuid: {
      HX_TRY(need_width(bytes, 16, "Invalid UUID value length"));
      Uuid u{};
      std::copy(bytes.begin(), bytes.end(), u.begin());
      return Value::uuid(u);
    }
    case Kind::Varint:
      return Value::varint(Bytes(bytes.begin(), bytes.end()));
    case Kind::Decimal:
      // The first four bytes are a signed big-endian number and the rest, possibly none, is passed
      // on as raw bytes.
      if (bytes.size() < 4) return fail(corrupt("Invalid decimal value length"));
      return Value::decimal(big_endian<std::int32_t>(bytes.first(4)), Bytes(bytes.begin() + 4, bytes.end()));
    case Kind::Duration:
      return decode_duration(bytes);
    case Kind::Date:
      HX_TRY(need_width(bytes, 4, "Invalid DATE value length"));
      // Dates are stored unsigned with 2^31 as the zero point: 0x80000000 gives 0 and 0x7FFFFFFF
      // gives -1. The subtraction is done in 64 bits so that it can go negative, and each 32-bit
      // input lands within int32.
      return Value::date(static_cast<std::int32_t>(static_cast<std::int64_t>(big_endian<std::uint32_t>(bytes)) -
                                                   (std::int64_t{1} << 31)));
    case Kind::List: {
      HX_ASSIGN_OR_RETURN(auto v, decode_elements(bytes, type.args.at(0), depth, keyspace));
      return Value::list(std::move(v));
    }
    case Kind::Set: {
      HX_ASSIGN_OR_RETURN(auto v, decode_elements(bytes, type.args.at(0), depth, keyspace));
      return Value::set(std::move(v));
    }
    case Kind::Map:
      return decode_map(bytes, type.args.at(0), type.args.at(1), depth, keyspace);
    case Kind::Tuple: {
      std::vector<Value> out;
      // A null field becomes an explicit Value::null so that later fields keep their position.
      // Fields cut off at the end add nothing, so the tuple may be shorter than its type.
      HX_TRY(decode_fields(
          bytes, type.args, "Tuple", depth, keyspace, [](size_t i) { return i; },
          [&](size_t, std::optional<Value> v) { out.push_back(v ? std::move(*v) : Value::null()); }));
      return Value::tuple(std::move(out));
    }
    case Kind::Udt: {
      // Unlike a tuple, a user type keeps a null field as an empty optional beside its name. Names
      // and types are matched by index, so field_names needs an entry for each decoded field.
      UdtValue out{type.name, std::string(keyspace), {}};
      HX_TRY(decode_fields(
          bytes, type.args, "UDT", depth, keyspace, [&](size_t i) { return type.field_names.at(i); },
          [&](size_t i, std::optional<Value> v) { out.fields.push_back(UdtField{type.field_names.at(i), std::move(v)}); }));
      return Value::udt(std::move(out));
    }
    case Kind::Frozen: {
      // Frozen adds no bytes of its own, so the inner type decodes the very same span.
      HX_ASSIGN_OR_RETURN(auto inner, decode_at(bytes, type.args.at(0), depth + 1, keyspace));
      return Value::frozen(std::move(inner));
    }
    case Kind::Time:
      HX_TRY(need_width(bytes, 8, "Invalid time value length"));
      return Value::time(big_endian<std::int64_t>(bytes));
    case Kind::Inet:
      if (bytes.size() != 4 && bytes.size() != 16) return fail(corrupt("Invalid inet value length"));
      return Value::inet(Bytes(bytes.begin(), bytes.end()));
    case Kind::UdtName:
      return Value::blob(Bytes(bytes.begin(), bytes.end()));
    case Kind::Custom:
      if (type.name == kJsonTypeName) return decode_json(bytes);
      return Value::blob(Bytes(bytes.begin(), bytes.end()));
  }
  // A kind without a case above keeps its raw bytes instead of failing.
  return Value::blob(Bytes(bytes.begin(), bytes.end()));
}

}  // namespace

// The given depth counts against the same limit, so a caller already inside a nested value passes
// its own level on.
Result<Value> decode_typed_value(std::span<const std::uint8_t> bytes, const CqlType& type, int depth,
                                 std::string_view keyspace) {
  return decode_at(bytes, type, depth, keyspace);
}

Result<Value> decode_column_value(std::span<const std::uint8_t> bytes, const KeyColumn& column,
                                  std::string_view keyspace) {
  // The type is settled before a byte is read, so an error in the column's type is returned in
  // place of a decoding error.
  HX_ASSIGN_OR_RETURN(const CqlTypeRef type, checked_column_type(column.type, column.data_type));
  return decode_at(bytes, *type, 0, keyspace);
}

}  // namespace hx::legacy
