/*
 * Builds marshal class names for types that involve user types, whose fields have to be written
 * out in full from a UdtRegistry. Text is parsed into a CqlType, and render walks that tree,
 * replacing user type names by their definitions through render_definition, which calls render
 * again for each field. One RenderBudget is passed by reference through the whole walk, because
 * small definitions that refer to each other can expand to a huge name. The public functions start
 * the budget and turn a spent one into an error through within_budget. Types with no user type in
 * them are left to marshal_class_name.
 */
#include "format/marshal/udt_marshal_name.h"

#include <fmt/format.h>

#include "base/ascii_case.h"
#include "base/unicode.h"
#include "format/marshal/marshal_name.h"
#include "types/cql_type_parser.h"

namespace hx {
namespace {

// "ks.name" -> (ks, name); a name without "." stays in `keyspace`.
std::pair<std::string_view, std::string_view> split_qualified(std::string_view name, std::string_view keyspace) {
  // Only the first full stop separates, so a.b.c gives keyspace a and name b.c. Both parts are
  // views into the arguments.
  const size_t dot = name.find('.');
  if (dot == std::string_view::npos) return {keyspace, name};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

// The single definition of `keyspace` whose name equals `name` ignoring ASCII case.
const UdtDefinition* unique_case_insensitive(std::string_view name, std::string_view keyspace,
                                             const UdtRegistry& registry) {
  const auto* udts = registry.keyspace_udts(keyspace);
  if (udts == nullptr) return nullptr;
  const UdtDefinition* found = nullptr;
  for (const auto& [type_name, definition] : *udts) {
    if (!ascii_iequals(type_name, name)) continue;
    // A second match makes the name ambiguous, and none is returned rather than whichever comes
    // first.
    if (found != nullptr) return nullptr;
    found = &definition;
  }
  return found;
}

// Type and field names are written in hexadecimal but the keyspace is plain: type t in ks with an
// int field a starts UserType(ks,74,61: after the package. The two vectors run in parallel, so
// field_classes needs an entry for each name.
std::string user_type(std::string_view keyspace, std::string_view name, const std::vector<std::string>& field_names,
                      const std::vector<std::string>& field_classes) {
  std::string out = fmt::format("{}UserType({},{}", kMarshalPackage, keyspace, hex_name(name));
  for (size_t i = 0; i < field_names.size(); ++i) {
    fmt::format_to(std::back_inserter(out), ",{}:{}", hex_name(field_names[i]), field_classes[i]);
  }
  out += ')';
  return out;
}

// The nodes one class name has rendered so far. Past kMaxResolvedTypeNodes
// it is spent, and every call after renders nothing: the caller refuses the
// name instead of building it.
struct RenderBudget {
  // Depth alone does not limit the size: with ten fields per type, three levels below the top
  // already hold 1000 nodes. The count therefore covers the whole name, not one branch.
  std::size_t nodes = 0;
  bool spent = false;

  bool take() {
    // Exactly kMaxResolvedTypeNodes calls succeed and the next one sets spent. After that the
    // counter stands still and each call returns false.
    if (!spent && ++nodes > kMaxResolvedTypeNodes) spent = true;
    return !spent;
  }
};

std::string render(const CqlType& type, std::string_view keyspace, const UdtRegistry& registry, bool inside_frozen,
                   int depth, RenderBudget& budget);

// Takes nothing from the budget for the type itself, so the caller must have counted that node.
// Fields inherit inside_frozen unchanged: below a frozen type they carry no FrozenType, below a
// non-frozen one their own frozen<> is kept.
std::string render_definition(const UdtDefinition& definition, std::string_view keyspace, const UdtRegistry& registry,
                              bool inside_frozen, int depth, RenderBudget& budget) {
  std::vector<std::string> names;
  std::vector<std::string> classes;
  for (const UdtFieldDefinition& field : definition.fields) {
    names.push_back(field.name);
    classes.push_back(render(field.field_type, keyspace, registry, inside_frozen, depth + 1, budget));
  }
  return user_type(definition.keyspace, definition.name, names, classes);
}

std::string render(const CqlType& type, std::string_view keyspace, const UdtRegistry& registry, bool inside_frozen,
                   int depth, RenderBudget& budget) {
  using K = CqlType::Kind;
  // The empty string leaves a name with holes in it, which is acceptable only because
  // within_budget throws the whole result away once the budget is spent.
  if (!budget.take()) return {};
  // Also ends the walk when definitions refer to each other in a circle.
  if (depth > kMaxMarshalNesting) return fmt::format("{}BytesType", kMarshalPackage);
  switch (type.kind) {
    case K::List:
      return fmt::format("{}ListType({})", kMarshalPackage,
                         render(type.args.at(0), keyspace, registry, inside_frozen, depth + 1, budget));
    case K::Set:
      return fmt::format("{}SetType({})", kMarshalPackage,
                         render(type.args.at(0), keyspace, registry, inside_frozen, depth + 1, budget));
    case K::Map:
      return fmt::format("{}MapType({},{})", kMarshalPackage,
                         render(type.args.at(0), keyspace, registry, inside_frozen, depth + 1, budget),
                         render(type.args.at(1), keyspace, registry, inside_frozen, depth + 1, budget));
    case K::Tuple: {
      std::string out = fmt::format("{}TupleType(", kMarshalPackage);
      for (size_t i = 0; i < type.args.size(); ++i) {
        if (i) out += ',';
        out += render(type.args[i], keyspace, registry, true, depth + 1, budget);
      }
      out += ')';
      return out;
    }
    case K::Frozen: {
      const CqlType& inner = type.args.at(0);
      // A tuple is always frozen and never written with FrozenType; a vector
      // is one cell whether frozen or not, and freezing it changes nothing,
      // not even how its element is written (Cassandra's frozen<> of a
      // vector is the vector itself).
      if (is_vector_type(inner)) return render(inner, keyspace, registry, inside_frozen, depth + 1, budget);
      // The content is rendered with inside_frozen set whether or not a wrapper is added here, so
      // an inner frozen<> returns its bare class and FrozenType appears once, at the outermost
      // level.
      std::string rendered = render(inner, keyspace, registry, true, depth + 1, budget);
      if (inner.kind == K::Tuple || inside_frozen) return rendered;
      return fmt::format("{}FrozenType({})", kMarshalPackage, rendered);
    }
    case K::Udt: {
      // A registered definition takes precedence over the fields the type carries itself; those
      // are used only when the lookup finds nothing.
      if (const UdtDefinition* definition = find_udt_definition(type.name, keyspace, registry)) {
        return render_definition(*definition, keyspace, registry, inside_frozen, depth, budget);
      }
      const auto [ks, name] = split_qualified(type.name, keyspace);
      std::vector<std::string> classes;
      for (const CqlType& field : type.args) {
        classes.push_back(render(field, keyspace, registry, inside_frozen, depth + 1, budget));
      }
      return user_type(ks, name, type.field_names, classes);
    }
    case K::Custom:
    case K::UdtName: {
      // A vector writes its element as the vector itself is written: a
      // frozen element keeps its FrozenType where the vector would.
      if (is_vector_type(type)) {
        return fmt::format("{}VectorType({} , {})", kMarshalPackage,
                           render(type.args[0], keyspace, registry, inside_frozen, depth + 1, budget),
                           vector_dimension_text(type));
      }
      const std::string_view name = type.name;
      // Here the type has a name but no fields, so the registry is the only source for them. An
      // unknown name goes to marshal_class_name, which gives BytesType unless it recognises the
      // text.
      if (const UdtDefinition* definition = find_udt_definition(name, keyspace, registry)) {
        return render_definition(*definition, keyspace, registry, inside_frozen, depth, budget);
      }
      return marshal_class_name(name);
    }
    default:
      // Kinds without a case are turned back into CQL text and named by the text-based
      // translation.
      return marshal_class_name(cql_type_text(type));
  }
}

// Says whether a type needs the registry-based rendering. It stops at the first hit and does not
// look into definitions.
bool mentions(const CqlType& type, std::string_view keyspace, const UdtRegistry& registry, int depth) {
  using K = CqlType::Kind;
  if (depth > kMaxMarshalNesting) return false;
  switch (type.kind) {
    // User type kinds count at once, registered or not. Only a Custom name is checked against the
    // registry.
    case K::Udt: return true;
    case K::List:
    case K::Set:
    case K::Frozen:
    case K::Map:
    case K::Tuple:
      for (const CqlType& arg : type.args) {
        if (mentions(arg, keyspace, registry, depth + 1)) return true;
      }
      return false;
    case K::UdtName: return true;
    case K::Custom: {
      // A vector's element may name one.
      for (const CqlType& arg : type.args) {
        if (mentions(arg, keyspace, registry, depth + 1)) return true;
      }
      const auto [ks, name] = split_qualified(type.name, keyspace);
      // Tries the exact name first and then ignores ASCII case. Any match is enough here, even
      // when several types differ only in case, whereas unique_case_insensitive would return none
      // of them.
      if (registry.lookup_udt(ks, name) != nullptr) return true;
      const auto* udts = registry.keyspace_udts(ks);
      if (udts == nullptr) return false;
      for (const auto& entry : *udts) {
        if (ascii_iequals(entry.first, name)) return true;
      }
      return false;
    }
    default:
      return false;
  }
}

// The name rendered, or, when it passed the bound of rendered nodes, the
// refusal of `subject` ("the type frozen<big>"); nothing of it is kept.
Result<std::string> within_budget(std::string rendered, const RenderBudget& budget, std::string_view subject) {
  if (budget.spent) return fail(type_expands_too_far(subject));
  return rendered;
}

Result<std::string> rendered_type(const CqlType& type, std::string_view text, std::string_view keyspace,
                                  const UdtRegistry& registry, bool inside_frozen) {
  RenderBudget budget;
  // Each name starts with a fresh budget at depth 0, so one large type does not use up the
  // allowance of the next.
  std::string rendered = render(type, keyspace, registry, inside_frozen, 0, budget);
  return within_budget(std::move(rendered), budget, fmt::format("the type {}", text));
}

}  // namespace

// A caller that writes the FrozenType itself passes inside_frozen as true, so that no further one
// appears within the name.
Result<std::string> udt_marshal_name(const CqlType& type, std::string_view keyspace, const UdtRegistry& registry,
                                     bool inside_frozen) {
  return rendered_type(type, cql_type_text(type), keyspace, registry, inside_frozen);
}

const UdtDefinition* find_udt_definition(std::string_view name, std::string_view keyspace,
                                         const UdtRegistry& registry) {
  // A type's own name may hold a full stop (CREATE TYPE ks."ks.ud"): the
  // keyspace's type of the whole name comes before a qualified reading.
  if (const UdtDefinition* whole = registry.lookup_udt(keyspace, name)) return whole;
  const auto [ks, type_name] = split_qualified(name, keyspace);
  // Exact spelling wins over a match that ignores case, so types differing only in case stay
  // distinguishable. Null means that no type matched or that the loose match was ambiguous.
  if (const UdtDefinition* exact = registry.lookup_udt(ks, type_name)) return exact;
  return unique_case_insensitive(type_name, ks, registry);
}

bool type_mentions_udt(const CqlType& type, std::string_view keyspace, const UdtRegistry& registry) {
  return mentions(type, keyspace, registry, 0);
}

Result<std::string> user_type_class_name(const UdtDefinition& definition, std::string_view keyspace,
                                         const UdtRegistry& registry, bool inside_frozen) {
  RenderBudget budget;
  // render_definition is entered directly here, not through render, which would have counted this
  // node.
  budget.take();  // the user type's own node
  std::string rendered = render_definition(definition, keyspace, registry, inside_frozen, 0, budget);
  return within_budget(std::move(rendered), budget, fmt::format("the user type {}", definition.name));
}

// Names the fields from their text alone, without a registry, so a field of a user type would come
// out as BytesType. cql_type_marshal_name calls it only after finding no such field.
std::string plain_user_type_class_name(const UdtDefinition& definition) {
  std::vector<std::string> names;
  std::vector<std::string> classes;
  for (const UdtFieldDefinition& field : definition.fields) {
    names.push_back(field.name);
    classes.push_back(marshal_class_name(cql_type_text(field.field_type)));
  }
  return user_type(definition.keyspace, definition.name, names, classes);
}

Result<std::string> column_class_name(std::string_view type_text, std::string_view keyspace,
                                      const UdtRegistry* registry) {
  const std::string_view trimmed = unicode::trim_white_space(type_text);
  if (unicode::to_lower(trimmed).starts_with(kMarshalPackage)) return std::string(trimmed);
  // Every frozen<> as written: where a vector stands inside one, Cassandra
  // still writes the FrozenType its element was declared with.
  auto parsed = parse_cql_type_at_depth(trimmed, 0);
  // Text that cannot be parsed still gets a name from the text-based translation instead of an
  // error.
  if (!parsed) return marshal_class_name(trimmed);
  // Lets a null registry take the same path as a real one: lookups in the empty registry find
  // nothing. It is static so that a single instance serves all calls.
  static const UdtRegistry kNoUserTypes;
  return rendered_type(*parsed, trimmed, keyspace, registry != nullptr ? *registry : kNoUserTypes, false);
}

// Has three outcomes: a name when a user type is involved, nullopt when the text is not this
// function's concern, and an error when the name grows past the budget. Callers have to keep
// nullopt and error apart.
Result<std::optional<std::string>> cql_type_marshal_name(std::string_view type_text, std::string_view keyspace,
                                                         const UdtRegistry& registry) {
  const std::string_view trimmed = unicode::trim_white_space(type_text);
  if (trimmed.empty()) return std::nullopt;
  const std::string lowered = unicode::to_lower(trimmed);
  if (lowered.starts_with(kMarshalPackage)) return std::nullopt;

  // frozen<name>: the frozen user type.
  constexpr std::string_view kFrozenOpen = "frozen<";
  if (lowered.size() >= kFrozenOpen.size() && lowered.starts_with(kFrozenOpen) && lowered.ends_with('>')) {
    const std::string_view inner =
        unicode::trim_white_space(trimmed.substr(kFrozenOpen.size(), trimmed.size() - kFrozenOpen.size() - 1));
    // Only a single plain name is handled here. Something like frozen<list<t>>, or a name without
    // a definition, goes on to the composite branch below.
    if (!inner.empty() && inner.find_first_of("<>,()") == std::string_view::npos &&
        !is_builtin_type_name(unicode::to_lower(inner))) {
      if (const UdtDefinition* definition = find_udt_definition(inner, keyspace, registry)) {
        // Rendered as already frozen, because the one FrozenType is added on the next line and the
        // fields must not repeat it.
        HX_ASSIGN_OR_RETURN(const std::string user_type, user_type_class_name(*definition, keyspace, registry, true));
        return fmt::format("{}FrozenType({})", kMarshalPackage, user_type);
      }
    }
  }
  // Any composite that names a user type anywhere inside it.
  if (lowered.find('<') != std::string::npos) {
    auto parsed = parse_cql_type(trimmed);
    // Text that does not parse is treated like a composite without user types: both give nullopt,
    // not an error.
    if (parsed && type_mentions_udt(*parsed, keyspace, registry)) {
      return rendered_type(*parsed, trimmed, keyspace, registry, false);
    }
    return std::nullopt;
  }
  if (trimmed.find_first_of(",()") != std::string_view::npos) return std::nullopt;
  if (is_builtin_type_name(lowered)) return std::nullopt;

  // A plain name is a non-frozen user type: its frozen fields keep FrozenType.
  const UdtDefinition* definition = registry.lookup_udt(keyspace, trimmed);
  if (definition == nullptr) definition = unique_case_insensitive(trimmed, keyspace, registry);
  if (definition == nullptr) return std::nullopt;
  // One field that mentions a user type is enough to need the registry and the budget for the
  // whole definition. Otherwise the text-based names suffice.
  for (const UdtFieldDefinition& field : definition->fields) {
    if (type_mentions_udt(field.field_type, keyspace, registry)) {
      return user_type_class_name(*definition, keyspace, registry, false);
    }
  }
  return plain_user_type_class_name(*definition);
}

}  // namespace hx
