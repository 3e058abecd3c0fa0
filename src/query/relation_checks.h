// The relations of a WHERE clause taken as Cassandra builds its restrictions
// from them: one at a time, in their order, each first on its own and then
// merged with the relations before it on the same columns.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "cql/select/select_tree.h"
#include "schema/table_schema.h"

namespace hx::query {

// Each relation of the conjunction at the top of the clause, in order: what
// Cassandra refuses of a relation on its own (!=; an element of a list, of a
// set or any other column but a map stored cell by cell, or an entry bounded
// by a slice; a user type that is not frozen), then its literals
// (check_restriction_literals), then its merge with the earlier relations on
// its columns, refused with Cassandra's message where Cassandra cannot merge
// them: = or IN beside any other relation, two start or two end bounds, a
// slice beside an equality, CONTAINS beside anything but CONTAINS, CONTAINS
// KEY or a map entry, LIKE beside anything. The earlier restriction's kind
// names the refusal. Relations of token() merge among themselves. Relations
// under OR or NOT have their literals checked and take no part in the merge;
// nor do those of this system's own grammar (BETWEEN, IS [NOT] NULL, NOT
// LIKE, REGEX, a column compared with a column). A multi-column relation's
// columns are checked before its values: clustering columns, each once, in
// their order. Without ALLOW FILTERING, each restriction of clustering
// columns, once merged, is refused after a column sliced before it, and as
// a slice before a column already restricted.
Status check_relations(const cql::WhereCondition& condition, const TableSchema& schema, bool allow_filtering);

// What Cassandra refuses of a WHERE clause's values when it runs the
// statement, after every check of the statement itself: a call of constants
// that fails (blobAsText of bytes that are no text) or whose result is no
// value of its type (check_function_result), then null compared with
// a column. A partition key column all of whose columns are fixed by = or
// IN, and a clustering column of the prefix a read slices by (fixed by = or
// IN from the first clustering column on, up to and including a slice),
// take no null in = or IN ("Invalid null value in condition for column c");
// such a clustering column's slice bounded by null is answered (see
// settle_null_slice_bounds). Any other column is filtered: null in an IN
// list of several values matches nothing, and null anywhere else (=, <, <=,
// >, >=, CONTAINS, an IN of one value) is refused ("Unsupported null value
// for column c"), as is a null map entry's key or value; a null in a
// multi-column relation's values is refused ("Invalid null value for column
// c", "... in condition for column c" in a slice, or "... in condition for
// columns: [a, b]" in an IN list of several). Filtered columns come first
// (partition key, clustering columns, then the others by name), then the
// key columns in key order, then a bound of token() ("Invalid null token
// value").
Status check_relation_values(const cql::WhereCondition& condition, const TableSchema& schema);

// What Cassandra refuses of the clustering restrictions a read must filter
// rows by (one after a slice or a column left unrestricted), when it builds
// the read's row filter: a relation of a column list that slices ("Multi-column
// slice restrictions cannot be used for filtering."), and an IN of several
// tuples of several columns ("Multicolumn IN filters are not supported").
// An IN of one tuple is an equality, and one of several values of one column
// an IN of that column: both filter.
Status check_clustering_filters(const cql::WhereCondition& condition, const TableSchema& schema);

// A user type that is not frozen is stored field by field: a relation on
// such a column is refused.
Status check_not_frozen_udt(std::string_view column, const TableSchema& schema);

// A relation as Cassandra writes it back in messages: m['x'] != 1.
std::string relation_text(const cql::Comparison& comparison);

}  // namespace hx::query
