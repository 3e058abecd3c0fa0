/*
 * Turns type text into a CqlType tree. A recursive descent chooses the marshal or the CQL reading
 * afresh at each level of CQL brackets, so a marshal string may stand inside CQL text. Marshal
 * trees are mapped node by node; CQL leaves go to the shared CQL parser and then, if they name a
 * user type, to the registry. Parsing and resolving carry one depth count against one limit. A
 * last pass drops frozen wrappers that add nothing, so both forms end in the same tree. Vectors
 * are Custom nodes whose dimension lives in their name and is read back from there.
 */
#include "format/values/cassandra_type.h"

#include <array>
#include <charconv>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/ascii_case.h"
#include "base/hex_text.h"
#include "base/unicode.h"
#include "types/cql_type_parser.h"
#include "base/utf8_validation.h"
#include "format/marshal/marshal_classes.h"
#include "format/marshal/marshal_type.h"
#include "format/marshal/udt_marshal_name.h"
#include "types/cql_type.h"
#include "types/udt_registry.h"

namespace hx {
namespace {

using K = CqlType::Kind;

// The same bound as CQL type text and marshal strings.
constexpr int kMaxTypeNesting = 32;
// Largest vector dimension Cassandra accepts (VectorType refuses more).
constexpr std::uint64_t kMaxVectorDimension = 0x7FFFFFFF;
// Must match the prefix that vector_type writes: vector_shape recognises a vector by it and finds
// the dimension nowhere else.
constexpr std::string_view kVectorOpen = "vector<";
// EmptyType's CQL name: a type whose every value is zero bytes long.
constexpr std::string_view kEmptyTypeName = "empty";

// Classes with parameters, recognised by name before the parenthesis.
constexpr std::array<std::string_view, 11> kMarshalConstructors = {
    "ListType",  "SetType",     "MapType",       "TupleType",     "UserType",           "FrozenType",
    "ReversedType", "VectorType", "CompositeType", "DynamicCompositeType", "EmptyType",
};

// "ListType(Int32Type)" gives "ListType" and a bare "Int32Type" gives itself. The result is a view
// into `text`, so it lives no longer than the caller's string.
std::string_view class_name_of(std::string_view text) {
  if (text.starts_with(kMarshalPackage)) text.remove_prefix(kMarshalPackage.size());
  const size_t paren = text.find('(');
  return unicode::trim_white_space(paren == std::string_view::npos ? text : text.substr(0, paren));
}

// Marshal form: the package prefix, or a class name Cassandra would accept
// without it ("Int32Type", "ListType(...)").
bool is_marshal_text(std::string_view text) {
  // The prefix alone decides. A packaged class that is not known here still takes the marshal path
  // and ends as a Custom node, while the same name without the package falls through and is read
  // as CQL.
  if (text.starts_with(kMarshalPackage)) return true;
  const std::string_view name = class_name_of(text);
  if (marshal_class_kind(name)) return true;
  for (const std::string_view n : kMarshalConstructors) {
    if (n == name) return true;
  }
  return false;
}

Error type_error(std::string_view what, std::string_view text) {
  return Error::schema(fmt::format("{}: {}", what, text));
}

// Two digits make one byte, high half first, so "61646472" gives "addr". The length test comes
// first because the loop reads hex[i + 1] without a bound check. `text` is the whole type and
// serves only the error messages.
Result<std::string> decode_hex_name(std::string_view hex, std::string_view text) {
  if (hex.size() % 2 != 0) return fail(type_error("hex-encoded user type name with an odd number of digits", text));
  std::string out;
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int hi = hex_digit_value(static_cast<unsigned char>(hex[i]));
    const int lo = hex_digit_value(static_cast<unsigned char>(hex[i + 1]));
    if (hi < 0 || lo < 0) return fail(type_error("invalid hex digit in user type name", text));
    out.push_back(static_cast<char>((hi << 4) | lo));
  }
  if (!is_valid_utf8({reinterpret_cast<const std::uint8_t*>(out.data()), out.size()})) {
    return fail(type_error("user type name is not UTF-8", text));
  }
  return out;
}

// Accepts a plain decimal from 1 to kMaxVectorDimension with white space around it: " 3" gives 3,
// while "", "0", "-3" and "3x" fail. The end pointer test is what refuses "3x", since from_chars
// stops quietly at the first character that is not a digit. The upper bound also keeps the cast to
// 32 bits exact.
Result<std::uint32_t> parse_dimension(std::string_view digits, std::string_view text) {
  digits = unicode::trim_white_space(digits);
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || end != digits.data() + digits.size() || n == 0 || n > kMaxVectorDimension) {
    return fail(type_error("invalid vector dimension", text));
  }
  return static_cast<std::uint32_t>(n);
}

