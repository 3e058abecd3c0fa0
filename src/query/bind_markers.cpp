/*
 * Walks the parsed SELECT tree and returns one past the highest bind marker index it meets.
 * visit() opens the variant of an expression or condition and picks a visit_node() overload by
 * node type; that overload calls visit() on the node's children, so the two recurse into each
 * other down to the leaves. One counter goes through the select list, WHERE and HAVING in turn, so
 * its running maximum covers them together and the order of the visits does not matter.
 */
#include "query/bind_markers.h"

#include <algorithm>
#include <type_traits>
#include <variant>

namespace hx::query {
namespace {

// The marker count of a tree: one past the highest marker index seen.
class MarkerCounter {
 public:
  void visit(const cql::SelectExpression& expression) {
    // visit_node has no catch-all overload, so a new node type that converts to none of the listed
    // ones stops the build here instead of having its markers missed.
    std::visit([this](const auto& node) { visit_node(node); }, expression.node);
  }

  void visit(const cql::WhereCondition& condition) {
    std::visit([this](const auto& node) { visit_node(node); }, condition.node);
  }

  std::uint64_t count() const { return count_; }

 private:
  // A maximum, not a tally: indexes 0 and 2 give 3, and an index met twice adds nothing the second
  // time.
  void visit_node(const cql::BindMarker& marker) { count_ = std::max(count_, marker.index + 1); }
  void visit_node(const cql::AggregateFunction& call) {
    for (const auto& arg : call.args) visit(arg);
  }
  void visit_node(const cql::FunctionCall& call) {
    for (const auto& arg : call.args) visit(arg);
  }
  void visit_node(const cql::ArithmeticExpression& e) {
    visit(*e.left);
    visit(*e.right);
  }
  void visit_node(const cql::CollectionAccess& access) { visit(*access.element); }
  void visit_node(const cql::AliasedExpression& aliased) { visit(*aliased.expression); }
  void visit_node(const cql::CompositeLiteral& literal) {
    for (const auto& item : literal.items) visit(item);
  }
  void visit_node(const cql::CollectionSlice& slice) {
    // Either bound of a slice may be left out, so each is tested before the first * opens the
    // optional and the second reaches the expression.
    if (slice.from) visit(**slice.from);
    if (slice.to) visit(**slice.to);
  }
  // Column references, WRITETIME/TTL calls and literals hold no marker.
  void visit_node(const cql::ColumnRef&) {}
  void visit_node(const cql::WriteTimeTtlCall&) {}
  void visit_node(const Value&) {}

  void visit_node(const cql::Comparison& comparison) {
    visit(comparison.left);
    std::visit(
        [this](const auto& operand) {
          using T = std::decay_t<decltype(operand)>;
          if constexpr (std::is_same_v<T, cql::ComparisonOperand::Single>) {
            visit(operand.value);
          } else if constexpr (std::is_same_v<T, cql::ComparisonOperand::List>) {
            for (const auto& item : operand.items) visit(item);
          } else {
            visit(operand.low);
            visit(operand.high);
          }
        },
        comparison.right.operand);
  }
  void visit_node(const cql::AndCondition& c) {
    for (const auto& term : c.terms) visit(term);
  }
  void visit_node(const cql::OrCondition& c) {
    for (const auto& term : c.terms) visit(term);
  }
  void visit_node(const cql::NotCondition& c) { visit(*c.inner); }
  void visit_node(const cql::ParenthesizedCondition& c) { visit(*c.inner); }

  std::uint64_t count_ = 0;
};

}  // namespace

std::uint64_t count_bind_markers(const cql::SelectStatement& statement) {
  MarkerCounter counter;
  // A select list of another form, such as SELECT *, matches neither branch and adds nothing.
  if (const auto* list = std::get_if<cql::SelectList::Columns>(&statement.columns.list)) {
    for (const auto& item : list->items) counter.visit(item);
  } else if (const auto* distinct = std::get_if<cql::SelectList::DistinctColumns>(&statement.columns.list)) {
    for (const auto& item : distinct->items) counter.visit(item);
  }
  if (statement.where_clause) counter.visit(*statement.where_clause);
  if (statement.having) counter.visit(*statement.having);
  return counter.count();
}

}  // namespace hx::query
