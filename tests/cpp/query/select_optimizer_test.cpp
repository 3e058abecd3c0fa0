/*
 * Fixes what SelectOptimizer makes of a SELECT: its ordered steps, the restrictions pushed beside
 * them, and the error text where it refuses. Queries are parsed, optimized and flattened by
 * plan_text() into one line that a table of cases compares. A further test looks into the plan
 * itself for what that line leaves out, the condition of a filter. The last ones turn to
 * column_restriction_holds() and compare its answers with those of the row evaluator.
 */
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cql/select/select_text.h"
#include "query/query_test_support.h"
#include "query/row_eval.h"
#include "query/select_plan.h"
#include "types/value_text.h"

namespace hx::query {
namespace {

using testing::parse;

// Indexes the names by the operator's number, so the array has to keep the enumerators' order; an
// operator without an entry would read past its end.
const char* op_name(RestrictionOp op) {
  static constexpr const char* kNames[] = {"=", "BETWEEN", ">", ">=", "<", "<=", "IN"};
  return kNames[static_cast<int>(op)];
}

std::string join(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : ",") + n;
  return out;
}

std::string restriction_text(const PushedRestriction& r) {
  std::string out = r.target + " " + op_name(r.op);
  for (const Value& v : r.values) out += " " + debug_value(v);
  if (r.token_columns) out += " [" + join(*r.token_columns) + "]";
  return out;
}

// The filter condition with its column names only: "x = 1" style text is
// not available, so the debug text of the condition stands for it.
std::string plan_text(const SelectPlan& plan) {
  std::string out;
  for (const SelectPlanStep& step : plan.steps) {
    if (!out.empty()) out += " | ";
    // The branches are if constexpr because the step types have different fields, and a plain if
    // would have to compile each branch for each type. The last branch takes what the others
    // leave; a new step type without distinct and items stops the build there.
    std::visit(
        [&](const auto& s) {
          using T = std::decay_t<decltype(s)>;
          if constexpr (std::is_same_v<T, ScanStep>) {
            out += "Scan " + s.table + " [" + join(s.columns) + "]";
          } else if constexpr (std::is_same_v<T, FilterStep>) {
            out += "Filter";
          } else if constexpr (std::is_same_v<T, SortStep>) {
            out += "Sort";
          } else if constexpr (std::is_same_v<T, AggregateStep>) {
            // Both lists are needed to see an alias: GROUP BY a with a AS x prints [a] [x], the
            // column read and the name it goes out under.
            out += "Aggregate [" + join(s.spec.group_by_columns) + "] [" + join(s.spec.group_by_keys) + "]";
            for (const AggregateSpec& a : s.spec.aggregates) {
              out += " " + std::string(cql::aggregate_kind_name(a.function)) + "(" + (a.distinct ? "DISTINCT " : "") +
                     a.argument + ")->" + a.output_name;
            }
          } else if constexpr (std::is_same_v<T, LimitStep>) {
            // The offset comes first, and a dash is a missing one: Limit 5 10 skips five and keeps
            // ten, Limit 3 - skips three and keeps the rest.
            out += "Limit " + (s.offset ? std::to_string(*s.offset) : std::string("-")) + " " +
                   (s.limit ? std::to_string(*s.limit) : std::string("-"));
          } else if constexpr (std::is_same_v<T, PerPartitionLimitStep>) {
            out += "PerPartitionLimit " + std::to_string(s.limit);
          } else {
            out += std::string("Project") + (s.distinct ? " DISTINCT" : "") + " " + std::to_string(s.items.size());
          }
        },
        step);
  }
  for (const PushedRestriction& r : plan.restrictions) out += " ; " + restriction_text(r);
  return out;
}

std::string optimized(const std::string& query) {
  auto plan = SelectOptimizer::optimize(parse(query));
  return plan ? plan_text(*plan) : plan.error().to_string();
}

const std::string kPlacement =
    "Query execution error: token() restriction is only supported at the top level or within an AND conjunction; "
    "token() under OR/NOT cannot be pushed down and the row-level evaluator cannot compute a token, so it is "
    "rejected rather than silently ignored";

TEST(SelectOptimizer, PlansAndRestrictions) {
  // The order of the steps is part of what is fixed. Sort comes before Project, since ORDER BY b
  // may name a column that the projection drops. Project DISTINCT comes before Limit, so a limit
  // of 3 counts distinct rows. The per-partition limit comes before the overall one, which then
  // counts what is left.
  struct Case {
    std::string query;
    std::string expected;
  };
  // Without DISTINCT or an aggregate, a Project step appears when the scanned columns are not
  // already the select list: a, b needs none, WHERE c = 1 adds c to the scan and a Project to drop
  // it, and a, a reads a once and projects it twice. A * gives a scan with an empty list and no
  // Project. A WHERE that the restrictions cover in full leaves no Filter behind.
  const std::vector<Case> cases = {
      {"SELECT * FROM t WHERE token(k) > 5 AND x = 1",
       "Scan t [] ; token(k) > BigInt(5) [k] ; x = BigInt(1)"},
      {"SELECT * FROM t WHERE TOKEN(k) = 7", "Scan t [] ; token(k) = BigInt(7) [k]"},
      {"SELECT * FROM t WHERE token(a, b) <= -3", "Scan t [] ; token(a, b) <= BigInt(-3) [a,b]"},
      {"SELECT * FROM t WHERE (token(k) > 5)", "Scan t [] ; token(k) > BigInt(5) [k]"},
      {"SELECT * FROM t WHERE x LIKE 'a%'", "Scan t [] | Filter"},
      {"SELECT * FROM t WHERE x = 1 OR y = 2", "Scan t [] | Filter"},
      // What no restriction carries is left to a Filter step.
      {"SELECT * FROM t WHERE k = 1 AND v LIKE 'a%'", "Scan t [] | Filter ; k = BigInt(1)"},
      {"SELECT * FROM t WHERE k = 1 AND (x = 1 OR y = 2)", "Scan t [] | Filter ; k = BigInt(1)"},
      {"SELECT * FROM t WHERE token(k) > 5 AND v LIKE 'a%'", "Scan t [] | Filter ; token(k) > BigInt(5) [k]"},
      // (A term naming a column, a IN (1, b, 3), is refused by the parser.)
      {"SELECT * FROM t WHERE a IN (1, 3)", "Scan t [] ; a IN BigInt(1) BigInt(3)"},
      {"SELECT * FROM t WHERE a BETWEEN 1 AND 4", "Scan t [] ; a BETWEEN BigInt(1) BigInt(4)"},
      {"SELECT a, b FROM t", "Scan t [a,b]"},
      {"SELECT a, b FROM t WHERE c = 1", "Scan t [a,b,c] | Project 2 ; c = BigInt(1)"},
      {"SELECT a, a FROM t", "Scan t [a] | Project 2"},
      {"SELECT a FROM t ORDER BY b", "Scan t [a,b] | Sort | Project 1"},
      {"SELECT COUNT(*) FROM t WHERE x = 1", "Scan t [] | Aggregate [] [] Count(*)->Count(*) ; x = BigInt(1)"},
      {"SELECT a AS x, COUNT(*) FROM t GROUP BY a", "Scan t [a] | Aggregate [a] [x] Count(*)->Count(*)"},
      {"SELECT COUNT(DISTINCT v) AS n, SUM(v) FROM t",
       "Scan t [v] | Aggregate [] [] Count(DISTINCT v)->n Sum(v)->Sum_v"},
      {"SELECT * FROM t ORDER BY b LIMIT 10 OFFSET 5", "Scan t [] | Sort | Limit 5 10"},
      {"SELECT * FROM t PER PARTITION LIMIT 2 LIMIT 10", "Scan t [] | PerPartitionLimit 2 | Limit - 10"},
      // OFFSET alone skips its rows.
      {"SELECT * FROM t OFFSET 3", "Scan t [] | Limit 3 -"},
      {"SELECT DISTINCT k FROM t", "Scan t [k] | Project DISTINCT 1"},
      {"SELECT DISTINCT k FROM t ORDER BY c LIMIT 3", "Scan t [k,c] | Sort | Project DISTINCT 1 | Limit - 3"},
      // HAVING runs after the aggregation, on its output names.
      {"SELECT a, COUNT(*) FROM t GROUP BY a HAVING COUNT(*) > 1",
       "Scan t [a] | Aggregate [a] [a] Count(*)->Count(*) | Filter"},
      {"SELECT a, COUNT(*) FROM t GROUP BY a HAVING SUM(b) > 1",
       "Query execution error: HAVING uses an aggregate that the select list does not compute: "
       "Aggregate(AggregateFunction { function: Sum, args: [Column(ColumnRef { table: None, column: \"b\" })], "
       "distinct: false }); select it as well"},
      {"SELECT a, COUNT(*) FROM t GROUP BY a HAVING b > 1",
       "Query execution error: HAVING may only use GROUP BY columns and aggregates; b is neither"},
      {"SELECT * FROM t HAVING a > 1",
       "Query execution error: HAVING requires GROUP BY or an aggregate function in the select list"},
      // DISTINCT with an aggregate aggregates one row a partition.
      {"SELECT DISTINCT COUNT(*) FROM t", "Scan t [] | PerPartitionLimit 1 | Aggregate [] [] Count(*)->Count(*)"},
      {"SELECT DISTINCT a AS x, MAX(b) AS m FROM t", "Scan t [a,b] | PerPartitionLimit 1 | Aggregate [] [] Max(b)->m"},
      {"SELECT * FROM t WHERE token(k) > 5 OR x = 1", kPlacement},
      {"SELECT * FROM t WHERE NOT token(k) = 5", kPlacement},
      {"SELECT * FROM t WHERE token(k) IN (1, 2)",
       "Query execution error: unsupported token() restriction operator In; token() supports only range bounds (<, "
       "<=, >, >=) and equality (=)"},
      {"SELECT * FROM t WHERE token(k) != 3",
       "Query execution error: unsupported token() restriction operator NotEqual; token() supports only range "
       "bounds (<, <=, >, >=) and equality (=)"},
      {"SELECT * FROM t WHERE token(k) > 5.5",
       "Query execution error: token() restriction bound must be an integer token value"},
      // A bind marker restricts what a value in its place restricts (null
      // stands in for it: only a run with values reads by the restriction).
      {"SELECT * FROM t WHERE token(k) > ?", "Scan t [] ; token(k) > Null [k]"},
      {"SELECT * FROM t WHERE k = ? AND c IN (?, 2) AND x BETWEEN ? AND 3",
       "Scan t [] ; k = Null ; c IN Null BigInt(2) ; x BETWEEN Null BigInt(3)"},
      {"SELECT * FROM t WHERE k = ? AND m[?] = ?", "Scan t [] | Filter ; k = Null"},
      {"SELECT * FROM t WHERE token(k, 1) > 3",
       "Query execution error: token() argument must be a partition-key column; got Literal(BigInt(1))"},
      {"SELECT * FROM t WHERE token() > 3",
       "Query execution error: token() restriction requires at least one partition-key column argument"},
      // A malformed token() under OR reports its shape, not its place.
      {"SELECT * FROM t WHERE x = 1 OR token(k) IN (1)",
       "Query execution error: unsupported token() restriction operator In; token() supports only range bounds (<, "
       "<=, >, >=) and equality (=)"},
  };
  for (const Case& c : cases) EXPECT_EQ(optimized(c.query), c.expected) << c.query;
}

TEST(SelectOptimizer, ComputedItemsReadTheColumnsTheyName) {
  // SELECT a + b FROM t WHERE c = 1: the scan reads the columns the sum
  // names and those the condition needs.
  cql::SelectStatement statement = parse("SELECT a FROM t WHERE c = 1");
  // Swaps the parsed select list for the single item a + b; the WHERE stays as parsed.
  statement.columns.list = cql::SelectList::Columns{
      {testing::arithmetic(testing::column("a"), cql::ArithmeticOperator::Add, testing::column("b"))}};
  auto plan = SelectOptimizer::optimize(std::move(statement));
  ASSERT_TRUE(plan);
  // The sum is one item, hence Project 1, though it brings two columns into the scan.
  EXPECT_EQ(plan_text(*plan), "Scan t [a,b,c] | Project 1 ; c = BigInt(1)");
}

TEST(SelectOptimizer, ResidualFilterKeepsOnlyUnpushedComparisons) {
  auto plan = SelectOptimizer::optimize(parse("SELECT * FROM t WHERE token(k) > 5 AND k = 1 AND v LIKE 'a%'"));
  ASSERT_TRUE(plan);
  ASSERT_EQ(plan->steps.size(), 2u);
  const auto& filter = std::get<FilterStep>(plan->steps[1]);
  // Compares with a condition parsed from the LIKE alone, so a token or k comparison left in the
  // filter would change the text and fail.
  EXPECT_EQ(cql::condition_text(filter.condition), cql::condition_text(testing::where("v LIKE 'a%'")));
}

TEST(ColumnRestrictionHolds, CoercesAndRefusesWhatDoesNotCompare) {
  // The cell is an integer and the listed value a bigint, so a match needs the two kinds compared
  // by number.
  PushedRestriction in{"x", {Value::bigint(5)}, std::nullopt, RestrictionOp::In};
  const Value five = Value::integer(5);
  EXPECT_TRUE(column_restriction_holds(&five, in));
  // The integer is tried from both sides: if a failed comparison counted as equal, >= and <= would
  // both hold, and if it counted as greater or less, one of them would.
  PushedRestriction at_least_text{"x", {Value::text("a")}, std::nullopt, RestrictionOp::GreaterThanOrEqual};
  PushedRestriction at_most_text{"x", {Value::text("a")}, std::nullopt, RestrictionOp::LessThanOrEqual};
  PushedRestriction between_text{"x", {Value::text("a"), Value::text("z")}, std::nullopt, RestrictionOp::Between};
  EXPECT_FALSE(column_restriction_holds(&five, at_least_text));
  EXPECT_FALSE(column_restriction_holds(&five, at_most_text));
  EXPECT_FALSE(column_restriction_holds(&five, between_text));
  const Value null = Value::null();
  PushedRestriction equal{"x", {Value::bigint(5)}, std::nullopt, RestrictionOp::Equal};
  EXPECT_FALSE(column_restriction_holds(&null, equal));
  // A null pointer is a column the row does not have, which fails just as a null value does.
  EXPECT_FALSE(column_restriction_holds(nullptr, equal));
  PushedRestriction between{"x", {Value::bigint(1), Value::bigint(5)}, std::nullopt, RestrictionOp::Between};
  EXPECT_TRUE(column_restriction_holds(&five, between));
}

}  // namespace
}  // namespace hx::query

