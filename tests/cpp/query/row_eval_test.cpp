/*
 * Tests how conditions and select expressions are evaluated against a single row. Most cases run
 * on one sample row with a column for each situation of interest, and the results are turned into
 * text so that a value and an error can sit in the same table. Conditions go through outcome() as
 * parsed CQL, or are built by hand from operators and operands; expressions go through value_of().
 * The clock is fixed, which makes the remaining TTL a constant that can be written down.
 */
#include "query/row_eval.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "query/query_test_support.h"
#include "types/value_text.h"

namespace hx::query {
namespace {

using testing::expression;
using testing::FixedClock;
using testing::row;
using testing::where;

// TTL results are measured from this reading, so an expiry of 1030 leaves 30 and one of 999 has
// already passed.
const FixedClock kClock(1000);

// "nul" holds a null and "e" a zero-length value, two states the evaluator keeps apart. The name
// "missing" is deliberately not a column here, and tests use it for the absent case. The set
// inside "fs" is frozen, to show that the wrapper does not get in the way of comparing.
ResultRow sample_row() {
  return row({{"x", Value::integer(5)},
              {"big", Value::bigint(7)},
              {"name", Value::text("Alice")},
              {"f", Value::float64(5.0)},
              {"tiny", Value::tinyint(5)},
              {"vi", Value::varint({0x05})},
              {"nul", Value::null()},
              {"e", Value::empty()},
              {"ts", Value::timestamp(1714521600000)},
              {"addr", Value::inet({10, 0, 0, 1})},
              {"tags", Value::set({Value::text("a"), Value::text("b")})},
              {"m", Value::map({{Value::integer(1), Value::text("one")}})},
              {"l", Value::list({Value::integer(10), Value::integer(20), Value::integer(30)})},
              {"fs", Value::frozen(Value::set({Value::integer(1), Value::integer(2)}))},
              {"em", Value::map({})},
              {"t", Value::tuple({Value::integer(1), Value::null(), Value::text("z")})},
              {"u", Value::udt(UdtValue{"address", "ks",
                                        {UdtField{"street", Value::text("a")}, UdtField{"zip", std::nullopt}}})},
              {"c1", Value::integer(2)},
              {"c2", Value::text("b")}});
}

// "true", "false" or the error text.
std::string outcome(const std::string& condition) {
  // An error is returned as its full text, so a case expecting "false" fails if evaluation breaks
  // down instead of finding the condition unsatisfied.
  auto r = evaluate_condition(kClock, where(condition), sample_row());
  if (!r) return r.error().to_string();
  return *r ? "true" : "false";
}

// Each case is evaluated on a fresh sample row, so the order of the table does not matter.
TEST(EvaluateCondition, ComparisonTable) {
  struct Case {
    std::string condition;
    std::string expected;
  };
  // An unsatisfiable comparison stays false under NOT as well, so x >= 'a' and its negation are
  // both false. Ordering is decided at the first difference: (c1, c2) > (1, 'z') holds because 2 >
  // 1 before 'b' meets 'z', and l > [10, 19] because 20 > 19. When one list is a prefix of the
  // other, the shorter is smaller. A user-type literal may omit a field that is unset in the row,
  // but an unknown field such as city makes the comparison false, not an error.
  const std::vector<Case> cases = {
      {"x = 5", "true"},
      {"tiny = 5", "true"},
      {"f = 5", "true"},
      {"x != 5", "false"},
      {"x > 4 AND x < 6", "true"},
      {"x >= 5 AND x <= 5", "true"},
      // Literals take the column's kind, so IN finds an int column's value.
      {"x IN (5)", "true"},
      {"x IN (4, 6)", "false"},
      {"big IN (7)", "true"},
      {"vi IN (5)", "true"},
      {"vi > 4", "true"},
      {"x BETWEEN 1 AND 5", "true"},
      {"x BETWEEN 6 AND 9", "false"},
      // A comparison that cannot be made is not satisfied, whichever way.
      {"x >= 'a'", "false"},
      {"x <= 'a'", "false"},
      {"x BETWEEN 'a' AND 'z'", "false"},
      {"NOT x >= 'a'", "false"},
      {"x >= 'a' OR x = 5", "true"},
      {"name > 'A'", "true"},
      // Strings are read as the timestamp or address the column holds.
      {"ts >= '2024-05-01'", "true"},
      {"ts > '2024-05-01 00:00:01'", "false"},
      {"ts IN ('2024-05-01 00:00:00Z')", "true"},
      {"addr = '10.0.0.1'", "true"},
      {"name < 'Alicf'", "true"},
      // Null and absent cells satisfy no comparison.
      {"nul = 5", "false"},
      {"nul < 5", "false"},
      {"missing = 5", "false"},
      {"NOT missing = 5", "false"},
      {"missing IS NULL", "true"},
      // A zero-length int is a value, not null, and smaller than every int.
      {"e IS NULL", "false"},
      {"e IS NOT NULL", "true"},
      {"e = 0", "false"},
      {"e != 0", "true"},
      {"e IN (0, 5)", "false"},
      {"e < -2147483648", "true"},
      {"e >= 0", "false"},
      {"e BETWEEN 0 AND 9", "false"},
      {"nul IS NULL", "true"},
      {"x IS NOT NULL", "true"},
      {"name LIKE 'A%'", "true"},
      {"name LIKE 'a%'", "false"},
      {"x LIKE '5'", "false"},
      {"tags CONTAINS 'a'", "true"},
      {"tags CONTAINS 'z'", "false"},
      {"m CONTAINS KEY 1", "true"},
      {"m CONTAINS 'one'", "true"},
      {"l CONTAINS 20", "true"},
      {"(x = 1 OR name = 'Alice') AND NOT x = 6", "true"},
      {"x = 1 OR x = 2", "false"},
      {"x = ?", "Query execution error: Unbound parameter placeholder ?0 reached execution; parameters must be "
                "bound before the query runs"},
      // token() of a row with no partition key is no function at all.
      {"token(x) = 5", "Query execution error: Unknown function token"},
      // Collection, tuple and user-type literals: elements take the stored
      // elements' kinds; sets and maps match in any order.
      {"fs = {2, 1}", "true"},
      {"fs = {1}", "false"},
      {"fs = [1, 2]", "false"},
      {"l = [10, 20, 30]", "true"},
      {"l = [10, 20]", "false"},
      {"m = {1: 'one'}", "true"},
      {"m = {1: 'two'}", "false"},
      {"em = {}", "true"},
      {"t = (1, null, 'z')", "true"},
      {"t = (1, 2, 'z')", "false"},
      {"u = {street: 'a'}", "true"},
      {"u = {street: 'a', zip: null}", "true"},
      {"u = {street: 'b'}", "false"},
      {"u = {city: 'a'}", "false"},
      {"l > [10, 19]", "true"},
      {"l < [10, 20, 30, 0]", "true"},
      // Multi-column relations compare column by column.
      {"(c1, c2) > (1, 'z')", "true"},
      {"(c1, c2) > (2, 'a')", "true"},
      {"(c1, c2) > (2, 'b')", "false"},
      {"(c1, c2) >= (2, 'b')", "true"},
      {"(c1, c2) < (2, 'c')", "true"},
      {"(c1, c2) = (2, 'b')", "true"},
      {"(c1, c2) IN ((1, 'b'), (2, 'b'))", "true"},
      {"(c1, c2) IN ((1, 'b'), (2, 'c'))", "false"},
      {"(nul, c1) > (1, 1)", "false"},
      {"(c1, c2) > (1, 'b', 3)", "Query execution error: A multi-column relation compares with a tuple of as many values"},
      // Arithmetic keeps the column's type and wraps as Java does.
      {"x + 1 = 6", "true"},
      {"-x = -5", "true"},
      {"vi * 2 = 10", "true"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(c.condition), c.expected) << c.condition;
}

// The placeholder raises an error when it is evaluated, so a plain true or false proves that
// evaluation stopped before reaching it.
TEST(EvaluateCondition, ShortCircuitsBeforeAnError) {
  EXPECT_EQ(outcome("x = 1 AND x = ?"), "false");
  EXPECT_EQ(outcome("x = 5 OR x = ?"), "true");
  // IN tests its items from the left and stops at the first match, here 5, before it gets to the
  // placeholder.
  EXPECT_EQ(outcome("x IN (5, ?)"), "true");
}

// Errors become their message text here too, so one expected string covers both outcomes. The row
// defaults to the sample row, and tests that need cell metadata pass their own.
std::string value_of(const cql::SelectExpression& e, const ResultRow& r = sample_row()) {
  auto v = evaluate_row_expression(kClock, e, r);
  return v ? debug_value(*v) : v.error().to_string();
}

// These conditions are assembled directly instead of being parsed, which also allows pairings of
// operator and operand that do not belong together.
TEST(EvaluateCondition, NegatedListsAndRanges) {
  using testing::comparison;
  using testing::literal;
  using Op = cql::ComparisonOperator;
  using Operand = cql::ComparisonOperand;
  // Items are wrapped as literals in the order given.
  auto list = [](std::vector<Value> values) {
    Operand::List l;
    for (Value& v : values) l.items.push_back(literal(std::move(v)));
    return Operand{l};
  };
  // The low bound comes first, and both ends become literals.
  auto range = [](Value low, Value high) { return Operand{Operand::Range{literal(std::move(low)), literal(std::move(high))}}; };
  struct Case {
    cql::WhereCondition condition;
    std::string expected;
  };
  // The bigint literals still compare with the int column x, so NOT IN (5) is false for x = 5. A
  // null cell does not satisfy NOT IN, and a range that x cannot be compared with does not satisfy
  // NOT BETWEEN, although plain negation would suggest true for both. An operand of the wrong
  // shape, such as In with a single value or Equal with a list, is an error and not merely false.
  const std::vector<Case> cases = {
      {comparison("x", Op::NotIn, list({Value::bigint(1), Value::bigint(2)})), "true"},
      {comparison("x", Op::NotIn, list({Value::bigint(5)})), "false"},
      {comparison("nul", Op::NotIn, list({Value::bigint(5)})), "false"},
      {comparison("x", Op::NotBetween, range(Value::bigint(6), Value::bigint(9))), "true"},
      {comparison("x", Op::NotBetween, range(Value::text("a"), Value::text("z"))), "false"},
      {comparison("x", Op::In, Operand{Operand::Single{literal(Value::bigint(5))}}),
       "Query execution error: Unsupported comparison operator"},
      {comparison("x", Op::Regex, Operand{Operand::Single{literal(Value::text("5"))}}),
       "Query execution error: Unsupported comparison operator"},
      {comparison("x", Op::Equal, list({Value::bigint(5)})), "Query execution error: Unsupported comparison operator"},
  };
  for (const Case& c : cases) {
    auto r = evaluate_condition(kClock, c.condition, sample_row());
    // The expected strings follow the convention of outcome(): the truth value, or the error text
    // when evaluation fails.
    EXPECT_EQ(r ? (*r ? "true" : "false") : r.error().to_string(), c.expected);
  }
}

TEST(EvaluateRowExpression, ArithmeticWithLiteralsTypesThemAsCassandraDoes) {
  using testing::aliased;
  using testing::arithmetic;
  using testing::column;
  using testing::literal;
  using Op = cql::ArithmeticOperator;
  struct Case {
    cql::SelectExpression expression;
    std::string expected;
  };
  // Two tinyint columns stay tinyint (5 * 5 = 25), but a literal 2 is an int and widens the
  // product to Integer(10). In (x * 2) - big the first step gives the int 10, and the bigint
  // column then makes the result BigInt(3). Integer division truncates, so 5 / 2 is 2, while the
  // float column gives 2.5. Modulo by zero is reported as an error. A missing column or a
  // zero-length value makes the whole expression null, and an alias does not alter the result.
  const std::vector<Case> cases = {
      // A statement's integer literal is an int whatever the other side (a
      // bigint when wider), and the result takes the wider type.
      {arithmetic(column("x"), Op::Add, literal(Value::bigint(1))), "Integer(6)"},
      {arithmetic(literal(Value::bigint(1)), Op::Add, column("x")), "Integer(6)"},
      {arithmetic(column("tiny"), Op::Multiply, literal(Value::bigint(2))), "Integer(10)"},
      {arithmetic(column("tiny"), Op::Multiply, column("tiny")), "TinyInt(25)"},
      {arithmetic(arithmetic(column("x"), Op::Multiply, literal(Value::bigint(2))), Op::Subtract, column("big")),
       "BigInt(3)"},
      {arithmetic(column("x"), Op::Divide, literal(Value::bigint(2))), "Integer(2)"},
      {arithmetic(column("x"), Op::Modulo, literal(Value::bigint(0))),
       "Query execution error: the operation 'int % int' failed: / by zero"},
      {arithmetic(column("f"), Op::Divide, literal(Value::bigint(2))), "Float(2.5)"},
      {arithmetic(column("x"), Op::Add, literal(Value::float64(0.5))), "Float(5.5)"},
      // A literal too wide for an int is a bigint.
      {arithmetic(column("x"), Op::Add, literal(Value::bigint(3000000000))), "BigInt(3000000005)"},
      {arithmetic(column("name"), Op::Add, literal(Value::bigint(1))),
       "Query execution error: Incompatible types for arithmetic"},
      {arithmetic(column("missing"), Op::Add, literal(Value::bigint(1))), "Null"},
      {arithmetic(column("e"), Op::Add, literal(Value::bigint(1))), "Null"},
      {aliased(arithmetic(column("x"), Op::Add, literal(Value::bigint(1))), "y"), "Integer(6)"},
      {expression("x AS y"), "Integer(5)"},
      {expression("COUNT(*)"), "Query execution error: Aggregate expressions should be processed during aggregation "
                               "step, not row evaluation"},
  };
  for (const Case& c : cases) EXPECT_EQ(value_of(c.expression), c.expected);
}

// Builds the access node by hand so that a test can choose the kind independently of what the
// column really stores. The element is wrapped as an expression, as the node expects.
cql::SelectExpression access(cql::CollectionAccess::Kind kind, const char* column, Value element) {
  cql::CollectionAccess a;
  a.kind = kind;
  a.collection.column = column;
  a.element = cql::SelectExpression{std::move(element)};
  return cql::SelectExpression{std::move(a)};
}

// The expected value depends on the stored collection more than on the requested kind, so several
// cases use a kind that does not match the column on purpose.
TEST(EvaluateCollectionAccess, IndexKeyAndMembership) {
  using Kind = cql::CollectionAccess::Kind;
  struct Case {
    cql::SelectExpression expression;
    std::string expected;
  };
  // The list has three elements, so index 5 and index -1 both miss and give Null, whereas a text
  // index is an error. Subscripting a set returns the element itself when present and Null when
  // not; the membership kind answers with a boolean instead, and is refused on a list. The map key
  // is stored as an int and is still found by a bigint 1. An absent column gives Null.
  const std::vector<Case> cases = {
      // A statement's index literal is a BigInt; it indexes like an int.
      {access(Kind::ListIndex, "l", Value::bigint(1)), "Integer(20)"},
      {access(Kind::ListIndex, "l", Value::integer(0)), "Integer(10)"},
      {access(Kind::ListIndex, "l", Value::bigint(5)), "Null"},
      {access(Kind::ListIndex, "l", Value::bigint(-1)), "Null"},
      {access(Kind::ListIndex, "l", Value::text("1")), "Query execution error: Invalid list access"},
      // A subscript is written alike for every collection: the stored
      // collection decides what it means.
      {access(Kind::ListIndex, "m", Value::bigint(1)), "Text(\"one\")"},
      {access(Kind::MapKey, "m", Value::bigint(1)), "Text(\"one\")"},
      {access(Kind::MapKey, "m", Value::bigint(2)), "Null"},
      {access(Kind::MapKey, "l", Value::bigint(1)), "Integer(20)"},
      {access(Kind::MapKey, "tags", Value::text("b")), "Text(\"b\")"},
      {access(Kind::MapKey, "tags", Value::text("c")), "Null"},
      {access(Kind::SetContains, "tags", Value::text("b")), "Boolean(true)"},
      {access(Kind::SetContains, "tags", Value::text("c")), "Boolean(false)"},
      {access(Kind::SetContains, "l", Value::text("c")), "Query execution error: Invalid list access"},
      {access(Kind::MapKey, "none", Value::text("c")), "Null"},
  };
  for (const Case& c : cases) EXPECT_EQ(value_of(c.expression), c.expected);
}

TEST(EvaluateRowExpression, WriteTimeAndTtlReadCellMetadata) {
  ResultRow r = row({{"v", Value::integer(1)}});
  // The metadata is optional, so it must be created before the entries below are assigned through
  // it.
  r.cell_metadata.emplace();
  (*r.cell_metadata)["v"] = CellMetadata{1234567, 1030};
  (*r.cell_metadata)["gone"] = CellMetadata{5, 999};
  (*r.cell_metadata)["forever"] = CellMetadata{6, std::nullopt};
  (*r.cell_metadata)["far"] = CellMetadata{7, std::int64_t{1} << 40};
  // WRITETIME returns the stored write timestamp unchanged, as a bigint.
  EXPECT_EQ(value_of(expression("WRITETIME(v)"), r), "BigInt(1234567)");
  // The remaining time is the expiry less the clock: 1030 - 1000 = 30.
  EXPECT_EQ(value_of(expression("TTL(v)"), r), "Integer(30)");
  // An expiry of 999 lies before the clock's 1000, so the answer is Null and not a negative
  // number.
  EXPECT_EQ(value_of(expression("TTL(gone)"), r), "Null");
  EXPECT_EQ(value_of(expression("TTL(forever)"), r), "Null");
  // 2^40 - 1000 does not fit in an int, so the result is held at the largest int, 2147483647,
  // instead of wrapping.
  EXPECT_EQ(value_of(expression("TTL(far)"), r), "Integer(2147483647)");
  // Metadata exists for this row but has no entry for the column, which gives Null and not an
  // error.
  EXPECT_EQ(value_of(expression("WRITETIME(other)"), r), "Null");
  // The sample row carries no metadata at all, and that too must give Null.
  EXPECT_EQ(value_of(expression("WRITETIME(v)"), sample_row()), "Null");
}

// Looking a column up directly fails for an unknown name, unlike the arithmetic above, where a
// missing column counts as null. Callers that want the lenient reading must not pass this error
// on.
TEST(LookupColumn, MissingColumnIsNamed) {
  auto r = lookup_column(sample_row(), "zz");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Query execution error: Column not found: zz");
}

}  // namespace
}  // namespace hx::query
