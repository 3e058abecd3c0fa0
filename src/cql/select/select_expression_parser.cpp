// Expressions and conditions of a SELECT. Expressions have no infix
// operators: one primary, an optional sign on a number, one optional alias.
// Conditions bind OR weakest, then AND, then NOT.
#include <fmt/format.h>

#include "base/ascii_case.h"
#include "cql/select/select_parser_state.h"

namespace hx::cql {
namespace {

SelectExpression make(SelectExpression::Node node) { return SelectExpression{std::move(node)}; }

// Leaves one nesting level when a parse step returns, however it returns.
class NestingScope {
 public:
  explicit NestingScope(int* depth) : depth_(depth) {}
  ~NestingScope() { --*depth_; }
  NestingScope(const NestingScope&) = delete;
  NestingScope& operator=(const NestingScope&) = delete;

 private:
  int* depth_;
};

std::optional<AggregateKind> aggregate_of(TokenKind kind) {
  switch (kind) {
    case TokenKind::Count: return AggregateKind::Count;
    case TokenKind::Sum: return AggregateKind::Sum;
    case TokenKind::Avg: return AggregateKind::Avg;
    case TokenKind::Min: return AggregateKind::Min;
    case TokenKind::Max: return AggregateKind::Max;
    default: return std::nullopt;
  }
}

std::optional<ComparisonOperator> simple_operator_of(TokenKind kind) {
  switch (kind) {
    case TokenKind::Equal: return ComparisonOperator::Equal;
    case TokenKind::NotEqual: return ComparisonOperator::NotEqual;
    case TokenKind::LessThan: return ComparisonOperator::LessThan;
    case TokenKind::LessThanEqual: return ComparisonOperator::LessThanOrEqual;
    case TokenKind::GreaterThan: return ComparisonOperator::GreaterThan;
    case TokenKind::GreaterThanEqual: return ComparisonOperator::GreaterThanOrEqual;
    case TokenKind::Like: return ComparisonOperator::Like;
    default: return std::nullopt;
  }
}

}  // namespace

Result<SelectExpression> SelectParser::parse_expression() {
  HX_ASSIGN_OR_RETURN(SelectExpression expr, parse_primary());
  if (!at(TokenKind::As)) return expr;
  HX_TRY(advance());
  if (!at(TokenKind::Identifier)) return fail(Error::cql_parse("Expected alias name after AS"));
  HX_ASSIGN_OR_RETURN(std::string alias, take_identifier());
  return make(AliasedExpression{Box<SelectExpression>(std::move(expr)), std::move(alias)});
}

Result<SelectExpression> SelectParser::parse_primary() {
  if (const auto aggregate = aggregate_of(current_.kind)) return parse_aggregate(*aggregate);
  switch (current_.kind) {
    case TokenKind::Writetime: return parse_write_time_ttl(WriteTimeTtlFunction::WriteTime);
    case TokenKind::Ttl: return parse_write_time_ttl(WriteTimeTtlFunction::Ttl);
    case TokenKind::Minus: {
      HX_TRY(advance());
      if (at(TokenKind::Integer)) {
        // Wraps for the one value without a positive counterpart.
        const auto value = static_cast<std::int64_t>(0ULL - static_cast<std::uint64_t>(current_.integer()));
        HX_TRY(advance());
        return make(hx::Value::bigint(value));
      }
      if (at(TokenKind::Float)) {
        const double value = -current_.float_value();
        HX_TRY(advance());
        return make(hx::Value::float64(value));
      }
      return fail(Error::cql_parse("Expected a numeric literal after unary minus, found: " +
                                   token_some_text(current_)));
    }
    case TokenKind::Null:
    case TokenKind::Integer:
    case TokenKind::Float:
    case TokenKind::String:
    case TokenKind::Boolean:
    case TokenKind::Uuid:
    case TokenKind::Blob: {
      hx::Value value;
      switch (current_.kind) {
        case TokenKind::Integer: value = hx::Value::bigint(current_.integer()); break;
        case TokenKind::Float: value = hx::Value::float64(current_.float_value()); break;
        case TokenKind::String: value = hx::Value::text(current_.text()); break;
        case TokenKind::Boolean: value = hx::Value::boolean(current_.boolean()); break;
        case TokenKind::Uuid: value = hx::Value::uuid(current_.uuid()); break;
        case TokenKind::Blob: value = hx::Value::blob(current_.bytes()); break;
        default: break;  // Null
      }
      HX_TRY(advance());
      return make(std::move(value));
    }
    case TokenKind::Identifier: {
      HX_ASSIGN_OR_RETURN(std::string name, take_identifier());
      if (!at(TokenKind::LeftParen)) {
        HX_ASSIGN_OR_RETURN(ColumnRef column, parse_column_ref(std::move(name)));
        return make(std::move(column));
      }
      HX_TRY(enter_nesting());
      NestingScope scope(&depth_);
      HX_TRY(advance());
      FunctionCall call{std::move(name), {}};
      if (!at(TokenKind::RightParen)) {
        HX_ASSIGN_OR_RETURN(call.args, parse_argument_list());
      }
      HX_TRY(expect(TokenKind::RightParen));
      return make(std::move(call));
    }
    case TokenKind::LeftParen: {
      HX_TRY(enter_nesting());
      NestingScope scope(&depth_);
      HX_TRY(advance());
      HX_ASSIGN_OR_RETURN(SelectExpression inner, parse_expression());
      HX_TRY(expect(TokenKind::RightParen));
      return inner;
    }
    case TokenKind::Question: {
      const std::uint64_t index = next_bind_marker_++;
      HX_TRY(advance());
      return make(BindMarker{index});
    }
    default:
      return fail(Error::cql_parse("Unexpected token in expression: " + token_some_text(current_)));
  }
}

Result<std::vector<SelectExpression>> SelectParser::parse_argument_list() {
  std::vector<SelectExpression> args;
  HX_ASSIGN_OR_RETURN(auto first, parse_expression());
  args.push_back(std::move(first));
  while (at(TokenKind::Comma)) {
    HX_TRY(advance());
    HX_ASSIGN_OR_RETURN(auto next, parse_expression());
    args.push_back(std::move(next));
  }
  return args;
}

Result<SelectExpression> SelectParser::parse_aggregate(AggregateKind kind) {
  HX_TRY(advance());
  HX_TRY(enter_nesting());
  NestingScope scope(&depth_);
  HX_TRY(expect(TokenKind::LeftParen));
  AggregateFunction aggregate{kind, {}, false};
  HX_ASSIGN_OR_RETURN(aggregate.distinct, accept(TokenKind::Distinct));
  if (at(TokenKind::Multiply)) {
    HX_TRY(advance());
    aggregate.args.push_back(make(ColumnRef{std::nullopt, "*"}));
  } else if (!at(TokenKind::RightParen)) {
    HX_ASSIGN_OR_RETURN(aggregate.args, parse_argument_list());
  }
  HX_TRY(expect(TokenKind::RightParen));
  return make(std::move(aggregate));
}

Result<SelectExpression> SelectParser::parse_write_time_ttl(WriteTimeTtlFunction function) {
  HX_TRY(advance());
  HX_TRY(expect(TokenKind::LeftParen));
  if (!at(TokenKind::Identifier)) {
    const std::string_view name = function == WriteTimeTtlFunction::WriteTime ? "WRITETIME" : "TTL";
    return fail(Error::cql_parse(fmt::format("{} requires a single column name argument, found: {}", name,
                                             token_some_text(current_))));
  }
  WriteTimeTtlCall call{function, {}, std::nullopt};
  HX_ASSIGN_OR_RETURN(call.column, take_identifier());
  HX_TRY(expect(TokenKind::RightParen));
  if (at(TokenKind::As)) {
    HX_TRY(advance());
    if (!at(TokenKind::Identifier)) {
      return fail(Error::cql_parse("Expected alias identifier after AS, found: " + token_some_text(current_)));
    }
    HX_ASSIGN_OR_RETURN(call.alias, take_identifier());
  }
  return make(std::move(call));
}

Result<WhereCondition> SelectParser::parse_or_condition() {
  std::vector<WhereCondition> terms;
  HX_ASSIGN_OR_RETURN(auto first, parse_and_condition());
  terms.push_back(std::move(first));
  while (at(TokenKind::Or)) {
    HX_TRY(advance());
    HX_ASSIGN_OR_RETURN(auto next, parse_and_condition());
    terms.push_back(std::move(next));
  }
  if (terms.size() == 1) return std::move(terms.front());
  return WhereCondition{OrCondition{std::move(terms)}};
}

Result<WhereCondition> SelectParser::parse_and_condition() {
  std::vector<WhereCondition> terms;
  HX_ASSIGN_OR_RETURN(auto first, parse_not_condition());
  terms.push_back(std::move(first));
  while (at(TokenKind::And)) {
    HX_TRY(advance());
    HX_ASSIGN_OR_RETURN(auto next, parse_not_condition());
    terms.push_back(std::move(next));
  }
  if (terms.size() == 1) return std::move(terms.front());
  return WhereCondition{AndCondition{std::move(terms)}};
}

Result<WhereCondition> SelectParser::parse_not_condition() {
  if (!at(TokenKind::Not)) return parse_comparison();
  HX_TRY(advance());
  HX_ASSIGN_OR_RETURN(WhereCondition inner, parse_comparison());
  return WhereCondition{NotCondition{Box<WhereCondition>(std::move(inner))}};
}

Result<WhereCondition> SelectParser::parse_comparison() {
  if (at(TokenKind::LeftParen)) {
    HX_TRY(enter_nesting());
    NestingScope scope(&depth_);
    HX_TRY(advance());
    HX_ASSIGN_OR_RETURN(WhereCondition inner, parse_or_condition());
    HX_TRY(expect(TokenKind::RightParen));
    return WhereCondition{ParenthesizedCondition{Box<WhereCondition>(std::move(inner))}};
  }
  Comparison cmp;
  HX_ASSIGN_OR_RETURN(cmp.left, parse_expression());
  if (const auto op = simple_operator_of(current_.kind)) {
    HX_TRY(advance());
    cmp.op = *op;
    HX_ASSIGN_OR_RETURN(auto value, parse_expression());
    cmp.right.operand = ComparisonOperand::Single{std::move(value)};
  } else if (at(TokenKind::In)) {
    HX_TRY(advance());
    cmp.op = ComparisonOperator::In;
    HX_ASSIGN_OR_RETURN(auto items, parse_in_list());
    cmp.right.operand = ComparisonOperand::List{std::move(items)};
  } else if (at(TokenKind::Between)) {
    HX_TRY(advance());
    cmp.op = ComparisonOperator::Between;
    HX_ASSIGN_OR_RETURN(auto low, parse_expression());
    HX_TRY(expect(TokenKind::And));
    HX_ASSIGN_OR_RETURN(auto high, parse_expression());
    cmp.right.operand = ComparisonOperand::Range{std::move(low), std::move(high)};
  } else if (at(TokenKind::Is)) {
    HX_TRY(advance());
    HX_ASSIGN_OR_RETURN(const bool negated, accept(TokenKind::Not));
    HX_TRY(expect(TokenKind::Null));
    cmp.op = negated ? ComparisonOperator::IsNotNull : ComparisonOperator::IsNull;
    cmp.right.operand = ComparisonOperand::Single{make(hx::Value::null())};
  } else if (at(TokenKind::Contains)) {
    HX_TRY(advance());
    // CONTAINS KEY: a value after CONTAINS is never a column, so the
    // identifier key here is the word.
    const bool key = at(TokenKind::Identifier) && ascii_iequals(current_.text(), "key");
    if (key) HX_TRY(advance());
    cmp.op = key ? ComparisonOperator::ContainsKey : ComparisonOperator::Contains;
    HX_ASSIGN_OR_RETURN(auto value, parse_expression());
    cmp.right.operand = ComparisonOperand::Single{std::move(value)};
  } else {
    return fail(Error::cql_parse("Expected comparison operator, found " + token_text(current_)));
  }
  return WhereCondition{std::move(cmp)};
}

Result<std::vector<SelectExpression>> SelectParser::parse_in_list() {
  HX_TRY(enter_nesting());
  NestingScope scope(&depth_);
  HX_TRY(expect(TokenKind::LeftParen));
  std::vector<SelectExpression> items;
  if (!at(TokenKind::RightParen)) {
    HX_ASSIGN_OR_RETURN(items, parse_argument_list());
  }
  HX_TRY(expect(TokenKind::RightParen));
  return items;
}

}  // namespace hx::cql
