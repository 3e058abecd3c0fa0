// User types gain fields (ALTER TYPE ... ADD), never lose them: a field is
// added at the end, and a value written before it has no bytes for it, which
// Cassandra reads as null. A type tree written before such additions is read
// as the tree that has them.
#pragma once

#include "types/cql_type.h"

namespace hx {

// Whether values written as `written` read as `read`: the same tree, but for
// user types (at any depth) that have at least the fields of their `written`
// counterpart, the first ones of the same types, and may have more after
// them. Field names are not compared: a renamed field keeps its place, and
// the names are `read`'s.
bool reads_as(const CqlType& written, const CqlType& read);

// As `reads_as`, but a user type (at any depth) may bear another name than
// its `written` counterpart, and a vector of it the name that follows. A
// schema may declare the files' user type under another name, its fields
// under others too: Cassandra reads every value with the table's type, and
// its answers take that type's names.
bool reads_as_renamed(const CqlType& written, const CqlType& read);

// Whether the tree holds a user type (filled in or named) at any depth.
bool holds_user_type(const CqlType& type);

}  // namespace hx
