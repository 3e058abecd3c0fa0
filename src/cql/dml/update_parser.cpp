#include "cql/dml/update_parser.h"

#include "cql/dml/dml_conditions.h"
#include "cql/dml/dml_errors.h"

namespace hx::cql {

DmlResult<Assignment> parse_assignment(std::string_view text) {
  Assignment assignment;
  std::string_view rest;
  HX_DML_VALUE(assignment.column, rest, parse_identifier(text));
  rest = optional_space(rest);
  if (rest.starts_with("+=")) {
    assignment.op = AssignmentOperator::Add;
    rest.remove_prefix(2);
  } else if (rest.starts_with("-=")) {
    assignment.op = AssignmentOperator::Subtract;
    rest.remove_prefix(2);
  } else if (rest.starts_with("=")) {
    assignment.op = AssignmentOperator::Assign;
    rest.remove_prefix(1);
  } else {
    return dml_fail(rest, DmlFailureKind::Punctuation);
  }
  HX_DML_VALUE(assignment.value, rest, parse_term(optional_space(rest)));
  return DmlParsed<Assignment>{std::move(assignment), rest};
}

DmlResult<UpdateStatement> update_statement(std::string_view text) {
  UpdateStatement stmt;
  std::string_view rest = optional_space(text);
  HX_DML_STEP(rest, keyword(rest, "update"));
  HX_DML_STEP(rest, required_space(rest));
  HX_DML_VALUE(stmt.table, rest, parse_qualified_table_name(rest));
  rest = optional_space(rest);
  HX_DML_VALUE(stmt.using_clause, rest, parse_using_clause(rest));
  HX_DML_STEP(rest, keyword(optional_space(rest), "set"));
  HX_DML_STEP(rest, required_space(rest));
  HX_DML_VALUE(stmt.assignments, rest, parse_comma_list<Assignment>(rest, parse_assignment));
  HX_DML_VALUE(stmt.where_clause, rest, parse_where_clause(optional_space(rest)));
  HX_DML_VALUE(stmt.condition, rest, parse_if_condition(optional_space(rest)));
  HX_DML_STEP(rest, refuse_dangling_clause(rest));
  return DmlParsed<UpdateStatement>{std::move(stmt), optional_space(rest)};
}

Result<UpdateStatement> parse_update(std::string_view text) {
  return parse_whole_statement(text, "UPDATE", update_statement);
}

}  // namespace hx::cql
