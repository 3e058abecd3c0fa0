#include "format/values/udt.h"

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "format/values/byte_parsing.h"
#include "base/vint.h"
#include "types/udt_registry.h"
#include "base/utf8_validation.h"

namespace hx {
namespace {

using namespace typed_detail;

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
  if (len->rest.size() < n) return parse_fail(len->rest, ParseCode::Eof);
  const ByteSpan bytes = len->rest.first(n);
  if (!is_valid_utf8(bytes)) return parse_fail(len->rest.subspan(n), ParseCode::Verify);
  return Parsed<std::string>{len->rest.subspan(n), std::string(bytes.begin(), bytes.end())};
}

ParseResult<std::uint64_t> read_field_count(ByteSpan input) {
  auto count = read_signed_vint(input);
  if (!count) return std::unexpected(count.error());
  if (count->value < 0) return parse_fail(input, ParseCode::Verify);
  if (count->value > kMaxLengthPrefix) return parse_fail(input, ParseCode::TooLarge);
  return Parsed<std::uint64_t>{count->rest, static_cast<std::uint64_t>(count->value)};
}

ParseResult<UdtHeader> read_self_described_header(ByteSpan input) {
  auto name = read_name(input);
  if (!name) return std::unexpected(name.error());
  auto count = read_field_count(name->rest);
  if (!count) return std::unexpected(count.error());
  ByteSpan rest = count->rest;
  UdtHeader header{std::move(name->value), {}};
  // A descriptor takes at least a length byte and a type id byte.
  header.fields.reserve(bounded_reserve(count->value, rest.size(), 2));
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
  return Parsed<std::optional<ByteSpan>>{len->rest.subspan(n), len->rest.first(n)};
}

// One [i32 BE length][bytes] per field of `fields`, appended to `udt` in
// order: a null length leaves the field without a value, any other bytes
// (possibly none) give `value_of(field, bytes)`. A field keeps its name.
template <typename Fields, typename ValueOf>
ParseResult<Value> read_field_values(ByteSpan input, UdtValue udt, Fields& fields, ValueOf&& value_of) {
  ByteSpan rest = input;
  udt.fields.reserve(fields.size());
  for (auto& field : fields) {
    auto bytes = read_field_bytes(rest);
    if (!bytes) return std::unexpected(bytes.error());
    rest = bytes->rest;
    std::optional<Value> value;
    if (bytes->value) {
      auto v = value_of(field, *bytes->value);
      if (!v) return std::unexpected(v.error());
      value = std::move(*v);
    }
    // Moves the names of a header read for this value; copies a definition's.
    udt.fields.push_back(UdtField{std::move(field.name), std::move(value)});
  }
  return Parsed<Value>{rest, Value::udt(std::move(udt))};
}

ParseResult<Value> parse_self_described(ByteSpan input, const TypedValueContext& context, int depth) {
  auto header = read_self_described_header(input);
  if (!header) return std::unexpected(header.error());
  UdtValue udt{std::move(header->value.type_name), std::string(kUnknownUdtKeyspace), {}};
  return read_field_values(header->rest, std::move(udt), header->value.fields,
                           [&](const FieldDescriptor& field, ByteSpan bytes) -> std::expected<Value, ParseFailure> {
                             if (bytes.empty()) return empty_value_for_type_id(field.id);
                             auto v = parse_simple_value(bytes, field.id, context, depth + 1);
                             if (!v) return std::unexpected(v.error());
                             if (!v->rest.empty()) return parse_fail(v->rest, ParseCode::Verify);
                             return std::move(v->value);
                           });
}

// The error of a decode that went deeper than kMaxValueNesting; field
// decoders recognise it to report TooDeep rather than a plain Verify.
constexpr std::string_view kNestingMessage = "value nesting too deep (max 32)";
static_assert(kMaxValueNesting == 32, "kNestingMessage names the limit");

Error nesting_error() { return Error::corruption(std::string(kNestingMessage)); }
bool is_nesting_error(const Error& e) { return e.message() == kNestingMessage; }

Result<Value> decode_by_type(ByteSpan bytes, const CqlType& type, std::string_view keyspace,
                             const UdtRegistry* registry, int depth);

// One [i32 BE length][bytes] per field of `definition`, decoded against its
// field types; a decode error fails with Verify at `values_start`.
ParseResult<Value> parse_field_values(ByteSpan input, const UdtDefinition& definition, const UdtRegistry* registry,
                                      int depth) {
  UdtValue udt{definition.name, definition.keyspace, {}};
  return read_field_values(
      input, std::move(udt), definition.fields,
      [&](const UdtFieldDefinition& field, ByteSpan bytes) -> std::expected<Value, ParseFailure> {
        if (bytes.empty()) return empty_value_for_cql_type(field.field_type);
        auto v = decode_by_type(bytes, field.field_type, definition.keyspace, registry, depth + 1);
        if (!v) return parse_fail(input, is_nesting_error(v.error()) ? ParseCode::TooDeep : ParseCode::Verify);
        return std::move(*v);
      });
}

// Skips the field descriptors of a header whose values follow a definition:
// [svint count 0..2^30], per descriptor [svint length 0..2^30][bytes][type byte].
ParseResult<std::monostate> skip_descriptors(ByteSpan input) {
  auto count = read_field_count(input);
  if (!count) return std::unexpected(count.error());
  ByteSpan rest = count->rest;
  for (std::uint64_t i = 0; i < count->value; ++i) {
    auto len = parse_length(rest);
    if (!len) return std::unexpected(len.error());
    const auto n = static_cast<size_t>(len->value);
    if (len->rest.size() < n + 1) return parse_fail(len->rest, ParseCode::Eof);
    rest = len->rest.subspan(n + 1);
  }
  return Parsed<std::monostate>{rest, {}};
}

// A definition for a user type named `name`: the type's own field list when
// it carries one (an SSTable header describes its types in full), otherwise
// the caller's registered definition.
std::optional<UdtDefinition> definition_for(const CqlType& type, std::string_view name, std::string_view keyspace,
                                            const UdtRegistry* registry) {
  if (type.kind == CqlType::Kind::Udt && !type.args.empty()) {
    UdtDefinition inline_definition{std::string(keyspace), std::string(name), {}};
    for (size_t i = 0; i < type.args.size(); ++i) {
      inline_definition.fields.push_back(UdtFieldDefinition{type.field_names.at(i), type.args[i], true});
    }
    return inline_definition;
  }
  if (registry == nullptr) return std::nullopt;
  auto resolved = resolve_udt_definition(*registry, keyspace, name);
  if (!resolved) return std::nullopt;
  return **resolved;
}

Result<Value> decode_udt_by_type(ByteSpan bytes, const CqlType& type, std::string_view name,
                                 std::string_view keyspace, const UdtRegistry* registry, int depth) {
  const auto failed = [&] {
    return fail(Error::corruption(fmt::format("Failed to parse nested UDT '{}'", name)));
  };
  const TypedValueContext context{registry, keyspace};
  auto self = parse_self_described(bytes, context, depth);
  if (self && self->rest.empty()) {
    UdtValue& udt = self->value.get<Value::Kind::Udt>();
    if (udt.type_name == name && registry != nullptr && registry->udt_exists(keyspace, name)) {
      udt.keyspace = std::string(keyspace);
    }
    return std::move(self->value);
  }
  if (!self && self.error().code == ParseCode::TooDeep) return fail(nesting_error());
  const auto definition = definition_for(type, name, keyspace, registry);
  if (!definition) return failed();
  auto values = parse_field_values(bytes, *definition, registry, depth);
  if (!values) return values.error().code == ParseCode::TooDeep ? fail(nesting_error()) : failed();
  if (!values->rest.empty()) return failed();
  return std::move(values->value);
}

// [i32 BE length][bytes] slots of a list or map decoded against a type: a
// negative length is absent, 0 the type's empty value.
Result<std::optional<Value>> decode_slot(ByteSpan& rest, const CqlType& type, std::string_view keyspace,
                                         const UdtRegistry* registry, int depth, bool negative_is_empty,
                                         std::string_view what) {
  const auto failed = [&] { return fail(Error::corruption(fmt::format("Failed to parse {} with UDT elements", what))); };
  auto len = read_i32_length(rest);
  if (!len) return failed();
  rest = len->rest;
  if (len->value < 0) {
    if (negative_is_empty) return std::optional<Value>(empty_value_for_cql_type(type));
    return std::optional<Value>();
  }
  if (len->value == 0) return std::optional<Value>(empty_value_for_cql_type(type));
  const auto n = static_cast<size_t>(len->value);
  if (n > rest.size()) return failed();
  auto v = decode_by_type(rest.first(n), type, keyspace, registry, depth);
  if (!v) return is_nesting_error(v.error()) ? fail(nesting_error()) : failed();
  rest = rest.subspan(n);
  return std::optional<Value>(std::move(*v));
}

Result<std::uint64_t> read_slot_count(ByteSpan& rest, std::string_view what) {
  auto count = read_signed_vint(rest);
  if (!count || count->value < 0 || static_cast<std::uint64_t>(count->value) > kMaxCollectionCount) {
    return fail(Error::corruption(fmt::format("Failed to parse {} with UDT elements", what)));
  }
  rest = count->rest;
  return static_cast<std::uint64_t>(count->value);
}

Result<Value> decode_list_by_type(ByteSpan bytes, const CqlType& type, std::string_view keyspace,
                                  const UdtRegistry* registry, int depth, bool as_set) {
  const std::string_view what = as_set ? "set" : "list";
  ByteSpan rest = bytes;
  HX_ASSIGN_OR_RETURN(const std::uint64_t count, read_slot_count(rest, what));
  std::vector<Value> elements;
  elements.reserve(bounded_reserve(count, rest.size(), 4));
  for (std::uint64_t i = 0; i < count; ++i) {
    HX_ASSIGN_OR_RETURN(auto element, decode_slot(rest, type.args.at(0), keyspace, registry, depth + 1, false, what));
    if (element) elements.push_back(std::move(*element));
  }
  return as_set ? Value::set(std::move(elements)) : Value::list(std::move(elements));
}

Result<Value> decode_map_by_type(ByteSpan bytes, const CqlType& type, std::string_view keyspace,
                                 const UdtRegistry* registry, int depth) {
  ByteSpan rest = bytes;
  HX_ASSIGN_OR_RETURN(const std::uint64_t count, read_slot_count(rest, "map"));
  std::vector<MapEntry> entries;
  entries.reserve(bounded_reserve(count, rest.size(), 8));
  for (std::uint64_t i = 0; i < count; ++i) {
    HX_ASSIGN_OR_RETURN(auto key, decode_slot(rest, type.args.at(0), keyspace, registry, depth + 1, true, "map"));
    HX_ASSIGN_OR_RETURN(auto value, decode_slot(rest, type.args.at(1), keyspace, registry, depth + 1, true, "map"));
    entries.push_back(MapEntry{std::move(*key), std::move(*value)});
  }
  return Value::map(std::move(entries));
}

// The native id a primitive kind or tuple is decoded with.
NativeTypeId type_id_of_kind(CqlType::Kind kind) {
  using K = CqlType::Kind;
  using Id = NativeTypeId;
  switch (kind) {
    case K::Boolean: return Id::Boolean;
    case K::TinyInt: return Id::TinyInt;
    case K::SmallInt: return Id::SmallInt;
    case K::Int: return Id::Int;
    case K::BigInt: return Id::BigInt;
    case K::Counter: return Id::Counter;
    case K::Float: return Id::Float;
    case K::Double: return Id::Double;
    case K::Decimal: return Id::Decimal;
    case K::Text:
    case K::Ascii:
    case K::Varchar: return Id::Text;
    case K::Timestamp: return Id::Timestamp;
    case K::Date: return Id::Date;
    case K::Time: return Id::Time;
    case K::Uuid: return Id::Uuid;
    case K::TimeUuid: return Id::TimeUuid;
    case K::Inet: return Id::Inet;
    case K::Duration: return Id::Duration;
    case K::Varint: return Id::Varint;
    case K::Tuple: return Id::Tuple;
    default: return Id::Blob;  // Blob and Custom names that are no user type
  }
}

constexpr std::string_view kUdtPrefix = "udt:";

Result<Value> decode_by_type(ByteSpan bytes, const CqlType& type, std::string_view keyspace,
                             const UdtRegistry* registry, int depth) {
  if (depth > kMaxValueNesting) return fail(nesting_error());
  using K = CqlType::Kind;
  switch (type.kind) {
    case K::List:
    case K::Set:
      return decode_list_by_type(bytes, type, keyspace, registry, depth, type.kind == K::Set);
    case K::Map:
      return decode_map_by_type(bytes, type, keyspace, registry, depth);
    case K::Frozen: {
      HX_ASSIGN_OR_RETURN(Value inner, decode_by_type(bytes, type.args.at(0), keyspace, registry, depth + 1));
      return Value::frozen(std::move(inner));
    }
    case K::Udt:
      return decode_udt_by_type(bytes, type, type.name, keyspace, registry, depth);
    case K::Custom: {
      // Field types parsed from schema text name user types as Custom.
      std::string_view name = type.name;
      if (name.starts_with(kUdtPrefix) && registry != nullptr && !registry->udt_exists(keyspace, name)) {
        name.remove_prefix(kUdtPrefix.size());
      }
      if (registry != nullptr && registry->udt_exists(keyspace, name)) {
        return decode_udt_by_type(bytes, type, name, keyspace, registry, depth);
      }
      // A "udt:" name is a user type even undefined: it must describe itself.
      if (type.name.starts_with(kUdtPrefix)) {
        return decode_udt_by_type(bytes, type, name, keyspace, registry, depth);
      }
      break;
    }
    default:
      break;
  }
  const TypedValueContext context{registry, keyspace};
  auto v = parse_typed_value(bytes, type_id_of_kind(type.kind), context, depth);
  if (!v && v.error().code == ParseCode::TooDeep) return fail(nesting_error());
  if (!v || !v->rest.empty()) return fail(Error::corruption("Failed to parse primitive CQL value"));
  return std::move(v->value);
}

}  // namespace

