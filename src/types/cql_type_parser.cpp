/*
 * Reads type text into a CqlType tree by recursive descent, then removes the frozen wrappers that
 * the surrounding type already implies. At each level the text is trimmed and tried as a quoted
 * name, as marshal text, as a CQL constructor, as a native name and last as a user type or custom
 * name; the first match wins, so the order matters. Constructors with several arguments are cut at
 * their top-level commas first. Marshal text is parsed in one go and its parsed form converted,
 * with the nesting depth carried over. Failures come back as errors through Result.
 */
#include "types/cql_type_parser.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>

#include <fmt/format.h>

#include "base/ascii_case.h"
#include "base/hex_text.h"
#include "base/unicode.h"
#include "base/utf8_text.h"
#include "base/utf8_validation.h"
#include "types/marshal_classes.h"
#include "types/marshal_type.h"
#include "types/native_type_names.h"

namespace hx {

// The prefix includes its "<": "list<int>" with "list<" gives "int" (9 - 5 - 1 = 3 characters).
// Requiring the text to be longer than the prefix keeps that length from going below zero.
// "list<>" matches with an empty argument, which the recursive call then refuses. Only the last
// character is checked here, and argument is written only on success.
bool constructor_argument(std::string_view t, std::string_view prefix, std::string_view& argument) {
  if (t.size() <= prefix.size() || t.back() != '>' || !ascii_iequals(t.substr(0, prefix.size()), prefix)) {
    return false;
  }
  argument = t.substr(prefix.size(), t.size() - prefix.size() - 1);
  return true;
}

namespace {

// A name made of letters, numbers, '.' and '_' that is not all lower-case
// ASCII letters (mixed case, dotted, numbered): read as a user type name.
bool looks_like_udt_name(std::string_view t) {
  // An upper-case letter, digit, '.' or '_' is enough to set this: "address" gives false,
  // "Address" and "address_2" give true.
  bool other_than_lower_ascii = false;
  std::size_t pos = 0;
  while (pos < t.size()) {
    const utf8::DecodedChar d = utf8::decode_at(t, pos);
    // Works on code points, so letters outside ASCII count as name characters, while malformed
    // UTF-8 rules a name out.
    if (!d.valid) return false;
    const char32_t c = d.code_point;
    if (!(unicode::is_alphanumeric(c) || c == U'.' || c == U'_')) return false;
    if (!(c >= U'a' && c <= U'z')) other_than_lower_ascii = true;
    pos += d.length;
  }
  return other_than_lower_ascii;
}

}  // namespace

// Cuts at commas outside brackets and quotes: "text, map<int,int>" gives "text" and
// "map<int,int>". The parts are views into inner. Callers must look at failure before parts, which
// may already hold the pieces cut before the failure.
TypeArgumentSplit split_type_argument_list(std::string_view inner) {
  TypeArgumentSplit split;
  int nesting = 0;
  std::size_t part_begin = 0;
  for (std::size_t i = 0; i < inner.size(); ++i) {
    const char c = inner[i];
    if (c == '"') {
      // A user type's name in double quotes (a quote inside doubled): its
      // brackets and commas are the name's.
      i = inner.find('"', i + 1);
      while (i != std::string_view::npos && i + 1 < inner.size() && inner[i + 1] == '"') i = inner.find('"', i + 2);
      // Must be tested before the loop increments i, since npos + 1 wraps to 0 and would restart
      // the scan. Otherwise i is on the closing quote and scanning goes on behind it.
      if (i == std::string_view::npos) {
        split.failure = TypeArgumentSplit::Failure::LeftOpen;
        return split;
      }
    } else if (c == '<' || c == '(') {
      ++nesting;
    } else if (c == '>' || c == ')') {
      // Checked at the bracket itself, not at the end: "a>,<b" would otherwise come out with a
      // balanced count.
      if (nesting == 0) {
        split.failure = TypeArgumentSplit::Failure::ClosedTooOften;
        return split;
      }
      --nesting;
    } else if (c == ',' && nesting == 0) {
      split.parts.push_back(unicode::trim_white_space(inner.substr(part_begin, i - part_begin)));
      part_begin = i + 1;
    }
  }
  if (nesting != 0) {
    split.failure = TypeArgumentSplit::Failure::LeftOpen;
    return split;
  }
  // The last part is added even when empty, so "" gives one empty part and "int," gives two.
  // Callers can therefore tell a missing argument from an absent one.
  split.parts.push_back(unicode::trim_white_space(inner.substr(part_begin)));
  return split;
}

Result<std::vector<std::string_view>> split_type_arguments(std::string_view inner) {
  HX_ASSIGN_OR_RETURN(std::vector<std::string_view> parts, balanced_type_arguments(inner));
  // The lenient variant: "" gives no parts and "a,,b" gives two. Callers that must refuse empty
  // arguments use balanced_type_arguments instead.
  std::erase_if(parts, [](std::string_view part) { return part.empty(); });
  return parts;
}

Result<std::vector<std::string_view>> balanced_type_arguments(std::string_view inner) {
  TypeArgumentSplit split = split_type_argument_list(inner);
  switch (split.failure) {
    case TypeArgumentSplit::Failure::ClosedTooOften:
      return fail(Error::schema(fmt::format("Invalid nested type syntax: {}", inner)));
    case TypeArgumentSplit::Failure::LeftOpen:
      return fail(Error::schema(fmt::format("Unbalanced nested type syntax: {}", inner)));
    case TypeArgumentSplit::Failure::None:
      break;
  }
  return std::move(split.parts);
}

namespace {



// Marshal classes with parameters, recognised by name before the parenthesis.
constexpr std::array<std::string_view, 11> kMarshalConstructors = {
    "ListType",     "SetType",    "MapType",       "TupleType",           "UserType", "FrozenType",
    "ReversedType", "VectorType", "CompositeType", "DynamicCompositeType", "EmptyType",
};

Error type_error(std::string_view what, std::string_view text) {
  return Error::schema(fmt::format("{}: {}", what, text));
}

// Takes the name before the parenthesis, without the package: "ListType(Int32Type)" gives
// "ListType".
std::string_view class_name_of(std::string_view text) {
  if (text.starts_with(kMarshalPackage)) text.remove_prefix(kMarshalPackage.size());
  const size_t paren = text.find('(');
  return unicode::trim_white_space(paren == std::string_view::npos ? text : text.substr(0, paren));
}

// Marshal form: the package prefix, or a class name Cassandra would accept
// without it ("Int32Type", "ListType(...)").
bool is_marshal_text(std::string_view text) {
  // The prefix alone decides, even for a class that neither lookup below knows.
  if (text.starts_with(kMarshalPackage)) return true;
  const std::string_view name = class_name_of(text);
  if (marshal_class_kind(name)) return true;
  return std::find(kMarshalConstructors.begin(), kMarshalConstructors.end(), name) != kMarshalConstructors.end();
}

// Each pair of digits makes one byte: "61" gives 'a'. The even length is checked first because the
// loop reads two digits at a time. The second argument is only quoted in errors.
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
  if (!is_valid_utf8(out)) return fail(type_error("user type name is not UTF-8", text));
  return out;
}

// Here params holds the nested types, labels the field names parallel to them, and raw the
// parameters that are not types, such as a dimension. The depth continues that of the CQL text
// around it, so mixing the two forms cannot get past the nesting limit.
Result<CqlType> from_marshal(const MarshalType& m, int depth) {
  if (depth > kMaxCqlTypeNesting) return fail(type_error("type nesting too deep", m.text));
  // Converts the i-th nested type one level deeper and turns a missing parameter into an error, so
  // the cases below need no bounds check of their own.
  const auto param = [&](size_t i) -> Result<CqlType> {
    if (i >= m.params.size()) return fail(type_error("missing type parameter", m.text));
    return from_marshal(m.params[i], depth + 1);
  };
  const std::string_view name = m.name;
  if (name == "FrozenType") {
    HX_ASSIGN_OR_RETURN(CqlType inner, param(0));
    return CqlType::frozen(std::move(inner));
  }
  // A CqlType has no place for a sort direction, so only the wrapped type is kept.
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
    // Without parameters this yields a tuple with no elements, which the CQL form tuple<> does not
    // allow.
    for (size_t i = 0; i < m.params.size(); ++i) {
      HX_ASSIGN_OR_RETURN(CqlType element, param(i));
      elements.push_back(std::move(element));
    }
    return CqlType::tuple(std::move(elements));
  }
  if (name == "UserType") {
    if (m.raw.size() < 2) return fail(type_error("UserType needs a keyspace and a name", m.text));
    // The first raw parameter, the keyspace, is required but not kept in the tree; the second is
    // the type name in hex.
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
    if (m.params.size() != 1 || m.raw.size() != 1) return fail(type_error("VectorType needs a type and a dimension", m.text));
    HX_ASSIGN_OR_RETURN(CqlType element, param(0));
    HX_ASSIGN_OR_RETURN(const std::uint32_t dimension, parse_vector_dimension(m.raw[0], m.text));
    return vector_type(std::move(element), dimension);
  }
  if (const auto kind = marshal_class_kind(name)) return CqlType(*kind);
  // Gives the same tree as the CQL word empty, so both forms compare equal.
  if (name == "EmptyType") return CqlType::custom(std::string(kEmptyTypeName));
  // A class without a case above keeps its text as a Custom name instead of failing.
  return CqlType::custom(m.text);
}

