/*
 * Refuses a plan that uses token() on a table whose generations were written under a partitioner
 * other than Murmur3. The check asks the read set for such a partitioner first, then looks for a
 * token() restriction among the pushed ones, and last searches the statement itself. That search
 * goes clause by clause and stops at the first call found, with the condition and expression
 * helpers handing each operand down to one name test. Nothing is changed or cached.
 */
#include "query/token_partitioner.h"

#include <algorithm>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

#include <fmt/format.h>

namespace hx::query {
namespace {

bool expression_calls_token(const cql::SelectExpression& expression) {
  return cql::any_expression(expression, [](const cql::SelectExpression& e) {
    const auto* call = std::get_if<cql::FunctionCall>(&e.node);
    return call != nullptr && is_token_function(call->name);
  });
}

bool any_calls_token(const std::vector<cql::SelectExpression>& expressions) {
  return std::any_of(expressions.begin(), expressions.end(), expression_calls_token);
}

bool condition_calls_token(const cql::WhereCondition& condition) {
  return std::visit(
      [](const auto& node) -> bool {
        using T = std::decay_t<decltype(node)>;
        // Both sides count: token(k) > 5 is found on the left, and v IN (1, token(k)) among the
        // items on the right.
        if constexpr (std::is_same_v<T, cql::Comparison>) {
          if (expression_calls_token(node.left)) return true;
          return std::visit(
              [](const auto& operand) -> bool {
                using O = std::decay_t<decltype(operand)>;
                if constexpr (std::is_same_v<O, cql::ComparisonOperand::Single>) {
                  return expression_calls_token(operand.value);
                } else if constexpr (std::is_same_v<O, cql::ComparisonOperand::List>) {
                  return any_calls_token(operand.items);
                } else {
                  return expression_calls_token(operand.low) || expression_calls_token(operand.high);
                }
              },
              node.right.operand);
        } else if constexpr (std::is_same_v<T, cql::AndCondition> || std::is_same_v<T, cql::OrCondition>) {
          // Recurses into each term; an empty list of terms calls nothing.
          return std::any_of(node.terms.begin(), node.terms.end(), condition_calls_token);
        } else {
          // Any other kind of condition must wrap a single one in `inner`, which is dereferenced
          // untested and so must not be null. A new kind without that member fails to compile
          // here.
          return condition_calls_token(*node.inner);
        }
      },
      condition.node);
}

}  // namespace

bool calls_token(const cql::SelectStatement& statement) {
  // The list holds one alternative at a time, so at most one of these two tests matches; any other
  // form of list adds no call.
  if (const auto* list = std::get_if<cql::SelectList::Columns>(&statement.columns.list)) {
    if (any_calls_token(list->items)) return true;
  }
  if (const auto* list = std::get_if<cql::SelectList::DistinctColumns>(&statement.columns.list)) {
    if (any_calls_token(list->items)) return true;
  }
  if (statement.where_clause && condition_calls_token(*statement.where_clause)) return true;
  if (statement.having && condition_calls_token(*statement.having)) return true;
  if (statement.order_by) {
    for (const cql::OrderByItem& item : *statement.order_by) {
      if (expression_calls_token(item.expression)) return true;
    }
  }
  return false;
}

Status check_token_partitioner(const SelectPlan& plan, const TableReadSet& set) {
  const std::optional<std::string> partitioner = non_murmur3_partitioner(set);
  // With no such partitioner the plan passes before its restrictions or statement are looked at.
  if (!partitioner) return {};
  const bool restricts_tokens = std::any_of(plan.restrictions.begin(), plan.restrictions.end(),
                                            [](const PushedRestriction& r) { return r.token_columns.has_value(); });
  // Either source is enough to refuse, and the statement is walked only when no pushed restriction
  // has token columns.
  if (!restricts_tokens && !calls_token(plan.statement)) return {};
  return fail(Error::query_execution(fmt::format(
      "token() is not available on {}: it was written under {}, and this system computes Murmur3Partitioner's "
      "tokens only",
      set.table_key, *partitioner)));
}

}  // namespace hx::query
