// The statements no entry point of the query engine runs, refused by name
// wherever they arrive: execute(), prepare() and streams ask here before
// anything is planned, and the generic executor asks again for a plan
// built by hand. USE and DESCRIBE name nothing to read (a table is always
// named whole, and its schema comes from schema files or its SSTables);
// CREATE TABLE and DROP TABLE would change a schema, which this system
// never does.
#pragma once

#include <optional>
#include <string_view>

#include "base/error.h"
#include "cql/keyword/keyword_parser.h"

namespace hx::query {

// The refusal of a statement of this kind; none for a kind that runs.
std::optional<Error> statement_refusal(cql::QueryType type);

// A text that is neither a SELECT nor a write, read by the keyword parser
// as execute() reads it before planning: the parser's error, or the refusal
// of a kind nothing runs.
Result<cql::ParsedQuery> parse_generic_statement(std::string_view text);

}  // namespace hx::query
