// The CREATE TYPE statement of CQL schema files.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "schema/ddl/grammar_failure.h"

namespace hx::cql_schema {

struct ParsedUdtField {
  std::string name;
  std::string type_text;  // as rebuilt by the type rule
};

struct ParsedCreateType {
  std::optional<std::string> keyspace;  // the qualifier, when written
  std::string name;
  std::vector<ParsedUdtField> fields;  // in declaration order
};

// CREATE TYPE [IF NOT EXISTS] [ks.]name (field type, ...). Text after the
// closing parenthesis is a failure (Eof) at that text. A failure is rendered for users with
// `render_failure_wrapped` over the same statement text.
std::expected<ParsedCreateType, GrammarFailure> parse_create_type(std::string_view statement);

}  // namespace hx::cql_schema
