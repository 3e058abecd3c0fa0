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
// LIKE, REGEX, a column compared with a column).
Status check_relations(const cql::WhereCondition& condition, const TableSchema& schema);

// A user type that is not frozen is stored field by field: a relation on
// such a column is refused.
Status check_not_frozen_udt(std::string_view column, const TableSchema& schema);

// A relation as Cassandra writes it back in messages: m['x'] != 1.
std::string relation_text(const cql::Comparison& comparison);

}  // namespace hx::query
