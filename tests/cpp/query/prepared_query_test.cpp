#include "query/prepared_query.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cql/select/select_parser.h"
#include "cql/statement_kind.h"
#include "query/query_test_support.h"

namespace hx::query {
namespace {

std::shared_ptr<const PreparedQuery> prepare(const std::string& text) {
  auto prepared = build_prepared_query(text, PrepareContext{});
  EXPECT_TRUE(prepared) << text << ": " << prepared.error().to_string();
  return prepared ? *prepared : nullptr;
}

TEST(PreparedQueryTest, ParametersPlanAndCacheFriendliness) {
  struct Case {
    std::string text;
    std::uint64_t parameters;
    std::optional<ValueKind> kind;  // of the first slot
    std::string plan_type;
    bool cache_friendly;
    bool select;
  };
  // Without a SELECT executor a SELECT meets no table, so the planner takes
  // its key to be "id"; the engine's own preparations name the table's key.
  const std::vector<Case> cases = {
      {"SELECT * FROM t WHERE a = ? AND b = ?", 2, std::nullopt, "IndexScan", true, true},
      {"SELECT * FROM t WHERE a = 1", 0, std::nullopt, "IndexScan", true, true},
      {"SELECT * FROM t WHERE a > ?", 1, std::nullopt, "RangeScan", false, true},
      {"SELECT * FROM t", 0, std::nullopt, "TableScan", true, true},
      {"SELECT COUNT(*) FROM t WHERE a = ?", 1, std::nullopt, "Aggregation", false, true},
      {"/* lead */ select * from users where id = 5  ", 0, std::nullopt, "PointLookup", true, true},
      {"SELECT * FROM users WHERE id = ?", 1, std::nullopt, "PointLookup", true, true},
      // Every statement counts its markers, outside strings, names and comments.
      {"DELETE FROM t WHERE id = 5", 0, std::nullopt, "TableScan", true, false},
      {"DELETE FROM t WHERE a = ? AND b = ?", 2, std::nullopt, "TableScan", true, false},
      {"UPDATE t SET a = ? WHERE id = ?", 2, std::nullopt, "TableScan", true, false},
      {"INSERT INTO t (a, \"b?\") VALUES (?, '?') -- ?", 1, std::nullopt, "TableScan", true, false},
      {"DELETE FROM t", 0, std::nullopt, "TableScan", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto p = prepare(c.text);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->parameter_count(), c.parameters);
    for (std::uint64_t i = 0; i < p->parameters.size(); ++i) EXPECT_EQ(p->parameters[i].index, i);
    if (!p->parameters.empty()) EXPECT_EQ(p->parameters.front().value_kind, c.kind);
    EXPECT_EQ(plan_type_name(p->plan.plan_type), c.plan_type);
    EXPECT_EQ(is_cache_friendly(p->plan.plan_type), c.cache_friendly);
    EXPECT_EQ(p->select.has_value(), c.select);
  }
}

// A SELECT without FROM reads no table: its figures are those of its one
// row (none under LIMIT 0 or an OFFSET), projected from its items.
TEST(PreparedQueryTest, AConstantSelectReadsNoTable) {
  struct Case {
    std::string text;
    std::uint64_t rows;
  };
  for (const Case& c : std::vector<Case>{{"SELECT 1 + 2", 1}, {"SELECT 1 + 2 AS three, 'a'", 1},
                                         {"SELECT 1 LIMIT 0", 0}, {"SELECT 1 LIMIT 1 OFFSET 1", 0}}) {
    SCOPED_TRACE(c.text);
    const auto p = prepare(c.text);
    ASSERT_TRUE(p);
    EXPECT_EQ(plan_type_name(p->plan.plan_type), "PointLookup");
    EXPECT_FALSE(p->plan.table);
    EXPECT_EQ(p->plan.estimated_rows, c.rows);
    ASSERT_EQ(p->plan.steps.size(), 1u);
    EXPECT_EQ(p->plan.steps.front().step_type, PlanStepType::Project);
    EXPECT_DOUBLE_EQ(p->plan.estimated_cost, QueryPlanner::kProjectCost * static_cast<double>(c.rows));
  }
}

TEST(PreparedQueryTest, KeepsTheTrimmedTextAndTheStatement) {
  const auto p = prepare("  SELECT * FROM users WHERE id = 5 \n");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->query, "SELECT * FROM users WHERE id = 5");
  EXPECT_EQ(p->kind, cql::StatementKind::Select);
  ASSERT_TRUE(p->select);
  EXPECT_EQ(p->select->statement.from.name, "users");
}

TEST(PreparedQueryTest, CacheFriendlyByPlanType) {
  struct Case {
    QueryPlanType type;
    bool friendly;
  };
  for (const Case& c : std::vector<Case>{{QueryPlanType::TableScan, true},
                                          {QueryPlanType::IndexScan, true},
                                          {QueryPlanType::PointLookup, true},
                                          {QueryPlanType::RangeScan, false},
                                          {QueryPlanType::Join, false},
                                          {QueryPlanType::Aggregation, false},
                                          {QueryPlanType::Subquery, false}}) {
    EXPECT_EQ(is_cache_friendly(c.type), c.friendly) << plan_type_name(c.type);
  }
}

TEST(PreparedQueryTest, ErrorsOfTheParsersThePlannerAndTheRefusalsPassThrough) {
  struct Case {
    std::string text;
    ErrorKind kind;
  };
  const std::vector<Case> cases = {
      {"", ErrorKind::QueryExecution},
      {"-- nothing", ErrorKind::QueryExecution},
      {"TRUNCATE t", ErrorKind::QueryExecution},
      {"SELECT a b c FROM t", ErrorKind::CqlParse},
      {"UPDATE t SET a == 1 WHERE id = 1", ErrorKind::QueryExecution},
      // Statements nothing runs: refused as execute() refuses them, with no
      // figures for a plan that never runs.
      {"CREATE TABLE t (id int PRIMARY KEY)", ErrorKind::UnsupportedQuery},
      {"DROP TABLE t", ErrorKind::UnsupportedQuery},
      {"USE ks", ErrorKind::UnsupportedQuery},
      {"DESCRIBE t", ErrorKind::UnsupportedQuery},
      // A SELECT without FROM is refused by its items as a run refuses them.
      {"SELECT *", ErrorKind::QueryExecution},
      {"SELECT now()", ErrorKind::QueryExecution},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto p = build_prepared_query(c.text, PrepareContext{});
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().kind(), c.kind) << p.error().to_string();
  }
  // The SELECT parser's own error, unchanged.
  auto p = build_prepared_query("SELECT a b c FROM t", PrepareContext{});
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().to_string(), cql::parse_select("SELECT a b c FROM t").error().to_string());
  // SELECTs that only the SELECT pipeline runs prepare too.
  for (const std::string text : {"SELECT * FROM t WHERE id = 1 ORDER BY a", "SELECT COUNT(*) FROM t",
                                 "SELECT * FROM t WHERE a > 1 ALLOW FILTERING"}) {
    EXPECT_TRUE(build_prepared_query(text, PrepareContext{})) << text;
  }
}

