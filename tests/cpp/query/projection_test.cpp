/*
 * Checks how a select list becomes result columns, how a table reference splits into keyspace and
 * table, and how expressions without a table are evaluated. Most projection tests parse a
 * statement, hand it to project_columns with or without a schema, and compare the columns as one
 * line of text made by describe. Where a test needs a tree of its own, it is built by hand from
 * the support helpers. The constant tests turn a value or an error into text in the same way, so
 * one table of cases can expect either.
 */
#include "query/projection.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "query/query_test_support.h"
#include "types/value_text.h"

namespace hx::query {
namespace {

using testing::parse;

// Types are given as CQL text only. A test that needs a resolved type tree must set it on the
// column afterwards.
TableSchema schema_with(std::vector<std::pair<std::string, std::string>> columns) {
  TableSchema schema;
  schema.keyspace = "ks";
  schema.table = "t";
  for (auto& [name, type] : columns) schema.columns.push_back(ColumnSchema{name, type, true, false});
  return schema;
}

// "name:Kind@position[table]" for each column.
std::string describe(const std::vector<ResultColumn>& columns) {
  std::string out;
  for (const ResultColumn& c : columns) {
    if (!out.empty()) out += " ";
    out += c.name + ":" + std::string(value_kind_name(c.data_type)) + "@" + std::to_string(c.position);
    if (c.table_name) out += "[" + *c.table_name + "]";
    // A trailing "?" marks a column without a CQL type. Its kind is then only a default, which is
    // Text throughout these tests, as in "t.id:Text@0?".
    if (!c.cql_type) out += "?";
    // Nullability is checked here and left out of the text, so every test that uses describe
    // demands it. It has to be EXPECT: a failed ASSERT returns void, which does not compile in a
    // function that returns a string.
    EXPECT_TRUE(c.nullable);
  }
  return out;
}

TEST(ProjectColumns, NamesAndTypes) {
  // The columns are declared out of name order so that the star cases show sorting. "map<int"
  // lacks its closing bracket and falls back to Blob. Sum_price has the very name that SUM(price)
  // computes, which shows that the aggregate does not borrow this column's bigint.
  const TableSchema schema = schema_with({{"id", "int"},
                                          {"b", "text"},
                                          {"a", "frozen<list<int>>"},
                                          {"d", "date"},
                                          {"dec", "decimal"},
                                          {"bad", "map<int"},
                                          {"Sum_price", "bigint"}});
  struct Case {
    std::string query;
    bool with_schema;
    std::string expected;
  };
  // A star lists columns in byte order, so the capital in "Sum_price" puts it before "a". Only
  // star columns carry a table tag, and the tag follows the FROM clause: "FROM t" gives ".t" even
  // though the schema's keyspace is "ks".
  const std::vector<Case> cases = {
      {"SELECT * FROM ks.t", true,
       "Sum_price:BigInt@0[ks.t] a:List@1[ks.t] b:Text@2[ks.t] bad:Blob@3[ks.t] d:BigInt@4[ks.t] "
       "dec:Float@5[ks.t] id:Integer@6[ks.t]"},
      {"SELECT * FROM t", true,
       "Sum_price:BigInt@0[.t] a:List@1[.t] b:Text@2[.t] bad:Blob@3[.t] d:BigInt@4[.t] dec:Float@5[.t] "
       "id:Integer@6[.t]"},
      {"SELECT * FROM t", false, ""},
      {"SELECT a, a FROM t", true, "a:List@0 a:List@1"},
      // Only the FROM alias qualifies a column; the table's own name is a
      // column whose field is selected, as Cassandra reads it.
      {"SELECT x.id, b AS y FROM t x", true, "id:Integer@0 y:Text@1"},
      {"SELECT t.id FROM t", true, "t.id:Text@0?"},
      {"SELECT WRITETIME(v), TTL(v) FROM t", false, "writetime(v):BigInt@0 ttl(v):Integer@1"},
      {"SELECT WRITETIME(v) AS w FROM t", false, "w:BigInt@0"},
      {"SELECT DISTINCT id FROM t", true, "id:Integer@0"},
      {"SELECT COUNT(*), SUM(price), MAX(a), MIN(x) AS m FROM t", true,
       "Count(*):BigInt@0 Sum_price:Text@1? Max_a:List@2 m:Text@3?"},
      // An item is typed by what it computes, never by a column its name
      // (an alias, an aggregate's or a position's name) happens to share.
      {"SELECT CAST(dec AS text) AS dec, CAST(id AS bigint) AS b, toJson(a) AS id FROM t", true,
       "dec:Text@0 b:BigInt@1 id:Text@2"},
      {"SELECT id + 1 AS d, MAX(id) AS a, COUNT(*) AS dec, WRITETIME(b) AS id FROM t", true,
       "d:Text@0? a:Integer@1 dec:BigInt@2 id:BigInt@3"},
      {"SELECT 'x', ? FROM t", true, "col_0:Text@0? col_1:Text@1?"},
  };
  for (const Case& c : cases) {
    // With a null schema a star has nothing to expand and yields no columns, while WRITETIME and
    // TTL still get their kinds.
    EXPECT_EQ(describe(project_columns(parse(c.query), c.with_schema ? &schema : nullptr)), c.expected) << c.query;
  }
}

// A column's kind comes from its resolved tree: a user type column reports
// Udt, not the Blob its bare type text would suggest.
TEST(ProjectColumns, KindOfAUserTypeColumnFromItsTree) {
  TableSchema schema = schema_with({{"id", "int"}, {"home", "frozen<address>"}, {"later", "frozen<address>"}});
  // Index 1 is "home". "later" has the same type text but gets no tree, so the two differ in kind
  // only because of this assignment.
  schema.columns[1].type = CqlTypeRef(CqlType::frozen(CqlType::udt("address", {{"street", CqlType(CqlType::Kind::Text)}})));
  EXPECT_EQ(describe(project_columns(parse("SELECT id, home, later FROM ks.t"), &schema)),
            "id:Integer@0 home:Udt@1 later:Blob@2");
  // A field is typed by the user type's field, under any alias.
  EXPECT_EQ(describe(project_columns(parse("SELECT home.street AS id, home.nosuch FROM ks.t"), &schema)),
            "id:Text@0 home.nosuch:Text@1?");
}

// Select lists the parser does not read yet: arithmetic and aggregates over
// expressions.
TEST(ProjectColumns, ComputedItemsAndAggregateArguments) {
  using testing::aliased;
  using testing::arithmetic;
  using testing::column;
  using testing::literal;
  using Op = cql::ArithmeticOperator;
  // Only "id" is known, so a, b, x and y have no type to pass on. "id + 1" stays untyped as well,
  // because arithmetic does not take its type from a known operand.
  const TableSchema schema = schema_with({{"id", "int"}});
  auto aggregate = [](cql::AggregateKind kind, std::vector<cql::SelectExpression> args) {
    return cql::SelectExpression{cql::AggregateFunction{kind, std::move(args), false}};
  };
  cql::SelectStatement statement;
  statement.from.name = "t";
  statement.columns.list = cql::SelectList::Columns{{
      arithmetic(column("a"), Op::Add, literal(Value::bigint(1))),
      column("id"),
      arithmetic(column("id"), Op::Add, literal(Value::bigint(1))),
      aggregate(cql::AggregateKind::Max, {arithmetic(column("a"), Op::Add, column("b"))}),
      aggregate(cql::AggregateKind::Min, {aliased(column("x"), "y")}),
      aggregate(cql::AggregateKind::Count, {column("x"), column("*")}),
      aggregate(cql::AggregateKind::Avg, {column("x"), column("y")}),
      aggregate(cql::AggregateKind::Sum, {}),
  }};
  // The number in "col_N" is the item's position among all items, so the sum after "id" is col_2
  // and not col_1. An aggregate is named after its first argument: a column gives Avg_x, an alias
  // gives Min_y, arithmetic adds nothing and leaves Max, and an empty list gives Sum(*). Count
  // becomes Count(*) even with the star in second place.
  EXPECT_EQ(describe(project_columns(statement, &schema)),
            "col_0:Text@0? id:Integer@1 col_2:Text@2? Max:Text@3? Min_y:Text@4? Count(*):BigInt@5 Avg_x:Text@6? "
            "Sum(*):Text@7?");
}

// A computed name that an earlier item or a name the statement gives
// holds already takes the first free suffix; given names stay as written.
TEST(ProjectColumns, ComputedNamesAreMadeDistinct) {
  // Suffixes start at 2 and skip names already taken. With a given "Min" in the list, the first
  // MIN(a + 1) becomes Min_2 and the last one Min_3. In the final case the item at position 1
  // would be col_1, which the statement already uses, so it becomes col_1_2.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"SELECT MIN(a + 1), MIN(b + 1), MIN(c + 1) FROM t", "Min Min_2 Min_3"},
      {"SELECT MAX(a), MAX(a), COUNT(*), COUNT(*), COUNT(1) FROM t", "Max_a Max_a_2 Count(*) Count(*)_2 Count"},
      {"SELECT WRITETIME(v), WRITETIME(v), TTL(v) AS x, TTL(v) AS x FROM t", "writetime(v) writetime(v)_2 x x"},
      // Given names are never changed, and computed ones avoid them
      // wherever they stand.
      {"SELECT a, a, a AS b, c AS b FROM t", "a a b b"},
      {"SELECT MIN(a + 1), a AS \"Min\", MIN(b + 1) AS m, MIN(c + 1) FROM t", "Min_2 Min m Min_3"},
      {"SELECT MIN(a + 1), b AS \"Min_2\", MIN(c + 1) FROM t", "Min Min_2 Min_3"},
      {"SELECT col_1, a + 1, a + 2 AS col_2 FROM t", "col_1 col_1_2 col_2"},
  };
  for (const auto& [query, expected] : cases) {
    std::string names;
    for (const ResultColumn& c : project_columns(parse(query), nullptr)) names += (names.empty() ? "" : " ") + c.name;
    EXPECT_EQ(names, expected) << query;
  }
}

TEST(SplitTableReference, AtTheFirstDot) {
  auto bare = split_table_reference("users");
  // Without a dot the keyspace is absent, which differs from an empty one.
  EXPECT_FALSE(bare.keyspace);
  EXPECT_EQ(bare.table, "users");
  auto nested = split_table_reference("a.b.c");
  EXPECT_EQ(nested.keyspace, "a");
  EXPECT_EQ(nested.table, "b.c");
}

std::string constant(const std::string& text) {
  auto r = evaluate_constant_expression(testing::expression(text));
  return r ? debug_value(r->value) : r.error().to_string();
}

TEST(ConstantExpressions, ArithmeticGate) {
  struct Case {
    Value left;
    cql::ArithmeticOperator op;
    Value right;
    std::string expected;
  };
  using Op = cql::ArithmeticOperator;
  // Integer division truncates, so 7 / 2 is 3. Negative zero compares equal to zero and is refused
  // like it. An int and a bigint are not widened to a common type. The smallest bigint divided by
  // -1 has no representable result and wraps back to itself; it is written as a subtraction
  // because its digits alone do not fit a signed 64-bit literal.
  const std::vector<Case> cases = {
      {Value::integer(7), Op::Divide, Value::integer(2), "Integer(3)"},
      {Value::float64(1.0), Op::Divide, Value::float64(0.0), "Query execution error: Division by zero"},
      {Value::float64(1.0), Op::Divide, Value::float64(-0.0), "Query execution error: Division by zero"},
      {Value::integer(1), Op::Modulo, Value::float64(1.0), "Query execution error: Modulo only supported for integers"},
      {Value::integer(1), Op::Add, Value::bigint(1), "Query execution error: Cannot add incompatible types"},
      {Value::integer(1), Op::Multiply, Value::text("a"), "Query execution error: Cannot multiply incompatible types"},
      {Value::bigint(-9223372036854775807 - 1), Op::Divide, Value::bigint(-1), "BigInt(-9223372036854775808)"},
      {Value::bigint(5), Op::Modulo, Value::bigint(0),
       "Query execution error: the operation 'bigint % bigint' failed: / by zero"},
  };
  for (const Case& c : cases) {
    auto r = constant_arithmetic(c.op, c.left, c.right);
    EXPECT_EQ(r ? debug_value(*r) : r.error().to_string(), c.expected);
  }
  // The alias wraps the sum, and evaluation returns that name beside the value of the inner
  // expression, here 1 + 2 = 3.
  auto sum = evaluate_constant_expression(testing::aliased(
      testing::arithmetic(testing::literal(Value::bigint(1)), cql::ArithmeticOperator::Add,
                          testing::literal(Value::bigint(2))),
      "three"));
  ASSERT_TRUE(sum);
  EXPECT_EQ(debug_value(sum->value), "BigInt(3)");
  EXPECT_EQ(sum->alias, "three");
  // A bare column name parses as an expression, but there is no row to read it from, so evaluation
  // refuses it.
  EXPECT_EQ(constant("a"), "Query execution error: Expression type not supported in constant queries");
}

}  // namespace
}  // namespace hx::query