// A user type's name written in double quotes, a quote inside doubled, as
// CQL names a type it would otherwise read as another ("int", "Int32Type",
// "my type"): always a user type, whatever the name.
Result<CqlType> quoted_user_type_name(std::string_view t) {
  std::string name;
  // Starts behind the opening quote, which the caller has already seen. A doubled quote adds one
  // and skips its twin, so "a""b" in the text gives the name a"b.
  for (std::size_t i = 1; i < t.size(); ++i) {
    if (t[i] != '"') {
      name.push_back(t[i]);
    } else if (i + 1 < t.size() && t[i + 1] == '"') {
      name.push_back('"');
      ++i;
    } else if (i + 1 == t.size() && !name.empty()) {
      // The closing quote must be the last character and the name must not be empty, so "" and
      // "a"b both end in the error below.
      return CqlType::quoted_udt_name(std::move(name));
    } else {
      break;
    }
  }
  return fail(type_error("Invalid quoted type name", t));
}

// Catches what a count cannot: "map<int,>" has two parts, the second of them empty. The text
// passed in is the whole type, for the message.
Status require_arguments(const std::vector<std::string_view>& parts, std::string_view text) {
  for (const std::string_view part : parts) {
    if (part.empty()) return fail(type_error("Empty type argument", text));
  }
  return {};
}

}  // namespace

