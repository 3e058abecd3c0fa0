// What Cassandra refuses in a select list once the table is known, at any
// depth of an item: a term nothing gives a type to (a literal, a collection
// or tuple of literals, a bind marker, standing alone or cast), WRITETIME,
// TTL or MAXWRITETIME of a primary-key column, a column passed to a native
// function of one signature (minTimeuuid, blobAsInt, ...) whose parameter
// does not take its type, and a CAST of an argument whose type the target
// does not take. A CAST of WRITETIME or TTL to
// another type than the call's own is refused too: Cassandra answers it,
// but it is not computed here.
#pragma once

#include <vector>

#include "base/error.h"
#include "cql/select/select_tree.h"
#include "schema/table_schema.h"

namespace hx::query {

Status check_select_items(const cql::SelectStatement& statement, const TableSchema& schema);

// The calls of the select list whose arguments are all constants, at any
// depth, worked out as Cassandra works them out when it makes the
// statement's selectors, before it reads a row: a blob conversion that
// fails (blobAsText of bytes that are no text) refuses the statement
// whatever rows the table holds, where a call of a row's values fails only
// on a row. A call this system cannot work out (toDate('2020-01-01'),
// blobAsDouble) is left to the rows, as calls of their values are.
Status check_constant_select_calls(const cql::SelectStatement& statement);

// A string literal passed where a native function takes an ascii value
// (asciiAsBlob('é')), at any depth of the items, holding a character
// beyond ASCII: Cassandra refuses it as it types the literal, when it makes
// the statement's selectors, whatever rows the table holds.
Status check_ascii_literal_arguments(const std::vector<cql::SelectExpression>& items);

}  // namespace hx::query