ParseResult<Value> parse_udt_value(ByteSpan input, const TypedValueContext& context, int depth) {
  if (depth > kMaxValueNesting) return parse_fail(input, ParseCode::TooDeep);
  auto self = parse_self_described(input, context, depth);
  if (self) {
    UdtValue& udt = self->value.get<Value::Kind::Udt>();
    if (context.udts != nullptr && context.udts->udt_exists(context.keyspace, udt.type_name)) {
      udt.keyspace = std::string(context.keyspace);
    }
    return self;
  }
  if (self.error().code == ParseCode::TooDeep || context.udts == nullptr) return self;
  // The definition form needs the caller's definition of the named type.
  auto name = read_name(input);
  if (!name) return self;
  const UdtDefinition* definition = context.udts->lookup_udt(context.keyspace, name->value);
  if (definition == nullptr) return self;
  auto values_start = skip_descriptors(name->rest);
  if (!values_start) return self;
  return parse_field_values(values_start->rest, *definition, context.udts, depth);
}

Result<Value> parse_value_by_cql_type(ByteSpan bytes, const CqlType& type, std::string_view keyspace,
                                      const UdtRegistry* registry, int depth) {
  return decode_by_type(bytes, type, keyspace, registry, depth);
}

Result<const UdtDefinition*> resolve_udt_definition(const UdtRegistry& registry, std::string_view keyspace,
                                                    std::string_view name) {
  const UdtDefinition* definition = registry.lookup_udt(keyspace, name);
  if (definition == nullptr) {
    return fail(Error::schema(fmt::format("UDT '{}' not found in keyspace '{}'", name, keyspace)));
  }
  for (const UdtFieldDefinition& field : definition->fields) {
    HX_TRY(registry.check_udt_dependencies(field.field_type, keyspace));
  }
  return definition;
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
    case K::Udt: return Value::udt(UdtValue{type.name, std::string(kUnknownUdtKeyspace), {}});
    case K::Frozen: return type.args.empty() ? Value::null() : empty_value_for_cql_type(type.args[0]);
    // An empty date or time is no point in time: it has no value of its own
    // kind, and Timestamp 0 would claim the epoch.
    case K::Date:
    case K::Time:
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
