// DELETE [cols] FROM [ks.]t [USING ...] WHERE conditions
//   [IF EXISTS | IF conditions]
#pragma once

#include <string_view>

#include "cql/dml/dml_grammar.h"
#include "cql/dml/dml_tree.h"
#include "base/error.h"

namespace hx::cql {

// A whole DELETE statement: the length limit, the grammar, and nothing but an
// optional semicolon after it.
Result<DeleteStatement> parse_delete(std::string_view text);

// The grammar alone (also used inside BATCH).
DmlResult<DeleteStatement> delete_statement(std::string_view text);

}  // namespace hx::cql
