/*
 * Runs query plans against generated Cassandra tables and checks that the rows, reported access
 * paths and error messages are the expected ones. Small builders assemble plans by hand or pass
 * CQL text through the parser and planner; the executor then runs each plan over an engine opened
 * on one generated set, and the expected rows come from the live rows recorded for that same set.
 * A fixed clock keeps the reference time constant from run to run. The last two tests need no
 * database: they call the step pipeline and the value comparison directly, to pin the ordering
 * rules that filters and sorts rest on.
 */
#include "query/query_executor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/engine_fixtures.h"
#include "engine/storage_engine.h"
#include "query/generated_answers.h"
#include "query/query_planner.h"
#include "query/query_test_support.h"
#include "test_support/cassandra_rows_json.h"

namespace hx::query {
namespace {

namespace fs = std::filesystem;
using cql::ComparisonOperator;
using cql::QueryCondition;
using cql::QueryType;
using Op = ComparisonOperator;
using test::Json;
using testing::only_columns;
using testing::rows_where;

// The reference time of live-rows.jsonl (2025-01-01T00:00:00Z).
constexpr std::int64_t kPlanNow = 1735689600;
// The two tests that loop over this list open a fresh database for each entry, so a plan must give
// the same answer whichever format holds the data. The other database tests open only "oa".
const std::vector<std::string> kPlanFormats = {"oa", "nb", "da"};

// One generated set opened through its schema, with Cassandra's answers.
struct ExecutorDatabase {
  // Members are initialised in declaration order, and each one feeds the next: the engine is
  // opened from set_dir, and the executor is built on the engine. Reordering these fields would
  // make the constructor read a member before it is set.
  fs::path set_dir;
  std::shared_ptr<StorageEngine> engine;
  std::unique_ptr<QueryExecutor> executor;

  // The engine pointer can be checked only once construction is over, which is why the tests
  // assert db.engine before they run anything.
  ExecutorDatabase(const std::string& format, const std::string& set_name)
      : set_dir(test::generated_set(format, set_name)),
        engine(testing::open_generated(set_dir)),
        executor(std::make_unique<QueryExecutor>(engine, std::make_shared<testing::FixedClock>(kPlanNow))) {}

