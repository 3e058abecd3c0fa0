// User-defined type definitions by keyspace, then by type name. Names are
// exact byte keys: no case folding and no trimming. The registry only grows;
// a later definition of a name replaces the earlier one.
//
// Not synchronised: the owner (the schema registry) guards it with its lock.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "types/cql_type.h"

namespace hx {

// The most type nodes one type may grow to once its user types are filled
// in. A type names a user type once, but every use of it repeats the type's
// fields, so types whose fields use the type before them twice each double
// at every step: twenty such lines would fill gigabytes. Counted wherever
// user types are filled in (a column's type, a header's user types, the
// class name the writer declares), and refused as soon as the count passes
// it. The bound is against that doubling, which only the filling in does:
// a text that spells a type out node by node (an SSTable header writes a
// user type's fields in full at every use, some forty bytes a node) holds a
// tree no larger than itself, and the header reader bounds its texts by the
// file's bytes alone. Real schemas' largest column types hold tens to
// hundreds of nodes; one past the bound needs user types and tuples of
// thousands of fields in all (about 400 kB of header text), which Cassandra
// would take but no real schema comes near. At about a hundred bytes a
// node, a tree of this size is about a megabyte.
inline constexpr std::size_t kMaxResolvedTypeNodes = 10'000;

// The Schema error of a type past that bound: `subject` says which ("the
// type frozen<big>"), and the message says it expands past the bound.
Error type_expands_too_far(std::string_view subject);

struct UdtFieldDefinition {
  std::string name;
  CqlType field_type;  // already parsed
  bool nullable = true;

  bool operator==(const UdtFieldDefinition&) const = default;
};

// The schema of one user-defined type; fields in declaration order.
struct UdtDefinition {
  std::string keyspace;
  std::string name;
  std::vector<UdtFieldDefinition> fields;

  bool operator==(const UdtDefinition&) const = default;
};

// Lets the maps be searched with a string_view without building a string.
struct UdtNameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

class UdtRegistry {
 public:
  // Type name -> definition of one keyspace; iteration order is not defined.
  using KeyspaceUdts = std::unordered_map<std::string, UdtDefinition, UdtNameHash, std::equal_to<>>;

  UdtRegistry() = default;

  // The definition, or nullptr when the keyspace or the type is unknown. The
  // pointer stays valid until the registry is next modified.
  const UdtDefinition* lookup_udt(std::string_view keyspace, std::string_view name) const;
  bool udt_exists(std::string_view keyspace, std::string_view name) const;
  // Every definition of a keyspace, or nullptr when none was registered.
  const KeyspaceUdts* keyspace_udts(std::string_view keyspace) const;

  // Stores the definition under its own keyspace and name, replacing any
  // earlier definition of that name.
  void register_udt(UdtDefinition definition);

  // Requires every inline `Udt` named in the type tree to be registered in
  // `keyspace`. `Custom` names are not looked up, and an inline type's own
  // fields are not examined. Fails with the first missing name met (a map's
  // key before its value, tuple elements left to right).
  Status check_udt_dependencies(const CqlType& type, std::string_view keyspace) const;

  // `type` with every user type it names (a UdtName or Custom name, with or
  // without a "keyspace." qualifier; a name written in double quotes is the
  // whole name) replaced by its definition in `keyspace`, at any depth (a
  // vector's element too): definitions' own fields are resolved too, in
  // the keyspace that defines them. Names not defined stay as they are. The
  // result drops the Frozen nodes freezing implies, as `parse_cql_type` does.
  // A definition that reaches itself again through its fields is refused
  // with a Schema error naming the cycle, and a type that grows past
  // kMaxResolvedTypeNodes with `type_expands_too_far`, the filling in
  // stopped as soon as the count passes it. Trees deeper than the resolver
  // walks (64 levels) are left as they are below that depth.
  Result<CqlType> resolve_user_types(const CqlType& type, std::string_view keyspace) const;

  // Whether `type` stays within kMaxResolvedTypeNodes once
  // `resolve_user_types` fills it in: the refusal that call would give when
  // it does not, and nothing for every other outcome (a cycle, a name not
  // defined, which other checks report).
  Status check_resolved_size(const CqlType& type, std::string_view keyspace) const;

 private:
  std::unordered_map<std::string, KeyspaceUdts, UdtNameHash, std::equal_to<>> keyspaces_;
};

}  // namespace hx
