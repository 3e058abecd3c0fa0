/*
 * Reads WHERE and IF clauses with functions that take the remaining text and return what follows
 * the part they matched. The WHERE path builds a term for each condition. The IF path only checks
 * the grammar and reports which form of clause it found, dropping the terms it reads.
 */
#include "cql/dml/dml_conditions.h"

#include <array>
#include <utility>

#include "cql/text_classes.h"

namespace hx::cql {
namespace {

struct OperatorText {
  std::string_view text;
  BinaryOperator op;
};

// Two-character operators first, so <= is never read as <.
constexpr std::array<OperatorText, 6> kOperators = {{
    {"=", BinaryOperator::Eq},
    {"!=", BinaryOperator::Ne},
    {"<=", BinaryOperator::Le},
    {">=", BinaryOperator::Ge},
    {"<", BinaryOperator::Lt},
    {">", BinaryOperator::Gt},
}};

CqlTerm binary(BinaryOperator op, CqlTerm left, CqlTerm right) {
  // The operands are moved into boxes, since a term cannot hold terms of its own type by value.
  return CqlTerm{BinaryTerm{op, Box<CqlTerm>(std::move(left)), Box<CqlTerm>(std::move(right))}};
}

// = != <= >= < >, the text after it; a failure where none stands.
DmlResult<BinaryOperator> relation_operator(std::string_view text) {
  // The first entry that the text starts with wins: `>=5` gives Ge and leaves `5`. Trying `=`
  // early hides nothing, as no other operator begins with it.
  for (const auto& op : kOperators) {
    if (text.starts_with(op.text)) return DmlParsed<BinaryOperator>{op.op, text.substr(op.text.size())};
  }
  return dml_fail(text, DmlFailureKind::Punctuation);
}

// After an IF condition's column, element or field: an operator and a
// term, or IN and a parenthesised list of terms (empty too) or a marker.
DmlStep compared_or_in(std::string_view text) {
  std::string_view rest;
  if (auto in = keyword(text, "in")) {
    rest = optional_space(*in);
    if (auto open = punctuation(rest, '(')) {
      rest = optional_space(*open);
      // An empty list returns here, before parse_term_list looks for a first term.
      if (auto close = punctuation(rest, ')')) return *close;
      std::vector<CqlTerm> values;
      HX_DML_VALUE(values, rest, parse_term_list(rest));
      return punctuation(optional_space(rest), ')');
    }
    // Without parentheses only a marker may follow IN; without this test parse_term below would
    // also take a literal, as in `c IN 5`.
    if (!rest.starts_with('?') && !rest.starts_with(':')) return dml_fail(rest, DmlFailureKind::Punctuation);
  } else {
    [[maybe_unused]] BinaryOperator op{};
    HX_DML_VALUE(op, rest, relation_operator(text));
  }
  CqlTerm value;
  HX_DML_VALUE(value, rest, parse_term(optional_space(rest)));
  return rest;
}

// One condition of an IF clause, as CQL has it: a column compared, or its
// element (c[t]) or field (c.f) compared, each also with IN; or a
// collection with CONTAINS or CONTAINS KEY.
DmlStep if_condition(std::string_view text) {
  std::string_view rest;
  CqlIdentifier column;
  HX_DML_VALUE(column, rest, parse_identifier(text));
  rest = optional_space(rest);
  // For `c[1] = 2` the column is c, the element is 1, and compared_or_in receives `= 2`.
  if (auto open = punctuation(rest, '[')) {
    CqlTerm element;
    HX_DML_VALUE(element, rest, parse_term(optional_space(*open)));
    HX_DML_STEP(rest, punctuation(optional_space(rest), ']'));
    return compared_or_in(optional_space(rest));
  }
  if (auto dot = punctuation(rest, '.')) {
    CqlIdentifier field;
    HX_DML_VALUE(field, rest, parse_identifier(optional_space(*dot)));
    return compared_or_in(optional_space(rest));
  }
  if (auto contains = keyword(rest, "contains")) {
    rest = optional_space(*contains);
    // KEY is optional: without it `rest` already stands at the term.
    if (auto key = keyword(rest, "key")) rest = optional_space(*key);
    CqlTerm value;
    HX_DML_VALUE(value, rest, parse_term(rest));
    return rest;
  }
  return compared_or_in(rest);
}

}  // namespace

DmlResult<CqlTerm> parse_condition(std::string_view text) {
  // Refused as unsupported before parse_identifier can fail on the parenthesis, so the error names
  // the construct rather than the place where parsing stopped.
  if (punctuation(text, '(')) return dml_unsupported(text, kMultiColumnRefusal);
  std::string_view rest;
  CqlIdentifier column;
  HX_DML_VALUE(column, rest, parse_identifier(text));
  rest = optional_space(rest);
  // Tested before relation_operator, which would report only that no operator stands here.
  if (starts_with_word(rest, "in")) return dml_unsupported(text, kInRelationRefusal);
  BinaryOperator op{};
  HX_DML_VALUE(op, rest, relation_operator(rest));
  CqlTerm value;
  HX_DML_VALUE(value, rest, parse_term(optional_space(rest)));
  // `a >= 5` becomes a Binary term with Ge, the column a on the left and 5 on the right.
  return DmlParsed<CqlTerm>{binary(op, CqlTerm{CqlTerm::Column{std::move(column)}}, std::move(value)), rest};
}

DmlResult<std::vector<CqlTerm>> parse_where_clause(std::string_view text) {
  std::string_view rest;
  HX_DML_STEP(rest, keyword(optional_space(text), "where"));
  HX_DML_STEP(rest, required_space(rest));
  std::vector<CqlTerm> conditions;
  HX_DML_VALUE(conditions.emplace_back(), rest, parse_condition(rest));
  for (;;) {
    auto after_and = keyword(optional_space(rest), "and");
    // `rest` still stands right behind the last condition, so the caller goes on from there with
    // an IF clause or the end of the statement.
    if (!after_and) break;
    HX_DML_VALUE(conditions.emplace_back(), rest, parse_condition(optional_space(*after_and)));
  }
  return DmlParsed<std::vector<CqlTerm>>{std::move(conditions), rest};
}

DmlResult<IfClause> parse_if_clause(std::string_view text) {
  // Handing back the text unchanged leaves an unreadable IF in place, where delete_statement's
  // call to refuse_dangling_clause finds and rejects it.
  const DmlParsed<IfClause> none{IfClause::None, text};
  auto after_if = keyword(text, "if");
  if (!after_if) return none;
  auto after_space = required_space(*after_if);
  if (!after_space) return none;
  if (auto exists = keyword(*after_space, "exists")) return DmlParsed<IfClause>{IfClause::Exists, *exists};
  auto first = if_condition(*after_space);
  if (!first) {
    // A fatal failure is passed up as it is; a recoverable one in the first condition only means
    // that no clause was read.
    if (first.error().fatal) return std::unexpected(first.error());
    return none;
  }
  std::string_view rest = *first;
  for (;;) {
    auto after_and = keyword(optional_space(rest), "and");
    if (!after_and) break;
    // After an AND even a recoverable failure is returned, so `IF a = 1 AND` fails instead of
    // ending at `a = 1`.
    HX_DML_STEP(rest, if_condition(optional_space(*after_and)));
  }
  return DmlParsed<IfClause>{IfClause::Conditions, rest};
}

}  // namespace hx::cql
