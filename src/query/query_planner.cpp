#include "query/query_planner.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>
#include <unordered_set>

namespace hx::query {
namespace {

using cql::ComparisonOperator;
using cql::QueryCondition;
using cql::QueryType;

using Conditions = std::optional<std::vector<QueryCondition>>;

// The one column the cost model takes for every table's primary key.
constexpr std::string_view kAssumedPrimaryKey = "id";

// Fractions of an index read that the Primary and BloomFilter hints are
// guessed to touch.
constexpr double kPrimaryHintFactor = 0.1;
constexpr double kBloomHintFactor = 0.01;
// Selectivity of a BloomFilter hint: that of an equality.
constexpr double kBloomSelectivity = 0.1;
// Part of a full scan that a Filter step costs, and that an UPDATE's
// assignment step costs.
constexpr double kFilterScanFactor = 0.1;
constexpr double kAssignScanFactor = 0.5;

// Fixed figures of the plans that read no rows.
constexpr double kSchemaStatementCost = 1.0;
constexpr double kNameStatementCost = 0.1;

// The column names an INSERT without a column list fills, for the sample
// tables the generic path has always known by name. The table text must
// match exactly: a qualified name is some other table.
struct BuiltInTable {
  std::string_view table;
  std::vector<std::string_view> columns;
};
const std::vector<BuiltInTable>& built_in_tables() {
  static const std::vector<BuiltInTable> tables = {
      {"sales", {"id", "region", "amount"}},
      {"orders", {"id", "status", "amount"}},
      {"products", {"id", "name", "price", "category"}},
      {"employees", {"department", "id", "name", "salary"}},
      {"inventory", {"id", "product", "quantity", "price", "active"}},
      {"customers", {"id", "name", "email"}},
      {"user_data", {"id", "tags", "preferences"}},
      {"performance_test", {"id", "value", "category"}},
  };
  return tables;
}

bool is_range_operator(ComparisonOperator op) {
  return op == ComparisonOperator::LessThan || op == ComparisonOperator::LessThanOrEqual ||
         op == ComparisonOperator::GreaterThan || op == ComparisonOperator::GreaterThanOrEqual;
}

Status check_table(const cql::ParsedQuery& query, std::string_view word) {
  if (!query.table) return fail(Error::query_execution("Missing table in " + std::string(word)));
  return {};
}

const std::vector<QueryCondition>& conditions_or_empty(const Conditions& conditions) {
  static const std::vector<QueryCondition> none;
  return conditions ? *conditions : none;
}

// The cheapest of a full scan and every hint's index read; a NaN candidate
// never wins.
double scan_cost(const std::vector<IndexHint>& hints) {
  const double full = QueryPlanner::kEstimatedTableRows * QueryPlanner::kScanCost;
  const double base = QueryPlanner::kEstimatedTableRows * QueryPlanner::kIndexCost;
  double best = full;
  for (const IndexHint& hint : hints) {
    double candidate = base;
    switch (hint.kind) {
      case IndexHintKind::Primary: candidate = kPrimaryHintFactor * base; break;
      case IndexHintKind::Secondary: candidate = hint.selectivity * base; break;
      case IndexHintKind::BloomFilter: candidate = kBloomHintFactor * base; break;
    }
    if (candidate < best) best = candidate;
  }
  return best;
}

// Rows left after every condition, truncated toward zero and clamped to
// the unsigned range (NaN gives 0).
std::uint64_t estimated_rows(const Conditions& conditions) {
  double fraction = 1.0;
  for (const QueryCondition& c : conditions_or_empty(conditions)) fraction *= operator_selectivity(c.op);
  const double rows = fraction * QueryPlanner::kEstimatedTableRows;
  if (!(rows > 0.0)) return 0;
  // 2^64 as a double: anything at or above it saturates.
  constexpr double kUnsignedLimit = 18446744073709551616.0;
  if (rows >= kUnsignedLimit) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(rows);
}

PlanStep scan_step(std::vector<std::string> columns, const Conditions& conditions, double cost) {
  PlanStep step;
  step.step_type = PlanStepType::Scan;
  step.columns = std::move(columns);
  step.conditions = conditions_or_empty(conditions);
  step.parallel = QueryPlanner::kEstimatedTableRows > QueryPlanner::kParallelScanRows;
  step.cost = cost;
  return step;
}

PlanStep plain_step(PlanStepType type, std::vector<std::string> columns, std::vector<QueryCondition> conditions,
                    bool parallel, double cost) {
  PlanStep step;
  step.step_type = type;
  step.columns = std::move(columns);
  step.conditions = std::move(conditions);
  step.parallel = parallel;
  step.cost = cost;
  return step;
}

double total_cost(const std::vector<PlanStep>& steps) {
  double sum = 0.0;
  for (const PlanStep& s : steps) sum += s.cost;
  return sum;
}

QueryPlan fixed_plan(const cql::ParsedQuery& query, QueryPlanType type, double cost, std::uint64_t rows) {
  QueryPlan plan;
  plan.plan_type = type;
  plan.table = query.table;
  plan.estimated_cost = cost;
  plan.estimated_rows = rows;
  plan.statement = query.query_type;
  return plan;
}

QueryPlanType select_plan_type(const Conditions& conditions, const std::vector<IndexHint>& hints) {
  if (!conditions) return QueryPlanType::TableScan;
  // A point lookup fixes every column of the primary key by =.
  std::unordered_set<std::string_view> equal;
  for (const QueryCondition& c : *conditions) {
    if (c.op == ComparisonOperator::Equal) equal.insert(c.column);
  }
  auto fixed = [&](const std::string& key) { return equal.contains(key); };
  for (const IndexHint& h : hints) {
    if (h.kind == IndexHintKind::Primary && !h.columns.empty() &&
        std::all_of(h.columns.begin(), h.columns.end(), fixed)) {
      return QueryPlanType::PointLookup;
    }
  }
  for (const QueryCondition& c : *conditions) {
    if (is_range_operator(c.op)) return QueryPlanType::RangeScan;
  }
  for (const IndexHint& h : hints) {
    if (h.kind == IndexHintKind::Secondary) return QueryPlanType::IndexScan;
  }
  return QueryPlanType::TableScan;
}

}  // namespace

std::string_view plan_type_name(QueryPlanType type) { return query_plan_type_name(type); }
std::string_view step_type_name(PlanStepType type) { return plan_step_type_name(type); }

double operator_selectivity(ComparisonOperator op) {
  switch (op) {
    case ComparisonOperator::Equal: return 0.1;
    case ComparisonOperator::NotEqual: return 0.9;
    case ComparisonOperator::LessThan:
    case ComparisonOperator::LessThanOrEqual:
    case ComparisonOperator::GreaterThan:
    case ComparisonOperator::GreaterThanOrEqual: return 0.3;
    case ComparisonOperator::In: return 0.2;
    case ComparisonOperator::NotIn: return 0.8;
    case ComparisonOperator::Like:
    case ComparisonOperator::NotLike: return 0.5;
    default:
      // Operators the keyword parser never produces: no guess narrows them.
      return 1.0;
  }
}

std::vector<IndexHint> QueryPlanner::index_hints(const Conditions& conditions,
                                                 const std::vector<std::string>& partition_key) const {
  std::vector<IndexHint> hints;
  hints.push_back(IndexHint{"PRIMARY",
                            partition_key.empty() ? std::vector<std::string>{std::string(kAssumedPrimaryKey)}
                                                  : partition_key,
                            1.0, IndexHintKind::Primary});
  if (!conditions) return hints;
  for (const QueryCondition& c : *conditions) {
    hints.push_back(IndexHint{"idx_" + c.column, {c.column}, operator_selectivity(c.op), IndexHintKind::Secondary});
  }
  for (const QueryCondition& c : *conditions) {
    if (c.op != ComparisonOperator::Equal) continue;
    hints.push_back(IndexHint{"bloom_" + c.column, {c.column}, kBloomSelectivity, IndexHintKind::BloomFilter});
  }
  return hints;
}

Result<QueryPlan> QueryPlanner::plan(const cql::ParsedQuery& query) const { return plan(query, {}); }

Result<QueryPlan> QueryPlanner::plan(const cql::ParsedQuery& query,
                                     const std::vector<std::string>& partition_key) const {
  const double rows = kEstimatedTableRows;
  switch (query.query_type) {
    case QueryType::CreateTable:
    case QueryType::DropTable: return fixed_plan(query, QueryPlanType::TableScan, kSchemaStatementCost, 0);
    case QueryType::Describe: return fixed_plan(query, QueryPlanType::PointLookup, kNameStatementCost, 1);
    case QueryType::Use: return fixed_plan(query, QueryPlanType::PointLookup, kNameStatementCost, 0);

    case QueryType::Select: {
      HX_TRY(check_table(query, "SELECT"));
      QueryPlan plan = fixed_plan(query, QueryPlanType::TableScan, 0.0, estimated_rows(query.where_clause));
      plan.index_hints = index_hints(query.where_clause, partition_key);
      plan.plan_type = select_plan_type(query.where_clause, plan.index_hints);
      plan.steps.push_back(scan_step(query.columns, query.where_clause, scan_cost(plan.index_hints)));
      if (plan.plan_type != QueryPlanType::PointLookup && query.where_clause) {
        plan.steps.push_back(
            plain_step(PlanStepType::Filter, {}, *query.where_clause, true, rows * kScanCost * kFilterScanFactor));
      }
      if (!query.order_by.empty()) {
        std::vector<std::string> names;
        for (const auto& [column, descending] : query.order_by) names.push_back(column);
        plan.steps.push_back(plain_step(PlanStepType::Sort, std::move(names), {}, true, rows * kSortCost));
      }
      if (query.limit) plan.steps.push_back(plain_step(PlanStepType::Limit, {}, {}, false, 0.0));
      if (!query.columns.empty() && !(query.columns.size() == 1 && query.columns.front() == "*")) {
        plan.steps.push_back(plain_step(PlanStepType::Project, query.columns, {}, true, rows * kProjectCost));
      }
      plan.estimated_cost = total_cost(plan.steps);
      return plan;
    }

    case QueryType::Update: {
      HX_TRY(check_table(query, "UPDATE"));
      QueryPlan plan = fixed_plan(query, QueryPlanType::TableScan, 0.0, estimated_rows(query.where_clause));
      plan.index_hints = index_hints(query.where_clause, partition_key);
      plan.steps.push_back(scan_step({}, query.where_clause, scan_cost(plan.index_hints)));
      std::vector<std::string> assigned;
      for (const auto& [column, value] : query.set_values) assigned.push_back(column);
      plan.steps.push_back(
          plain_step(PlanStepType::Filter, std::move(assigned), {}, true, rows * kScanCost * kAssignScanFactor));
      plan.estimated_cost = total_cost(plan.steps);
      return plan;
    }

    case QueryType::Delete: {
      HX_TRY(check_table(query, "DELETE"));
      QueryPlan plan = fixed_plan(query, QueryPlanType::TableScan, 0.0, estimated_rows(query.where_clause));
      plan.index_hints = index_hints(query.where_clause, partition_key);
      plan.steps.push_back(scan_step({}, query.where_clause, scan_cost(plan.index_hints)));
      plan.estimated_cost = total_cost(plan.steps);
      return plan;
    }

    case QueryType::Insert: {
      HX_TRY(check_table(query, "INSERT"));
      std::vector<std::string> targets = query.columns;
      if (targets.empty()) {
        for (const BuiltInTable& t : built_in_tables()) {
          if (t.table == *query.table) targets.assign(t.columns.begin(), t.columns.end());
        }
      }
      if (targets.empty()) {
        for (std::size_t i = 0; i < query.values.size(); ++i) targets.push_back("col_" + std::to_string(i));
      }
      std::vector<QueryCondition> pairs;
      for (std::size_t i = 0; i < targets.size() && i < query.values.size(); ++i) {
        pairs.push_back(QueryCondition{targets[i], ComparisonOperator::Equal, query.values[i]});
      }
      QueryPlan plan = fixed_plan(query, QueryPlanType::TableScan, kScanCost, 1);
      plan.steps.push_back(plain_step(PlanStepType::Insert, query.columns, std::move(pairs), false, kScanCost));
      return plan;
    }
  }
  // Codes 6 and 7 name statement kinds the keyword parser never produces.
  return fixed_plan(query, QueryPlanType::IndexScan, kSchemaStatementCost, 0);
}

}  // namespace hx::query