// A write with a USING clause is read as execute() reads it, and figured as
// the same write without the clause; its markers and text are its own.
TEST(PreparedQueryTest, AWriteWithAUsingClauseHasTheFiguresOfTheWriteWithoutIt) {
  struct Case {
    std::string text;
    std::string without;
    std::uint64_t parameters;
  };
  const std::vector<Case> cases = {
      {"INSERT INTO ks.t (a, b) VALUES (1, 'x') USING TTL 5", "INSERT INTO ks.t (a, b) VALUES (1, 'x')", 0},
      {"INSERT INTO ks.t (a, b) VALUES (?, 'using ttl 5') USING TIMESTAMP 7 AND TTL ?",
       "INSERT INTO ks.t (a, b) VALUES (?, 'using ttl 5')", 2},
      {"INSERT INTO ks.t JSON '{\"a\": 1}' USING TIMESTAMP 7", "INSERT INTO ks.t JSON '{\"a\": 1}'", 0},
      {"UPDATE ks.t USING TTL 5 AND TIMESTAMP 7 SET b = 'x' WHERE a = 1 AND c > 2",
       "UPDATE ks.t SET b = 'x' WHERE a = 1 AND c > 2", 0},
      {"/* a */ DELETE b FROM ks.t USING TIMESTAMP 7 WHERE a = 1", "/* a */ DELETE b FROM ks.t WHERE a = 1", 0},
      {"delete from ks.t using timestamp 7 where a = ? and c = 1", "delete from ks.t where a = ? and c = 1", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto p = prepare(c.text);
    const auto plain = prepare(c.without);
    ASSERT_TRUE(p && plain);
    EXPECT_EQ(p->query, std::string(cql::skip_space_and_comments(c.text)));
    EXPECT_EQ(p->parameter_count(), c.parameters);
    EXPECT_EQ(p->plan.table, plain->plan.table);
    EXPECT_EQ(p->plan.plan_type, plain->plan.plan_type);
    EXPECT_EQ(p->plan.estimated_cost, plain->plan.estimated_cost);
    EXPECT_EQ(p->plan.estimated_rows, plain->plan.estimated_rows);
    EXPECT_EQ(p->plan.steps.size(), plain->plan.steps.size());
  }
  // What execute() refuses whatever the table: a parse error, an IF clause,
  // a DELETE's TTL or second timestamp, a BATCH's own TTL, timestamps on a
  // BATCH and one of its statements or on a COUNTER batch.
  for (const std::string text : {"INSERT INTO ks.t (a) VALUES (1) USING TTL", "UPDATE ks.t USING TTL 5 SET",
                                 "DELETE FROM ks.t USING TIMESTAMP 7 WHERE a = 1 IF EXISTS",
                                 "DELETE FROM ks.t USING TTL 5 WHERE a = 1",
                                 "DELETE FROM ks.t USING TIMESTAMP 7 AND TIMESTAMP 8 WHERE a = 1",
                                 "BEGIN BATCH USING TTL 5 INSERT INTO ks.t (a) VALUES (1) APPLY BATCH",
                                 "BEGIN BATCH USING TIMESTAMP 7 INSERT INTO ks.t (a) VALUES (1) USING TIMESTAMP 8 "
                                 "APPLY BATCH",
                                 "BEGIN COUNTER BATCH USING TIMESTAMP 7 UPDATE ks.t SET b = 1 WHERE a = 1 APPLY BATCH",
                                 "BEGIN BATCH USING TIMESTAMP 'x' INSERT INTO ks.t (a) VALUES (1) APPLY BATCH"}) {
    EXPECT_FALSE(build_prepared_query(text, PrepareContext{})) << text;
  }
  // A marker waits for its value; a TTL or a timestamp given twice or more
  // counts once.
  for (const std::string text : {"BEGIN BATCH USING TIMESTAMP ? INSERT INTO ks.t (a) VALUES (1) APPLY BATCH",
                                 "INSERT INTO ks.t (a) VALUES (1) USING TTL 5 AND TIMESTAMP 7 AND TTL 6"}) {
    EXPECT_TRUE(build_prepared_query(text, PrepareContext{})) << text;
  }
}

// A write's bind variables as Cassandra counts them: each ? and each :name,
// a marker for a whole INSERT JSON text among them; the values of its USING
// items refused as execute() refuses them, in Cassandra's words
// (tests/data/cassandra-generated/using-clauses).
TEST(PreparedQueryTest, AWriteCountsItsBindVariablesAndRefusesItsUsingValuesAsCassandraDoes) {
  struct Case {
    std::string text;
    std::uint64_t parameters;
  };
  const std::vector<Case> cases = {
      {"INSERT INTO ks.t JSON ? USING TTL 86400", 1},
      {"INSERT INTO ks.t JSON ? USING TTL ? AND TIMESTAMP ?", 3},
      {"INSERT INTO ks.t JSON :row", 1},
      {"INSERT INTO ks.t JSON :row USING TTL :ttl", 2},
      {"INSERT INTO ks.t (k, c, v) VALUES (:k, :c, ?) USING TTL :ttl", 4},
      {"UPDATE ks.t USING TTL ? SET v = :v WHERE k = :k AND c = ?", 4},
      {"DELETE FROM ks.t USING TIMESTAMP :ts WHERE k = :k AND c = :k", 3},
      {"BEGIN BATCH USING TIMESTAMP ? INSERT INTO ks.t JSON ? UPDATE ks.t USING TTL :ttl SET v = ? WHERE k = 1 AND "
       "c = 1 APPLY BATCH",
       4},
      // One execute() does not read is counted by its question marks.
      {"INSERT INTO ks.t (k, v, w) VALUES (?, $$a ? b$$, ?)", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto p = prepare(c.text);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->parameter_count(), c.parameters);
  }
  struct Refusal {
    std::string text;
    std::string message;
  };
  const std::vector<Refusal> refusals = {
      {"INSERT INTO ks.t (k) VALUES (1) USING TTL -1", "Invalid input: A TTL must be greater or equal to 0, but was -1"},
      {"INSERT INTO ks.t (k) VALUES (1) USING TTL 2147483648", "Invalid input: Unable to make int from '2147483648'"},
      {"UPDATE ks.t USING TIMESTAMP 9223372036854775808 SET v = 1 WHERE k = 1",
       "Invalid input: Unable to make long from '9223372036854775808'"},
      {"DELETE FROM ks.t USING TIMESTAMP -9223372036854775808 WHERE k = 1",
       "Invalid input: Out of bound timestamp, must be in [-9223372036854775807, 9223372036854775807]"},
      {"INSERT INTO ks.t (k) VALUES (1) USING TTL 5e2",
       "CQL parse error: Failed to parse INSERT statement: fatal failure at \"5e2\", kind Digits"},
      {"BEGIN BATCH USING TIMESTAMP 0x10 INSERT INTO ks.t (k) VALUES (1) APPLY BATCH",
       "CQL parse error: Failed to parse BATCH statement: fatal failure at \"0x10 INSERT INTO ks.t (k) VALUES (1) "
       "APPLY BATCH\", kind Digits"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.text);
    const auto p = build_prepared_query(r.text, PrepareContext{});
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().to_string(), r.message);
  }
}