Result<CqlType> parse_cql_type_at_depth(std::string_view text, int depth) {
  // The outermost type is depth 0; each argument adds one, which bounds the recursion on hostile
  // or broken input.
  if (depth > kMaxCqlTypeNesting) {
    return fail(Error::schema(fmt::format("type nesting too deep (max {})", kMaxCqlTypeNesting)));
  }
  const std::string_view t = unicode::trim_white_space(text);
  if (t.empty()) return fail(Error::schema("Empty type text"));
  // Has to come before the lookups, or a quoted "int" or "Int32Type" could be taken for something
  // other than a user type.
  if (t.front() == '"') return quoted_user_type_name(t);
  // Must precede the user type name check, since a bare class name such as Int32Type has mixed
  // case and digits and would pass as one.
  if (is_marshal_text(t)) {
    auto parsed = parse_marshal_type(t);
    if (!parsed) return fail(Error::schema(std::string(parsed.error().message())));
    // Passes the current depth on, not 0, because this text may be an argument inside a CQL
    // constructor.
    return from_marshal(*parsed, depth);
  }
  std::string_view argument;

  // With a single argument nothing needs splitting: everything between the brackets goes to the
  // recursive call, which trims it and checks it.
  if (constructor_argument(t, "frozen<", argument)) {
    HX_ASSIGN_OR_RETURN(CqlType inner, parse_cql_type_at_depth(argument, depth + 1));
    return CqlType::frozen(std::move(inner));
  }
  if (constructor_argument(t, "list<", argument)) {
    HX_ASSIGN_OR_RETURN(CqlType element, parse_cql_type_at_depth(argument, depth + 1));
    return CqlType::list(std::move(element));
  }
  if (constructor_argument(t, "set<", argument)) {
    HX_ASSIGN_OR_RETURN(CqlType element, parse_cql_type_at_depth(argument, depth + 1));
    return CqlType::set(std::move(element));
  }
  if (constructor_argument(t, "map<", argument)) {
    HX_ASSIGN_OR_RETURN(const std::vector<std::string_view> parts, balanced_type_arguments(argument));
    // The count is checked before empty parts: "map<int>" is reported as an invalid map,
    // "map<int,>" as an empty argument.
    if (parts.size() != 2) return fail(Error::schema(fmt::format("Invalid map type: {}", t)));
    HX_TRY(require_arguments(parts, t));
    HX_ASSIGN_OR_RETURN(CqlType key, parse_cql_type_at_depth(parts[0], depth + 1));
    HX_ASSIGN_OR_RETURN(CqlType value, parse_cql_type_at_depth(parts[1], depth + 1));
    return CqlType::map(std::move(key), std::move(value));
  }
  if (constructor_argument(t, "tuple<", argument)) {
    HX_ASSIGN_OR_RETURN(const std::vector<std::string_view> parts, balanced_type_arguments(argument));
    // "tuple<>" splits into one empty part and is refused here, so a tuple in CQL text has at
    // least one element.
    HX_TRY(require_arguments(parts, t));
    std::vector<CqlType> elements;
    elements.reserve(parts.size());
    for (const std::string_view part : parts) {
      HX_ASSIGN_OR_RETURN(CqlType element, parse_cql_type_at_depth(part, depth + 1));
      elements.push_back(std::move(element));
    }
    return CqlType::tuple(std::move(elements));
  }
  if (constructor_argument(t, "vector<", argument)) {
    HX_ASSIGN_OR_RETURN(const std::vector<std::string_view> parts, balanced_type_arguments(argument));
    if (parts.size() != 2) return fail(type_error("vector needs an element type and a dimension", t));
    HX_TRY(require_arguments(parts, t));
    // Only the first part is a type; the second is a number and must not go through the type
    // reader.
    HX_ASSIGN_OR_RETURN(CqlType element, parse_cql_type_at_depth(parts[0], depth + 1));
    HX_ASSIGN_OR_RETURN(const std::uint32_t dimension, parse_vector_dimension(parts[1], t));
    return vector_type(std::move(element), dimension);
  }

  // Comes before the user type name check, which an upper-case spelling such as INT would pass.
  if (const auto kind = native_type_kind(t)) return CqlType(*kind);
  if (ascii_iequals(t, kEmptyTypeName)) return CqlType::custom(std::string(kEmptyTypeName));
  if (looks_like_udt_name(t)) return CqlType::udt_name(std::string(t));
  // What is left is kept as written, including plain lower-case words such as "address", which the
  // check above does not accept.
  return CqlType::custom(std::string(t));
}

