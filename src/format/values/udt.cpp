#include "format/values/udt.h"

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "format/values/byte_parsing.h"
#include "format/values/cell_value.h"
#include "format/values/value_decoder.h"
#include "base/vint.h"
#include "types/cql_type.h"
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
    case Id::Blob: return Value::blob({});
    case Id::List: return Value::list({});
    case Id::Map: return Value::map({});
    case Id::Set: return Value::set({});
    case Id::Tuple: return Value::tuple({});
    // A zero-length number, date or address is neither zero nor null.
    default: return Value::empty();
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

Result<Value> decode_by_type(ByteSpan bytes, const CqlType& type, std::string_view keyspace,
                             const UdtRegistry* registry, int depth) {
  if (depth > kMaxValueNesting) return fail(nesting_error());
  using K = CqlType::Kind;
  switch (type.kind) {
    case K::Frozen: {
      HX_ASSIGN_OR_RETURN(Value inner, decode_by_type(bytes, type.args.at(0), keyspace, registry, depth + 1));
      return Value::frozen(std::move(inner));
    }
    case K::Udt:
      return decode_udt_by_type(bytes, type, type.name, keyspace, registry, depth);
    // A user type name is a user type even undefined: it must describe itself.
    case K::UdtName:
      return decode_udt_by_type(bytes, type, type.name, keyspace, registry, depth);
    case K::Custom:
      // Field types read from schema text may name user types by a bare name.
      if (registry != nullptr && registry->udt_exists(keyspace, type.name)) {
        return decode_udt_by_type(bytes, type, type.name, keyspace, registry, depth);
      }
      break;
    default:
      break;
  }
  // Everything else is in the layout Cassandra writes.
  return value_detail::decode_at(type, bytes, ValueDecodeContext{registry, keyspace}, {}, depth);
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
  auto v = decode_cassandra_value(type, {}, ValueDecodeContext{nullptr, kUnknownUdtKeyspace});
  return v ? std::move(*v) : Value::empty();
}

}  // namespace hx
