#include "query/prepared_query.h"

#include <algorithm>
#include <variant>

#include "base/unicode.h"
#include "cql/select/select_parser.h"

namespace hx::query {
namespace {

// The marker count of a tree: one past the highest marker index seen.
class MarkerCounter {
 public:
  void visit(const cql::SelectExpression& expression) {
    std::visit([this](const auto& node) { visit_node(node); }, expression.node);
  }

  void visit(const cql::WhereCondition& condition) {
    std::visit([this](const auto& node) { visit_node(node); }, condition.node);
  }

  std::uint64_t count() const { return count_; }

 private:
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

bool starts_with_select(std::string_view text) {
  return unicode::to_upper(unicode::trim_white_space(text)).starts_with("SELECT");
}

}  // namespace

std::uint64_t count_bind_markers(const cql::SelectStatement& statement) {
  MarkerCounter counter;
  if (const auto* list = std::get_if<cql::SelectList::Columns>(&statement.columns.list)) {
    for (const auto& item : list->items) counter.visit(item);
  } else if (const auto* distinct = std::get_if<cql::SelectList::DistinctColumns>(&statement.columns.list)) {
    for (const auto& item : distinct->items) counter.visit(item);
  }
  if (statement.where_clause) counter.visit(*statement.where_clause);
  if (statement.having) counter.visit(*statement.having);
  return counter.count();
}

Result<std::shared_ptr<const PreparedQuery>> build_prepared_query(std::string_view text, const PrepareContext& context) {
  // Every text meets the keyword parser first, SELECTs included: a SELECT it
  // refuses (ORDER BY, aggregates) cannot be prepared although it executes.
  HX_ASSIGN_OR_RETURN(cql::ParsedQuery parsed, cql::parse_query(text));
  const QueryPlanner default_planner;
  const QueryPlanner& planner = context.planner != nullptr ? *context.planner : default_planner;
  HX_ASSIGN_OR_RETURN(QueryPlan plan, planner.plan(parsed));

  auto prepared = std::make_shared<PreparedQuery>();
  prepared->query = parsed.text;
  prepared->executor = context.executor;
  if (starts_with_select(text)) {
    HX_ASSIGN_OR_RETURN(cql::SelectStatement statement, cql::parse_select(text));
    const std::uint64_t count = count_bind_markers(statement);
    for (std::uint64_t i = 0; i < count; ++i) prepared->parameters.push_back(ParameterSlot{i, std::nullopt});
    prepared->select = PreparedSelect{std::move(statement), context.select_executor};
  } else if (parsed.where_clause) {
    // A statement other than SELECT binds at most its WHERE clause's one
    // key value, an integer.
    prepared->parameters.push_back(ParameterSlot{0, ValueKind::Integer});
  }
  prepared->parsed = std::move(parsed);
  prepared->plan = std::move(plan);
  return std::shared_ptr<const PreparedQuery>(std::move(prepared));
}

bool is_cache_friendly(QueryPlanType type) {
  return type == QueryPlanType::TableScan || type == QueryPlanType::IndexScan || type == QueryPlanType::PointLookup;
}

}  // namespace hx::query
