/*
 * Checks CQL arithmetic at three levels: one operator applied to two values, the typing of a
 * number literal, and whole expressions parsed and evaluated against a row. The tests are tables
 * whose expected strings hold the result's kind as well as its value, because choosing the result
 * type is half of the behaviour. Errors become strings too, so failures and answers sit in the
 * same table. Two text forms are in use, debug text in the first table and kind plus JSON text in
 * the later ones, and an expectation must match the form of its test.
 */
#include "query/arithmetic.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "query/query_test_support.h"
#include "query/row_eval.h"
#include "types/cassandra_json_text.h"
#include "types/exact_number.h"
#include "types/value_text.h"

namespace hx::query {
namespace {

using ArithOp = cql::ArithmeticOperator;

// Gives the debug form, such as Integer(-2), or the error text behind a prefix, so that a table
// row can expect either outcome.
std::string op_outcome(const Result<Value>& r) { return r ? debug_value(*r) : "error: " + r.error().to_string(); }

// The kind and Cassandra's JSON text of a value (Java's float, double and
// BigDecimal texts), or the error.
std::string shown(const Result<Value>& r) {
  if (!r) return "error: " + r.error().to_string();
  const std::string debug = debug_value(*r);
  // The kind is the debug text up to its first parenthesis or space: Integer(-2) gives Integer,
  // then the JSON text, so "Integer -2". Null has neither character, so the search finds nothing
  // and substr keeps the whole word, giving "Null null".
  return debug.substr(0, debug.find_first_of("( ")) + " " + cassandra_json_text(nullptr, *r);
}

// The parse result is dereferenced without a check, so the text must be a valid number. The text's
// scale is kept: 1E+10 and 10000000000.0 are equal in value but print differently.
Value dec(const char* text) { return ExactNumber::parse(text)->as_decimal(); }
Value vint(const char* text) { return ExactNumber::parse(text)->as_varint(); }

// One row of an operator table. For Negate the operand goes in right, and left is a null that does
// not make the result null, unlike a null operand of Add. The form of expected depends on the
// test: op_outcome's in TableOfOperations, shown's in AnswersAsCassandra.
struct OperationCase {
  ArithOp op;
  Value left;
  Value right;
  std::string expected;
};

// Labels a failing row. The operator appears as its enum number, so a message has to be matched
// against the declaration order of ArithmeticOperator.
std::string operation_text(const OperationCase& c) {
  return debug_value(c.left) + " op " + std::to_string(static_cast<int>(c.op)) + " " + debug_value(c.right);
}

TEST(ApplyArithmetic, TableOfOperations) {
  // The minimums come from numeric_limits because C++ has no negative literals:
  // 9223372036854775808 would have to fit a signed type before the minus applied.
  constexpr std::int32_t kIntMin = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t kBigMin = std::numeric_limits<std::int64_t>::min();
  // Integer results wrap at the width of the result kind: 2147483647 + 2147483647 = 4294967294,
  // less 2^32, is -2, and 30000 + 30000 = 60000, less 65536, is -5536. Quotients truncate toward
  // zero, so 7 / -2 is -3, and a remainder takes the sign of the dividend, so -7 % 2 is -1. In
  // this debug text Float is the eight-byte kind and Float32 the four-byte one: a Float32 stays so
  // beside an int but becomes Float beside a bigint.
  const std::vector<OperationCase> cases = {
      {ArithOp::Add, Value::integer(2147483647), Value::integer(2147483647), "Integer(-2)"},
      {ArithOp::Subtract, Value::integer(kIntMin), Value::integer(1), "Integer(2147483647)"},
      {ArithOp::Multiply, Value::bigint(3), Value::bigint(-4), "BigInt(-12)"},
      {ArithOp::Divide, Value::bigint(7), Value::bigint(-2), "BigInt(-3)"},
      {ArithOp::Modulo, Value::bigint(-7), Value::bigint(2), "BigInt(-1)"},
      {ArithOp::Divide, Value::bigint(1), Value::bigint(0),
       "error: Query execution error: the operation 'bigint / bigint' failed: / by zero"},
      {ArithOp::Modulo, Value::integer(1), Value::integer(0),
       "error: Query execution error: the operation 'int % int' failed: / by zero"},
      // The one quotient outside the range wraps as Java's does; no trap.
      {ArithOp::Divide, Value::integer(kIntMin), Value::integer(-1), "Integer(-2147483648)"},
      {ArithOp::Modulo, Value::integer(kIntMin), Value::integer(-1), "Integer(0)"},
      {ArithOp::Divide, Value::bigint(kBigMin), Value::bigint(-1), "BigInt(-9223372036854775808)"},
      {ArithOp::Modulo, Value::bigint(kBigMin), Value::bigint(-1), "BigInt(0)"},
      {ArithOp::Divide, Value::tinyint(-128), Value::tinyint(-1), "TinyInt(-128)"},
      // Mixed widths give the wider kind, as Cassandra's operators do.
      {ArithOp::Add, Value::integer(1), Value::bigint(2), "BigInt(3)"},
      {ArithOp::Add, Value::smallint(30000), Value::smallint(30000), "SmallInt(-5536)"},
      {ArithOp::Multiply, Value::integer(3), Value::float64(0.5), "Float(1.5)"},
      {ArithOp::Add, Value::float32(1.5f), Value::integer(1), "Float32(2.5)"},
      {ArithOp::Add, Value::float32(1.5f), Value::bigint(1), "Float(2.5)"},
      {ArithOp::Divide, Value::tinyint(1), Value::float32(4.0f), "Float32(0.25)"},
      {ArithOp::Divide, Value::float64(-7.5), Value::float64(2.0), "Float(-3.75)"},
      {ArithOp::Modulo, Value::float64(-7.5), Value::float64(2.0), "Float(-1.5)"},
      {ArithOp::Add, Value::null(), Value::integer(1), "Null"},
      {ArithOp::Add, Value::text("a"), Value::integer(1), "error: Query execution error: Incompatible types for arithmetic"},
  };
  for (const OperationCase& c : cases) {
    EXPECT_EQ(op_outcome(apply_arithmetic(c.op, c.left, c.right)), c.expected) << operation_text(c);
  }
}

TEST(ApplyArithmetic, FloatDivisionByZeroIsInfinity) {
  auto r = apply_arithmetic(ArithOp::Divide, Value::float64(1.0), Value::float64(0.0));
  ASSERT_TRUE(r);
  EXPECT_TRUE(std::isinf(r->get<Value::Kind::Float>()));
  // isinf accepts either sign, so the positive one is checked separately.
  EXPECT_GT(r->get<Value::Kind::Float>(), 0);
}

// Cassandra 5.0's answers (OperationFcts over the number types) for operand
// type pairs, overflow, empty operands, division by zero and decimals, the
// expected texts as its JSON writes them.
TEST(ApplyArithmetic, AnswersAsCassandra) {
  // The wrap follows the wider operand: smallint 29143 * -24 = -699432, plus 11 * 65536, is 21464,
  // while smallint -32768 / -1 is computed as an int and gives 32768. JSON has no infinity, so
  // float 1 / 0 shows as null though its kind stays Float32. An int enters a decimal as 7.0, which
  // leaves 1E+10 % 7 at 4.0; a varint enters without the added digit, so 1 % 3.14159 stays 1. An
  // empty operand is looked at before the divisor: empty / 0 is null, not an error.
  const std::vector<OperationCase> cases = {
      // Integer types: the wider one, wrapping.
      {ArithOp::Multiply, Value::tinyint(-24), Value::integer(100), "Integer -2400"},
      {ArithOp::Add, Value::tinyint(127), Value::integer(1), "Integer 128"},
      {ArithOp::Add, Value::tinyint(127), Value::tinyint(127), "TinyInt -2"},
      {ArithOp::Multiply, Value::smallint(29143), Value::tinyint(-24), "SmallInt 21464"},
      {ArithOp::Add, Value::integer(2030123079), Value::bigint(3000000000), "BigInt 5030123079"},
      {ArithOp::Multiply, Value::integer(2030123079), Value::bigint(10000000000), "BigInt 1854486716290448384"},
      {ArithOp::Divide, Value::smallint(-32768), Value::integer(-1), "Integer 32768"},
      // A counter computes as a bigint.
      {ArithOp::Add, Value::counter(9223372036854775807), Value::integer(1), "BigInt -9223372036854775808"},
      {ArithOp::Add, Value::counter(2), Value::float64(1.5), "Float 3.5"},
      {ArithOp::Add, Value::counter(2), Value::counter(2), "BigInt 4"},
      // Floating types: float up to four bytes, double up to eight.
      {ArithOp::Add, Value::float32(206.62181f), Value::integer(2030123079), "Float32 2.03012339E9"},
      {ArithOp::Add, Value::float32(206.62181f), Value::integer(1), "Float32 207.62181"},
      {ArithOp::Add, Value::bigint(-1077006930822866821), Value::float32(206.62181f), "Float -1.07700693082286656E18"},
      {ArithOp::Add, Value::float32(206.62181f), Value::float64(1.5), "Float 208.12181091308594"},
      {ArithOp::Add, Value::float64(-581395248762003.0), Value::float32(206.62181f), "Float -5.813952487617964E14"},
      {ArithOp::Modulo, Value::float32(-1.0f), Value::float32(-1.0f), "Float32 -0.0"},
      {ArithOp::Divide, Value::float32(1.0f), Value::integer(0), "Float32 null"},
      // Varint beside integers; decimal beside anything floating.
      {ArithOp::Add, vint("-209988802387398"), Value::integer(2030123079), "Varint -209986772264319"},
      {ArithOp::Add, Value::tinyint(127), vint("100000000000000000000"), "Varint 100000000000000000127"},
      {ArithOp::Divide, vint("-209988802387398"), Value::integer(7), "Varint -29998400341056"},
      {ArithOp::Modulo, vint("-209988802387398"), Value::integer(7), "Varint -6"},
      {ArithOp::Add, vint("-209988802387398"), Value::float32(206.62181f), "Decimal -209988802387191.37818908691406"},
      {ArithOp::Add, dec("5670.0518536680060448"), Value::float64(-581395248762003.0),
       "Decimal -581395248756332.9481463319939552"},
      {ArithOp::Add, Value::float32(206.62181f), dec("5670.0518536680060448"), "Decimal 5876.6736645810919848"},
      {ArithOp::Add, dec("5670.0518536680060448"), vint("-209988802387398"), "Decimal -209988802381727.9481463319939552"},
      // Other numbers enter a decimal through Java's text of their double:
      // an int 1 is 1.0, a float keeps its double's digits, 5e-324 is 4.9E-324.
      {ArithOp::Multiply, dec("1E-300"), Value::integer(1), "Decimal 1.0E-300"},
      {ArithOp::Add, dec("1E+10"), Value::integer(0), "Decimal 10000000000.0"},
      {ArithOp::Add, Value::float64(-5e-324), dec("0"), "Decimal -4.9E-324"},
      {ArithOp::Add, Value::float32(-1.4e-45f), dec("0"), "Decimal -1.401298464324817E-45"},
      {ArithOp::Add, dec("1"), Value::float64(std::nan("")),
       "error: Query execution error: A NaN cannot be converted into a decimal"},
      // Decimal quotients: 32 digits past the first, half up, no trailing zeros.
      {ArithOp::Divide, dec("1E+10"), Value::integer(3), "Decimal 3333333333.33333333333333333333333333333333"},
      {ArithOp::Divide, dec("3.14159"), Value::integer(3), "Decimal 1.04719666666666666666666666666667"},
      {ArithOp::Divide, dec("1.4"), Value::integer(7), "Decimal 0.2"},
      {ArithOp::Divide, dec("1.4"), dec("1.4"), "Decimal 1"},
      {ArithOp::Divide, dec("2.36025E-13"), Value::integer(3), "Decimal 7.8675E-14"},
      {ArithOp::Divide, Value::integer(-1), dec("3.14159"), "Decimal -0.31831015504887652430775499030746"},
      // Decimal remainders at BigDecimal.remainder's scale.
      {ArithOp::Modulo, dec("1E+10"), Value::integer(7), "Decimal 4.0"},
      {ArithOp::Modulo, Value::integer(7), dec("1E+10"), "Decimal 7.0"},
      {ArithOp::Modulo, dec("1E+10"), Value::float64(0.5), "Decimal 0E+9"},
      {ArithOp::Modulo, dec("1E+10"), dec("1E+10"), "Decimal 0E+10"},
      {ArithOp::Modulo, Value::integer(7), dec("3.14159"), "Decimal 0.71682"},
      {ArithOp::Modulo, Value::integer(-1), dec("3.14159"), "Decimal -1.0"},
      {ArithOp::Modulo, vint("1"), dec("3.14159"), "Decimal 1"},
      {ArithOp::Modulo, Value::integer(2030123079), dec("5670.0518536680060448"), "Decimal 703.1571461117016736"},
      // Division and remainder by zero fail for integers, varints and
      // decimals, with the messages of Java's arithmetic each type runs on.
      {ArithOp::Divide, Value::tinyint(5), Value::integer(0),
       "error: Query execution error: the operation 'tinyint / int' failed: / by zero"},
      {ArithOp::Modulo, Value::counter(5), Value::integer(0),
       "error: Query execution error: the operation 'counter % int' failed: / by zero"},
      {ArithOp::Divide, vint("5"), Value::integer(0),
       "error: Query execution error: the operation 'varint / int' failed: BigInteger divide by zero"},
      {ArithOp::Modulo, vint("5"), Value::integer(0),
       "error: Query execution error: the operation 'varint % int' failed: BigInteger divide by zero"},
      {ArithOp::Divide, dec("5.5"), Value::float64(0.0),
       "error: Query execution error: the operation 'decimal / double' failed: BigInteger divide by zero"},
      {ArithOp::Modulo, dec("5.5"), Value::integer(0),
       "error: Query execution error: the operation 'decimal % int' failed: Division by zero"},
      {ArithOp::Modulo, dec("0"), dec("0"),
       "error: Query execution error: the operation 'decimal % decimal' failed: Division undefined"},
      // An empty value is null; so is the result.
      {ArithOp::Add, Value::empty(), Value::integer(1), "Null null"},
      {ArithOp::Multiply, Value::integer(1), Value::empty(), "Null null"},
      {ArithOp::Divide, Value::empty(), Value::integer(0), "Null null"},
      // Negation keeps the operand's type.
      {ArithOp::Negate, Value::null(), Value::tinyint(-128), "TinyInt -128"},
      {ArithOp::Negate, Value::null(), Value::smallint(-32768), "SmallInt -32768"},
      {ArithOp::Negate, Value::null(), Value::integer(std::numeric_limits<std::int32_t>::min()), "Integer -2147483648"},
      {ArithOp::Negate, Value::null(), Value::float32(0.0f), "Float32 -0.0"},
      {ArithOp::Negate, Value::null(), dec("1E+10"), "Decimal -1E+10"},
      {ArithOp::Negate, Value::null(), vint("-5"), "Varint 5"},
      {ArithOp::Negate, Value::null(), Value::empty(), "Null null"},
      {ArithOp::Negate, Value::null(), Value::text("a"),
       "error: Query execution error: Incompatible types for arithmetic"},
  };
  for (const OperationCase& c : cases) {
    EXPECT_EQ(shown(apply_arithmetic(c.op, c.left, c.right)), c.expected) << operation_text(c);
  }
}

TEST(ArithmeticLiteral, TypedAsCassandraTypesAnUntypedNumber) {
  // A literal as the parser might hand it over: its value, and for floating numbers the digits as
  // written, which the double alone cannot give back.
  struct Case {
    Value literal;
    std::string float_text;
    std::string expected;
  };
  // A whole number takes the narrowest of int, bigint and varint that holds it: -2147483648 is
  // still an int, 2147483648 is a bigint. For a floating literal the written digits are compared
  // by value with the text of the double, so 1.10 stays a double although its last zero is lost,
  // while 1.00000000000000000001 would shrink to 1.0 and becomes a decimal. NaN stays a double and
  // text passes through unchanged.
  const std::vector<Case> cases = {
      {Value::bigint(100), "", "Integer 100"},
      {Value::bigint(-2147483648), "", "Integer -2147483648"},
      {Value::bigint(2147483648), "", "BigInt 2147483648"},
      {vint("100000000000000000000"), "", "Varint 100000000000000000000"},
      {Value::float64(0.1), "0.1", "Float 0.1"},
      {Value::float64(1.1), "1.10", "Float 1.1"},
      {Value::float64(-1.5), "-1.5", "Float -1.5"},
      {Value::float64(1e20), "100000000000000000000.0", "Float 1.0E20"},
      // Digits its double does not keep make it a decimal, as written.
      {Value::float64(1.0), "1.00000000000000000001", "Decimal 1.00000000000000000001"},
      // Java 17 prints the double nearest 1e23 as 9.999999999999999E22.
      {Value::float64(1e23), "1e23", "Decimal 1E+23"},
      {Value::float64(std::nan("")), "NaN", "Float null"},
      {Value::text("1"), "", "Text \"1\""},
  };
  for (int pass = 0; pass < 2; ++pass) {  // the second reads the typed literals back
    for (const Case& c : cases) {
      EXPECT_EQ(shown(arithmetic_literal(c.literal, c.float_text)), c.expected) << c.float_text;
    }
  }
}

// Whole expressions through the parser and the row evaluator: literal
// typing beside a column, precedence, the sign, empty operands.
TEST(EvaluateArithmetic, ExpressionsAnswerAsCassandra) {
  // The columns sit on the edges of their types, so that negating or adding one shows whether the
  // result wrapped or widened.
  const ResultRow row = testing::row({{"t", Value::tinyint(-24)},
                                      {"tmin", Value::tinyint(-128)},
                                      {"s", Value::smallint(-32768)},
                                      {"i", Value::integer(2030123079)},
                                      {"imax", Value::integer(2147483647)},
                                      {"f", Value::float32(0.0f)},
                                      {"d", dec("1E+10")},
                                      {"e", Value::empty()}});
  // The evaluator takes a clock, but no expression below reads the time, so a fixed one will do.
  const testing::FixedClock clock(0);
  struct Case {
    std::string text;
    std::string expected;
  };
  // Literals are ints here, so t * 100 is -2400 and does not wrap as a tinyint. Grouping shows in
  // the numbers: i / 2 / 3 from the right would divide by zero, and 2 * i % 7 wraps to -234721138
  // before the remainder gives -1. Negation is not subtraction from zero: -tmin stays a tinyint
  // and wraps to -128, while 0 - tmin is an int, 128. Likewise -d keeps the exponent form, and 0 -
  // d takes a digit from 0.0. The f / 0 row is 0.0 / 0, a NaN, which JSON writes as null.
  const std::vector<Case> cases = {
      {"t * 100 AS x", "Integer -2400"},
      {"100 * t", "Integer -2400"},
      {"1 + 2 + imax AS x", "Integer -2147483646"},
      {"imax + 1", "Integer -2147483648"},
      {"imax + 2147483648", "BigInt 4294967295"},
      {"e + 1", "Null null"},
      {"e + e", "Null null"},
      {"i + 2 * 3", "Integer 2030123085"},
      {"(i + 2) * 3", "Integer 1795401947"},
      {"i - 2 - 3", "Integer 2030123074"},
      {"i / 2 / 3", "Integer 338353846"},
      {"i % 7 * 2", "Integer 10"},
      {"2 * i % 7", "Integer -1"},
      {"-i * 2", "Integer 234721138"},
      {"-tmin", "TinyInt -128"},
      {"-(tmin)", "TinyInt -128"},
      {"0 - tmin", "Integer 128"},
      {"- -s", "SmallInt -32768"},
      {"s / -1", "Integer 32768"},
      {"-f", "Float32 -0.0"},
      {"-d", "Decimal -1E+10"},
      {"0 - d", "Decimal -10000000000.0"},
      {"f + 1", "Float32 1.0"},
      {"f + 1.5", "Float 1.5"},
      {"i + 0.1", "Float 2.0301230791E9"},
      {"i + 1.00000000000000000001", "Decimal 2030123080.00000000000000000001"},
      {"i + 1e23", "Decimal 100000000000002030123079"},
      {"d % 7", "Decimal 4.0"},
      {"i / 0", "error: Query execution error: the operation 'int / int' failed: / by zero"},
      {"f / 0", "Float32 null"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shown(evaluate_row_expression(clock, testing::expression(c.text), row)), c.expected) << c.text;
  }
}

}  // namespace
}  // namespace hx::query
