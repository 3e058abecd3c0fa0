#include "types/readd_compatibility.h"

#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hx {
namespace {

using K = CqlType::Kind;
using V = ReaddVerdict;

// A type as Cassandra's marshal classes see it: the class, and whether its
// values are one cell or a cell per element (frozen or not).
struct Marshal {
  enum class Class : std::uint8_t { Native, List, Set, Map, Tuple, User, Vector, Empty, Custom };
  Class cls = Class::Native;
  K kind = K::Blob;  // Native only
  bool multi_cell = false;
  // Tuple and User: false where a user type is known by its name only.
  bool fields_known = true;
  std::string name;  // User: the type's name; Vector, Custom: the type text
  std::vector<Marshal> args;
  std::vector<std::string> field_names;  // User
  std::optional<std::uint32_t> dimension;  // Vector
};
using C = Marshal::Class;

constexpr std::string_view kVectorOpen = "vector<";
// Cassandra's valueLengthIfFixed for a variable length.
constexpr std::int64_t kVariableLength = -1;

std::optional<std::uint32_t> vector_dimension(std::string_view text) {
  const std::size_t comma = text.rfind(',');
  if (comma == std::string_view::npos || text.empty() || text.back() != '>') return std::nullopt;
  std::string_view digits = text.substr(comma + 1, text.size() - comma - 2);
  while (!digits.empty() && digits.front() == ' ') digits.remove_prefix(1);
  while (!digits.empty() && digits.back() == ' ') digits.remove_suffix(1);
  std::uint32_t out = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
  if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return out;
}

// A bare or keyspace-qualified name: how CQL text names a user type.
bool is_type_name(std::string_view text) {
  if (text == kEmptyTypeName) return false;
  int dots = 0;
  bool empty_part = true;
  for (const char c : text) {
    if (c == '.') {
      if (empty_part || ++dots > 1) return false;
      empty_part = true;
    } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
               static_cast<unsigned char>(c) >= 0x80) {
      empty_part = false;
    } else {
      return false;
    }
  }
  return !empty_part;
}

// `frozen`: the value sits inside a frozen one (or inside a collection, a
// tuple or a user type, where everything is frozen). `dropped`: the type is
// a dropped column's, whose user types Cassandra holds as tuples.
Marshal marshal_of(const CqlType& type, bool frozen, bool dropped) {
  Marshal m;
  auto inner = [&](const CqlType& arg) { return marshal_of(arg, true, dropped); };
  switch (type.kind) {
    case K::Frozen:
      if (type.args.size() == 1) return marshal_of(type.args[0], true, dropped);
      m.cls = C::Custom;
      m.name = cql_type_text(type);
      return m;
    case K::List:
    case K::Set:
    case K::Map:
      m.cls = type.kind == K::List ? C::List : type.kind == K::Set ? C::Set : C::Map;
      m.multi_cell = !frozen;
      for (const CqlType& arg : type.args) m.args.push_back(inner(arg));
      if (m.args.size() != (m.cls == C::Map ? 2u : 1u)) {
        m.cls = C::Custom;
        m.name = cql_type_text(type);
      }
      return m;
    case K::Tuple:
      m.cls = C::Tuple;
      for (const CqlType& arg : type.args) m.args.push_back(inner(arg));
      return m;
    case K::Udt:
      if (dropped) {
        m.cls = C::Tuple;
      } else {
        m.cls = C::User;
        m.multi_cell = !frozen;
        m.name = type.name;
        m.field_names = type.field_names;
      }
      for (const CqlType& arg : type.args) m.args.push_back(inner(arg));
      return m;
    case K::UdtName:
      m.cls = dropped ? C::Tuple : C::User;
      m.multi_cell = !dropped && !frozen;
      m.fields_known = false;
      m.name = type.name;
      return m;
    case K::Custom:
      m.name = type.name;
      if (type.name == kEmptyTypeName) {
        m.cls = C::Empty;
      } else if (type.args.size() == 1 && type.name.starts_with(kVectorOpen)) {
        m.cls = C::Vector;
        m.args.push_back(inner(type.args[0]));
        m.dimension = vector_dimension(type.name);
      } else {
        m.cls = C::Custom;
      }
      return m;
    case K::Varchar:
      m.kind = K::Text;
      return m;
    default:
      m.kind = type.kind;
      return m;
  }
}

V all_of(V a, V b) {
  if (a == V::Refused || b == V::Refused) return V::Refused;
  if (a == V::Unknown || b == V::Unknown) return V::Unknown;
  return V::Accepted;
}

V verdict(bool yes) { return yes ? V::Accepted : V::Refused; }

bool is_native(const Marshal& m, std::initializer_list<K> kinds) {
  if (m.cls != C::Native) return false;
  for (const K k : kinds) {
    if (m.kind == k) return true;
  }
  return false;
}