// `depth` continues the count of the CQL levels around the marshal text, so mixing the two forms
// does not restart the limit. Children are reached through `param`, which turns a missing
// parameter into a Schema error before the vector is indexed.
Result<CqlType> from_marshal(const MarshalType& m, int depth) {
  if (depth > kMaxTypeNesting) return fail(type_error("type nesting too deep", m.text));
  const auto param = [&](size_t i) -> Result<CqlType> {
    if (i >= m.params.size()) return fail(type_error("missing type parameter", m.text));
    return from_marshal(m.params[i], depth + 1);
  };
  const std::string_view name = m.name;
  if (name == "FrozenType") {
    HX_ASSIGN_OR_RETURN(CqlType inner, param(0));
    return CqlType::frozen(std::move(inner));
  }
  // Reversal concerns the clustering order and not the bytes of a value, so the wrapper leaves no
  // node: ReversedType(Int32Type) gives the same tree as Int32Type.
  if (name == "ReversedType") return param(0);
  if (name == "ListType" || name == "SetType") {
    HX_ASSIGN_OR_RETURN(CqlType element, param(0));
    return name == "ListType" ? CqlType::list(std::move(element)) : CqlType::set(std::move(element));
  }
  if (name == "MapType") {
    if (m.params.size() != 2) return fail(type_error("MapType needs two type parameters", m.text));
    HX_ASSIGN_OR_RETURN(CqlType key, param(0));
    HX_ASSIGN_OR_RETURN(CqlType value, param(1));
    return CqlType::map(std::move(key), std::move(value));
  }
  if (name == "TupleType") {
    std::vector<CqlType> elements;
    for (size_t i = 0; i < m.params.size(); ++i) {
      HX_ASSIGN_OR_RETURN(CqlType element, param(i));
      elements.push_back(std::move(element));
    }
    return CqlType::tuple(std::move(elements));
  }
  if (name == "UserType") {
    // raw[0] is the keyspace and raw[1] the hex type name. The keyspace is not kept in the node,
    // which needs no lookup because its fields come with it. Label i is the hex name of the field
    // whose type is parameter i.
    if (m.raw.size() < 2) return fail(type_error("UserType needs a keyspace and a name", m.text));
    HX_ASSIGN_OR_RETURN(std::string type_name, decode_hex_name(m.raw[1], m.text));
    std::vector<std::pair<std::string, CqlType>> fields;
    for (size_t i = 0; i < m.params.size(); ++i) {
      HX_ASSIGN_OR_RETURN(std::string field_name, decode_hex_name(m.labels[i], m.text));
      HX_ASSIGN_OR_RETURN(CqlType field_type, param(i));
      fields.emplace_back(std::move(field_name), std::move(field_type));
    }
    return CqlType::udt(std::move(type_name), std::move(fields));
  }
  if (name == "VectorType") {
    // In VectorType(FloatType, 3) the class is a parameter and the number is a raw argument, so
    // one of each is required.
    if (m.params.size() != 1 || m.raw.size() != 1) return fail(type_error("VectorType needs a type and a dimension", m.text));
    HX_ASSIGN_OR_RETURN(CqlType element, param(0));
    HX_ASSIGN_OR_RETURN(const std::uint32_t dimension, parse_dimension(m.raw[0], m.text));
    return vector_type(std::move(element), dimension);
  }
  if (const auto kind = marshal_class_kind(name)) return CqlType(*kind);
  // The same node that the CQL word "empty" gives, so later code has one name to compare with.
  if (name == "EmptyType") return CqlType::custom(std::string(kEmptyTypeName));
  // An unknown class keeps its full text, arguments included, as the Custom name.
  return CqlType::custom(m.text);
}

