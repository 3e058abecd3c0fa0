// The fields a select list names (u.city) checked against the table, as
// Cassandra checks them before it reads a row: a field of a column that is
// not there, of a column that is no user type, or that the user type does
// not have is refused rather than read as null.
#pragma once

#include <vector>

#include "base/error.h"
#include "cql/select/select_tree.h"
#include "schema/table_schema.h"

namespace hx::query {

// `references` are the column references of the select list; those whose
// qualifier names the FROM table are columns, not fields, and pass.
Status check_field_selections(const std::vector<cql::ColumnRef>& references, const cql::TableRef& from,
                              const TableSchema& schema);

}  // namespace hx::query
