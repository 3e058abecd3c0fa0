#include "cql/dml/insert_parser.h"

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

}  // namespace

DmlResult<InsertStatement> insert_statement(std::string_view text) {
  InsertStatement stmt;
  std::string_view rest = optional_space(text);
  HX_DML_STEP(rest, keyword(rest, "insert"));
  HX_DML_STEP(rest, required_space(rest));
  HX_DML_STEP(rest, keyword(rest, "into"));
  HX_DML_STEP(rest, required_space(rest));
  HX_DML_VALUE(stmt.table, rest, parse_qualified_table_name(rest));
  rest = optional_space(rest);

  if (auto after_json = keyword(rest, "json")) {
    HX_DML_STEP(rest, required_space(*after_json));
    InsertStatement::Json json;
    HX_DML_VALUE(json.json, rest, parse_string_literal(rest));
    stmt.form = std::move(json);
  } else {
    InsertStatement::Values values;
    HX_DML_STEP(rest, punctuation(rest, '('));
    HX_DML_VALUE(values.columns, rest, parse_identifier_list(optional_space(rest)));
    HX_DML_STEP(rest, punctuation(optional_space(rest), ')'));
    HX_DML_STEP(rest, keyword(optional_space(rest), "values"));
    HX_DML_STEP(rest, punctuation(optional_space(rest), '('));
    HX_DML_VALUE(stmt.values, rest, parse_term_list(optional_space(rest)));
    HX_DML_STEP(rest, punctuation(optional_space(rest), ')'));
    stmt.form = std::move(values);
  }

  rest = optional_space(rest);
  if (auto after = if_not_exists(rest)) {
    stmt.if_not_exists = true;
    rest = *after;
  }
  HX_DML_VALUE(stmt.using_clause, rest, parse_using_clause(rest));
  HX_DML_STEP(rest, refuse_dangling_clause(rest));
  return DmlParsed<InsertStatement>{std::move(stmt), optional_space(rest)};
}

Result<InsertStatement> parse_insert(std::string_view text) {
  return parse_whole_statement(text, "INSERT", insert_statement);
}

}  // namespace hx::cql
