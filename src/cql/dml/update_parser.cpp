#include "cql/dml/update_parser.h"

#include <string>
#include <unordered_map>

#include "cql/dml/dml_conditions.h"
#include "cql/dml/dml_errors.h"
#include "cql/dml/dml_text.h"

namespace hx::cql {

namespace {

bool names(const CqlTerm& term, const CqlIdentifier& column) {
  const auto* c = std::get_if<CqlTerm::Column>(&term.node);
  return c != nullptr && c->name.name == column.name && c->name.quoted == column.quoted;
}

// After `c = <term>`: a "+ <term>" or "- <term>" that makes the value
// c + v, c - v or v + c (the operator and value put into `assignment`).
DmlStep operand_tail(Assignment& assignment, std::string_view text) {
  const std::string_view t = optional_space(text);
  if (t.empty() || (t[0] != '+' && t[0] != '-')) return text;
  const bool plus = t[0] == '+';
  CqlTerm second;
  std::string_view rest;
  HX_DML_VALUE(second, rest, parse_term(optional_space(t.substr(1))));
  if (names(assignment.value, assignment.column)) {
    assignment.op = plus ? AssignmentOperator::Add : AssignmentOperator::Subtract;
    assignment.value = std::move(second);
  } else if (plus && names(second, assignment.column)) {
    assignment.op = AssignmentOperator::Prepend;
  } else {
    return dml_unsupported(text, kArithmeticRefusal);
  }
  return rest;
}

// Whether a setting of `column` at `text` may stand beside the settings
// before it, as Cassandra's parser decides (Operation.RawUpdate's
// isCompatibleWith): a setting that replaces the column's value (`v = 1`)
// stands beside no other setting of the column; settings that add to it,
// take from it, or set an element or another field go together (one field
// set twice Cassandra refuses too, but a field write is refused here as not
// built when it is read). `replaces` tells whether the setting at `text`
// replaces the value; `earlier` holds the name of each column set before,
// and whether a setting of it replaced its value.
DmlStep compatible_setting(const std::unordered_map<std::string, bool>& earlier, const CqlIdentifier& column,
                           bool replaces, std::string_view text) {
  const auto found = earlier.find(identifier_name(column));
  if (found != earlier.end() && (replaces || found->second)) {
    return dml_fail(text, DmlFailureKind::IncompatibleSetting, true);
  }
  return text;
}

// The settings after SET, comma separated (as parse_comma_list reads a
// list), each checked against those before it before it is read further:
// Cassandra refuses the statement at the first incompatible setting, before
// anything of what follows it, an element or field write included.
DmlResult<std::vector<Assignment>> parse_settings(std::string_view text) {
  std::vector<Assignment> settings;
  // Found by name, not along the list: a statement may set thousands.
  std::unordered_map<std::string, bool> earlier;
  std::string_view rest = text;
  for (std::string_view at = text;;) {
    if (auto column = parse_identifier(at)) {
      const std::string_view after = optional_space(column->rest);
      if (after.starts_with("[") || after.starts_with(".")) {
        HX_DML_STEP(at, compatible_setting(earlier, column->value, false, at));
      }
    }
    auto next = parse_assignment(at);
    if (!next) {
      if (settings.empty() || next.error().fatal) return std::unexpected(next.error());
      break;
    }
    const bool replaces = next->value.op == AssignmentOperator::Assign;
    HX_DML_STEP(at, compatible_setting(earlier, next->value.column, replaces, at));
    bool& replaced = earlier.try_emplace(identifier_name(next->value.column), false).first->second;
    replaced = replaced || replaces;
    settings.push_back(std::move(next->value));
    rest = next->rest;
    auto comma = punctuation(optional_space(rest), ',');
    if (!comma) break;
    at = optional_space(*comma);
  }
  return DmlParsed<std::vector<Assignment>>{std::move(settings), rest};
}

}  // namespace

DmlResult<Assignment> parse_assignment(std::string_view text) {
  Assignment assignment;
  std::string_view rest;
  HX_DML_VALUE(assignment.column, rest, parse_identifier(text));
  rest = optional_space(rest);
  if (rest.starts_with("[")) return dml_unsupported(text, kElementWriteRefusal);
  if (rest.starts_with(".")) return dml_unsupported(text, kFieldWriteRefusal);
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
  if (assignment.op == AssignmentOperator::Assign) HX_DML_STEP(rest, operand_tail(assignment, rest));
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
  HX_DML_VALUE(stmt.assignments, rest, parse_settings(rest));
  HX_DML_VALUE(stmt.where_clause, rest, parse_where_clause(optional_space(rest)));
  HX_DML_VALUE(stmt.condition, rest, parse_if_clause(optional_space(rest)));
  HX_DML_STEP(rest, refuse_dangling_clause(rest));
  return DmlParsed<UpdateStatement>{std::move(stmt), optional_space(rest)};
}

Result<UpdateStatement> parse_update(std::string_view text) {
  return parse_whole_statement(text, "UPDATE", update_statement);
}

}  // namespace hx::cql