// Constructor arguments through the one type-text splitter; an empty
// argument names no type here.
Result<std::vector<std::string_view>> split_arguments(std::string_view inner, std::string_view text) {
  TypeArgumentSplit split = split_type_argument_list(inner);
  if (split.failure != TypeArgumentSplit::Failure::None) return fail(type_error("unbalanced type text", text));
  for (const std::string_view part : split.parts) {
    if (part.empty()) return fail(type_error("empty type argument", text));
  }
  // The move is needed: a member of a local object is not moved implicitly on return, so the
  // vector would be copied.
  return std::move(split.parts);
}

// "name<...>" (name compared ignoring case): the text between the brackets.
std::optional<std::string_view> constructor_argument(std::string_view text, std::string_view open) {
  // The text must be longer than `open`, so the closing bracket is a character of its own and the
  // subtraction below cannot wrap. "list<int>" has 9 characters and "list<" has 5, which leaves 9
  // - 5 - 1 = 3 for "int"; "list<>" gives an empty view, not nullopt.
  if (text.size() <= open.size() || !ascii_iequals(text.substr(0, open.size()), open) || text.back() != '>') {
    return std::nullopt;
  }
  return text.substr(open.size(), text.size() - open.size() - 1);
}

Result<CqlType> parse_at(std::string_view text, const UdtRegistry* registry, std::string_view keyspace, int depth);
Status resolve_nested(CqlType& type, const UdtRegistry* registry, std::string_view keyspace, int depth);

// Returns the type unchanged when it is not a name, when there is no registry or when the name is
// not defined; none of these is an error. Otherwise it builds a Udt node and resolves the field
// types too, calling resolve_nested, which calls back here for names inside them.
Result<CqlType> resolve_user_type(CqlType type, const UdtRegistry* registry, std::string_view keyspace, int depth) {
  if ((type.kind != K::Custom && type.kind != K::UdtName) || registry == nullptr) return type;
  // `name` and `defined_in` are views into type.name, so `type` must not be moved from or changed
  // until the fields are done.
  std::string_view name = type.name;
  // A name qualified by its keyspace ("ks.address") is defined there.
  std::string_view defined_in = keyspace;
  if (const size_t dot = name.find('.'); dot != std::string_view::npos) {
    defined_in = name.substr(0, dot);
    name.remove_prefix(dot + 1);
  }
  const UdtDefinition* definition = registry->lookup_udt(defined_in, name);
  if (definition == nullptr) return type;
  if (depth > kMaxTypeNesting) return fail(type_error("type nesting too deep", name));
  std::vector<std::pair<std::string, CqlType>> fields;
  for (const UdtFieldDefinition& field : definition->fields) {
    // Definitions hold parsed field types whose user types are still names.
    CqlType field_type = field.field_type;
    // Works on a copy, so the registry's definition keeps its names. The lookup keyspace is now
    // `defined_in`: a bare name inside "ks.address" means a type of ks, not of the caller's
    // keyspace.
    HX_TRY(resolve_nested(field_type, registry, defined_in, depth + 1));
    fields.emplace_back(field.name, std::move(field_type));
  }
  return CqlType::udt(definition->name, std::move(fields));
}

