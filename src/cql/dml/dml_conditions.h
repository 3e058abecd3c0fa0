// WHERE and IF clauses of UPDATE and DELETE: WHERE's conditions `column op
// term` joined by AND (no OR, parentheses, IN, CONTAINS or LIKE exist
// there); IF EXISTS, or IF's conditions as CQL has them.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "cql/dml/dml_grammar.h"

namespace hx::cql {

// column (= | != | <= | >= | < | >) term, as a Binary term.
DmlResult<CqlTerm> parse_condition(std::string_view text);
// WHERE c1 AND c2 AND c3 as the list [c1, c2, c3], as long as the statement
// makes it (a key may have thousands of columns). Every condition after an
// AND must parse: a dropped condition would widen the write.
DmlResult<std::vector<CqlTerm>> parse_where_clause(std::string_view text);
// IF EXISTS, or IF and conditions joined by AND, each `column op term`,
// `column IN (terms)` or `IN ?`, the same of an element (`c[t]`) or a field
// (`c.f`), or `column CONTAINS [KEY] term`; None (text unchanged) when the
// text does not start with IF and a condition. Every condition after an
// AND must be read: the clause is refused whole, never half read.
DmlResult<IfClause> parse_if_clause(std::string_view text);

}  // namespace hx::cql
