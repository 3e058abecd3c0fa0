// The value of one column of a decoded row, as a query sees it: a simple
// column's cell value, or a multi-cell column's cells gathered into one
// List, Set, Map or user-type value.
#pragma once

#include <span>

#include "format/rows/column_layout.h"
#include "format/rows/partition.h"

namespace hx {

// Tombstone cells are left out (apply the read shadow first to leave out
// deleted and expired ones too). A multi-cell column with no cell left is
// Null, as Cassandra shows an empty non-frozen collection; a user type
// keeps a slot per field, absent for fields without a cell.
Value column_value(const ColumnInfo& column, std::span<const Cell> cells);

}  // namespace hx
