#include "schema/ddl/declared_type.h"

#include <fmt/format.h>

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/ascii_case.h"
#include "base/unicode.h"
#include "schema/udt_references.h"
#include "types/cql_type.h"
#include "types/cql_type_parser.h"
#include "types/native_type_names.h"

namespace hx::cql_schema {
namespace {

// A type as written, before it is prepared: the constructors of CQL type
// text and the names inside them, as Cassandra's parser leaves them (its
// CQL3Type.Raw).
struct RawType {
  enum class Kind { Frozen, List, Set, Map, Tuple, Vector, Name };
  Kind kind = Kind::Name;
  std::string_view text;       // the whole type, trimmed
  std::vector<RawType> args;   // Map: key, value; Vector: the element
  std::string_view dimension;  // Vector only, as written
};

// The text read into its constructors; nothing when it does not read as CQL
// type text (a marshal class name, unbalanced brackets, a missing argument,
// nesting past the limit), which the type reader then reports or reads.
std::optional<RawType> read_raw(std::string_view text, int depth) {
  if (depth > kMaxCqlTypeNesting) return std::nullopt;
  RawType raw;
  raw.text = unicode::trim_white_space(text);
  if (raw.text.empty()) return std::nullopt;
  std::string_view argument;
  const auto arguments = [&](std::size_t count) -> bool {
    const TypeArgumentSplit split = split_type_argument_list(argument);
    if (split.failure != TypeArgumentSplit::Failure::None || (count != 0 && split.parts.size() != count)) return false;
    const std::size_t types = raw.kind == RawType::Kind::Vector ? 1 : split.parts.size();
    for (std::size_t i = 0; i < types; ++i) {
      auto arg = read_raw(split.parts[i], depth + 1);
      if (!arg) return false;
      raw.args.push_back(std::move(*arg));
    }
    if (raw.kind == RawType::Kind::Vector) raw.dimension = split.parts[1];
    return true;
  };
  struct Constructor {
    std::string_view prefix;
    RawType::Kind kind;
    std::size_t arguments;  // 0: any number
  };
  static constexpr Constructor kConstructors[] = {
      {"frozen<", RawType::Kind::Frozen, 1}, {"list<", RawType::Kind::List, 1},
      {"set<", RawType::Kind::Set, 1},       {"map<", RawType::Kind::Map, 2},
      {"tuple<", RawType::Kind::Tuple, 0},   {"vector<", RawType::Kind::Vector, 2},
  };
  for (const Constructor& c : kConstructors) {
    if (!constructor_argument(raw.text, c.prefix, argument)) continue;
    raw.kind = c.kind;
    if (!arguments(c.arguments)) return std::nullopt;
    return raw;
  }
  return raw;
}

// The kind of the type a name stands for, if it reads as one.
std::optional<CqlType::Kind> name_kind(const RawType& raw) {
  if (raw.kind != RawType::Kind::Name) return std::nullopt;
  const auto type = parse_cql_type(raw.text);
  if (!type) return std::nullopt;
  return type->kind;
}

bool is_counter(const RawType& raw) { return name_kind(raw) == CqlType::Kind::Counter; }
bool is_duration(const RawType& raw) { return name_kind(raw) == CqlType::Kind::Duration; }

// A name that stands for a user type (known or not): neither a native type
// nor a custom type's text ('...'), as Cassandra's grammar reads one.
bool is_user_type_name(const RawType& raw) {
  if (raw.kind != RawType::Kind::Name) return false;
  const auto type = parse_cql_type(raw.text);
  return type && (type->kind == CqlType::Kind::Udt || is_user_type_reference(*type));
}

// A name in a type's place without its double quotes, a doubled quote
// inside read as one, as Cassandra writes a name.
std::string unquoted(std::string_view name) {
  if (name.size() < 2 || name.front() != '"' || name.back() != '"') return std::string(name);
  std::string out;
  for (std::size_t i = 1; i + 1 < name.size(); ++i) {
    out += name[i];
    if (name[i] == '"') ++i;
  }
  return out;
}

// The type as Cassandra's messages write a type not yet prepared: native
// names in lower case, user types by name, ", " between arguments, and a
// collection or user type frozen<...> when it is frozen, written so or
// inside a frozen type (a frozen tuple is written without frozen<...>, and
// a vector does not freeze its element).
std::string cassandra_text(const RawType& raw, bool frozen) {
  const auto frozen_if = [&](std::string text) { return frozen ? fmt::format("frozen<{}>", text) : text; };
  switch (raw.kind) {
    case RawType::Kind::Frozen: return cassandra_text(raw.args[0], true);
    case RawType::Kind::List: return frozen_if(fmt::format("list<{}>", cassandra_text(raw.args[0], frozen)));
    case RawType::Kind::Set: return frozen_if(fmt::format("set<{}>", cassandra_text(raw.args[0], frozen)));
    case RawType::Kind::Map:
      return frozen_if(
          fmt::format("map<{}, {}>", cassandra_text(raw.args[0], frozen), cassandra_text(raw.args[1], frozen)));
    case RawType::Kind::Tuple: {
      std::string out = "tuple<";
      for (std::size_t i = 0; i < raw.args.size(); ++i) out += (i > 0 ? ", " : "") + cassandra_text(raw.args[i], frozen);
      return out + ">";
    }
    case RawType::Kind::Vector: {
      std::int32_t dimension = 0;
      const std::string_view digits = raw.dimension;
      const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), dimension);
      const bool whole = ec == std::errc() && end == digits.data() + digits.size();
      return fmt::format("vector<{}, {}>", cassandra_text(raw.args[0], false),
                         whole ? std::to_string(dimension) : std::string(digits));
    }
    case RawType::Kind::Name: break;
  }
  if (native_type_kind(raw.text) || ascii_iequals(raw.text, kEmptyTypeName)) return ascii_lower(raw.text);
  const auto type = parse_cql_type(raw.text);
  const bool user_type = type && (type->kind == CqlType::Kind::UdtName || type->kind == CqlType::Kind::Custom);
  return user_type ? frozen_if(unquoted(raw.text)) : std::string(raw.text);
}

