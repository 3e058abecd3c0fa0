// The CREATE TABLE statement of CQL schema files: the grammar, and the
// validated table schema built from a parsed statement.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "schema/cql_parser/grammar_failure.h"
#include "schema/cql_parser/table_options.h"

namespace hx::cql_schema {

struct ColumnDefinition {
  std::string name;
  std::string type_text;  // as rebuilt by the type rule
  bool is_static = false;
  bool inline_primary_key = false;  // the column carried PRIMARY KEY itself
};

struct KeyClause {
  std::vector<std::string> partition_keys;  // one or more
  std::vector<std::string> clustering_keys;
};

using TableElement = std::variant<ColumnDefinition, KeyClause>;

struct ParsedCreateTable {
  std::optional<std::string> keyspace;  // the qualifier, when written
  std::string name;
  std::vector<TableElement> elements;  // columns and key clauses, as written
  std::optional<TableOptions> options;  // absent without WITH options
};

// CREATE TABLE [IF NOT EXISTS] [ks.]name (elements) [WITH options]. Text after
// the options is ignored.
std::expected<ParsedCreateTable, GrammarFailure> parse_create_table_statement(std::string_view statement);

}  // namespace hx::cql_schema
