// Tokens are Murmur3's: this system computes no other partitioner's. A
// statement that asks for a partition's token, on a table whose generations
// were written under another partitioner, would get a token that does not
// order that table's partitions: it is refused.
#pragma once

#include "base/error.h"
#include "cql/select/select_tree.h"
#include "engine/table_read_set.h"
#include "query/select_plan.h"

namespace hx::query {

// Whether token() is called anywhere in the statement: its select list,
// WHERE, HAVING or ORDER BY.
bool calls_token(const cql::SelectStatement& statement);

// A QueryExecution error naming the table and its partitioner when the
// plan calls token() (in its statement or its pushed restrictions) and the
// set's generations were written under a partitioner other than Murmur3.
Status check_token_partitioner(const SelectPlan& plan, const TableReadSet& set);

}  // namespace hx::query