  // The key is the dotted keyspace.table name, the same string the plans carry as their table.
  // Expected rows are read from the directory the engine was opened on, so the two sides cannot
  // come from different sets.
  std::vector<Json> live_rows(const std::string& key) const { return testing::live_rows(set_dir, key); }
  std::map<std::string, CqlType> column_types(const std::string& key) const {
    return testing::column_types(*engine, key);
  }
};

QueryCondition condition_on(const char* column, Op op, Value value) { return QueryCondition{column, op, std::move(value)}; }

// The defaults let a case spell out just what its step type needs: conditions for a scan or
// filter, columns for a project or sort. Because the arguments are positional, a sort passes {}
// for conditions before it names its columns.
PlanStep step(PlanStepType type, std::vector<QueryCondition> conditions = {}, std::vector<std::string> columns = {},
              bool parallel = false) {
  PlanStep s;
  s.step_type = type;
  s.conditions = std::move(conditions);
  s.columns = std::move(columns);
  s.parallel = parallel;
  return s;
}

// Builds a hint that covers exactly one column. The kind matters to an index scan: the cases below
// expect a different access path, or a different error, for each kind.
IndexHint hint(const char* name, const char* column, IndexHintKind kind) {
  return IndexHint{name, {column}, 1.0, kind};
}

// Passing std::nullopt as the table builds a plan that names no table, which the refusal test
// relies on.
QueryPlan plan(QueryPlanType type, std::optional<std::string> table, std::vector<PlanStep> steps,
               std::vector<IndexHint> hints = {}) {
  QueryPlan p;
  p.plan_type = type;
  p.table = std::move(table);
  p.steps = std::move(steps);
  p.index_hints = std::move(hints);
  return p;
}

// EXPECT is used rather than ASSERT because a fatal assertion needs a function returning void. A
// text that fails to parse or plan is recorded as a failure and yields a default plan, so the
// caller carries on. The text is put in the message because this runs while the case lists are
// being built, before any case name is on the trace.
QueryPlan keyword_plan(const std::string& text) {
  auto parsed = cql::parse_query(text);
  EXPECT_TRUE(parsed) << text << ": " << parsed.error().to_string();
  if (!parsed) return {};
  auto p = QueryPlanner().plan(*parsed);
  EXPECT_TRUE(p) << text << ": " << p.error().to_string();
  return p ? std::move(*p) : QueryPlan{};
}

std::string pk_of(const Json& r) { return r.at("pk").get<std::string>(); }
// False both for a row without n and for one whose n is null. Callers test this first and rely on
// short-circuiting before they read n as an integer.
bool n_is_number(const Json& r) { return r.contains("n") && r.at("n").is_number_integer(); }

// Plans read the data Cassandra wrote, with keys built by the table's own
// schema: the answer is Cassandra's SELECT of the same meaning.
TEST(QueryExecutorTest, PlansAnswerAsCassandraDoes) {
  const std::string t = "set3_deletions.events";
  for (const std::string& format : kPlanFormats) {
    SCOPED_TRACE(format);
    const ExecutorDatabase db(format, "set3_deletions");
    ASSERT_TRUE(db.engine);
    const auto all = db.live_rows(t);
    const auto types = db.column_types(t);
    // Without this check, an empty answer file would let cases pass by comparing nothing with
    // nothing. The p1 subset is guarded below for the same reason.
    ASSERT_FALSE(all.empty());
    const auto p1 = rows_where(all, [](const Json& r) { return pk_of(r) == "p1"; });
    ASSERT_FALSE(p1.empty());
    // Captures the rows by reference and the bound by value, so the expected answer is worked out
    // from the recorded rows with no use of the executor. A row without a numeric n is never over
    // a bound.
    auto n_over = [&](std::int64_t bound) {
      return rows_where(all, [bound](const Json& r) { return n_is_number(r) && r.at("n").get<std::int64_t>() > bound; });
    };
    // Stable by n, rows without n first.
    auto by_n = all;
    // Two rows without n compare false both ways, so they count as equal and keep their recorded
    // order. A row without n is less than one with n, and never the reverse, which keeps this a
    // valid strict ordering for the sort.
    std::stable_sort(by_n.begin(), by_n.end(), [](const Json& a, const Json& b) {
      if (!n_is_number(a)) return n_is_number(b);
      return n_is_number(b) && a.at("n").get<std::int64_t>() < b.at("n").get<std::int64_t>();
    });

    struct Case {
      std::string name;
      QueryPlan plan;
      std::vector<Json> expected;
      std::string plan_type;
      std::vector<std::string> access_paths;
    };
    // The last field pins how the path is reported. A point lookup reports PRIMARY with or without
    // a hint, even when its condition is on n, and the hint that names id does not disturb the
    // lookup by pk. An index scan reports the hint's own name for bloom filter and primary hints,
    // but "scan" for a secondary one.
    const std::vector<Case> cases = {
        {"keyword table scan", keyword_plan("SELECT * FROM " + t), all, "TableScan", {"scan"}},
        {"merged table scan", plan(QueryPlanType::TableScan, t, {step(PlanStepType::Scan)}), all, "TableScan",
         {"scan"}},
        {"point lookup of one partition",
         plan(QueryPlanType::PointLookup, t, {step(PlanStepType::Scan, {condition_on("pk", Op::Equal, Value::text("p1"))})}),
         p1, "PointLookup", {"PRIMARY"}},
        {"point lookup, projected",
         plan(QueryPlanType::PointLookup, t,
              {step(PlanStepType::Scan, {condition_on("pk", Op::Equal, Value::text("p1"))}),
               step(PlanStepType::Project, {}, {"v", "n"})},
              {hint("PRIMARY", "id", IndexHintKind::Primary)}),
         only_columns(p1, {"v", "n"}), "PointLookup", {"PRIMARY"}},
        {"point lookup with a condition beside the key",
         plan(QueryPlanType::PointLookup, t,
              {step(PlanStepType::Scan,
                    {condition_on("pk", Op::Equal, Value::text("p1")), condition_on("n", Op::Equal, Value::integer(101))})}),
         rows_where(p1, [](const Json& r) { return n_is_number(r) && r.at("n") == 101; }), "PointLookup", {"PRIMARY"}},
        {"point lookup of a missing partition",
         plan(QueryPlanType::PointLookup, t,
              {step(PlanStepType::Scan, {condition_on("pk", Op::Equal, Value::text("nothing"))})}),
         {}, "PointLookup", {"PRIMARY"}},
        // The condition names no key column: the table is read and the
        // condition selects, rather than a key being made up.
        {"point lookup on a regular column",
         plan(QueryPlanType::PointLookup, t, {step(PlanStepType::Scan, {condition_on("n", Op::Equal, Value::integer(100))})}),
         rows_where(all, [](const Json& r) { return n_is_number(r) && r.at("n") == 100; }), "PointLookup", {"PRIMARY"}},
        {"range scan with a filter",
         plan(QueryPlanType::RangeScan, t,
              {step(PlanStepType::Scan), step(PlanStepType::Filter, {condition_on("n", Op::GreaterThan, Value::integer(100))})}),
         n_over(100), "RangeScan", {"scan"}},
        {"index scan by a secondary hint",
         plan(QueryPlanType::IndexScan, t,
              {step(PlanStepType::Scan, {condition_on("n", Op::GreaterThan, Value::integer(100))}, {}, true),
               step(PlanStepType::Filter, {condition_on("n", Op::GreaterThan, Value::integer(100))}, {}, true)},
              {hint("idx_n", "n", IndexHintKind::Secondary)}),
         n_over(100), "IndexScan", {"scan"}},
        {"index scan by a bloom filter hint",
         plan(QueryPlanType::IndexScan, t,
              {step(PlanStepType::Scan, {condition_on("pk", Op::Equal, Value::text("p1"))})},
              {hint("bloom_pk", "pk", IndexHintKind::BloomFilter)}),
         p1, "IndexScan", {"bloom_pk"}},
        {"index scan by a primary hint with a non-equality",
         plan(QueryPlanType::IndexScan, t,
              {step(PlanStepType::Scan, {condition_on("pk", Op::NotEqual, Value::text("p1"))})},
              {hint("PRIMARY", "pk", IndexHintKind::Primary)}),
         rows_where(all, [](const Json& r) { return pk_of(r) != "p1"; }), "IndexScan", {"PRIMARY"}},
        {"sort by a column, streamed",
         plan(QueryPlanType::TableScan, t, {step(PlanStepType::Scan, {}, {}, true), step(PlanStepType::Sort, {}, {"n"})}),
         by_n, "TableScan", {"scan"}},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      // One executor serves all cases of a format, so no plan may leave state behind that changes
      // the answer of a later one.
      auto result = db.executor->execute(c.plan);
      ASSERT_TRUE(result) << result.error().to_string();
      testing::expect_rows(*result, c.expected, types);
      EXPECT_EQ(result->plan_type, c.plan_type);
      EXPECT_EQ(result->access_path_names, c.access_paths);
      // The path is reported through access_path_names alone; this single-valued field stays
      // Unknown for every plan here.
      EXPECT_EQ(result->access_path, AccessPath::Unknown);
      // The column list stays empty even for the projected plan. The names of the returned columns
      // are carried by the rows themselves.
      EXPECT_TRUE(result->columns.empty());
      EXPECT_EQ(result->rows_affected, 0u);
    }
  }
}

// An int partition key is found from the keyword parser's 32-bit literal
// by the column's type; a literal that is no int finds nothing.
TEST(QueryExecutorTest, PointLookupEncodesTheKeyByTheSchema) {
  const std::string t = "set1_types.scalars";
  for (const std::string& format : kPlanFormats) {
    SCOPED_TRACE(format);
    const ExecutorDatabase db(format, "set1_types");
    ASSERT_TRUE(db.engine);
    const auto all = db.live_rows(t);
    const auto types = db.column_types(t);
    ASSERT_FALSE(all.empty());
    // Each row is fetched by its own key and must come back alone, so both a lookup that misses
    // and one that returns a neighbour fail here. The narrowing cast gives the key the 32-bit kind
    // that the parser produces for a literal.
    for (const Json& row : all) {
      const std::int64_t pk = row.at("pk").get<std::int64_t>();
      const QueryPlan p = plan(QueryPlanType::PointLookup, t,
                               {step(PlanStepType::Scan, {condition_on("pk", Op::Equal, Value::integer(static_cast<std::int32_t>(pk)))})});
      auto result = db.executor->execute(p);
      ASSERT_TRUE(result) << result.error().to_string();
      testing::expect_rows(*result, {row}, types);
    }
    // The digits are not converted to the int 114. The mismatch is a successful query with no
    // rows, unlike a mismatched Filter condition, which makes the whole query fail.
    const QueryPlan text_key =
        plan(QueryPlanType::PointLookup, t, {step(PlanStepType::Scan, {condition_on("pk", Op::Equal, Value::text("114"))})});
    auto result = db.executor->execute(text_key);
    ASSERT_TRUE(result) << result.error().to_string();
    EXPECT_TRUE(result->rows.empty());
  }
}

TEST(QueryExecutorTest, RefusesWhatItCannotDo) {
  const ExecutorDatabase db("oa", "set3_deletions");
  ASSERT_TRUE(db.engine);
  const std::string t = "set3_deletions.events";
  struct Case {
    std::string name;
    QueryPlan plan;
    ErrorKind kind;
    std::string message;  // empty: only the kind is checked
  };
  // The plan type is one that reads, so the refusal has to come from the step inside it.
  QueryPlan insert_step = plan(QueryPlanType::TableScan, t, {step(PlanStepType::Insert)});
  // Some plans come through the parser and planner, others are built by hand to reach states on
  // their own. Join, aggregation and subquery plans carry no steps, so their type alone must be
  // enough for a refusal. UnsupportedQuery marks what the engine does not do at all;
  // QueryExecution marks a supported kind of plan that cannot be run as given.
  std::vector<Case> cases = {
      // Statements this engine cannot carry out are refused, never answered
      // with nothing or with the rows they were meant to change.
      {"insert", keyword_plan("INSERT INTO " + t + " (pk, ck) VALUES ('p9', 1)"), ErrorKind::UnsupportedQuery, ""},
      {"update", keyword_plan("UPDATE " + t + " SET v = 'x' WHERE pk = 'p1'"), ErrorKind::UnsupportedQuery, ""},
      {"delete", keyword_plan("DELETE FROM " + t + " WHERE pk = 'p1'"), ErrorKind::UnsupportedQuery, ""},
      {"delete everything", keyword_plan("DELETE FROM " + t), ErrorKind::UnsupportedQuery, ""},
      {"create table", keyword_plan("CREATE TABLE x (a int PRIMARY KEY)"), ErrorKind::UnsupportedQuery, ""},
      {"drop table", keyword_plan("DROP TABLE " + t), ErrorKind::UnsupportedQuery, ""},
      {"a plan with an insert step", insert_step, ErrorKind::UnsupportedQuery, ""},
      {"join", plan(QueryPlanType::Join, t, {}), ErrorKind::UnsupportedQuery, ""},
      {"aggregation", plan(QueryPlanType::Aggregation, t, {}), ErrorKind::UnsupportedQuery, ""},
      {"subquery", plan(QueryPlanType::Subquery, t, {}), ErrorKind::UnsupportedQuery, ""},
      {"use", keyword_plan("USE set3_deletions"), ErrorKind::UnsupportedQuery,
       "USE is not supported: this engine keeps no current keyspace; name tables as keyspace.table"},
      {"describe", keyword_plan("DESCRIBE " + t), ErrorKind::UnsupportedQuery,
       "DESCRIBE is not supported: this engine prints no schema; tables are described by the schema files or the "
       "SSTables it opened"},
      {"index scan whose conditions name no id", keyword_plan("SELECT * FROM " + t + " WHERE pk = 'p1'"),
       ErrorKind::QueryExecution, "No condition found for primary key"},
      {"index scan without hints", plan(QueryPlanType::IndexScan, t, {step(PlanStepType::Scan)}),
       ErrorKind::QueryExecution, "No index selected"},
      {"secondary hint without condition",
       plan(QueryPlanType::IndexScan, t, {step(PlanStepType::Scan)}, {hint("idx_n", "n", IndexHintKind::Secondary)}),
       ErrorKind::QueryExecution, "No condition found for index"},
      {"bloom hint without condition",
       plan(QueryPlanType::IndexScan, t, {step(PlanStepType::Scan)},
            {hint("bloom_n", "n", IndexHintKind::BloomFilter)}),
       ErrorKind::QueryExecution, "No condition found for bloom filter"},
      {"unknown table", plan(QueryPlanType::TableScan, "nope.t", {step(PlanStepType::Scan)}),
       ErrorKind::QueryExecution, "table nope.t does not exist"},
      {"filter comparing text with an int",
       plan(QueryPlanType::RangeScan, t,
            {step(PlanStepType::Filter, {condition_on("pk", Op::GreaterThan, Value::integer(1))})}),
       ErrorKind::QueryExecution, "Cannot compare values of different types"},
  };
  // The four reading plan types must all report the missing table in the same words. The index
  // scan here has no hints either, yet it is expected to say "Missing table in plan" and not "No
  // index selected", so the table has to be checked before the hints.
  for (const QueryPlanType type :
       {QueryPlanType::TableScan, QueryPlanType::IndexScan, QueryPlanType::PointLookup, QueryPlanType::RangeScan}) {
    cases.push_back({"no table in a " + std::string(plan_type_name(type)),
                     plan(type, std::nullopt, {step(PlanStepType::Scan, {condition_on("id", Op::Equal, Value::integer(1))})}),
                     ErrorKind::QueryExecution, "Missing table in plan"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All refusals run on one database, and a refusal is an error result, not an exception or an
    // empty row set.
    auto result = db.executor->execute(c.plan);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), c.kind) << result.error().to_string();
    if (!c.message.empty()) EXPECT_EQ(result.error().message(), c.message);
  }
}

TEST(QueryExecutorTest, FilterOnABigintColumnWithAnIntLiteralDoesNotOrder) {
  const ExecutorDatabase db("oa", "set1_types");
  ASSERT_TRUE(db.engine);
  // The 32-bit literal 5 is not widened to match the 64-bit column. The first comparison of the
  // two kinds is an error that ends the query, rather than a condition that is merely false and
  // drops the row.
  auto result = db.executor->execute(plan(
      QueryPlanType::RangeScan, "set1_types.scalars",
      {step(PlanStepType::Filter, {condition_on("c_bigint", Op::GreaterThan, Value::integer(5))})}));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "Cannot compare values of different types");
}

// A plan's Filter and Sort steps order a timeuuid as Cassandra's
// TimeUUIDType does: by its time, then by its low bytes signed. Rows 6 and 12 hold
// 13814000-1dd2-11b2-8080-808080808080, rows 7 and 13 the same time with
// low bytes 0000-000000000000, which order after the 8080 ones (a uuid's
// bytewise order says the opposite, and the range below would be empty).
// The keyword parser plans equalities only: ranges and sorts come from
// plans built by hand.
TEST(QueryExecutorTest, TimeuuidsFilterAndSortByTheirTime) {
  const std::string t = "set1_types.scalars";
  const ExecutorDatabase db("oa", "set1_types");
  ASSERT_TRUE(db.engine);
  // Returns the pk values in result order. An empty among keeps all of them; otherwise only the
  // listed ones stay, so the relative order of a few known rows can be checked inside a larger
  // result. Each row must still hold pk as a 32-bit integer, since the pointer from find is used
  // unchecked; a plan that projects pk away cannot be passed here.
  auto pks = [](const ResultSet& result, const std::vector<std::int32_t>& among) {
    std::vector<std::int32_t> out;
    for (const ResultRow& r : result.rows) {
      const std::int32_t pk = r.find("pk")->get<Value::Kind::Integer>();
      if (among.empty() || std::find(among.begin(), among.end(), pk) != among.end()) out.push_back(pk);
    }
    return out;
  };
  // Parses a uuid written with 32 lowercase hex digits, skipping dashes. Two digits make one byte,
  // high half first: for "13", i = 0 stores 1 in u[0], then i = 1 stores 1 * 16 + 3 = 19, which is
  // 0x13. Uppercase letters would give wrong digits, and more than 32 digits would run past the
  // array.
  const auto at = [](std::string_view text) {
    Uuid u{};
    std::size_t i = 0;
    for (char c : text) {
      if (c == '-') continue;
      const int digit = c <= '9' ? c - '0' : c - 'a' + 10;
      u[i / 2] = static_cast<std::uint8_t>(u[i / 2] * 16 + digit);
      ++i;
    }
    return Value::uuid(u);
  };
  // The time is the same in both bounds, so only the low bytes separate them. Read as signed, 0x80
  // is -128 and lies below 0x00, which makes the 8080 value the lower bound and the zero value the
  // upper one. Both ends are inclusive, so rows equal to either bound are kept.
  auto range = db.executor->execute(
      plan(QueryPlanType::RangeScan, t,
           {step(PlanStepType::Filter,
                 {condition_on("c_timeuuid", Op::GreaterThanOrEqual, at("13814000-1dd2-11b2-8080-808080808080")),
                  condition_on("c_timeuuid", Op::LessThanOrEqual, at("13814000-1dd2-11b2-0000-000000000000"))})}));
  ASSERT_TRUE(range) << range.error().to_string();
  std::vector<std::int32_t> found = pks(*range, {});
  // The range plan has no Sort step, so the keys are sorted here and only the set of rows found is
  // checked.
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::int32_t>{6, 7, 12, 13}));

  // Times: row 0 the earliest (00000000-0000-1000), rows 6 and 7 in 1970
  // (13814000-1dd2-11b2), row 8 in 2009 (d2177dd0-eaa2-11de), row 100 later
  // still (60dd88a2-b2b7-1b8b) though its first byte is lower than row 8's.
  auto sorted = db.executor->execute(plan(QueryPlanType::TableScan, t, {step(PlanStepType::Sort, {}, {"c_timeuuid"})}));
  ASSERT_TRUE(sorted) << sorted.error().to_string();
  EXPECT_EQ(pks(*sorted, {0, 6, 7, 8, 100}), (std::vector<std::int32_t>{0, 6, 7, 8, 100}));
}

