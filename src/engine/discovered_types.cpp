#include "engine/discovered_types.h"

#include <set>

#include "types/native_type_names.h"

namespace hx {
namespace {

using K = CqlType::Kind;

bool freezable(const CqlType& t) { return t.kind == K::List || t.kind == K::Set || t.kind == K::Map || t.kind == K::Udt; }

std::string render(const CqlType& t, bool in_frozen);

// A collection or user type without the frozen<> around it; its parts are
// frozen when it is.
std::string body(const CqlType& t, bool frozen) {
  const auto joined = [&](std::string_view open, bool parts_frozen) {
    std::string out(open);
    for (size_t i = 0; i < t.args.size(); ++i) {
      if (i) out += ", ";
      out += render(t.args[i], parts_frozen);
    }
    out += '>';
    return out;
  };
  switch (t.kind) {
    case K::List: return joined("list<", frozen);
    case K::Set: return joined("set<", frozen);
    case K::Map: return joined("map<", frozen);
    // A tuple is always frozen, and so is everything inside it.
    case K::Tuple: return joined("tuple<", true);
    case K::Udt: return t.name;
    case K::Frozen: return t.args.empty() ? std::string("frozen<>") : render(t.args[0], true);
    case K::Custom:
    case K::UdtName: return t.name;
    default: {
      const auto name = native_type_name(t.kind);
      return name ? std::string(*name) : std::string(cql_type_kind_name(t.kind));
    }
  }
}

// Cassandra writes frozen<> on every collection and user type that is not
// multi-cell, nested ones included; the tree holds it only at the outermost
// frozen level.
std::string render(const CqlType& t, bool in_frozen) {
  if (t.kind == K::Frozen && t.args.size() == 1) {
    const CqlType& inner = t.args[0];
    if (in_frozen || !freezable(inner)) return render(inner, in_frozen);
    return "frozen<" + body(inner, true) + ">";
  }
  if (in_frozen && freezable(t)) return "frozen<" + body(t, true) + ">";
  return body(t, in_frozen);
}

void collect_udts(const CqlType& t, std::string_view keyspace, std::set<std::string>& seen,
                  std::vector<DiscoveredUdt>& out) {
  if (t.kind == K::Udt && seen.insert(t.name).second) {
    DiscoveredUdt udt{std::string(keyspace), t.name, {}};
    for (size_t i = 0; i < t.args.size() && i < t.field_names.size(); ++i) {
      // Fields of a user type are frozen whether or not the type is.
      udt.fields.push_back(DiscoveredUdtField{t.field_names[i], render(t.args[i], true), i, true});
    }
    out.push_back(std::move(udt));
  }
  for (const CqlType& arg : t.args) collect_udts(arg, keyspace, seen, out);
}

void register_udts(const CqlType& t, std::string_view keyspace, UdtRegistry& into) {
  if (t.kind == K::Udt) {
    UdtDefinition definition{std::string(keyspace), t.name, {}};
    for (size_t i = 0; i < t.args.size() && i < t.field_names.size(); ++i) {
      definition.fields.push_back(UdtFieldDefinition{t.field_names[i], t.args[i], true});
    }
    into.register_udt(std::move(definition));
  }
  for (const CqlType& arg : t.args) register_udts(arg, keyspace, into);
}

}  // namespace

Result<std::string> header_type_to_cql(std::string_view header_type) {
  HX_ASSIGN_OR_RETURN(const CqlType type, parse_cql_type(header_type));
  return render(type, false);
}

Result<std::string> schema_type_text(std::string_view header_type, std::string_view keyspace) {
  HX_ASSIGN_OR_RETURN(const CqlType type, parse_cql_type(header_type));
  if (type.kind != K::Udt || keyspace.empty()) return std::string(header_type);
  return std::string(keyspace) + "." + type.name;
}

Result<std::vector<DiscoveredUdt>> user_types_in(std::string_view header_type, std::string_view keyspace) {
  HX_ASSIGN_OR_RETURN(const CqlType type, parse_cql_type(header_type));
  std::set<std::string> seen;
  std::vector<DiscoveredUdt> out;
  collect_udts(type, keyspace, seen, out);
  return out;
}

Status register_user_types_in(std::string_view header_type, std::string_view keyspace, UdtRegistry& into) {
  HX_ASSIGN_OR_RETURN(const CqlType type, parse_cql_type(header_type));
  register_udts(type, keyspace, into);
  return {};
}

}  // namespace hx
