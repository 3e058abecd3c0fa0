// The one step that types a SELECT's terms by the places they meet, as
// Cassandra does when it prepares the statement, before anything runs: the
// select list's calls and operations take their signatures (or refuse the
// statement with Cassandra's message, whatever the table holds) and their
// constants become values of the parameters they fill; then the WHERE
// clause's calls and operations are checked against the columns they meet
// and its terms of constants are worked out into values of those columns'
// types (constant_terms.h), so that a key column restricted by one is
// restricted as by a literal.
#pragma once

#include "base/error.h"
#include "cql/select/select_tree.h"
#include "schema/table_schema.h"

namespace hx::query {

// Types the statement's terms by `schema` (none: the WHERE clause's calls
// are worked out in their own types, and nothing else is typed).
Status bind_terms(cql::SelectStatement& statement, const TableSchema* schema);

}  // namespace hx::query