TEST(PreparedQueryTest, CountBindMarkersVisitsListWhereAndHaving) {
  struct Case {
    std::string text;
    std::uint64_t count;
  };
  const std::vector<Case> cases = {
      {"SELECT * FROM t", 0},
      {"SELECT * FROM t WHERE a = ?", 1},
      {"SELECT * FROM t WHERE a = ? AND b IN (?, ?)", 3},
      {"SELECT * FROM t WHERE (a = ? OR b = ?) AND c = ?", 3},
      {"SELECT * FROM t WHERE a BETWEEN ? AND ?", 2},
      {"SELECT ?, a FROM t WHERE b = ?", 2},
      {"SELECT a FROM t GROUP BY a HAVING COUNT(*) > ?", 1},
      // Markers inside collection and tuple literals and slice bounds.
      {"SELECT * FROM t WHERE (a, b) IN ((?, ?), (1, ?))", 3},
      {"SELECT m[?..?] FROM t WHERE s = {?, 2}", 3},
      // Only the select list, WHERE and HAVING hold parameters.
      {"SELECT * FROM t WHERE a = 1 LIMIT 5", 0},
  };
  for (const Case& c : cases) {
    auto statement = cql::parse_select(c.text);
    if (!statement) {
      ADD_FAILURE() << c.text << ": " << statement.error().to_string();
      continue;
    }
    EXPECT_EQ(count_bind_markers(*statement), c.count) << c.text;
  }

  // Trees the parser does not build: markers under a function, arithmetic,
  // a collection access and an alias; the highest index decides.
  cql::SelectStatement statement;
  cql::SelectList::Columns list;
  auto marker = [](std::uint64_t i) { return cql::SelectExpression{cql::BindMarker{i}}; };
  list.items.push_back(cql::SelectExpression{cql::FunctionCall{"f", {marker(0)}, {}}});
  list.items.push_back(testing::arithmetic(marker(1), cql::ArithmeticOperator::Add, marker(4)));
  list.items.push_back(
      cql::SelectExpression{cql::CollectionAccess{cql::CollectionAccess::Kind::MapKey, {std::nullopt, "m"}, marker(2)}});
  list.items.push_back(testing::aliased(marker(3), "x"));
  statement.columns.list = std::move(list);
  EXPECT_EQ(count_bind_markers(statement), 5u);
}

}  // namespace
}  // namespace hx::query
