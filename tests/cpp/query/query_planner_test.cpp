/*
 * Checks the query planner's output against fixed tables of expected plans, costs, row estimates
 * and errors. Queries come either from cond() and select(), which build a ParsedQuery by hand, or
 * from parsed(), which runs CQL text through the parser. Each is given to QueryPlanner::plan, and
 * the returned plan is compared field by field, in the largest test through expect_plan. No tables
 * or data are set up, so the expected numbers follow from the statement's shape and, where one is
 * passed, the partition key.
 */
#include "query/query_planner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace hx::query {
namespace {

using cql::ComparisonOperator;
using cql::ParsedQuery;
using cql::QueryCondition;
using cql::QueryType;
using Op = ComparisonOperator;

// The default value suits cases where only the column and operator decide the plan; even the IN
// cases pass this single integer.
QueryCondition cond(const char* column, Op op, Value value = Value::integer(1)) {
  return QueryCondition{column, op, std::move(value)};
}

// A where of std::nullopt and an empty vector are different inputs. The first expects a lone Scan
// costing 1000, the second an added Filter with no conditions and a total of 11000. The table is
// fixed as "t" and the statement text is a placeholder that is not parsed here.
ParsedQuery select(std::vector<std::string> columns, std::optional<std::vector<QueryCondition>> where,
                   std::vector<std::string> order_by = {}, std::optional<std::uint64_t> limit = std::nullopt) {
  ParsedQuery q = ParsedQuery::make(QueryType::Select, "t", "SELECT ...");
  q.columns = std::move(columns);
  q.where_clause = std::move(where);
  for (auto& c : order_by) q.order_by.emplace_back(std::move(c), false);
  q.limit = limit;
  return q;
}

// Uses EXPECT because gtest's ASSERT macros return void and cannot be used in a function that
// returns a value. The error is read only when the check fails, since gtest evaluates the streamed
// message only then. A failed parse is reported and yields a default ParsedQuery, so the caller
// still runs.
ParsedQuery parsed(const std::string& text) {
  auto q = cql::parse_query(text);
  EXPECT_TRUE(q) << text << ": " << q.error().to_string();
  return q ? std::move(*q) : ParsedQuery{};
}

struct ExpectedHint {
  std::string name;
  double selectivity;
  IndexHintKind kind;
};

struct ExpectedStep {
  PlanStepType type;
  double cost;
  bool parallel;
  std::vector<std::string> columns;
  // Only the number of conditions is compared; InsertPairsNamesWithValues checks the content of an
  // INSERT's conditions.
  std::size_t conditions;
};

struct Case {
  std::string name;
  ParsedQuery query;
  QueryPlanType type;
  // Order matters: the primary hint, then one secondary hint per condition in WHERE order, then
  // one bloom hint per equality. Conditions repeated on a column keep their own hints, so a = 1
  // and a = 2 expect two idx_a and two bloom_a entries.
  std::vector<ExpectedHint> hints;
  std::vector<ExpectedStep> steps;
  // Equals the sum of the step costs where there are steps, as in 100 + 10000 + 100 = 10200. Plans
  // without steps carry a flat cost instead: 0.1 for DESCRIBE and USE, 1.0 for CREATE and DROP.
  double cost;
  // For statements that scan, 100000 times the selectivity of each condition: 0.1 * 0.3 gives
  // 3000. The bloom hint's 0.1 is not multiplied in again, so id = 5 expects 10000 and not 1000.
  // LIMIT does not lower it either: the LIMIT 10 case still expects 100000.
  std::uint64_t rows;
};

constexpr auto P = IndexHintKind::Primary;
constexpr auto S = IndexHintKind::Secondary;
constexpr auto B = IndexHintKind::BloomFilter;
const ExpectedHint kPrimary{"PRIMARY", 1.0, P};

// The ASSERT checks on sizes guard the indexing that follows. A failed one leaves only this
// function, so the calling loop goes on to the next case, and the trace names the case in each
// failure.
void expect_plan(const Case& c, const QueryPlan& plan) {
  SCOPED_TRACE(c.name);
  EXPECT_EQ(plan_type_name(plan.plan_type), plan_type_name(c.type));
  ASSERT_EQ(plan.index_hints.size(), c.hints.size());
  for (std::size_t i = 0; i < c.hints.size(); ++i) {
    EXPECT_EQ(plan.index_hints[i].name, c.hints[i].name) << i;
    EXPECT_DOUBLE_EQ(plan.index_hints[i].selectivity, c.hints[i].selectivity) << i;
    EXPECT_EQ(plan.index_hints[i].kind, c.hints[i].kind) << i;
    // Holds because the callers plan without naming a partition key; a two-column key would give
    // the primary hint two columns.
    ASSERT_EQ(plan.index_hints[i].columns.size(), 1u);
  }
  ASSERT_EQ(plan.steps.size(), c.steps.size());
  for (std::size_t i = 0; i < c.steps.size(); ++i) {
    const PlanStep& s = plan.steps[i];
    EXPECT_EQ(step_type_name(s.step_type), step_type_name(c.steps[i].type)) << i;
    EXPECT_DOUBLE_EQ(s.cost, c.steps[i].cost) << i;
    EXPECT_EQ(s.parallel, c.steps[i].parallel) << i;
    std::vector<std::string> columns = s.columns;
    std::vector<std::string> expected = c.steps[i].columns;
    // Other steps are compared in order, because there the order is part of the plan: ORDER BY
    // name, age must give Sort columns name, age.
    if (s.step_type == PlanStepType::Filter) {
      // An UPDATE's assigned columns come in no particular order.
      std::sort(columns.begin(), columns.end());
      std::sort(expected.begin(), expected.end());
    }
    EXPECT_EQ(columns, expected) << i;
    EXPECT_EQ(s.conditions.size(), c.steps[i].conditions) << i;
  }
  // Costs are doubles and compare within gtest's few-ULP tolerance, while the row estimate below
  // is an integer and must match exactly.
  EXPECT_DOUBLE_EQ(plan.estimated_cost, c.cost);
  EXPECT_EQ(plan.estimated_rows, c.rows);
}

TEST(QueryPlannerTest, PlansFollowTheFixedRulesAndCosts) {
  using T = PlanStepType;
  // A Scan costs 100 if some condition is an equality and 1000 otherwise, so IN with LIKE still
  // costs 1000. A SELECT's WHERE adds a Filter at 10000 unless the plan is a point lookup, and an
  // UPDATE's Filter costs 50000 and holds the assigned columns with no conditions. Sort adds 1000,
  // Limit 0, and a column list other than * adds Project at 100. UPDATE and DELETE stay TableScan
  // even when id is fixed.
  const std::vector<Case> cases = {
      {"select without where", select({"*"}, std::nullopt), QueryPlanType::TableScan, {kPrimary},
       {{T::Scan, 1000, true, {"*"}, 0}}, 1000, 100000},
      {"point lookup on id", select({"*"}, {{cond("id", Op::Equal, Value::integer(5))}}), QueryPlanType::PointLookup,
       {kPrimary, {"idx_id", 0.1, S}, {"bloom_id", 0.1, B}}, {{T::Scan, 100, true, {"*"}, 1}}, 100, 10000},
      {"equality on another column, projected",
       select({"name", "email"}, {{cond("name", Op::Equal, Value::text("x"))}}), QueryPlanType::IndexScan,
       {kPrimary, {"idx_name", 0.1, S}, {"bloom_name", 0.1, B}},
       {{T::Scan, 100, true, {"name", "email"}, 1}, {T::Filter, 10000, true, {}, 1},
        {T::Project, 100, true, {"name", "email"}, 0}},
       10200, 10000},
      {"id != is no point lookup", select({"*"}, {{cond("id", Op::NotEqual, Value::integer(5))}}),
       QueryPlanType::IndexScan, {kPrimary, {"idx_id", 0.9, S}},
       {{T::Scan, 1000, true, {"*"}, 1}, {T::Filter, 10000, true, {}, 1}}, 11000, 90000},
      {"range", select({"*"}, {{cond("age", Op::GreaterThan, Value::integer(30))}}), QueryPlanType::RangeScan,
       {kPrimary, {"idx_age", 0.3, S}}, {{T::Scan, 1000, true, {"*"}, 1}, {T::Filter, 10000, true, {}, 1}}, 11000,
       30000},
      {"two conditions multiply", select({"*"}, {{cond("a", Op::Equal), cond("b", Op::GreaterThan)}}),
       QueryPlanType::RangeScan, {kPrimary, {"idx_a", 0.1, S}, {"idx_b", 0.3, S}, {"bloom_a", 0.1, B}},
       {{T::Scan, 100, true, {"*"}, 2}, {T::Filter, 10000, true, {}, 2}}, 10100, 3000},
      {"two conditions on one column stay two",
       select({"*"}, {{cond("a", Op::Equal), cond("a", Op::Equal, Value::integer(2))}}), QueryPlanType::IndexScan,
       {kPrimary, {"idx_a", 0.1, S}, {"idx_a", 0.1, S}, {"bloom_a", 0.1, B}, {"bloom_a", 0.1, B}},
       {{T::Scan, 100, true, {"*"}, 2}, {T::Filter, 10000, true, {}, 2}}, 10100, 1000},
      {"in and like", select({"*"}, {{cond("a", Op::In), cond("b", Op::Like, Value::text("x"))}}),
       QueryPlanType::IndexScan, {kPrimary, {"idx_a", 0.2, S}, {"idx_b", 0.5, S}},
       {{T::Scan, 1000, true, {"*"}, 2}, {T::Filter, 10000, true, {}, 2}}, 11000, 10000},
      {"present but empty where", select({"*"}, std::vector<QueryCondition>{}), QueryPlanType::TableScan, {kPrimary},
       {{T::Scan, 1000, true, {"*"}, 0}, {T::Filter, 10000, true, {}, 0}}, 11000, 100000},
      {"order by, limit and a column list", select({"name"}, std::nullopt, {"name", "age"}, 10),
       QueryPlanType::TableScan, {kPrimary},
       {{T::Scan, 1000, true, {"name"}, 0}, {T::Sort, 1000, true, {"name", "age"}, 0}, {T::Limit, 0, false, {}, 0},
        {T::Project, 100, true, {"name"}, 0}},
       2100, 100000},
      {"keyword select", parsed("SELECT * FROM users WHERE id = 42"), QueryPlanType::PointLookup,
       {kPrimary, {"idx_id", 0.1, S}, {"bloom_id", 0.1, B}}, {{T::Scan, 100, true, {"*"}, 1}}, 100, 10000},
      {"insert into a built-in table", parsed("INSERT INTO inventory VALUES (1, 'x', 5, 2.5, true)"),
       QueryPlanType::TableScan, {}, {{T::Insert, 1, false, {}, 5}}, 1, 1},
      {"update", parsed("UPDATE t SET a = 1, b = 2 WHERE id = 5"), QueryPlanType::TableScan,
       {kPrimary, {"idx_id", 0.1, S}, {"bloom_id", 0.1, B}},
       {{T::Scan, 100, true, {}, 1}, {T::Filter, 50000, true, {"a", "b"}, 0}}, 50100, 10000},
      {"update without where", parsed("UPDATE t SET a = 1"), QueryPlanType::TableScan, {kPrimary},
       {{T::Scan, 1000, true, {}, 0}, {T::Filter, 50000, true, {"a"}, 0}}, 51000, 100000},
      {"delete", parsed("DELETE FROM t WHERE x > 1"), QueryPlanType::TableScan, {kPrimary, {"idx_x", 0.3, S}},
       {{T::Scan, 1000, true, {}, 1}}, 1000, 30000},
      {"describe", parsed("DESCRIBE t"), QueryPlanType::PointLookup, {}, {}, 0.1, 1},
      {"use", parsed("USE ks"), QueryPlanType::PointLookup, {}, {}, 0.1, 0},
      {"create table", parsed("CREATE TABLE t (id int PRIMARY KEY)"), QueryPlanType::TableScan, {}, {}, 1.0, 0},
      {"drop table", parsed("DROP TABLE t"), QueryPlanType::TableScan, {}, {}, 1.0, 0},
  };
  const QueryPlanner planner;
  for (const Case& c : cases) {
    auto plan = planner.plan(c.query);
    // Must stop the test on failure, since the plan is dereferenced on the next line.
    ASSERT_TRUE(plan) << c.name << ": " << plan.error().to_string();
    expect_plan(c, *plan);
    EXPECT_EQ(plan->statement, c.query.query_type) << c.name;
  }
}

// With the table's partition key named, the Primary hint is that key, and
// only a SELECT that fixes every column of it by = is a point lookup.
TEST(QueryPlannerTest, ANamedPartitionKeyDecidesThePointLookup) {
  const QueryPlanner planner;
  struct KeyCase {
    std::vector<std::string> key;
    std::vector<QueryCondition> conditions;
    QueryPlanType type;
    // A point lookup pays for the scan alone, 100; the other cases add the Filter, 100 + 10000 =
    // 10100.
    double cost;
    std::uint64_t rows;
  };
  // Equality on id stops being a point lookup once the key is pk. For the key (a, b), fixing a
  // alone is not enough, the order of the conditions does not matter, and IN on b does not count
  // as fixing it. The row estimates depend on the operators alone: 0.1 * 0.1 gives 1000 and 0.1 *
  // 0.2 gives 2000.
  const std::vector<KeyCase> cases = {
      {{"pk"}, {cond("pk", Op::Equal)}, QueryPlanType::PointLookup, 100.0, 10'000},
      {{"pk"}, {cond("id", Op::Equal)}, QueryPlanType::IndexScan, 10'100.0, 10'000},
      {{"a", "b"}, {cond("a", Op::Equal)}, QueryPlanType::IndexScan, 10'100.0, 10'000},
      {{"a", "b"}, {cond("b", Op::Equal), cond("a", Op::Equal)}, QueryPlanType::PointLookup, 100.0, 1'000},
      {{"a", "b"}, {cond("a", Op::Equal), cond("b", Op::In)}, QueryPlanType::IndexScan, 10'100.0, 2'000},
      // No key named: the assumed "id".
      {{}, {cond("id", Op::Equal)}, QueryPlanType::PointLookup, 100.0, 10'000},
  };
  for (const KeyCase& c : cases) {
    auto plan = planner.plan(select({"*"}, c.conditions), c.key);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan_type_name(plan->plan_type), plan_type_name(c.type)) << c.conditions.front().column;
    EXPECT_DOUBLE_EQ(plan->estimated_cost, c.cost) << c.conditions.front().column;
    EXPECT_EQ(plan->estimated_rows, c.rows) << c.conditions.front().column;
    ASSERT_FALSE(plan->index_hints.empty());
    // The hint lists columns in key order, not condition order: with b = 1 before a = 1 it must
    // still be a, b.
    EXPECT_EQ(plan->index_hints.front().columns, c.key.empty() ? std::vector<std::string>{"id"} : c.key);
  }
}

// A keyspace prefix stays part of the name, and for USE the keyspace itself is carried as the
// table.
TEST(QueryPlannerTest, PlanCarriesTheTableAsWritten) {
  const QueryPlanner planner;
  struct Case {
    std::string text;
    std::string table;
  };
  for (const Case& c : std::vector<Case>{{"SELECT * FROM ks.users WHERE id = 1", "ks.users"},
                                          {"USE ks", "ks"},
                                          {"DESCRIBE users", "users"},
                                          {"CREATE TABLE t (id int PRIMARY KEY)", "t"},
                                          {"DELETE FROM ks.t WHERE id = 1", "ks.t"}}) {
    auto plan = planner.plan(parsed(c.text));
    ASSERT_TRUE(plan) << c.text;
    EXPECT_EQ(plan->table, std::optional<std::string>(c.table)) << c.text;
  }
}

// Names come from the statement's column list if it has one, otherwise from the built-in table's
// columns in their own order, otherwise from the position as col_0, col_1 and so on. Each pair
// becomes an equality condition on the single Insert step.
TEST(QueryPlannerTest, InsertPairsNamesWithValues) {
  struct Case {
    std::string text;
    std::vector<std::pair<std::string, Value>> pairs;
  };
  const std::vector<Case> cases = {
      {"INSERT INTO inventory VALUES (1, 'x', 5, 2.5, true)",
       {{"id", Value::integer(1)},
        {"product", Value::text("x")},
        {"quantity", Value::integer(5)},
        {"price", Value::float64(2.5)},
        {"active", Value::boolean(true)}}},
      // A qualified name is not the built-in table.
      {"INSERT INTO ks.sales VALUES (1, 2, 3)",
       {{"col_0", Value::integer(1)}, {"col_1", Value::integer(2)}, {"col_2", Value::integer(3)}}},
      {"INSERT INTO metrics VALUES (1, 2, 3)",
       {{"col_0", Value::integer(1)}, {"col_1", Value::integer(2)}, {"col_2", Value::integer(3)}}},
      {"INSERT INTO employees VALUES ('eng', 7)", {{"department", Value::text("eng")}, {"id", Value::integer(7)}}},
      // Surplus values are dropped.
      {"INSERT INTO t (a, b) VALUES (1, 2, 3)", {{"a", Value::integer(1)}, {"b", Value::integer(2)}}},
  };
  const QueryPlanner planner;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto plan = planner.plan(parsed(c.text));
    ASSERT_TRUE(plan) << plan.error().to_string();
    ASSERT_EQ(plan->steps.size(), 1u);
    const PlanStep& step = plan->steps.front();
    EXPECT_EQ(step.step_type, PlanStepType::Insert);
    // Guards the indexing below and also proves the drop of surplus values: two names with three
    // values must leave two conditions.
    ASSERT_EQ(step.conditions.size(), c.pairs.size());
    for (std::size_t i = 0; i < c.pairs.size(); ++i) {
      EXPECT_EQ(step.conditions[i].column, c.pairs[i].first);
      EXPECT_EQ(step.conditions[i].op, Op::Equal);
      EXPECT_TRUE(values_equal(step.conditions[i].value, c.pairs[i].second)) << i;
    }
  }
}

TEST(QueryPlannerTest, StatementsWithoutTableFail) {
  const QueryPlanner planner;
  for (const QueryType type : {QueryType::Select, QueryType::Insert, QueryType::Update, QueryType::Delete}) {
    // Built directly, without the parser, so the planner itself meets the absent table.
    const ParsedQuery q = ParsedQuery::make(type, std::nullopt, "x");
    auto plan = planner.plan(q);
    ASSERT_FALSE(plan);
    EXPECT_EQ(plan.error().kind(), ErrorKind::QueryExecution);
    // The last branch stands for DELETE, so a type added to the loop needs its own branch here.
    const std::string word = type == QueryType::Select   ? "SELECT"
                             : type == QueryType::Insert ? "INSERT"
                             : type == QueryType::Update ? "UPDATE"
                                                         : "DELETE";
    EXPECT_EQ(plan.error().message(), "Missing table in " + word);
  }
}

// The planner tables above rest on these factors, so changing one also shifts their hints and row
// estimates; 0.3 for a range, for example, is what makes 30000 rows.
TEST(QueryPlannerTest, OperatorSelectivities) {
  struct Case {
    Op op;
    double selectivity;
  };
  for (const Case& c : std::vector<Case>{{Op::Equal, 0.1},
                                          {Op::NotEqual, 0.9},
                                          {Op::LessThan, 0.3},
                                          {Op::LessThanOrEqual, 0.3},
                                          {Op::GreaterThan, 0.3},
                                          {Op::GreaterThanOrEqual, 0.3},
                                          {Op::In, 0.2},
                                          {Op::NotIn, 0.8},
                                          {Op::Like, 0.5},
                                          {Op::NotLike, 0.5}}) {
    EXPECT_DOUBLE_EQ(operator_selectivity(c.op), c.selectivity) << static_cast<int>(c.op);
  }
}

}  // namespace
}  // namespace hx::query
