#include "engine/discovered_types.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include "format/marshal/udt_marshal_name.h"
#include "types/cql_type_parser.h"
#include "types/grown_user_types.h"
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

void each_udt(const CqlType& t, const std::function<void(const CqlType&)>& visit) {
  if (t.kind == K::Udt) visit(t);
  for (const CqlType& arg : t.args) each_udt(arg, visit);
}

// `t` with every user type it holds replaced by its widest declaration,
// whose own user types are replaced the same way. A type met again inside
// itself (no header declares one; a damaged one might) stays as declared.
// Each replacement repeats a whole declaration, so a header whose types
// each use the one before twice describes a tree that doubles at every
// type: `nodes` counts the tree as it is built, and past
// kMaxResolvedTypeNodes nothing more is built (false).
bool widened(const CqlType& t, const std::map<std::string, const CqlType*>& widest, std::vector<std::string>& within,
             std::size_t& nodes, CqlType& out) {
  if (++nodes > kMaxResolvedTypeNodes) return false;
  const auto found = t.kind == K::Udt ? widest.find(t.name) : widest.end();
  const bool replace = found != widest.end() && std::find(within.begin(), within.end(), t.name) == within.end();
  const CqlType& source = replace ? *found->second : t;
  out = CqlType(source.kind);
  out.name = source.name;
  out.field_names = source.field_names;
  out.quoted = source.quoted;
  out.args.resize(source.args.size());
  if (replace) within.push_back(t.name);
  bool whole = true;
  for (size_t i = 0; i < source.args.size() && whole; ++i) {
    whole = widened(source.args[i], widest, within, nodes, out.args[i]);
  }
  if (replace) within.pop_back();
  return whole;
}

// A field's type as CREATE TYPE declares it: a collection or user type
// frozen, and nothing inside it marked again. A header writes a field so in
// a non-frozen user type, and without frozen<> inside a frozen value.
CqlType as_declared_field(CqlType type) {
  drop_implied_frozen(type, true);
  return freezable(type) ? CqlType::frozen(std::move(type)) : type;
}

// The tree with frozen<> kept only at its top: below it every value is
// frozen, marked so or not.
CqlType frozen_at_top_only(CqlType type) {
  for (CqlType& arg : type.args) drop_implied_frozen(arg, true);
  return type;
}

// "a int, b text": a user type's fields as CREATE TYPE lists them.
std::string fields_text(const CqlType& udt) {
  std::string out;
  for (size_t i = 0; i < udt.args.size() && i < udt.field_names.size(); ++i) {
    if (i) out += ", ";
    out += udt.field_names[i] + " " + render(udt.args[i], true);
  }
  return out;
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

Result<UdtRegistry> merged_user_types(const std::vector<DeclaredTypes>& generations, std::string_view keyspace) {
  struct Declaration {
    CqlType type;
    const std::string* path;
  };
  // Every declaration of each user type, newest generation first.
  std::map<std::string, std::vector<Declaration>> declared;
  for (const DeclaredTypes& g : generations) {
    if (g.columns == nullptr) continue;
    for (const HeaderColumn& c : *g.columns) {
      if (c.column_type.empty()) continue;  // a type the header does not give: sampled
      HX_ASSIGN_OR_RETURN(const CqlType type, parse_cql_type(c.column_type));
      each_udt(type, [&](const CqlType& udt) { declared[udt.name].push_back(Declaration{udt, &g.path}); });
    }
  }
  std::map<std::string, const CqlType*> widest;
  std::map<std::string, const std::string*> widest_path;
  for (const auto& [name, declarations] : declared) {
    const Declaration* best = &declarations.front();
    for (const Declaration& d : declarations) {
      if (d.type.args.size() > best->type.args.size()) best = &d;
    }
    widest.emplace(name, &best->type);
    widest_path.emplace(name, best->path);
  }
  UdtRegistry out;
  for (const auto& [name, declarations] : declared) {
    std::vector<std::string> within;
    std::size_t nodes = 0;
    CqlType merged;
    if (!widened(*widest.at(name), widest, within, nodes, merged)) {
      return fail(type_expands_too_far(
          fmt::format("the user type '{}' as the headers declare it (the widest declaration in {})", name,
                      *widest_path.at(name))));
    }
    for (const Declaration& d : declarations) {
      if (reads_as(d.type, merged)) continue;
      return fail(Error::schema(fmt::format(
          "user type '{}' is declared as ({}) in {} and as ({}) in {}: neither is the other with fields added at "
          "its end, so no one type reads both; read the table with a schema file that declares it",
          name, fields_text(*widest.at(name)), *widest_path.at(name), fields_text(d.type), *d.path)));
    }
    UdtDefinition definition{std::string(keyspace), name, {}};
    for (size_t i = 0; i < merged.args.size() && i < merged.field_names.size(); ++i) {
      definition.fields.push_back(UdtFieldDefinition{merged.field_names[i], as_declared_field(merged.args[i]), true});
    }
    out.register_udt(std::move(definition));
  }
  return out;
}

std::vector<DeclaredTypes> declared_types_of(const std::vector<std::shared_ptr<const SSTableReader>>& readers) {
  std::vector<const SSTableReader*> newest_first;
  for (const auto& r : readers) {
    if (r) newest_first.push_back(r.get());
  }
  std::stable_sort(newest_first.begin(), newest_first.end(),
                   [](const SSTableReader* a, const SSTableReader* b) { return a->generation() > b->generation(); });
  std::vector<DeclaredTypes> out;
  out.reserve(newest_first.size());
  for (const SSTableReader* r : newest_first) out.push_back(DeclaredTypes{r->path(), &r->header().columns});
  return out;
}

Result<std::string> merged_type_text(std::string_view header_type, std::string_view keyspace,
                                     const UdtRegistry& merged) {
  if (header_type.empty()) return std::string();
  HX_ASSIGN_OR_RETURN(const CqlType type, parse_cql_type(header_type));
  if (!holds_user_type(type)) return std::string(header_type);
  HX_ASSIGN_OR_RETURN(std::string text, udt_marshal_name(type, keyspace, merged));
  // The header's own text when nothing grew; and should the class-name text
  // not read back as the header's type grown (a type it cannot write), the
  // header's text too, whose values read as they were written.
  auto reread = parse_cql_type(text);
  if (!reread || frozen_at_top_only(*reread) == frozen_at_top_only(type) || !reads_as(type, *reread)) {
    return std::string(header_type);
  }
  return text;
}

}  // namespace hx