// Tries the marshal form first, then the CQL constructors, then "empty", and leaves the rest to
// the leaf parser. Each bracket level adds one to `depth`.
Result<CqlType> parse_at(std::string_view text, const UdtRegistry* registry, std::string_view keyspace, int depth) {
  if (depth > kMaxTypeNesting) return fail(type_error("type nesting too deep", text));
  const std::string_view t = unicode::trim_white_space(text);
  if (t.empty()) return fail(Error::schema("empty type text"));
  // From here the whole subtree is marshal text. The registry is not passed on, because UserType
  // spells out its own fields.
  if (is_marshal_text(t)) {
    auto parsed = parse_marshal_type(t);
    if (!parsed) return fail(Error::schema(std::string(parsed.error().message())));
    return from_marshal(*parsed, depth);
  }
  const auto one = [&](std::string_view open) -> std::optional<std::string_view> { return constructor_argument(t, open); };
  if (auto inner = one("frozen<")) {
    HX_ASSIGN_OR_RETURN(CqlType type, parse_at(*inner, registry, keyspace, depth + 1));
    return CqlType::frozen(std::move(type));
  }
  if (auto inner = one("list<")) {
    HX_ASSIGN_OR_RETURN(CqlType type, parse_at(*inner, registry, keyspace, depth + 1));
    return CqlType::list(std::move(type));
  }
  if (auto inner = one("set<")) {
    HX_ASSIGN_OR_RETURN(CqlType type, parse_at(*inner, registry, keyspace, depth + 1));
    return CqlType::set(std::move(type));
  }
  if (auto inner = one("map<")) {
    HX_ASSIGN_OR_RETURN(const auto parts, split_arguments(*inner, t));
    // Relies on commas inside nested brackets not splitting: "map<text, map<int, int>>" must come
    // out as two parts, not three.
    if (parts.size() != 2) return fail(type_error("map needs a key and a value type", t));
    HX_ASSIGN_OR_RETURN(CqlType key, parse_at(parts[0], registry, keyspace, depth + 1));
    HX_ASSIGN_OR_RETURN(CqlType value, parse_at(parts[1], registry, keyspace, depth + 1));
    return CqlType::map(std::move(key), std::move(value));
  }
  if (auto inner = one("tuple<")) {
    HX_ASSIGN_OR_RETURN(const auto parts, split_arguments(*inner, t));
    std::vector<CqlType> elements;
    for (const std::string_view part : parts) {
      HX_ASSIGN_OR_RETURN(CqlType element, parse_at(part, registry, keyspace, depth + 1));
      elements.push_back(std::move(element));
    }
    return CqlType::tuple(std::move(elements));
  }
  if (auto inner = one(kVectorOpen)) {
    HX_ASSIGN_OR_RETURN(const auto parts, split_arguments(*inner, t));
    if (parts.size() != 2) return fail(type_error("vector needs an element type and a dimension", t));
    HX_ASSIGN_OR_RETURN(CqlType element, parse_at(parts[0], registry, keyspace, depth + 1));
    // The second part is a number, so it must not go through parse_at, which would read it as a
    // type.
    HX_ASSIGN_OR_RETURN(const std::uint32_t dimension, parse_dimension(parts[1], t));
    return vector_type(std::move(element), dimension);
  }
  // Tested before the leaf parser so that the word is not taken for the name of a user type and
  // looked up.
  if (ascii_iequals(t, kEmptyTypeName)) return CqlType::custom(std::string(kEmptyTypeName));
  // Keywords, quoted names and user-type names: the one CQL type parser.
  HX_ASSIGN_OR_RETURN(CqlType leaf, parse_cql_type(t));
  return resolve_user_type(std::move(leaf), registry, keyspace, depth);
}