using testing::row;

// A row without a name shows up as "-", so it still takes a place in the list and cannot go
// unnoticed when positions are compared.
std::vector<std::string> names_of(const std::vector<ResultRow>& rows) {
  std::vector<std::string> out;
  for (const ResultRow& r : rows) {
    const Value* v = r.find("name");
    out.push_back(v == nullptr ? "-" : v->get<Value::Kind::Text>());
  }
  return out;
}

TEST(QueryExecutorTest, StepsFilterSortAndProject) {
  // The rows are chosen for their edge cases: one has no age, two share the age 25 so that
  // stability shows, and one has percent signs in its name so that a literal match can be told
  // from a wildcard match.
  const std::vector<ResultRow> rows = {
      row({{"name", Value::text("Alice")}, {"age", Value::integer(40)}}),
      row({{"name", Value::text("Bob")}}),
      row({{"name", Value::text("Carol")}, {"age", Value::integer(25)}}),
      row({{"name", Value::text("%li%")}, {"age", Value::integer(25)}}),
  };
  struct Case {
    std::string name;
    std::vector<PlanStep> steps;
    std::vector<std::string> names;
  };
  // The two-column sort shows that name is not used to break ties: the rows aged 25 stay as Carol,
  // %li%, although "%" sorts before "C" and a second key would swap them. Likewise, "not equal"
  // keeps the row without an age, because a missing value differs from 25.
  const std::vector<Case> cases = {
      // A row without age orders before every age.
      {"greater than drops rows without the column",
       {step(PlanStepType::Filter, {condition_on("age", Op::GreaterThan, Value::integer(30))})}, {"Alice"}},
      {"less than keeps them", {step(PlanStepType::Filter, {condition_on("age", Op::LessThan, Value::integer(30))})},
       {"Bob", "Carol", "%li%"}},
      {"at most", {step(PlanStepType::Filter, {condition_on("age", Op::LessThanOrEqual, Value::integer(25))})},
       {"Bob", "Carol", "%li%"}},
      {"at least", {step(PlanStepType::Filter, {condition_on("age", Op::GreaterThanOrEqual, Value::integer(25))})},
       {"Alice", "Carol", "%li%"}},
      {"equal", {step(PlanStepType::Filter, {condition_on("age", Op::Equal, Value::integer(25))})}, {"Carol", "%li%"}},
      {"not equal", {step(PlanStepType::Filter, {condition_on("age", Op::NotEqual, Value::integer(25))})}, {"Alice", "Bob"}},
      {"like is a substring test", {step(PlanStepType::Filter, {condition_on("name", Op::Like, Value::text("li"))})},
       {"Alice", "%li%"}},
      {"like has no wildcards", {step(PlanStepType::Filter, {condition_on("name", Op::Like, Value::text("%li%"))})},
       {"%li%"}},
      {"not like", {step(PlanStepType::Filter, {condition_on("name", Op::NotLike, Value::text("li"))})}, {"Bob", "Carol"}},
      {"every condition holds",
       {step(PlanStepType::Filter,
             {condition_on("age", Op::Equal, Value::integer(25)), condition_on("name", Op::Like, Value::text("Car"))})},
       {"Carol"}},
      {"a filter without conditions keeps all", {step(PlanStepType::Filter)}, {"Alice", "Bob", "Carol", "%li%"}},
      {"sort: missing first, equal keep their order", {step(PlanStepType::Sort, {}, {"age"})},
       {"Bob", "Carol", "%li%", "Alice"}},
      {"sort by the first column only", {step(PlanStepType::Sort, {}, {"age", "name"})},
       {"Bob", "Carol", "%li%", "Alice"}},
      {"scan, limit and insert steps change nothing",
       {step(PlanStepType::Scan), step(PlanStepType::Limit), step(PlanStepType::Aggregate)},
       {"Alice", "Bob", "Carol", "%li%"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The input vector is const, so every case starts from the same four rows in the same order.
    auto out = apply_plan_steps(rows, c.steps);
    ASSERT_TRUE(out) << out.error().to_string();
    EXPECT_EQ(names_of(*out), c.names);
  }

  auto projected = apply_plan_steps(rows, {step(PlanStepType::Project, {}, {"name"})});
  ASSERT_TRUE(projected);
  // Projection narrows rows but does not drop or merge them.
  ASSERT_EQ(projected->size(), rows.size());
  for (const ResultRow& r : *projected) {
    EXPECT_EQ(r.values.size(), 1u);
    EXPECT_NE(r.find("name"), nullptr);
  }
  // Projecting a column that no row has is not an error. The rows come out with no values at all,
  // rather than with a null entry under the requested name.
  auto none = apply_plan_steps(rows, {step(PlanStepType::Project, {}, {"email"})});
  ASSERT_TRUE(none);
  for (const ResultRow& r : *none) EXPECT_TRUE(r.values.empty());
}

TEST(QueryExecutorTest, FilterValueOrder) {
  using W = std::weak_ordering;
  const Uuid low{};
  Uuid high{};
  // The top bit is set to tell unsigned bytes from signed ones: as unsigned, 0x80 is above 0x00,
  // while as signed it would be -128 and below it.
  high[0] = 0x80;
  struct Case {
    Value left;
    Value right;
    std::optional<W> order;  // none: the comparison fails
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Null and empty values order below the typed values they meet here instead of failing as a kind
  // mismatch. NaN against 0.5 gives equivalent, not an error. Text compares by unsigned bytes:
  // "\xc3\xa9" starts with 0xc3, above the 0x7a of "z", which signed chars would reverse. Two
  // integers of different widths fail even when both are 5.
  const std::vector<Case> cases = {
      {Value::null(), Value::null(), W::equivalent},
      {Value::null(), Value::integer(1), W::less},
      {Value::integer(1), Value::null(), W::greater},
      {Value::blob({1}), Value::null(), W::greater},
      {Value::boolean(false), Value::boolean(true), W::less},
      {Value::integer(-2), Value::integer(1), W::less},
      {Value::float64(1.5), Value::float64(0.5), W::greater},
      {Value::float64(nan), Value::float64(0.5), W::equivalent},
      {Value::text("ab"), Value::text("abc"), W::less},
      {Value::text("\xc3\xa9"), Value::text("z"), W::greater},
      {Value::uuid(low), Value::uuid(high), W::less},
      {Value::empty(), Value::uuid(low), W::less},
      {Value::integer(1), Value::empty(), W::greater},
      {Value::bigint(7), Value::bigint(3), W::greater},
      {Value::bigint(5), Value::integer(5), std::nullopt},
      {Value::text("1"), Value::integer(1), std::nullopt},
  };
  // The index is added to each message because these cases have no names; it is the position in
  // the list above, counted from 0.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto order = compare_filter_values(cases[i].left, cases[i].right);
    if (!cases[i].order) {
      ASSERT_FALSE(order) << i;
      EXPECT_EQ(order.error().message(), "Cannot compare values of different types") << i;
      // A failed comparison holds no order, so the checks below must not be reached for it.
      continue;
    }
    ASSERT_TRUE(order) << i << ": " << order.error().to_string();
    EXPECT_TRUE(*order == *cases[i].order) << i;
  }
}

}  // namespace
}  // namespace hx::query
