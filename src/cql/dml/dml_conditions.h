// WHERE and IF clauses of UPDATE and DELETE: conditions `column op term`
// joined by AND. No OR, parentheses, IN, CONTAINS or LIKE exist here.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "cql/dml/dml_grammar.h"

namespace hx::cql {

// Most conditions of one WHERE clause. Each AND nests the condition tree one
// level deeper, and everything that walks the tree (its teardown included)
// recurses that deep, so the chain is bounded like every other nesting.
inline constexpr std::size_t kMaxWhereConditions = 32;

// column (= | != | <= | >= | < | >) term, as a Binary term.
DmlResult<CqlTerm> parse_condition(std::string_view text);
// WHERE c1 AND c2 AND c3 as And(And(c1, c2), c3). Every condition after an
// AND must parse: a dropped condition would widen the write.
DmlResult<CqlTerm> parse_where_clause(std::string_view text);
// IF condition; absent (text unchanged) when the text does not start with
// one. Only one condition is accepted; a further AND is refused.
DmlResult<std::optional<CqlTerm>> parse_if_condition(std::string_view text);

}  // namespace hx::cql