bool is_custom(const Marshal& a, const Marshal& b) { return a.cls == C::Custom || b.cls == C::Custom; }
bool is_collection(const Marshal& m) { return m.cls == C::List || m.cls == C::Set || m.cls == C::Map; }
bool is_tuple(const Marshal& m) { return m.cls == C::Tuple || m.cls == C::User; }  // UserType is a TupleType

// equals(): the same type.
V same(const Marshal& a, const Marshal& b) {
  // A custom class may read another type's values: only the same one decides.
  if (a.cls == C::Custom || b.cls == C::Custom) {
    return a.cls == b.cls && a.name == b.name ? V::Accepted : V::Unknown;
  }
  if (a.cls != b.cls || a.multi_cell != b.multi_cell) return V::Refused;
  switch (a.cls) {
    case C::Native: return verdict(a.kind == b.kind);
    case C::Empty: return V::Accepted;
    case C::Vector: {
      if (a.dimension != b.dimension) return V::Refused;
      return same(a.args[0], b.args[0]);
    }
    case C::User:
      if (a.name != b.name) return V::Refused;
      // One name in one keyspace is one type.
      if (!a.fields_known && !b.fields_known) return V::Accepted;
      if (!a.fields_known || !b.fields_known) return V::Unknown;
      if (a.field_names != b.field_names) return V::Refused;
      break;
    case C::Tuple:
      if (!a.fields_known || !b.fields_known) return V::Unknown;
      break;
    default: break;
  }
  if (a.args.size() != b.args.size()) return V::Refused;
  V out = V::Accepted;
  for (std::size_t i = 0; i < a.args.size() && out != V::Refused; ++i) out = all_of(out, same(a.args[i], b.args[i]));
  return out;
}

std::int64_t fixed_length(const Marshal& m) {
  switch (m.cls) {
    case C::Native:
      switch (m.kind) {
        case K::Boolean: return 1;
        case K::Int:
        case K::Float: return 4;
        case K::BigInt:
        case K::Double:
        case K::Timestamp: return 8;
        case K::Uuid:
        case K::TimeUuid: return 16;
        default: return kVariableLength;
      }
    case C::Empty: return 0;
    case C::Vector: {
      const std::int64_t element = fixed_length(m.args[0]);
      if (element == kVariableLength || !m.dimension) return kVariableLength;
      return element * *m.dimension;
    }
    default: return kVariableLength;
  }
}

const Marshal& timeuuid_marshal() {
  static const Marshal m = [] {
    Marshal t;
    t.kind = K::TimeUuid;
    return t;
  }();
  return m;
}

const Marshal& empty_marshal() {
  static const Marshal m = [] {
    Marshal t;
    t.cls = C::Empty;
    return t;
  }();
  return m;
}

// A collection's nameComparator (how its cell paths compare) and
// valueComparator (its cell values).
const Marshal& name_comparator(const Marshal& m) { return m.cls == C::List ? timeuuid_marshal() : m.args[0]; }
const Marshal& value_comparator(const Marshal& m) {
  if (m.cls == C::Set) return empty_marshal();
  return m.cls == C::Map ? m.args[1] : m.args[0];
}

V compatible(const Marshal& now, const Marshal& before);
V value_compatible(const Marshal& now, const Marshal& before);
V serialization_compatible(const Marshal& now, const Marshal& before);

// TupleType's element-wise checks: extending with new components is fine,
// removing is not.
template <typename Each>
V tuple_elements(const Marshal& now, const Marshal& before, const Each& each) {
  if (!is_tuple(before)) return V::Refused;
  if (same(now, before) == V::Accepted) return V::Accepted;
  if (!now.fields_known || !before.fields_known) return V::Unknown;
  if (now.args.size() < before.args.size()) return V::Refused;
  V out = V::Accepted;
  for (std::size_t i = 0; i < before.args.size() && out != V::Refused; ++i) {
    out = all_of(out, each(now.args[i], before.args[i]));
  }
  return out;
}

// isCompatibleWith: `before` can be replaced by `now`, values and order.
V compatible(const Marshal& now, const Marshal& before) {
  if (is_custom(now, before)) return same(now, before);
  switch (now.cls) {
    case C::Native:
      // BytesType and UTF8Type compare bytes, as AsciiType does.
      if (now.kind == K::Blob) return verdict(is_native(before, {K::Blob, K::Ascii, K::Text}));
      if (now.kind == K::Text) return verdict(is_native(before, {K::Text, K::Ascii}));
      return same(now, before);
    case C::List:
    case C::Set:
    case C::Map:
      if (same(now, before) == V::Accepted) return V::Accepted;
      if (before.cls != now.cls || before.multi_cell != now.multi_cell) return V::Refused;
      if (!now.multi_cell) {
        if (now.cls == C::Map) {
          return all_of(compatible(now.args[0], before.args[0]), compatible(now.args[1], before.args[1]));
        }
        return compatible(now.args[0], before.args[0]);
      }
      return all_of(compatible(name_comparator(now), name_comparator(before)),
                    serialization_compatible(value_comparator(now), value_comparator(before)));
    case C::Tuple:
    case C::User: return tuple_elements(now, before, compatible);
    default: return same(now, before);
  }
}

