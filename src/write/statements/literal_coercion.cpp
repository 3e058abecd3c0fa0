#include "write/statements/literal_coercion.h"

#include <algorithm>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "base/float_text.h"
#include "base/hex_text.h"
#include "base/utf8_validation.h"
#include "cql/dml/dml_text.h"
#include "format/values/value_encoder.h"
#include "format/values/vector_shape.h"
#include "types/exact_number.h"
#include "types/literal_text.h"

namespace hx::write {
namespace {

using K = CqlType::Kind;
using cql::CqlLiteral;

constexpr std::size_t kUuidTextLength = 36;
constexpr std::int64_t kDateEpochDay = std::int64_t{1} << 31;

std::string_view literal_word(const CqlLiteral& literal) {
  struct Visitor {
    std::string_view operator()(const CqlLiteral::Null&) const { return "null"; }
    std::string_view operator()(bool) const { return "boolean"; }
    std::string_view operator()(std::int64_t) const { return "integer"; }
    std::string_view operator()(double) const { return "float"; }
    std::string_view operator()(const std::string&) const { return "string"; }
    std::string_view operator()(const CqlLiteral::Uuid&) const { return "uuid"; }
    std::string_view operator()(const CqlLiteral::Blob&) const { return "blob"; }
    std::string_view operator()(const cql::CollectionLiteral&) const { return "collection"; }
    std::string_view operator()(const cql::UdtLiteral&) const { return "udt"; }
    std::string_view operator()(const cql::TupleLiteral&) const { return "tuple"; }
    std::string_view operator()(const CqlLiteral::BigInteger&) const { return "integer"; }
  };
  return std::visit(Visitor{}, literal.node);
}

// The column a value is written to, for messages: its name and its type
// (empty and null when the caller names none).
struct Receiver {
  std::string_view column;
  const CqlType* type = nullptr;
};

const CqlType& unfrozen(const CqlType& type) {
  const CqlType* t = &type;
  while (t->kind == K::Frozen && t->args.size() == 1) t = &t->args[0];
  return *t;
}

// " for column c", and the column's type when the value is part of it, in
// the words a schema writes them.
std::string receiver_words(const CqlType& type, const Receiver& to) {
  if (to.column.empty()) return {};
  if (to.type == nullptr || unfrozen(*to.type) == unfrozen(type)) return fmt::format(" for column {}", to.column);
  return fmt::format(" for column {} of type {}", to.column, cql_type_message_text(*to.type));
}

Error mismatch(const CqlLiteral& literal, const CqlType& type, const Receiver& to) {
  return Error::invalid_input(fmt::format("cannot coerce {} literal to {}{}", literal_word(literal),
                                          cql_type_message_text(type), receiver_words(type, to)));
}

Result<Value> coerce_at(const CqlLiteral& literal, const CqlType& type, const Receiver& to);

// An integer literal no value of the type holds, refused as Cassandra's
// reader of the type refuses it.
Error overflow(std::string_view written, CqlType::Kind kind) {
  return Error::invalid_input(integer_literal_refusal(kind, written));
}
Error overflow(std::int64_t v, CqlType::Kind kind) { return overflow(std::to_string(v), kind); }

Error null_in_collection() { return Error::invalid_input("null is not supported inside collections"); }

Result<Value> coerce_integer(std::int64_t v, const CqlLiteral& literal, const CqlType& type, const Receiver& to) {
  auto in = [v](std::int64_t lo, std::int64_t hi) { return v >= lo && v <= hi; };
  switch (type.kind) {
    case K::TinyInt:
      if (!in(std::numeric_limits<std::int8_t>::min(), std::numeric_limits<std::int8_t>::max())) {
        return fail(overflow(v, type.kind));
      }
      return Value::tinyint(static_cast<std::int8_t>(v));
    case K::SmallInt:
      if (!in(std::numeric_limits<std::int16_t>::min(), std::numeric_limits<std::int16_t>::max())) {
        return fail(overflow(v, type.kind));
      }
      return Value::smallint(static_cast<std::int16_t>(v));
    case K::Int:
      if (!in(std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max())) {
        return fail(overflow(v, type.kind));
      }
      return Value::integer(static_cast<std::int32_t>(v));
    case K::BigInt: return Value::bigint(v);
    case K::Counter: return Value::counter(v);
    // Double.parseDouble of the text: -0 is -0.0.
    case K::Float: return Value::float32(literal.float_text.empty() ? static_cast<float>(v) : -0.0f);
    case K::Double: return Value::float64(literal.float_text.empty() ? static_cast<double>(v) : -0.0);
    case K::Decimal: return Value::decimal(0, integer_to_varint_bytes(v));
    case K::Timestamp: return Value::timestamp(v);
    case K::Date:
      // A bare number is the stored day count, unsigned with the epoch at
      // 2^31, as Cassandra reads it.
      if (!in(0, std::numeric_limits<std::uint32_t>::max())) return fail(overflow(v, type.kind));
      return Value::date(static_cast<std::int32_t>(v - kDateEpochDay));
    case K::Time:
      // Nanoseconds since midnight: a time outside the day is no time.
      if (!in(0, kNanosPerDay - 1)) return fail(overflow(v, type.kind));
      return Value::time(v);
    case K::Varint: return Value::varint(integer_to_varint_bytes(v));
    case K::Duration:
      return fail(Error::invalid_input("Duration type requires a duration literal (e.g. '1h30m'), not an integer"));
    default: return fail(mismatch(literal, type, to));
  }
}

// A decimal exactly as written, as Cassandra reads a number literal for a
// decimal column (BigDecimal of the text: 1.0 keeps its scale 1).
Result<Value> decimal_of_text(std::string_view text) {
  auto exact = ExactNumber::parse(text);
  if (!exact) return fail(Error::invalid_input(fmt::format("unable to make BigDecimal from '{}'", text)));
  return exact->as_decimal();
}

// An integer literal beyond 64 bits fits the wide numeric types only.
Result<Value> coerce_big_integer(const CqlLiteral::BigInteger& big, const CqlLiteral& literal, const CqlType& type,
                                 const Receiver& to) {
  switch (type.kind) {
    case K::Varint:
    case K::Decimal: {
      auto exact = ExactNumber::parse(big.digits);
      if (!exact) return fail(mismatch(literal, type, to));
      return type.kind == K::Varint ? exact->as_varint() : exact->as_decimal();
    }
    case K::Float:
    case K::Double: {
      auto exact = ExactNumber::parse(big.digits);
      if (!exact) return fail(mismatch(literal, type, to));
      // Each rounded once from the exact value, as Float.parseFloat and
      // Double.parseDouble read the text: a float through the double could
      // land on a tie it then rounds the other way.
      return type.kind == K::Float ? Value::float32(exact->as_float()) : Value::float64(exact->as_double());
    }
    case K::TinyInt:
    case K::SmallInt:
    case K::Int:
    case K::BigInt:
    case K::Counter:
    case K::Timestamp:
    case K::Date:
    case K::Time: return fail(overflow(big.digits, type.kind));
    default: return fail(mismatch(literal, type, to));
  }
}

Result<Value> coerce_collection(const cql::CollectionLiteral& c, const CqlLiteral& literal, const CqlType& type,
                                const Receiver& to) {
  if (const auto* list = std::get_if<cql::CollectionLiteral::List>(&c.collection)) {
    if (type.kind != K::List) return fail(mismatch(literal, type, to));
    std::vector<Value> out;
    out.reserve(list->elements.size());
    for (const CqlLiteral& e : list->elements) {
      if (std::holds_alternative<CqlLiteral::Null>(e.node)) return fail(null_in_collection());
      HX_ASSIGN_OR_RETURN(Value v, coerce_at(e, type.args.at(0), to));
      out.push_back(std::move(v));
    }
    return Value::list(std::move(out));
  }
  if (const auto* set = std::get_if<cql::CollectionLiteral::Set>(&c.collection)) {
    // {} is the empty map as much as the empty set.
    if (set->elements.empty() && type.kind == K::Map) return Value::map({});
    if (type.kind != K::Set) return fail(mismatch(literal, type, to));
    std::vector<Value> out;
    out.reserve(set->elements.size());
    for (const CqlLiteral& e : set->elements) {
      if (std::holds_alternative<CqlLiteral::Null>(e.node)) return fail(null_in_collection());
      HX_ASSIGN_OR_RETURN(Value v, coerce_at(e, type.args.at(0), to));
      out.push_back(std::move(v));
    }
    canonical_set(out, type.args.at(0));
    return Value::set(std::move(out));
  }
  const auto& map = std::get<cql::CollectionLiteral::Map>(c.collection);
  if (type.kind != K::Map) return fail(mismatch(literal, type, to));
  std::vector<MapEntry> out;
  out.reserve(map.entries.size());
  for (const cql::CqlMapEntry& e : map.entries) {
    if (std::holds_alternative<CqlLiteral::Null>(e.key.node) || std::holds_alternative<CqlLiteral::Null>(e.value.node)) {
      return fail(null_in_collection());
    }
    HX_ASSIGN_OR_RETURN(Value k, coerce_at(e.key, type.args.at(0), to));
    HX_ASSIGN_OR_RETURN(Value v, coerce_at(e.value, type.args.at(1), to));
    out.push_back(MapEntry{std::move(k), std::move(v)});
  }
  HX_TRY(canonical_map(out, type.args.at(0), type.args.at(1)));
  return Value::map(std::move(out));
}

Result<Value> coerce_udt(const cql::UdtLiteral& udt, const CqlType& type, const Receiver& to) {
  std::vector<std::optional<Value>> fields(type.field_names.size());
  std::vector<bool> seen(type.field_names.size(), false);
  for (const cql::CqlUdtField& f : udt.fields) {
    const std::string name = cql::identifier_name(f.name);
    const auto it = std::find(type.field_names.begin(), type.field_names.end(), name);
    if (it == type.field_names.end()) {
      return fail(Error::invalid_input(
          fmt::format("Unknown field '{}' in value of user defined type {}", name, type.name)));
    }
    const auto i = static_cast<std::size_t>(it - type.field_names.begin());
    if (seen[i]) {
      return fail(Error::invalid_input(
          fmt::format("Field '{}' given more than once in value of user defined type {}", name, type.name)));
    }
    seen[i] = true;
    HX_ASSIGN_OR_RETURN(Value v, coerce_at(f.value, type.args.at(i), to));
    if (!v.is_null()) fields[i] = std::move(v);
  }
  UdtValue out;
  out.type_name = type.name;
  for (std::size_t i = 0; i < fields.size(); ++i) out.fields.push_back(UdtField{type.field_names[i], std::move(fields[i])});
  return Value::udt(std::move(out));
}

// A tuple literal of fewer elements than its type is the elements it gives,
// as Cassandra takes and stores it (the rest read back as null); one of more
// is refused in Cassandra's words.
Result<Value> coerce_tuple(const cql::TupleLiteral& tuple, const CqlType& type, const Receiver& to) {
  if (tuple.elements.size() > type.args.size()) {
    // A tuple inside the column (an element, a field) is told apart from
    // the column and its type.
    const bool whole = to.type == nullptr || unfrozen(*to.type) == unfrozen(type);
    const std::string receiver =
        !whole ? receiver_words(type, to) : to.column.empty() ? std::string() : fmt::format(" for {}", to.column);
    return fail(Error::invalid_input(fmt::format("Invalid tuple literal{}: too many elements. Type {} expects {} but got {}",
                                                 receiver, cql_type_message_text(type), type.args.size(),
                                                 tuple.elements.size())));
  }
  std::vector<Value> out;
  out.reserve(tuple.elements.size());
  for (std::size_t i = 0; i < tuple.elements.size(); ++i) {
    HX_ASSIGN_OR_RETURN(Value v, coerce_at(tuple.elements[i], type.args[i], to));
    out.push_back(std::move(v));
  }
  return Value::tuple(std::move(out));
}

// A byte as a quoted character, escaped when it is not printable ASCII.
std::string quoted_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (c == '\'' || c == '\\') return std::string("'\\") + c + "'";
  if (u >= 0x20 && u < 0x7F) return std::string("'") + c + "'";
  return fmt::format("'\\u{{{:x}}}'", u);
}

Result<std::uint8_t> hex_byte(char hi, char lo) {
  const int h = hex_digit_value(static_cast<unsigned char>(hi));
  if (h < 0) return fail(Error::parse("invalid hex character: " + quoted_char(hi)));
  const int l = hex_digit_value(static_cast<unsigned char>(lo));
  if (l < 0) return fail(Error::parse("invalid hex character: " + quoted_char(lo)));
  return static_cast<std::uint8_t>(h * 16 + l);
}

}  // namespace

