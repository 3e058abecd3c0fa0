// WHERE and IF clauses of UPDATE and DELETE: conditions `column op term`
// joined by AND. No OR, parentheses, IN, CONTAINS or LIKE exist here.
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
// IF condition; absent (text unchanged) when the text does not start with
// one. Only one condition is accepted; a further AND is refused.
DmlResult<std::optional<CqlTerm>> parse_if_condition(std::string_view text);

}  // namespace hx::cql
