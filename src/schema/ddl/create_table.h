// The CREATE TABLE statement of CQL schema files: the grammar, and the
// validated table schema built from a parsed statement.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "schema/ddl/grammar_failure.h"
#include "schema/ddl/table_options.h"
#include "schema/table_schema.h"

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
  // Options named in double quotes as CLUSTERING ORDER BY or COMPACT
  // STORAGE (see parse_with_options), which Cassandra does not know.
  std::vector<std::string> unknown_options;
};

// PRIMARY KEY (partition, clustering...): blanks first, ending just after
// its ")"; the partition part is one name or a parenthesised list.
RuleResult<KeyClause> key_clause(std::string_view text, std::size_t at);

// CREATE TABLE [IF NOT EXISTS] [ks.]name (elements) [WITH options], TABLE
// also written COLUMNFAMILY, its other name in CQL. Text after the ")" that
// is not the options is a failure (Eof) at that text; after an option that
// cannot be read (the rest begins with AND, or with WITH when the first
// cannot), reading stops and the rest is ignored.
std::expected<ParsedCreateTable, GrammarFailure> parse_create_table_statement(std::string_view statement);

}  // namespace hx::cql_schema

namespace hx::cql_schema {

// The validated schema of a parsed statement: keys from its PRIMARY KEY
// clause or the column marked PRIMARY KEY, clustering orders from
// CLUSTERING ORDER BY, option names lower-cased, and keyspace "default" when
// the statement has no qualifier. What Cassandra refuses is refused in its
// words, in its order: a column or a primary key declared twice, a column
// listed twice in CLUSTERING ORDER BY, frozen<...> around what does not
// freeze, no primary key, an option named in double quotes as CLUSTERING
// ORDER BY or COMPACT STORAGE (see parse_with_options), a column type it
// does not prepare (see declared_type.h), and a table it does not build
// (see table_rules.h).
Result<TableSchema> build_table_schema(const ParsedCreateTable& parsed);

}  // namespace hx::cql_schema

namespace hx {

// Parses and builds one CREATE TABLE statement. A grammar failure is the
// Schema error "Failed to parse CQL schema: " + its rendering; a table that
// does not validate gives the validation error unchanged.
Result<TableSchema> parse_create_table(std::string_view statement);

}  // namespace hx
