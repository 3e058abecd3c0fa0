#include "cql/dml/insert_parser.h"

#include <variant>

#include "cql/dml/dml_errors.h"

namespace hx::cql {
namespace {

// IF NOT EXISTS, all or nothing.
DmlStep if_not_exists(std::string_view text) {
  std::string_view rest;
  HX_DML_STEP(rest, keyword(text, "if"));
  HX_DML_STEP(rest, required_space(rest));
  HX_DML_STEP(rest, keyword(rest, "not"));
  HX_DML_STEP(rest, required_space(rest));
  HX_DML_STEP(rest, keyword(rest, "exists"));
  return rest;
}

// What follows the values list or the JSON text, read into `stmt`; the text
// after it.
DmlStep insert_clauses(InsertStatement& stmt, std::string_view rest) {
  rest = optional_space(rest);
  // The statement ends here (as a batch's INSERTs mostly do): no clause
  // follows.
  if (rest.empty() || rest[0] == ';') return rest;
  if (auto after = if_not_exists(rest)) {
    stmt.if_not_exists = true;
    rest = *after;
  }
  HX_DML_VALUE(stmt.using_clause, rest, parse_using_clause(rest));
  HX_DML_STEP(rest, refuse_dangling_clause(rest));
  return optional_space(rest);
}

// DEFAULT UNSET and DEFAULT NULL after the JSON text: what a column the
// object leaves out is set to. Not read here: every INSERT JSON sets such a
// column to null, so DEFAULT UNSET would be written as what it is not.
DmlStep refuse_json_default(std::string_view rest) {
  const std::string_view t = optional_space(rest);
  if (auto after = keyword(t, "default")) {
    const std::string_view what = optional_space(*after);
    if (keyword(what, "unset")) return dml_unsupported(t, kJsonDefaultUnsetRefusal);
    if (keyword(what, "null")) return dml_unsupported(t, kJsonDefaultNullRefusal);
  }
  return rest;
}

// The values after VALUES ( and the rest of the statement.
DmlStep insert_values(InsertStatement& stmt, std::string_view rest) {
  // As many values as columns, in a statement that is right.
  const std::size_t columns = std::get<InsertStatement::Values>(stmt.form).columns->size();
  HX_DML_VALUE(stmt.values, rest, parse_term_list(optional_space(rest), columns, std::move(stmt.values)));
  HX_DML_STEP(rest, punctuation(optional_space(rest), ')'));
  return insert_clauses(stmt, rest);
}

}  // namespace

DmlResult<InsertStatement> insert_statement(std::string_view text, std::size_t* values_at) {
  InsertStatement stmt;
  std::string_view rest = optional_space(text);
  HX_DML_STEP(rest, keyword(rest, "insert"));
  HX_DML_STEP(rest, required_space(rest));
  HX_DML_STEP(rest, keyword(rest, "into"));
  HX_DML_STEP(rest, required_space(rest));
  HX_DML_VALUE(stmt.table, rest, parse_qualified_table_name(rest));
  rest = optional_space(rest);

  if (auto after_json = keyword(rest, "json")) {
    // The text or its marker may follow JSON with no space between
    // (JSON'{...}', JSON?), as Cassandra's lexer reads them.
    rest = optional_space(*after_json);
    InsertStatement::Json json;
    if (!rest.empty() && (rest[0] == '?' || rest[0] == ':')) {
      // A bind marker for the whole text, as Cassandra's grammar reads it.
      HX_DML_VALUE(json.marker, rest, parse_term(rest));
    } else {
      HX_DML_VALUE(json.json, rest, parse_string_literal(rest));
    }
    stmt.form = std::move(json);
    HX_DML_STEP(rest, refuse_json_default(rest));
    HX_DML_STEP(rest, insert_clauses(stmt, rest));
  } else {
    InsertStatement::Values values;
    HX_DML_STEP(rest, punctuation(rest, '('));
    std::vector<CqlIdentifier> columns;
    HX_DML_VALUE(columns, rest, parse_identifier_list(optional_space(rest)));
    values.columns = std::make_shared<const std::vector<CqlIdentifier>>(std::move(columns));
    HX_DML_STEP(rest, punctuation(optional_space(rest), ')'));
    HX_DML_STEP(rest, keyword(optional_space(rest), "values"));
    HX_DML_STEP(rest, punctuation(optional_space(rest), '('));
    stmt.form = std::move(values);
    if (values_at != nullptr) *values_at = text.size() - rest.size();
    HX_DML_STEP(rest, insert_values(stmt, rest));
  }
  return DmlParsed<InsertStatement>{std::move(stmt), rest};
}

DmlStep read_insert_like(InsertStatement& stmt, std::string_view text, const InsertStatement& shape,
                         std::size_t values_at) {
  stmt.table = shape.table;
  stmt.form = shape.form;
  return insert_values(stmt, text.substr(values_at));
}

Result<InsertStatement> parse_insert(std::string_view text) {
  return parse_whole_statement(text, "INSERT", [](std::string_view t) { return insert_statement(t); });
}

}  // namespace hx::cql
