#include "cql/dml/delete_parser.h"

#include "cql/dml/dml_conditions.h"
#include "cql/dml/dml_errors.h"
#include "cql/text_classes.h"

namespace hx::cql {
namespace {

// A column the DELETE names; an element or a field of one is refused.
DmlResult<CqlIdentifier> deleted_column(std::string_view text) {
  auto column = parse_identifier(text);
  if (!column) return column;
  const std::string_view after = optional_space(column->rest);
  if (after.starts_with("[")) return dml_unsupported(text, kElementDeleteRefusal);
  if (after.starts_with(".")) return dml_unsupported(text, kFieldDeleteRefusal);
  return column;
}

}  // namespace

DmlResult<DeleteStatement> delete_statement(std::string_view text) {
  DeleteStatement stmt;
  std::string_view rest = optional_space(text);
  HX_DML_STEP(rest, keyword(rest, "delete"));
  rest = optional_space(rest);
  // FROM right away means the whole row; otherwise columns come first.
  if (!starts_with_word(optional_blank(rest), "from")) {
    HX_DML_VALUE(stmt.columns, rest, parse_comma_list<CqlIdentifier>(rest, deleted_column));
    rest = optional_space(rest);
  }
  HX_DML_STEP(rest, keyword(rest, "from"));
  HX_DML_STEP(rest, required_space(rest));
  HX_DML_VALUE(stmt.table, rest, parse_qualified_table_name(rest));
  rest = optional_space(rest);
  // Cassandra's DELETE takes one USING TIMESTAMP; a USING TTL is read, for
  // the write path to refuse by name.
  HX_DML_VALUE(stmt.using_clause, rest, parse_using_clause(rest, UsingTimestamps::One));
  HX_DML_VALUE(stmt.where_clause, rest, parse_where_clause(optional_space(rest)));
  HX_DML_VALUE(stmt.condition, rest, parse_if_clause(optional_space(rest)));
  HX_DML_STEP(rest, refuse_dangling_clause(rest));
  return DmlParsed<DeleteStatement>{std::move(stmt), optional_space(rest)};
}

Result<DeleteStatement> parse_delete(std::string_view text) {
  return parse_whole_statement(text, "DELETE", delete_statement);
}

}  // namespace hx::cql
