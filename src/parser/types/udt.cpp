/*
 * Decodes a user-defined type value whose bytes carry their own schema, and gives the empty value
 * of a type id or a CQL type. Decoding makes two passes over one input: the header yields the type
 * name and each field's name and type id, then the field values follow in the same order. Each
 * reader returns its result with the unread rest, which the caller must hand to the next reader;
 * the first error ends the decoding. No state outlives a call, and the nesting depth travels as an
 * argument.
 */
#include "parser/types/udt.h"

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "parser/types/byte_parsing.h"
#include "storage/serialization/vint.h"
#include "util/utf8_validation.h"

namespace hx {
namespace {

using namespace typed_detail;

// A field as the header declares it; its value comes later and is matched to it by position alone.
struct FieldDescriptor {
  std::string name;
  NativeTypeId id;
};

struct UdtHeader {
  std::string type_name;
  std::vector<FieldDescriptor> fields;
};

// [length by parse_length][UTF-8 text]
ParseResult<std::string> read_name(ByteSpan input) {
  auto len = parse_length(input);
  if (!len) return std::unexpected(len.error());
  const auto n = static_cast<size_t>(len->value);
  // Must come before first(n), which requires n to be no larger than the span.
  if (len->rest.size() < n) return parse_fail(len->rest, ParseCode::Eof);
  const ByteSpan bytes = len->rest.first(n);
  if (!is_valid_utf8(bytes)) return parse_fail(len->rest.subspan(n), ParseCode::Verify);
  return Parsed<std::string>{len->rest.subspan(n), std::string(bytes.begin(), bytes.end())};
}

ParseResult<std::uint64_t> read_field_count(ByteSpan input) {
  auto count = read_signed_vint(input);
  if (!count) return std::unexpected(count.error());
  // Checked before the cast to unsigned, where -1 would become 2^64 - 1 fields. Both range
  // failures report the position of the count itself.
  if (count->value < 0) return parse_fail(input, ParseCode::Verify);
  if (count->value > kMaxLengthPrefix) return parse_fail(input, ParseCode::TooLarge);
  return Parsed<std::uint64_t>{count->rest, static_cast<std::uint64_t>(count->value)};
}

// Layout: type name, field count, then a name and one type id byte per field. With a one-byte
// length, a field called "id" takes 4 bytes: length, two letters, type id. The returned rest
// starts at the first field's value.
ParseResult<UdtHeader> read_self_described_header(ByteSpan input) {
  auto name = read_name(input);
  if (!name) return std::unexpected(name.error());
  auto count = read_field_count(name->rest);
  if (!count) return std::unexpected(count.error());
  ByteSpan rest = count->rest;
  UdtHeader header{std::move(name->value), {}};
  // A descriptor takes at least a length byte and a type id byte.
  header.fields.reserve(bounded_reserve(count->value, rest.size(), 2));
  // Each round consumes at least the type id byte or fails, so a count larger than the data ends
  // in an error.
  for (std::uint64_t i = 0; i < count->value; ++i) {
    auto field_name = read_name(rest);
    if (!field_name) return std::unexpected(field_name.error());
    rest = field_name->rest;
    if (rest.empty()) return parse_fail(rest, ParseCode::Eof);
    if (!is_native_type_id(rest[0])) return parse_fail(rest, ParseCode::MapRes);
    header.fields.push_back({std::move(field_name->value), static_cast<NativeTypeId>(rest[0])});
    rest = rest.subspan(1);
  }
  return Parsed<UdtHeader>{rest, std::move(header)};
}

// The empty value of a zero-length self-described field.
Value empty_value_for_type_id(NativeTypeId id) {
  using Id = NativeTypeId;
  switch (id) {
    case Id::Ascii:
    case Id::Text: return Value::text("");
    case Id::BigInt: return Value::bigint(0);
    case Id::Blob: return Value::blob({});
    case Id::Boolean: return Value::boolean(false);
    case Id::Counter: return Value::counter(0);
    case Id::Double: return Value::float64(0.0);
    case Id::Float: return Value::float32(0.0f);
    case Id::Int: return Value::integer(0);
    case Id::Timestamp: return Value::timestamp(0);
    case Id::Uuid:
    case Id::TimeUuid: return Value::uuid(Uuid{});
    case Id::SmallInt: return Value::smallint(0);
    case Id::TinyInt: return Value::tinyint(0);
    case Id::List: return Value::list({});
    case Id::Map: return Value::map({});
    case Id::Set: return Value::set({});
    case Id::Tuple: return Value::tuple({});
    // An id without a case yields a null Value, so the field still holds something, unlike a field
    // of length -1, which holds nullopt.
    default: return Value::null();
  }
}

// [i32 BE length][bytes]: -1 gives nullopt (no value); other negative
// lengths and lengths beyond the data fail with Eof.
ParseResult<std::optional<ByteSpan>> read_field_bytes(ByteSpan input) {
  auto len = read_i32_length(input);
  if (!len) return std::unexpected(len.error());
  if (len->value == -1) return Parsed<std::optional<ByteSpan>>{len->rest, std::nullopt};
  if (len->value < 0 || static_cast<size_t>(len->value) > len->rest.size()) {
    return parse_fail(len->rest, ParseCode::Eof);
  }
  const auto n = static_cast<size_t>(len->value);
  // Length 3 with 5 bytes left gives a span of 3 and a rest of 2. Length 0 gives a present but
  // empty span, which callers must tell apart from nullopt.
  return Parsed<std::optional<ByteSpan>>{len->rest.subspan(n), len->rest.first(n)};
}

ParseResult<Value> parse_self_described(ByteSpan input, const TypedValueContext& context, int depth) {
  auto header = read_self_described_header(input);
  if (!header) return std::unexpected(header.error());
  ByteSpan rest = header->rest;
  // The header carries no keyspace, so a fixed placeholder fills it.
  UdtValue udt{std::move(header->value.type_name), std::string(kUnknownUdtKeyspace), {}};
  udt.fields.reserve(header->value.fields.size());
  for (auto& field : header->value.fields) {
    auto bytes = read_field_bytes(rest);
    if (!bytes) return std::unexpected(bytes.error());
    rest = bytes->rest;
    std::optional<Value> value;
    if (!bytes->value) {
      // no value
    } else if (bytes->value->empty()) {
      value = empty_value_for_type_id(field.id);
    } else {
      // The value parser sees this field's bytes alone and cannot run into the next field.
      auto v = parse_simple_value(*bytes->value, field.id, context, depth + 1);
      if (!v) return std::unexpected(v.error());
      // A value must use up its declared length: if 4 of 6 bytes are read, the 2 left over fail
      // the whole UDT.
      if (!v->rest.empty()) return parse_fail(v->rest, ParseCode::Verify);
      value = std::move(v->value);
    }
    // Pushed even without a value, so the result has one entry per declared field, in header
    // order.
    udt.fields.push_back(UdtField{std::move(field.name), std::move(value)});
  }
  // Bytes after the last field are no error here; they go back to the caller as the rest.
  return Parsed<Value>{rest, Value::udt(std::move(udt))};
}

}  // namespace

// A depth equal to kMaxValueNesting still passes. Fields are parsed at depth + 1, so a UDT nested
// in a field meets this check with a larger depth.
ParseResult<Value> parse_udt_value(ByteSpan input, const TypedValueContext& context, int depth) {
  if (depth > kMaxValueNesting) return parse_fail(input, ParseCode::TooDeep);
  return parse_self_described(input, context, depth);
}

Value empty_value_for_cql_type(const CqlType& type) {
  using K = CqlType::Kind;
  switch (type.kind) {
    case K::Boolean: return Value::boolean(false);
    case K::TinyInt: return Value::tinyint(0);
    case K::SmallInt: return Value::smallint(0);
    case K::Int: return Value::integer(0);
    case K::BigInt: return Value::bigint(0);
    case K::Float: return Value::float32(0.0f);
    case K::Double: return Value::float64(0.0);
    case K::Text:
    case K::Ascii:
    case K::Varchar: return Value::text("");
    case K::Blob: return Value::blob({});
    case K::Timestamp: return Value::timestamp(0);
    case K::Uuid:
    case K::TimeUuid: return Value::uuid(Uuid{});
    case K::List: return Value::list({});
    case K::Set: return Value::set({});
    case K::Map: return Value::map({});
    case K::Tuple: return Value::tuple({});
    // Keeps the type's name but lists no fields, even if the type declares some.
    case K::Udt: return Value::udt(UdtValue{type.name, std::string(kUnknownUdtKeyspace), {}});
    // Frozen takes the empty value of its argument, through any number of frozen layers: a frozen
    // list gives an empty list. Without an argument it is null.
    case K::Frozen: return type.args.empty() ? Value::null() : empty_value_for_cql_type(type.args[0]);
    // An empty date or time is no point in time: it has no value of its own
    // kind, and Timestamp 0 would claim the epoch.
    case K::Date:
    case K::Time:
    // Null here, whereas the type id version above gives a counter of 0.
    case K::Counter:
    case K::Decimal:
    case K::Inet:
    case K::Duration:
    case K::Varint:
    case K::Custom: return Value::null();
  }
  return Value::null();
}

}  // namespace hx
