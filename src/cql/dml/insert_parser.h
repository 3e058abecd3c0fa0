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

// The grammar alone (also used inside BATCH). For the VALUES form a non-null
// `values_at` is set to the length of the text up to its first value (just
// after "VALUES (").
DmlResult<InsertStatement> insert_statement(std::string_view text, std::size_t* values_at = nullptr);
// An INSERT whose first `values_at` bytes are those of the INSERT `shape` was
// read from (the length insert_statement gave): the same bytes read the same
// way, so only the values and what follows them are read, into `stmt` (a
// fresh one, whose empty `values` list may bring memory to fill) where it is
// to be kept; the text after it. A batch of one statement repeated with
// other values reads as a prepared statement would.
DmlStep read_insert_like(InsertStatement& stmt, std::string_view text, const InsertStatement& shape,
                         std::size_t values_at);

}  // namespace hx::cql