namespace hx::query {
namespace {

// A comparison pushed down as a restriction is not evaluated again, so the
// fetch's test of the restriction must answer as the row evaluator would.
TEST(ColumnRestrictionHolds, AgreesWithRowEvaluation) {
  const testing::FixedClock clock(0);
  // nullopt is a row without x and Value::null() a row whose x is null; both have to agree with
  // the evaluator. The NaN is neither below, equal to nor above any number, which catches an
  // operator written as the negation of another.
  const std::vector<std::optional<Value>> cells = {
      std::nullopt,          Value::null(),          Value::integer(5),      Value::integer(-3),
      Value::bigint(5),      Value::tinyint(7),      Value::float64(5.0),    Value::float64(std::nan("")),
      Value::float32(2.5f),  Value::text("b"),       Value::text(""),        Value::varint({0x05}),
      Value::timestamp(0),   Value::boolean(true),
  };
  const std::vector<std::string> literals = {"5", "-3", "7", "2.5", "'b'", "'a'", "'1970-01-01'", "NULL", "true"};
  const std::vector<std::string> operators = {"=", "<", "<=", ">", ">="};
  // The nine literals give 45 plain comparisons, 9 single-value INs, 81 two-value INs and 81
  // BETWEENs, 216 conditions in all, each tried on the 14 cells. The pairs include equal and
  // reversed bounds, such as BETWEEN 7 AND -3.
  std::vector<std::string> conditions;
  for (const std::string& op : operators) {
    for (const std::string& literal : literals) conditions.push_back("x " + op + " " + literal);
  }
  for (const std::string& a : literals) {
    conditions.push_back("x IN (" + a + ")");
    for (const std::string& b : literals) {
      conditions.push_back("x IN (" + a + ", " + b + ")");
      conditions.push_back("x BETWEEN " + a + " AND " + b);
    }
  }
  for (const std::string& text : conditions) {
    cql::WhereCondition condition = testing::where(text);
    // Refers into condition, which therefore has to live as long as the loop body uses it.
    // std::get throws if a text parses to anything but a single comparison.
    const auto& comparison = std::get<cql::Comparison>(condition.node);
    auto restriction = restriction_from_comparison(comparison);
    // Two layers are tested: the call may fail, or succeed without giving a restriction. Either
    // would leave the double dereference below without a value.
    ASSERT_TRUE(restriction && restriction->has_value()) << text;
    for (const auto& cell : cells) {
      ResultRow r = cell ? testing::row({{"x", *cell}}) : testing::row({});
      auto evaluated = evaluate_comparison(clock, comparison, r);
      ASSERT_TRUE(evaluated) << text;
      EXPECT_EQ(column_restriction_holds(r.find("x"), **restriction), *evaluated)
          << text << " on " << (cell ? debug_value(*cell) : "absent");
    }
  }
}

}  // namespace
}  // namespace hx::query
