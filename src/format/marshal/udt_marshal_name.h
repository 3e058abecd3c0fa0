// Marshal class names of column types that involve user-defined types,
// resolved through the keyspace's UDT definitions, as Cassandra writes them:
//   P + "UserType(" + keyspace + "," + hex(type name)
//     + per field "," + hex(field name) + ":" + field class + ")"
// with the freezing rules of marshal.h (a frozen user type is
// FrozenType(UserType(...)) and its fields carry no FrozenType; a non-frozen
// user type keeps the FrozenType of its frozen fields).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "types/cql_type.h"
#include "types/udt_registry.h"

namespace hx {

// The class name Cassandra's writer declares in a serialization header for a
// column of this type text (CQL text or class names): every type, user types
// resolved in `keyspace` through `registry` (none: no user types), vectors as
// VectorType(<element> , <n>), freezing as Cassandra writes it. A text that
// already is a class name is returned trimmed; one the type reader refuses is
// named by `marshal_class_name`.
//
// Each of the names below that fills user types in counts the type nodes it
// writes, and refuses a name past kMaxResolvedTypeNodes with
// `type_expands_too_far` as soon as the count passes it; that is their one
// failure.
Result<std::string> column_class_name(std::string_view type_text, std::string_view keyspace,
                                      const UdtRegistry* registry);

// The class name of a type text that involves a user-defined type of
// `keyspace`; nothing for every other type (the caller keeps its text and
// `marshal_class_name` renders it).
Result<std::optional<std::string>> cql_type_marshal_name(std::string_view type_text, std::string_view keyspace,
                                                         const UdtRegistry& registry);

// The class name of a type tree with user types resolved in `keyspace`.
// `inside_frozen`: the type sits inside a frozen value or a tuple.
Result<std::string> udt_marshal_name(const CqlType& type, std::string_view keyspace, const UdtRegistry& registry,
                                     bool inside_frozen = false);

// The definition a (possibly "ks."-qualified) name refers to: a type of
// `keyspace` of the whole name, else the qualified name's exact match, else
// the single definition whose name matches ignoring ASCII case.
const UdtDefinition* find_udt_definition(std::string_view name, std::string_view keyspace,
                                         const UdtRegistry& registry);

// Whether the type tree names a user-defined type of the keyspace.
bool type_mentions_udt(const CqlType& type, std::string_view keyspace, const UdtRegistry& registry);

// UserType(...) of a definition, field classes from `udt_marshal_name`.
Result<std::string> user_type_class_name(const UdtDefinition& definition, std::string_view keyspace,
                                         const UdtRegistry& registry, bool inside_frozen = false);

// UserType(...) of a definition, field classes from `marshal_class_name`.
std::string plain_user_type_class_name(const UdtDefinition& definition);

}  // namespace hx