Bytes integer_to_varint_bytes(std::int64_t v) {
  Bytes out;
  auto u = static_cast<std::uint64_t>(v);
  for (int i = 7; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(u >> (i * 8)));
  // Drop a leading byte while the next one carries the same sign.
  std::size_t start = 0;
  while (start + 1 < out.size()) {
    const bool redundant = (out[start] == 0x00 && (out[start + 1] & 0x80) == 0) ||
                           (out[start] == 0xFF && (out[start + 1] & 0x80) != 0);
    if (!redundant) break;
    ++start;
  }
  return Bytes(out.begin() + static_cast<std::ptrdiff_t>(start), out.end());
}

Status check_text_value(std::string_view text, const CqlType& type) {
  if (auto bad = first_invalid_utf8(text)) {
    return fail(Error::invalid_input(fmt::format("String didn't validate: invalid UTF-8 at byte {}", *bad)));
  }
  if (type.kind == K::Ascii) {
    for (char c : text) {
      if (static_cast<unsigned char>(c) > 0x7F) {
        return fail(Error::invalid_input("Invalid ASCII character in string literal"));
      }
    }
  }
  return {};
}

void canonical_set(std::vector<Value>& elements, const CqlType& element_type) {
  std::vector<Value> out;
  out.reserve(elements.size());
  for (std::size_t i : set_literal_order(element_type, elements)) out.push_back(std::move(elements[i]));
  elements = std::move(out);
}

