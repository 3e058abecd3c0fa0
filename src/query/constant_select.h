// A SELECT without FROM: its items are constants (literals and arithmetic
// on them), answered as one row without reading any table.
#pragma once

#include <cstdint>

#include "base/error.h"
#include "cql/select/select_tree.h"
#include "query/result.h"
#include "query/select_plan.h"

namespace hx::query {

// The one row of the plan's items, named by their aliases or "column_<i>",
// every column typed Text; OFFSET skips it and LIMIT 0 drops it. SELECT *
// fails ("SELECT * requires a FROM clause"), and so does an item other
// than a literal, arithmetic on literals or an alias of one. The result is
// held to the byte and row limits (0: none).
Result<ResultSet> run_constant_select(const SelectPlan& plan, std::uint64_t max_result_bytes,
                                      std::uint64_t max_result_rows);

// What refuses the statement before a run: its items worked out as the run
// works them out, the row dropped (so SELECT * and an item that is no
// constant are refused, and so is one whose value cannot be computed).
Status check_constant_select(const cql::SelectStatement& statement);

}  // namespace hx::query