// Whether frozen<...> takes the type: every constructor does, and of names
// a user type's; a native type's or a custom type's text does not. A name
// that does not read is left to the type reader.
bool freezes(const RawType& raw) {
  if (raw.kind != RawType::Kind::Name || is_user_type_name(raw)) return true;
  const auto type = parse_cql_type(raw.text);
  if (!type) return true;
  switch (type->kind) {
    case CqlType::Kind::List:
    case CqlType::Kind::Set:
    case CqlType::Kind::Map:
    case CqlType::Kind::Tuple:
    case CqlType::Kind::Frozen: return true;
    default: return is_vector_type(*type);
  }
}

// Cassandra's grammar, as it reads frozen<...>: only a collection, a tuple,
// a vector or a user type freezes (one already frozen too). Inner types
// first, left to right, as the grammar closes them.
Status check_frozen(const RawType& raw) {
  for (const RawType& arg : raw.args) HX_TRY(check_frozen(arg));
  if (raw.kind != RawType::Kind::Frozen) return {};
  const RawType& inner = raw.args[0];
  if (!freezes(inner)) {
    return fail(Error::schema(fmt::format(
        "frozen<> is only allowed on collections, tuples, and user-defined types (got {})", cassandra_text(inner, false))));
  }
  return {};
}

// Cassandra's CQL3Type.Raw.prepare, for what it refuses here. `frozen`:
// the type is frozen as written (itself or by a type around it).
Status check(const RawType& raw, bool frozen) {
  switch (raw.kind) {
    case RawType::Kind::Frozen: return check(raw.args[0], true);
    case RawType::Kind::List:
    case RawType::Kind::Set:
    case RawType::Kind::Map: {
      const RawType& values = raw.args.back();
      const RawType* keys = raw.kind == RawType::Kind::Map ? &raw.args[0] : nullptr;
      const auto refuse = [&](std::string_view why) {
        return fail(Error::schema(fmt::format("{}: {}", why, cassandra_text(raw, frozen))));
      };
      // A collection not frozen holds only frozen values (and keys): a
      // collection or a user type inside it must be written frozen.
      const auto check_nested = [&](const RawType& inner) -> Status {
        if (frozen) return {};
        if (inner.kind == RawType::Kind::List || inner.kind == RawType::Kind::Set || inner.kind == RawType::Kind::Map) {
          return refuse("Non-frozen collections are not allowed inside collections");
        }
        if (is_user_type_name(inner)) return refuse("Non-frozen UDTs are not allowed inside collections");
        return {};
      };
      HX_TRY(check_nested(values));
      if (is_counter(values)) return refuse("Counters are not allowed inside collections");
      if (raw.kind == RawType::Kind::Set && is_duration(values)) return refuse("Durations are not allowed inside sets");
      if (keys != nullptr) {
        if (is_counter(*keys)) return refuse("Counters are not allowed inside collections");
        if (is_duration(*keys)) return refuse("Durations are not allowed as map keys");
        HX_TRY(check_nested(*keys));
      }
      HX_TRY(check(values, frozen));
      if (keys != nullptr) HX_TRY(check(*keys, frozen));
      return {};
    }
    case RawType::Kind::Tuple:
      // A tuple is frozen as it is prepared, and freezes its elements.
      for (const RawType& element : raw.args) {
        if (is_counter(element)) return fail(Error::schema("Counters are not allowed inside tuples"));
        HX_TRY(check(element, true));
      }
      return {};
    case RawType::Kind::Vector: {
      HX_TRY(check(raw.args[0], false));
      HX_TRY(parse_vector_dimension(raw.dimension, raw.text));
      return {};
    }
    case RawType::Kind::Name: return {};
  }
  return {};
}

}  // namespace

Status check_frozen_types(std::string_view type_text) {
  const auto raw = read_raw(type_text, 0);
  if (!raw) return {};
  return check_frozen(*raw);
}

Status check_declared_type(std::string_view type_text) {
  const auto raw = read_raw(type_text, 0);
  if (!raw) return {};
  HX_TRY(check_frozen(*raw));
  return check(*raw, false);
}

Status check_declared_field_types(const std::vector<std::string_view>& type_texts) {
  for (const std::string_view text : type_texts) HX_TRY(check_frozen_types(text));
  for (const std::string_view text : type_texts) {
    const auto raw = read_raw(text, 0);
    if (raw && is_counter(*raw)) return fail(Error::schema("A user type cannot contain counters"));
  }
  for (const std::string_view text : type_texts) HX_TRY(check_declared_type(text));
  return {};
}

}  // namespace hx::cql_schema
