// Keyspace and table names taken from schema files later name directories of
// the write side, so only the names Cassandra itself accepts pass: one or more
// ASCII letters, digits and underscores. Nothing else (no full stop, slash or
// blank) can reach outside its directory.
#pragma once

#include <string_view>

#include "base/error.h"

namespace hx {

// Schema error "Invalid keyspace name '{}': only letters, digits and
// underscores are allowed" (or "table") for any other name, and Cassandra's
// refusal of a name longer than it takes ("Keyspace name must not be more
// than 48 characters long (got 49 characters for "...")", a table's 222).
Status check_keyspace_name(std::string_view name);
Status check_table_name(std::string_view name);

}  // namespace hx
