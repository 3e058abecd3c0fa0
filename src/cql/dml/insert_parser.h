// INSERT INTO [ks.]t (cols) VALUES (terms) | JSON 'text'
//   [IF NOT EXISTS] [USING TTL t [AND TIMESTAMP t]]
#pragma once

#include <string_view>

#include "cql/dml/dml_grammar.h"
#include "cql/dml/dml_tree.h"
#include "base/error.h"

namespace hx::cql {

// A whole INSERT statement: the length limit, the grammar, and nothing but an
// optional semicolon after it.
Result<InsertStatement> parse_insert(std::string_view text);

// The grammar alone (also used inside BATCH).
DmlResult<InsertStatement> insert_statement(std::string_view text);

}  // namespace hx::cql