// Replaces user-type names anywhere in `type` by their definitions.
Status resolve_nested(CqlType& type, const UdtRegistry* registry, std::string_view keyspace, int depth) {
  // This also ends definitions that lead back to themselves. Each level of fields adds one to
  // `depth`, so such a chain fails with a Schema error once it passes 32 instead of recursing
  // without end.
  if (depth > kMaxTypeNesting) return fail(type_error("type nesting too deep", cql_type_debug(type)));
  // resolve_user_type has already walked the fields of what it returns, so the new node is not
  // descended into again.
  if (type.kind == K::UdtName) {
    HX_ASSIGN_OR_RETURN(type, resolve_user_type(std::move(type), registry, keyspace, depth));
    return {};
  }
  if (type.kind == K::Custom) return {};
  for (CqlType& arg : type.args) HX_TRY(resolve_nested(arg, registry, keyspace, depth + 1));
  return {};
}

// Inside a frozen value everything is frozen, and a tuple always is: the
// marshal form writes FrozenType only at the outermost frozen level, CQL text
// may repeat it at every level. Both become the marshal form's tree, so a
// type decodes to the same value whichever form named it.
void drop_implied_frozen(CqlType& type, bool frozen) {
  // With `frozen` false, frozen<list<frozen<list<int>>>> keeps its outer wrapper and loses the
  // inner one on the recursive call, and frozen<tuple<int>> becomes tuple<int>. It is a loop
  // because wrappers may be stacked directly on each other.
  while (type.kind == K::Frozen && type.args.size() == 1 && (frozen || type.args[0].kind == K::Tuple)) {
    // The child is moved to a local first: assigning it straight to `type` would overwrite the
    // node that owns the child while it is being read.
    CqlType inner = std::move(type.args[0]);
    type = std::move(inner);
  }
  const bool inner_frozen = frozen || type.kind == K::Frozen || type.kind == K::Tuple;
  for (CqlType& arg : type.args) drop_implied_frozen(arg, inner_frozen);
}

}  // namespace

Result<CqlType> cassandra_type(std::string_view text, const UdtRegistry* registry, std::string_view keyspace) {
  HX_ASSIGN_OR_RETURN(CqlType type, parse_at(text, registry, keyspace, 0));
  drop_implied_frozen(type, false);
  return type;
}

// Works on a copy of `named` and runs the same frozen pass as cassandra_type, so a name resolved
// late gives the same tree as one resolved while parsing.
Result<CqlType> resolve_named_user_type(const CqlType& named, const UdtRegistry& registry, std::string_view keyspace) {
  HX_ASSIGN_OR_RETURN(CqlType type, resolve_user_type(named, &registry, keyspace, 0));
  drop_implied_frozen(type, false);
  return type;
}

// For float and 3 the name is "vector<float, 3>" and the one argument is the float node. The name
// has to be built before the element is moved away.
CqlType vector_type(CqlType element, std::uint32_t dimension) {
  CqlType out = CqlType::custom(fmt::format("vector<{}, {}>", cql_type_text(element), dimension));
  out.args.push_back(std::move(element));
  return out;
}

// An empty optional means the type is not a vector; an error means its name opens like a vector
// but cannot be read as one.
Result<std::optional<VectorShape>> vector_shape(const CqlType& type) {
  const CqlType* t = &type;
  while (t->kind == K::Frozen && !t->args.empty()) t = &t->args[0];
  if (t->kind != K::Custom) return std::optional<VectorShape>();
  const auto inner = constructor_argument(t->name, kVectorOpen);
  if (!inner) return std::optional<VectorShape>();
  HX_ASSIGN_OR_RETURN(const auto parts, split_arguments(*inner, t->name));
  if (parts.size() != 2) return fail(type_error("vector needs an element type and a dimension", t->name));
  HX_ASSIGN_OR_RETURN(const std::uint32_t dimension, parse_dimension(parts[1], t->name));
  // The stored argument is preferred to the text in the name, because it may hold a user type with
  // its fields, while parsing the name below has no registry and could give only the bare name.
  if (t->args.size() == 1) return std::optional<VectorShape>(VectorShape{t->args[0], dimension});
  HX_ASSIGN_OR_RETURN(CqlType element, cassandra_type(parts[0]));
  return std::optional<VectorShape>(VectorShape{std::move(element), dimension});
}

}  // namespace hx
