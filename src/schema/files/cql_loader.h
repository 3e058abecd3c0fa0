// Loading one CQL schema file: statements separated by semicolons, of which
// CREATE TABLE and CREATE TYPE describe tables and types, ALTER TABLE adds
// and drops columns, and USE and CREATE KEYSPACE choose the keyspace of
// unqualified names; other statements are skipped (an ALTER TABLE of another
// form, and ALTER TYPE, with a warning).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "schema/files/loaded_schemas.h"

namespace hx {

// The loaded tables and types; an error when it cannot be read, when a type
// field's type does not parse, when one of its CREATE statements does not
// load, when an ALTER TABLE cannot be read or applied, when a block comment
// is never closed, or when it defines no table and no type (CqlParse
// "Failed to parse CQL file {path}: ..."), and when it declares one table or
// type twice and the declarations differ (Schema, naming both statements).
// A file of views only (a view's snapshot schema.cql) loads with nothing but
// `views`. Statements are taken in file order: USE applies to what follows
// it. The statements skipped with a word are reported in `warnings`.
Result<std::optional<LoadedSchemas>> load_cql_schema_file(const std::filesystem::path& path);

// The same for the file's text, read already (a pipe's, which cannot be
// read twice). A text that begins with a byte-order mark is refused, the
// mark named. A CREATE statement that fails says after the grammar's
// rendering what most likely made it fail: a comment inside it (the
// statement grammars do not read one), naming the comment's line, or the
// next statement where the ";" before it is missing.
Result<std::optional<LoadedSchemas>> load_cql_schema_text(const std::filesystem::path& path, std::string_view text);

// The statements of a file: split at semicolons outside comments, strings
// and quoted names (as `cql_schema::lexical_spans` finds them), trimmed,
// comments removed from their start and end, empties dropped.
std::vector<std::string> split_schema_statements(std::string_view text);

// One statement of a file, as `split_schema_statements` gives it, and the
// line of the file it begins on (counted from 1).
struct SchemaStatement {
  std::string text;
  std::size_t line = 1;
};
std::vector<SchemaStatement> split_schema_statements_with_lines(std::string_view text);

// Iterates over the lines of a text (line feed separated, a carriage return
// before it dropped), each cut before its first "--".
class SchemaLineIterator {
 public:
  explicit SchemaLineIterator(std::string_view text) : rest_(text), done_(false) {}
  std::optional<std::string_view> next_schema_line();

 private:
  std::string_view rest_;
  bool done_;
};

}  // namespace hx