Result<std::uint32_t> parse_vector_dimension(std::string_view digits, std::string_view text) {
  digits = unicode::trim_white_space(digits);
  // Cassandra's grammar reads the dimension as an INTEGER token (an
  // optional "-", then digits) into a Java int, so the largest is 2^31 - 1,
  // and refuses one that is not positive in its own words.
  std::int32_t n = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // from_chars reports empty text, a leading '+' and values above 2147483647; the end check adds
  // trailing characters, as in "3x".
  if (ec != std::errc() || end != digits.data() + digits.size()) return fail(type_error("invalid vector dimension", text));
  // The number is signed so that "0" and "-1" parse and get this message instead of the general
  // one.
  if (n <= 0) return fail(Error::schema(fmt::format("vectors may only have positive dimensions; given {}", n)));
  return static_cast<std::uint32_t>(n);
}

// Strips a Frozen that says nothing new, working from the outside in.
// frozen<list<frozen<set<int>>>> becomes frozen<list<set<int>>>, and frozen<tuple<int>> becomes
// tuple<int>. In list<frozen<set<int>>> the wrapper stays, because a plain list does not freeze
// its element.
void drop_implied_frozen(CqlType& type, bool frozen) {
  while (type.kind == CqlType::Kind::Frozen && type.args.size() == 1 && (frozen || type.args[0].kind == CqlType::Kind::Tuple)) {
    // The argument lives inside type, so it is moved out to a local first; assigning it directly
    // would overwrite its own owner during the move.
    CqlType inner = std::move(type.args[0]);
    type = std::move(inner);
  }
  // Once true it stays true for everything below.
  const bool inner_frozen = frozen || type.kind == CqlType::Kind::Frozen || type.kind == CqlType::Kind::Tuple;
  for (CqlType& arg : type.args) drop_implied_frozen(arg, inner_frozen);
}

Result<CqlType> parse_cql_type(std::string_view text) {
  HX_ASSIGN_OR_RETURN(CqlType type, parse_cql_type_at_depth(text, 0));
  // Runs on the finished tree because whether a wrapper is implied depends on the types around it,
  // which the recursive reader does not pass down.
  drop_implied_frozen(type);
  return type;
}

}  // namespace hx