// isValueCompatibleWithInternal.
V value_compatible_internal(const Marshal& now, const Marshal& before) {
  if (is_custom(now, before)) return same(now, before);
  switch (now.cls) {
    case C::Native:
      switch (now.kind) {
        case K::Blob: return V::Accepted;  // BytesType reads anything
        case K::BigInt: return verdict(is_native(before, {K::BigInt, K::Timestamp}));
        case K::Varint: return verdict(is_native(before, {K::Varint, K::Int, K::BigInt, K::Timestamp}));
        case K::Timestamp: return verdict(is_native(before, {K::Timestamp, K::BigInt}));
        case K::Date: return verdict(is_native(before, {K::Date, K::Int}));
        case K::Time: return verdict(is_native(before, {K::Time, K::BigInt}));
        case K::Uuid: return verdict(is_native(before, {K::Uuid, K::TimeUuid}));
        case K::Duration: return same(now, before);
        default: return compatible(now, before);
      }
    case C::List:
    case C::Set:
    case C::Map:
      if (now.multi_cell) return compatible(now, before);
      if (same(now, before) == V::Accepted) return V::Accepted;
      if (before.cls != now.cls || before.multi_cell) return V::Refused;
      switch (now.cls) {
        case C::List: return value_compatible_internal(now.args[0], before.args[0]);
        case C::Set: return compatible(now.args[0], before.args[0]);
        default:
          return all_of(compatible(now.args[0], before.args[0]), value_compatible(now.args[1], before.args[1]));
      }
    case C::Tuple:
    case C::User: return tuple_elements(now, before, value_compatible);
    default: return compatible(now, before);
  }
}

// isValueCompatibleWith: values of `before` read as `now`. UserType has its
// own, which takes only a user type.
V value_compatible(const Marshal& now, const Marshal& before) {
  if (is_custom(now, before)) return same(now, before);
  if (now.cls != C::User) return value_compatible_internal(now, before);
  if (same(now, before) == V::Accepted) return V::Accepted;
  if (before.cls != C::User || before.multi_cell != now.multi_cell) return V::Refused;
  if (!now.fields_known || !before.fields_known) return V::Unknown;
  V out = V::Accepted;
  for (std::size_t i = 0; i < now.args.size() && i < before.args.size() && out != V::Refused; ++i) {
    out = all_of(out, compatible(now.args[i], before.args[i]));
  }
  // The new type may have more fields, not fewer.
  return all_of(out, verdict(before.args.size() <= now.args.size()));
}

// isSerializationCompatibleWith: value compatible, and the cells framed alike.
V serialization_compatible(const Marshal& now, const Marshal& before) {
  if (is_custom(now, before)) return same(now, before);
  if (is_collection(now)) {
    const V values = value_compatible(now, before);
    if (values == V::Refused || !is_collection(before) || before.cls != now.cls) return all_of(values, V::Refused);
    return all_of(values, serialization_compatible(value_comparator(now), value_comparator(before)));
  }
  // Cassandra 5.0's BytesType also refuses a collection or a user type
  // read as raw bytes, where 4.1 took a frozen one (a user type never
  // reaches here, a dropped one being a tuple): a table a 4.1 node let have
  // it reads on 5.0 all the same, so this is 4.1's rule.
  return all_of(value_compatible(now, before), verdict(fixed_length(now) == fixed_length(before) &&
                                                      now.multi_cell == before.multi_cell));
}

}  // namespace

CqlType with_user_type_names(const CqlType& type) {
  if (type.kind == K::Custom && type.args.empty() && is_type_name(type.name)) {
    return CqlType::udt_name(type.name);
  }
  CqlType out = type;
  for (CqlType& arg : out.args) arg = with_user_type_names(arg);
  return out;
}

CqlType dropped_column_type(const CqlType& type) {
  if (type.kind == K::Udt) {
    std::vector<CqlType> fields;
    fields.reserve(type.args.size());
    for (const CqlType& field : type.args) fields.push_back(dropped_column_type(field));
    return CqlType::tuple(std::move(fields));
  }
  // A tuple is never written inside frozen<>.
  if (type.kind == K::Frozen && type.args.size() == 1 && type.args[0].kind == K::Udt) {
    return dropped_column_type(type.args[0]);
  }
  CqlType out = type;
  for (CqlType& arg : out.args) arg = dropped_column_type(arg);
  return out;
}

ReaddVerdict readd_verdict(const CqlType& added, const CqlType& dropped) {
  return serialization_compatible(
      marshal_of(with_user_type_names(added), /*frozen=*/false, /*dropped=*/false),
      marshal_of(with_user_type_names(dropped_column_type(dropped)), /*frozen=*/false, /*dropped=*/true));
}

}  // namespace hx
