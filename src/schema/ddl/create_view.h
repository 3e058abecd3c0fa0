// The CREATE MATERIALIZED VIEW statement of CQL schema files (a view's
// snapshot schema.cql, DESCRIBE output), read as far as a read of the
// view's files needs it: the view, its base table, the columns it selects
// and its primary key. Its WHERE clause and options are read past.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "schema/ddl/grammar_failure.h"
#include "schema/table_schema.h"

namespace hx::cql_schema {

struct ParsedCreateView {
  std::optional<std::string> keyspace;  // the qualifier, when written
  std::string name;
  std::optional<std::string> base_keyspace;  // the base's qualifier, when written
  std::string base_table;
  // The columns selected, in the order written; empty for SELECT *.
  std::vector<std::string> selected;
  std::vector<std::string> partition_keys;
  std::vector<std::string> clustering_keys;
};

// CREATE MATERIALIZED VIEW [IF NOT EXISTS] [ks.]name AS SELECT (* | names)
// FROM [ks.]base [WHERE ...] PRIMARY KEY (...) [WITH options], comments
// anywhere read past. Text after the key that is not the options is a
// failure (Eof) at that text, as it is after a CREATE TABLE.
std::expected<ParsedCreateView, GrammarFailure> parse_create_view_statement(std::string_view statement);

// Which rows of the view are live (Cassandra's View.enforceStrictLiveness):
// by their primary-key liveness alone when the view's key holds a column
// that is not a key column of `base`, else by any live data.
RowLiveness view_row_liveness(const ParsedCreateView& view, const TableSchema& base);

}  // namespace hx::cql_schema
