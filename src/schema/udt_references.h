// Where column and field types name user-defined types, and whether those
// types are registered.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "types/cql_type.h"
#include "types/udt_registry.h"

namespace hx {

// The keyspace searched after the table's own for a referenced type.
inline constexpr std::string_view kSystemKeyspace = "system";

// One user-defined type that a type tree names.
struct UdtReference {
  std::string keyspace;  // the reference's own qualifier, else the keyspace given
  std::string name;
};

// The user-defined types a type tree names, left to right: inline `Udt`
// nodes, `UdtName` names (not empty), and `Custom` names made only of
// letters, digits, "." and "_" (an optional "ks." qualifier before the first
// full stop), and those a vector's element type names. Other custom texts
// (marshal class names with "(", for instance) are no references.
std::vector<UdtReference> udt_references(const CqlType& type, std::string_view keyspace);

// True when the type is a user type's name, not frozen and not filled in:
// a `UdtName`, or a `Custom` name that is one (no vector).
bool is_user_type_reference(const CqlType& type);

// True when the tree names a user-defined type of exactly this name.
bool type_references_udt(const CqlType& type, std::string_view name);

// A reference that names no registered type, as messages say it: "the
// type '{}', which is no CQL type and no user type declared in keyspace
// '{}'" (the name, the keyspace searched first): a misspelt CQL type
// ("integer", "intger") reads as a user type's name.
std::string undefined_type(const UdtReference& reference);

// Every type a column names must be named in its keyspace, as Cassandra
// requires ("Statement on keyspace ks cannot refer to a user type in
// keyspace other; user types can only be used in the keyspace they are
// defined in"), and registered there or in "system"; else the Schema error
// "Column '{}' names " + undefined_type.
Status validate_column_udt_refs(std::string_view column, const CqlType& type, std::string_view keyspace,
                                const UdtRegistry& udts);

}  // namespace hx
