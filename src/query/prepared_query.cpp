#include "query/prepared_query.h"

#include <algorithm>
#include <variant>

#include "base/unicode.h"
#include "cql/select/select_parser.h"
#include "cql/statement_kind.h"
#include "engine/table_read_set.h"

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
  void visit_node(const cql::CompositeLiteral& literal) {
    for (const auto& item : literal.items) visit(item);
  }
  void visit_node(const cql::CollectionSlice& slice) {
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

// Bind markers of a statement the SELECT parser does not read: every "?"
// outside string literals, quoted names and comments.
std::uint64_t count_text_markers(std::string_view text) {
  std::uint64_t count = 0;
  std::size_t pos = 0;
  auto skip_quoted = [&](char quote) {
    // A doubled quote stands for one inside the quotes.
    for (++pos; pos < text.size(); ++pos) {
      if (text[pos] != quote) continue;
      if (pos + 1 < text.size() && text[pos + 1] == quote) {
        ++pos;
        continue;
      }
      ++pos;
      return;
    }
  };
  while (pos < text.size()) {
    const std::string_view rest = text.substr(pos);
    if (rest.starts_with("--") || rest.starts_with("//") || rest.starts_with("/*")) {
      const std::string_view after = cql::skip_space_and_comments(rest);
      pos = text.size() - after.size();
      if (after.size() == rest.size()) ++pos;
      continue;
    }
    if (rest.starts_with("$$")) {
      const std::size_t end = text.find("$$", pos + 2);
      pos = end == std::string_view::npos ? text.size() : end + 2;
      continue;
    }
    if (text[pos] == '\'' || text[pos] == '"') {
      skip_quoted(text[pos]);
      continue;
    }
    if (text[pos] == '?') ++count;
    ++pos;
  }
  return count;
}

// The plan figures of a SELECT, from the plan execute() runs: the access it
// makes and, for key lookups, the partitions it names.
QueryPlan figures_of(const SelectPlan& plan, const TableSchema* schema) {
  QueryPlan figures;
  figures.statement = cql::QueryType::Select;
  figures.table = plan.statement.from.name;
  if (plan.aggregation) {
    figures.plan_type = QueryPlanType::Aggregation;
    return figures;
  }
  if (schema == nullptr || schema->partition_keys.empty()) return figures;
  std::uint64_t partitions = 1;
  for (const KeyColumn& k : schema->partition_keys) {
    std::optional<std::uint64_t> named;
    for (const PushedRestriction& r : plan.restrictions) {
      if (r.token_columns || r.target != k.name) continue;
      if (r.op == RestrictionOp::Equal || r.op == RestrictionOp::In) named = r.values.size();
    }
    if (!named) return figures;
    partitions *= *named;
  }
  bool slice = false;
  for (const PushedRestriction& r : plan.restrictions) {
    for (const ClusteringColumn& c : schema->clustering_keys) {
      slice = slice || (!r.token_columns && r.target == c.name && r.op != RestrictionOp::Equal);
    }
  }
  figures.plan_type = slice ? QueryPlanType::RangeScan : QueryPlanType::PointLookup;
  figures.estimated_rows = partitions;
  figures.estimated_cost = static_cast<double>(partitions);
  return figures;
}

// A SELECT is prepared by the pipeline that executes it, so that it refuses
// exactly what execute() refuses, with the same message.
Result<std::shared_ptr<const PreparedQuery>> prepare_select(std::string_view text, const PrepareContext& context) {
  HX_ASSIGN_OR_RETURN(cql::SelectStatement statement, cql::parse_select(text));
  const std::uint64_t count = count_bind_markers(statement);
  SelectPlan plan;
  std::shared_ptr<const TableSchema> schema;
  if (context.select_executor) {
    if (context.select_plan) {
      plan = *context.select_plan;
    } else {
      HX_ASSIGN_OR_RETURN(plan, context.select_executor->plan(statement));
    }
    if (count == 0) {
      // Only a statement without markers can be checked against its table
      // in full: a marker stands where a literal will be.
      HX_ASSIGN_OR_RETURN(TableReadSet set, context.select_executor->open_table(plan));
      schema = set.schema;
    } else if (auto set = context.select_executor->read_table(plan.statement.from.name); !set) {
      if (set.error().kind() == ErrorKind::NotFound) {
        return fail(Error::query_execution("table " + plan.statement.from.name + " does not exist"));
      }
      return fail(std::move(set.error()));
    } else {
      schema = set->schema;
    }
  } else {
    HX_ASSIGN_OR_RETURN(plan, SelectOptimizer::optimize(statement));
  }
  auto prepared = std::make_shared<PreparedQuery>();
  prepared->query = std::string(unicode::trim_white_space(text));
  prepared->kind = cql::StatementKind::Select;
  prepared->executor = context.executor;
  for (std::uint64_t i = 0; i < count; ++i) prepared->parameters.push_back(ParameterSlot{i, std::nullopt});
  prepared->plan = figures_of(plan, schema.get());
  prepared->select = PreparedSelect{std::move(statement), context.select_executor};
  return std::shared_ptr<const PreparedQuery>(std::move(prepared));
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
  const cql::StatementKind kind = cql::classify_statement(text);
  if (kind == cql::StatementKind::Select) return prepare_select(text, context);
  if (kind == cql::StatementKind::Empty) return fail(Error::query_execution("Empty query"));
  HX_ASSIGN_OR_RETURN(cql::ParsedQuery parsed, cql::parse_query(cql::skip_space_and_comments(text)));
  const QueryPlanner default_planner;
  const QueryPlanner& planner = context.planner != nullptr ? *context.planner : default_planner;
  HX_ASSIGN_OR_RETURN(QueryPlan plan, planner.plan(parsed));

  auto prepared = std::make_shared<PreparedQuery>();
  prepared->query = parsed.text;
  prepared->kind = kind;
  prepared->executor = context.executor;
  const std::uint64_t count = count_text_markers(text);
  for (std::uint64_t i = 0; i < count; ++i) prepared->parameters.push_back(ParameterSlot{i, std::nullopt});
  prepared->parsed = std::move(parsed);
  prepared->plan = std::move(plan);
  return std::shared_ptr<const PreparedQuery>(std::move(prepared));
}

bool is_cache_friendly(QueryPlanType type) {
  return type == QueryPlanType::TableScan || type == QueryPlanType::IndexScan || type == QueryPlanType::PointLookup;
}

}  // namespace hx::query
