// UPDATE [ks.]t [USING ...] SET a = t, b += t, c -= t WHERE conditions
//   [IF EXISTS | IF conditions]
#pragma once

#include <string_view>

#include "cql/dml/dml_grammar.h"
#include "cql/dml/dml_tree.h"
#include "base/error.h"

namespace hx::cql {

// A whole UPDATE statement: the length limit, the grammar, and nothing but an
// optional semicolon after it.
Result<UpdateStatement> parse_update(std::string_view text);

// The grammar alone (also used inside BATCH).
DmlResult<UpdateStatement> update_statement(std::string_view text);

// column (+= | -= | =) term. There is no element form (col[k] = v) and no
// expression form (col = col + 1).
DmlResult<Assignment> parse_assignment(std::string_view text);

}  // namespace hx::cql