Status canonical_map(std::vector<MapEntry>& entries, const CqlType& key_type, const CqlType& value_type) {
  HX_ASSIGN_OR_RETURN(const auto kept, map_literal_order(key_type, value_type, entries));
  std::vector<MapEntry> out;
  out.reserve(kept.size());
  for (const MapLiteralEntry& e : kept) out.push_back(MapEntry{entries[e.key].key, entries[e.value].value});
  entries = std::move(out);
  return {};
}

Error literal_values_only() { return Error::invalid_input("Only literal values are supported in mutations"); }

Result<Value> coerce_expression(const cql::CqlTerm& term, const CqlType& type, std::string_view column) {
  if (const auto* literal = std::get_if<CqlLiteral>(&term.node)) return coerce_literal(*literal, type, column);
  return fail(literal_values_only());
}

Result<Value> coerce_literal(const CqlLiteral& literal, const CqlType& type, std::string_view column) {
  return coerce_at(literal, type, Receiver{column, &type});
}

namespace {

// A list literal of as many elements as the vector's dimension, none of them
// null, as Cassandra takes a vector literal (its messages too).
Result<Value> coerce_vector(const cql::CollectionLiteral& c, const CqlLiteral& literal, const CqlType& type,
                            const VectorShape& vector, const Receiver& to) {
  const auto* list = std::get_if<cql::CollectionLiteral::List>(&c.collection);
  if (list == nullptr) return fail(mismatch(literal, type, to));
  if (list->elements.size() != vector.dimension) {
    // A vector inside the column (a user type's field, a tuple's element)
    // is told apart from the column and its type.
    const bool whole = to.type == nullptr || unfrozen(*to.type) == unfrozen(type);
    return fail(Error::invalid_input(fmt::format(
        "Invalid vector literal{}{} of type {}{}; expected {} elements, but given {}",
        whole && !to.column.empty() ? " for " : "", whole ? to.column : std::string_view(), cql_type_message_text(type),
        whole ? std::string() : receiver_words(type, to), vector.dimension, list->elements.size())));
  }
  std::vector<Value> out;
  out.reserve(list->elements.size());
  for (const CqlLiteral& e : list->elements) {
    if (std::holds_alternative<CqlLiteral::Null>(e.node)) {
      return fail(Error::invalid_input(fmt::format("null is not supported inside vectors{}", receiver_words(type, to))));
    }
    HX_ASSIGN_OR_RETURN(Value v, coerce_at(e, vector.element, to));
    out.push_back(std::move(v));
  }
  return Value::list(std::move(out));
}

Result<Value> coerce_at(const CqlLiteral& literal, const CqlType& type, const Receiver& to) {
  if (type.kind == K::Frozen) {
    HX_ASSIGN_OR_RETURN(Value inner, coerce_at(literal, type.args.at(0), to));
    // A null is null whatever its type: a frozen wrapper around it would
    // read as a value (a user-type field or tuple element that is set).
    if (inner.is_null()) return inner;
    return Value::frozen(std::move(inner));
  }
  if (std::holds_alternative<CqlLiteral::Null>(literal.node)) return Value::null();
  if (const bool* b = std::get_if<bool>(&literal.node)) {
    if (type.kind == K::Boolean) return Value::boolean(*b);
    return fail(mismatch(literal, type, to));
  }
  if (const auto* i = std::get_if<std::int64_t>(&literal.node)) return coerce_integer(*i, literal, type, to);
  if (const auto* big = std::get_if<CqlLiteral::BigInteger>(&literal.node)) return coerce_big_integer(*big, literal, type, to);
  if (const double* d = std::get_if<double>(&literal.node)) {
    if (auto refusal = float_literal_refusal(*d, literal.float_text)) return fail(Error::invalid_input(*refusal));
    // A float reads the text as Float.parseFloat does, rounded once: the
    // float of the nearest double could differ, where that double is a tie
    // between two floats the text is not.
    if (type.kind == K::Float) return Value::float32(float_of_text(literal.float_text, *d));
    if (type.kind == K::Double) return Value::float64(*d);
    if (type.kind == K::Decimal) return decimal_of_text(literal.float_text);
    return fail(mismatch(literal, type, to));
  }
  if (const auto* s = std::get_if<std::string>(&literal.node)) {
    if (type.kind == K::Text || type.kind == K::Ascii || type.kind == K::Varchar) {
      HX_TRY(check_text_value(*s, type));
      return Value::text(*s);
    }
    if (type.kind == K::Inet) return parse_inet_text(*s);
    return fail(mismatch(literal, type, to));
  }
  if (const auto* u = std::get_if<CqlLiteral::Uuid>(&literal.node)) {
    if (type.kind != K::Uuid && type.kind != K::TimeUuid) return fail(mismatch(literal, type, to));
    HX_ASSIGN_OR_RETURN(Value v, parse_uuid_text(u->text));
    if (type.kind == K::TimeUuid && uuid_version(v.get<Value::Kind::Uuid>()) != kTimeUuidVersion) {
      return fail(Error::invalid_input(fmt::format("Unsupported UUID version for timeuuid: {}", u->text)));
    }
    return v;
  }
  if (const auto* b = std::get_if<CqlLiteral::Blob>(&literal.node)) {
    if (type.kind != K::Blob) return fail(mismatch(literal, type, to));
    return parse_blob_hex(b->hex_digits);
  }
  if (const auto* c = std::get_if<cql::CollectionLiteral>(&literal.node)) {
    HX_ASSIGN_OR_RETURN(const std::optional<VectorShape> vector, vector_shape(type));
    if (vector) return coerce_vector(*c, literal, type, *vector, to);
    if (type.kind != K::List && type.kind != K::Set && type.kind != K::Map) return fail(mismatch(literal, type, to));
    return coerce_collection(*c, literal, type, to);
  }
  if (const auto* udt = std::get_if<cql::UdtLiteral>(&literal.node)) {
    if (type.kind != K::Udt) return fail(mismatch(literal, type, to));
    return coerce_udt(*udt, type, to);
  }
  const auto& tuple = std::get<cql::TupleLiteral>(literal.node);
  if (type.kind != K::Tuple) return fail(mismatch(literal, type, to));
  return coerce_tuple(tuple, type, to);
}

}  // namespace

