/*
 * Builds type trees and writes them out in three forms: compact CQL text, the wording of
 * Cassandra's messages, and a debug form. All three walk kind and args recursively and take leaf
 * names from one table indexed by kind, so the factories must fill args in the order the kind
 * prescribes. A vector is the special case: its text is composed once at construction and kept as
 * the name, and the vector helpers later recognise it and read its dimension from that text.
 */
#include "types/cql_type.h"

#include <fmt/format.h>

#include "base/ascii_case.h"
#include "base/debug_quote.h"

namespace hx {
namespace {

// Must follow the order of CqlType::Kind, because the enum value is the index. The lower-cased
// entry doubles as the CQL name of a primitive, so TimeUuid has to yield timeuuid.
constexpr std::string_view kKindNames[CqlType::kKindCount] = {
    "Boolean", "TinyInt", "SmallInt", "Int",  "BigInt", "Counter",  "Float", "Double", "Decimal", "Text",
    "Ascii",   "Varchar", "Blob",     "Timestamp", "Date", "Time", "Uuid",  "TimeUuid", "Inet",  "Duration",
    "Varint",  "List",    "Set",      "Map",  "Tuple",  "Udt",      "Frozen", "Custom",   "UdtName",
};

// Beyond this depth a type prints as blob: no type text nests so far.
constexpr int kMaxTextNesting = 32;

std::string text_of(const CqlType& type, int depth) {
  using K = CqlType::Kind;
  // The root is depth 0, so 33 levels print and the next one becomes blob, which also bounds the
  // recursion.
  if (depth > kMaxTextNesting) return "blob";
  // Separates arguments by a bare comma, as in map<text,int>; a tuple without elements gives
  // tuple<>.
  auto join = [&](std::string_view open) {
    std::string out(open);
    for (size_t i = 0; i < type.args.size(); ++i) {
      if (i) out += ',';
      out += text_of(type.args[i], depth + 1);
    }
    out += '>';
    return out;
  };
  switch (type.kind) {
    case K::List: return join("list<");
    case K::Set: return join("set<");
    case K::Map: return join("map<");
    case K::Tuple: return join("tuple<");
    case K::Frozen: return join("frozen<");
    case K::UdtName:
      // The quotes have to come back: a user type named int would otherwise be read as the native
      // type.
      if (type.quoted) return cql_quoted_name(type.name);
      return type.name;
    case K::Udt:
    // The stored text goes out unchanged, so a vector keeps the blank after its comma:
    // vector<float, 2>.
    case K::Custom: return type.name;
    default: return ascii_lower(cql_type_kind_name(type.kind));
  }
}

// Inside a collection, a tuple or a frozen value every nested collection,
// tuple and user type is frozen, and Cassandra says so at each level.
std::string message_text_of(const CqlType& type, bool frozen, int depth) {
  using K = CqlType::Kind;
  if (depth > kMaxTextNesting) return "blob";
  // Arguments are rendered as frozen whatever the outer state: a top-level list of sets gives
  // list<frozen<set<text>>>.
  auto join = [&](std::string_view open) {
    std::string out(open);
    for (size_t i = 0; i < type.args.size(); ++i) {
      if (i) out += ", ";
      out += message_text_of(type.args[i], true, depth + 1);
    }
    out += '>';
    return out;
  };
  auto freeze = [&](std::string text) { return frozen ? "frozen<" + text + ">" : text; };
  switch (type.kind) {
    // Adds no wrapper itself but sets the flag and lets the inner kind decide. A frozen list
    // prints one frozen<...>, and a frozen int prints just int.
    case K::Frozen: return type.args.empty() ? "frozen<>" : message_text_of(type.args[0], true, depth + 1);
    case K::List: return freeze(join("list<"));
    case K::Set: return freeze(join("set<"));
    case K::Map: return freeze(join("map<"));
    // Wraps directly instead of through freeze, because a tuple is frozen at top level too; doing
    // both would write the wrapper twice.
    case K::Tuple: return "frozen<" + join("tuple<") + ">";
    case K::Udt:
    case K::UdtName: {
      // A name in double quotes is the whole name; otherwise a user type's
      // name carries its keyspace where discovery named it.
      if (type.quoted) return freeze(cql_quoted_name(type.name));
      // Keeps what follows the last full stop: ks.address gives address.
      const std::size_t dot = type.name.rfind('.');
      return freeze(dot == std::string::npos ? type.name : type.name.substr(dot + 1));
    }
    case K::Custom: return type.name;
    case K::Varchar: return "text";
    default: return ascii_lower(cql_type_kind_name(type.kind));
  }
}

}  // namespace

std::string cql_type_message_text(const CqlType& type) { return message_text_of(type, false, 0); }

// Same walk with the flag set from the start: list<int> becomes frozen<list<int>> here but stays
// list<int> above.
std::string cql_type_frozen_message_text(const CqlType& type) { return message_text_of(type, true, 0); }

std::string_view cql_type_kind_name(CqlType::Kind kind) { return kKindNames[static_cast<int>(kind)]; }

CqlType CqlType::list(CqlType element) {
  CqlType t(Kind::List);
  t.args.push_back(std::move(element));
  return t;
}

CqlType CqlType::set(CqlType element) {
  CqlType t(Kind::Set);
  t.args.push_back(std::move(element));
  return t;
}

CqlType CqlType::map(CqlType key, CqlType value) {
  CqlType t(Kind::Map);
  t.args.push_back(std::move(key));
  t.args.push_back(std::move(value));
  return t;
}

CqlType CqlType::tuple(std::vector<CqlType> elements) {
  CqlType t(Kind::Tuple);
  t.args = std::move(elements);
  return t;
}

// Splits the pairs into two parallel vectors; entry i of field_names must go on describing
// args[i], as the debug rendering pairs them by index.
CqlType CqlType::udt(std::string name, std::vector<std::pair<std::string, CqlType>> fields) {
  CqlType t(Kind::Udt);
  t.name = std::move(name);
  for (auto& [field_name, field_type] : fields) {
    t.field_names.push_back(std::move(field_name));
    t.args.push_back(std::move(field_type));
  }
  return t;
}

CqlType CqlType::frozen(CqlType inner) {
  CqlType t(Kind::Frozen);
  t.args.push_back(std::move(inner));
  return t;
}

CqlType CqlType::custom(std::string text) {
  CqlType t(Kind::Custom);
  t.name = std::move(text);
  return t;
}

CqlType CqlType::udt_name(std::string name) {
  CqlType t(Kind::UdtName);
  t.name = std::move(name);
  return t;
}

CqlType CqlType::quoted_udt_name(std::string name) {
  CqlType t = udt_name(std::move(name));
  t.quoted = true;
  return t;
}

std::string cql_type_text(const CqlType& type) { return text_of(type, 0); }

// Example: a"b becomes "a""b".
std::string cql_quoted_name(std::string_view name) {
  std::string out = "\"";
  for (const char c : name) {
    out.push_back(c);
    if (c == '"') out.push_back('"');
  }
  out.push_back('"');
  return out;
}

CqlType vector_type(CqlType element, std::uint32_t dimension) {
  // The element's text must be taken before the element is moved into args on the next line.
  CqlType out = CqlType::custom(fmt::format("vector<{}, {}>", cql_type_text(element), dimension));
  out.args.push_back(std::move(element));
  return out;
}

// The element in args is required, so a Custom that is merely spelled like a vector does not
// count. The comma check guarantees that the dimension can be located.
bool is_vector_type(const CqlType& type) {
  constexpr std::string_view kOpen = "vector<";
  return type.kind == CqlType::Kind::Custom && type.args.size() == 1 && type.name.size() > kOpen.size() &&
         ascii_iequals(std::string_view(type.name).substr(0, kOpen.size()), kOpen) && type.name.back() == '>' &&
         type.name.find(',') != std::string::npos;
}

std::string_view vector_dimension_text(const CqlType& type) {
  if (!is_vector_type(type)) return {};
  std::string_view dimension = std::string_view(type.name).substr(0, type.name.size() - 1);
  // Uses the last comma because the element may hold commas itself: vector<map<text,int>, 3>
  // leaves " 3", then "3". The result is a view into type.name and must not outlive it.
  dimension.remove_prefix(dimension.rfind(',') + 1);
  while (!dimension.empty() && dimension.front() == ' ') dimension.remove_prefix(1);
  while (!dimension.empty() && dimension.back() == ' ') dimension.remove_suffix(1);
  return dimension;
}

std::string cql_type_debug(const CqlType& type) {
  using K = CqlType::Kind;
  const std::string_view name = cql_type_kind_name(type.kind);
  switch (type.kind) {
    case K::List:
    case K::Set:
    case K::Frozen:
      // at() throws std::out_of_range if a tree built by hand lacks its argument.
      return fmt::format("{}({})", name, cql_type_debug(type.args.at(0)));
    case K::Map:
      return fmt::format("{}({}, {})", name, cql_type_debug(type.args.at(0)), cql_type_debug(type.args.at(1)));
    case K::Tuple: {
      std::string out = "Tuple([";
      for (size_t i = 0; i < type.args.size(); ++i) {
        if (i) out += ", ";
        out += cql_type_debug(type.args[i]);
      }
      return out + "])";
    }
    case K::Udt: {
      std::string out = fmt::format("Udt({}, [", debug_quote(type.name));
      for (size_t i = 0; i < type.args.size(); ++i) {
        if (i) out += ", ";
        out += fmt::format("({}, {})", debug_quote(type.field_names.at(i)), cql_type_debug(type.args[i]));
      }
      return out + "])";
    }
    case K::Custom:
    case K::UdtName:
      // Shows only the name: a vector appears as Custom("vector<float, 3>"), and a quoted user
      // type name looks the same as an unquoted one.
      return fmt::format("{}({})", name, debug_quote(type.name));
    default:
      return std::string(name);
  }
}

}  // namespace hx
