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
  return CqlTerm{BinaryTerm{op, Box<CqlTerm>(std::move(left)), Box<CqlTerm>(std::move(right))}};
}

}  // namespace

DmlResult<CqlTerm> parse_condition(std::string_view text) {
  if (punctuation(text, '(')) return dml_unsupported(text, kMultiColumnRefusal);
  std::string_view rest;
  CqlIdentifier column;
  HX_DML_VALUE(column, rest, parse_identifier(text));
  rest = optional_space(rest);
  if (starts_with_word(rest, "in")) return dml_unsupported(text, kInRelationRefusal);
  const OperatorText* found = nullptr;
  for (const auto& op : kOperators) {
    if (rest.starts_with(op.text)) {
      found = &op;
      break;
    }
  }
  if (found == nullptr) return dml_fail(rest, DmlFailureKind::Punctuation);
  CqlTerm value;
  HX_DML_VALUE(value, rest, parse_term(optional_space(rest.substr(found->text.size()))));
  return DmlParsed<CqlTerm>{binary(found->op, CqlTerm{CqlTerm::Column{std::move(column)}}, std::move(value)), rest};
}

DmlResult<std::vector<CqlTerm>> parse_where_clause(std::string_view text) {
  std::string_view rest;
  HX_DML_STEP(rest, keyword(optional_space(text), "where"));
  HX_DML_STEP(rest, required_space(rest));
  std::vector<CqlTerm> conditions;
  HX_DML_VALUE(conditions.emplace_back(), rest, parse_condition(rest));
  for (;;) {
    auto after_and = keyword(optional_space(rest), "and");
    if (!after_and) break;
    HX_DML_VALUE(conditions.emplace_back(), rest, parse_condition(optional_space(*after_and)));
  }
  return DmlParsed<std::vector<CqlTerm>>{std::move(conditions), rest};
}

DmlResult<std::optional<CqlTerm>> parse_if_condition(std::string_view text) {
  auto after_if = keyword(text, "if");
  if (!after_if) return DmlParsed<std::optional<CqlTerm>>{std::nullopt, text};
  auto after_space = required_space(*after_if);
  if (!after_space) return DmlParsed<std::optional<CqlTerm>>{std::nullopt, text};
  auto condition = parse_condition(*after_space);
  if (!condition) {
    if (condition.error().fatal) return std::unexpected(condition.error());
    return DmlParsed<std::optional<CqlTerm>>{std::nullopt, text};
  }
  const std::string_view after = optional_space(condition->rest);
  if (starts_with_word(after, "and")) return dml_fail(after, DmlFailureKind::UnsupportedCondition, true);
  return DmlParsed<std::optional<CqlTerm>>{std::move(condition->value), condition->rest};
}

}  // namespace hx::cql
