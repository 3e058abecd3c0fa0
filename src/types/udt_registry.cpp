#include "types/udt_registry.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "types/cql_type_parser.h"

namespace hx {
namespace {

// Deeper trees than this are left as they are: no schema nests so far, and
// the walk must not run out of stack on hostile text.
constexpr int kMaxResolveDepth = 64;

class UserTypeResolver {
 public:
  // `root`: the type being filled in, for the message of one that grows too far.
  UserTypeResolver(const UdtRegistry& registry, const CqlType& root) : registry_(registry), root_(root) {}

  // `keyspace`: where the names in `type` are looked up; a definition's own
  // fields name user types of the definition's keyspace.
  Result<CqlType> resolve(const CqlType& type, std::string_view keyspace, int depth) {
    if (depth > kMaxResolveDepth) return type;
    // A name (a UdtName, or a Custom name in lower case) may name a user
    // type; a Custom with an argument is a vector, whose element type is
    // resolved as every other type's arguments are.
    const bool named = type.kind == CqlType::Kind::UdtName || (type.kind == CqlType::Kind::Custom && type.args.empty());
    if (named) {
      if (const UdtDefinition* definition = definition_named(type, keyspace)) {
        return resolve_definition(*definition, depth);
      }
    }
    HX_TRY(count_node());
    if (named) return type;
    // The node without its arguments, then each argument filled in: the
    // tree grows only by what has been counted.
    CqlType out(type.kind);
    out.name = type.name;
    out.field_names = type.field_names;
    out.quoted = type.quoted;
    out.args.reserve(type.args.size());
    for (const CqlType& arg : type.args) {
      HX_ASSIGN_OR_RETURN(CqlType resolved, resolve(arg, keyspace, depth + 1));
      out.args.push_back(std::move(resolved));
    }
    return out;
  }

  bool too_large() const { return too_large_; }

 private:
  // One more node of the tree being built; refused past the bound, before
  // anything below it is built.
  Status count_node() {
    if (++nodes_ <= kMaxResolvedTypeNodes) return {};
    too_large_ = true;
    return fail(type_expands_too_far(fmt::format("the type {}", cql_type_text(root_))));
  }

  const UdtDefinition* definition_named(const CqlType& type, std::string_view keyspace) const {
    const std::string_view name = type.name;
    if (const UdtDefinition* found = registry_.lookup_udt(keyspace, name)) return found;
    // A name qualified by its keyspace ("ks.address") is defined there; a
    // name in double quotes is the type's whole name, dots and all.
    if (const size_t dot = name.find('.'); dot != std::string_view::npos && !type.quoted) {
      return registry_.lookup_udt(name.substr(0, dot), name.substr(dot + 1));
    }
    return nullptr;
  }

  Result<CqlType> resolve_definition(const UdtDefinition& definition, int depth) {
    const auto repeated = std::find(resolving_.begin(), resolving_.end(), &definition);
    if (repeated != resolving_.end()) {
      std::string cycle;
      for (auto it = repeated; it != resolving_.end(); ++it) cycle += fmt::format("{} -> ", (*it)->name);
      cycle += definition.name;
      return fail(Error::schema(fmt::format("Circular UDT reference in keyspace '{}': {}", definition.keyspace, cycle)));
    }
    HX_TRY(count_node());
    resolving_.push_back(&definition);
    std::vector<std::pair<std::string, CqlType>> fields;
    fields.reserve(definition.fields.size());
    for (const UdtFieldDefinition& field : definition.fields) {
      auto resolved = resolve(field.field_type, definition.keyspace, depth + 1);
      if (!resolved) {
        resolving_.pop_back();
        return fail(std::move(resolved).error());
      }
      fields.emplace_back(field.name, std::move(*resolved));
    }
    resolving_.pop_back();
    return CqlType::udt(definition.name, std::move(fields));
  }

  const UdtRegistry& registry_;
  const CqlType& root_;
  std::vector<const UdtDefinition*> resolving_;
  std::size_t nodes_ = 0;
  bool too_large_ = false;
};

}  // namespace

Error type_expands_too_far(std::string_view subject) {
  return Error::schema(fmt::format(
      "{} expands past {} type nodes once its user types are filled in (every use of a user type repeats all "
      "its fields)",
      subject, kMaxResolvedTypeNodes));
}

Result<CqlType> UdtRegistry::resolve_user_types(const CqlType& type, std::string_view keyspace) const {
  HX_ASSIGN_OR_RETURN(CqlType resolved, UserTypeResolver(*this, type).resolve(type, keyspace, 0));
  // A frozen user type's fields are frozen values now inside it.
  drop_implied_frozen(resolved);
  return resolved;
}

Status UdtRegistry::check_resolved_size(const CqlType& type, std::string_view keyspace) const {
  UserTypeResolver resolver(*this, type);
  auto resolved = resolver.resolve(type, keyspace, 0);
  if (!resolved && resolver.too_large()) return fail(std::move(resolved).error());
  return {};
}

const UdtDefinition* UdtRegistry::lookup_udt(std::string_view keyspace, std::string_view name) const {
  const KeyspaceUdts* udts = keyspace_udts(keyspace);
  if (udts == nullptr) return nullptr;
  const auto it = udts->find(name);
  return it == udts->end() ? nullptr : &it->second;
}

bool UdtRegistry::udt_exists(std::string_view keyspace, std::string_view name) const {
  return lookup_udt(keyspace, name) != nullptr;
}

const UdtRegistry::KeyspaceUdts* UdtRegistry::keyspace_udts(std::string_view keyspace) const {
  if (keyspaces_.empty()) return nullptr;
  const auto it = keyspaces_.find(keyspace);
  return it == keyspaces_.end() ? nullptr : &it->second;
}

void UdtRegistry::register_udt(UdtDefinition definition) {
  KeyspaceUdts& udts = keyspaces_[definition.keyspace];
  std::string name = definition.name;
  udts.insert_or_assign(std::move(name), std::move(definition));
}

Status UdtRegistry::check_udt_dependencies(const CqlType& type, std::string_view keyspace) const {
  using K = CqlType::Kind;
  switch (type.kind) {
    case K::List:
    case K::Set:
    case K::Frozen:
    case K::Map:
    case K::Tuple:
      for (const CqlType& arg : type.args) HX_TRY(check_udt_dependencies(arg, keyspace));
      return {};
    case K::Udt:
      if (udt_exists(keyspace, type.name)) return {};
      return fail(Error::schema(
          fmt::format("UDT dependency '{}' not found in keyspace '{}'", type.name, keyspace)));
    default:
      return {};
  }
}

}  // namespace hx
