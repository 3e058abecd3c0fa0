// The SELECT parser: statement text to a SelectStatement.
#pragma once

#include <string_view>

#include "cql/select/select_tree.h"
#include "base/error.h"

namespace hx::cql {

// Parses one SELECT. Clauses are read in their fixed order (WHERE, GROUP BY,
// HAVING, ORDER BY, PER PARTITION LIMIT, LIMIT, OFFSET, ALLOW FILTERING);
// after them only one optional semicolon may follow. Failures are CqlParse
// errors.
Result<SelectStatement> parse_select(std::string_view text);

// Whether a select list reads no row: `*`, or items without a column, an
// aggregate, a write time or a collection element anywhere in them. Such a
// SELECT may leave out its FROM (its `from` is then empty).
bool reads_no_row(const SelectList& list);

}  // namespace hx::cql