Result<Value> parse_uuid_text(std::string_view text) {
  const auto bad_format = [&] {
    return Error::parse("invalid UUID string (expected 8-4-4-4-12 format): " + std::string(text));
  };
  if (text.size() != kUuidTextLength) return fail(bad_format());
  for (std::size_t dash : {8u, 13u, 18u, 23u}) {
    if (text[dash] != '-') return fail(bad_format());
  }
  std::string digits;
  for (char c : text) {
    if (c != '-') digits.push_back(c);
  }
  if (digits.size() != 32) return fail(bad_format());
  Uuid out{};
  for (std::size_t i = 0; i < out.size(); ++i) {
    HX_ASSIGN_OR_RETURN(out[i], hex_byte(digits[2 * i], digits[2 * i + 1]));
  }
  return Value::uuid(out);
}

Result<Value> parse_inet_text(std::string_view text) {
  // Read as the query side reads an inet literal, so that a written key is
  // found by the text that wrote it; refused in Cassandra's words.
  if (auto address = parse_inet_literal(text)) return Value::inet(std::move(*address));
  return fail(Error::invalid_input(fmt::format("Unable to make inet address from '{}'", text)));
}

Result<Value> parse_blob_hex(std::string_view digits) {
  if (digits.size() % 2 != 0) return fail(Error::parse("blob hex string has odd length: " + std::string(digits)));
  Bytes out;
  out.reserve(digits.size() / 2);
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    HX_ASSIGN_OR_RETURN(std::uint8_t b, hex_byte(digits[i], digits[i + 1]));
    out.push_back(b);
  }
  return Value::blob(std::move(out));
}

}  // namespace hx::write
