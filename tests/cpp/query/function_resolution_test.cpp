// The signatures calls and operations take, as Cassandra 5.0 resolves them
// (each expected signature or message below is Cassandra's own answer on the
// generated sets; the SELECT corpus holds the statements): by their
// arguments and the type their place gives their result, in a WHERE clause
// and in a select list.
#include "query/function_resolution.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "query/query_test_support.h"
#include "query/term_typing.h"

namespace hx::query {
namespace {

using C = CqlType::Kind;

TableSchema scalars() {
  TableSchema schema;
  schema.keyspace = "ks";
  schema.table = "t";
  for (const auto& [name, type] : std::vector<std::pair<std::string, std::string>>{
           {"c_int", "int"}, {"c_bigint", "bigint"}, {"c_text", "text"}, {"c_timestamp", "timestamp"},
           {"c_uuid", "uuid"}, {"c_date", "date"}}) {
    schema.columns.push_back(ColumnSchema{name, type});
  }
  return schema;
}

// The signature a term resolves to where its result meets `receiver` (none:
// in a select list), written as Cassandra lists it, or its refusal.
std::string resolved(const std::string& term, std::optional<C> receiver) {
  const TableSchema schema = scalars();
  const cql::TableRef from{"ks.t", std::nullopt};
  const TermTyper typer(schema, from, receiver ? TermContext::Where : TermContext::Selection);
  const cql::SelectExpression e = testing::expression(term);
  const std::optional<CqlType> place = receiver ? std::optional<CqlType>(CqlType(*receiver)) : std::nullopt;
  const auto signature = typer.resolve(e, place ? &*place : nullptr);
  if (!signature) return signature.error().message();
  return *signature ? signature_text(**signature) : "none";
}

TEST(FunctionResolution, OperationsOfConstantsTakeTheSignatureTheirPlacePicks) {
  struct Case {
    std::string term;
    C receiver;
    std::string expected;
  };
  const std::vector<Case> cases = {
      // The one signature every operand fits exactly, whose result the place reads.
      {"0 + 0", C::Varint, "system._add : (int, int) -> int"},
      {"1 + 1", C::Date, "system._add : (int, int) -> int"},
      {"9223372036854775807 + 1", C::BigInt, "system._add : (bigint, int) -> bigint"},
      // Of several that fit alike, the one of the place's own type.
      {"0.5 + 0.5", C::Decimal, "system._add : (decimal, decimal) -> decimal"},
      {"0 + 1", C::BigInt, "system._add : (bigint, bigint) -> bigint"},
      {"1 + 1", C::Time,
       "Ambiguous '+' operation with args 1 and 1: use type hint to disambiguate, example '(int) ?'"},
      {"2147483648 + 1", C::Date,
       "Ambiguous '+' operation with args 2147483648 and 1: use type hint to disambiguate, example '(int) ?'"},
      {"30 + 30", C::Counter, "the '+' operation is not supported between 30 and 30"},
      {"1 + 1", C::Text, "the '+' operation is not supported between 1 and 1"},
      {"1.5 + 1", C::Int, "the '+' operation is not supported between 1.5 and 1"},
      // A call inside meets each parameter by the signature it picks there.
      {"toTimestamp(toDate(0)) + 1", C::Timestamp,
       "Ambiguous '+' operation with args totimestamp(todate(0)) and 1: use type hint to disambiguate, example "
       "'(int) ?'"},
      {"toTimestamp(toDate(0))", C::Timestamp, "system.totimestamp : (date) -> timestamp"},
      {"toDate(1714521600000)", C::Date, "system.todate : (timestamp) -> date"},
  };
  for (const Case& c : cases) EXPECT_EQ(resolved(c.term, c.receiver), c.expected) << c.term;
}

TEST(FunctionResolution, SelectItemsTakeTheSignatureTheirArgumentsPick) {
  struct Case {
    std::string term;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"toDate(0)", "system.todate : (timestamp) -> date"},
      {"toTimestamp('2000-01-01')", "system.totimestamp : (date) -> timestamp"},
      {"c_int + c_bigint", "system._add : (int, bigint) -> bigint"},
      {"c_timestamp + c_int",
       "Ambiguous '+' operation with args c_timestamp and c_int: use type hint to disambiguate, example '(int) ?'"},
      {"c_int + null",
       "Ambiguous '+' operation with args c_int and NULL: use type hint to disambiguate, example '(int) ?'"},
      {"c_uuid + 1", "the '+' operation is not supported between c_uuid and 1"},
      {"c_int + toDate(0)", "the '+' operation is not supported between c_int and system.todate(0)"},
      {"toUnixTimestamp(0)",
       "Ambiguous call to function tounixtimestamp (can be matched by following signatures: system.tounixtimestamp "
       ": (timestamp) -> bigint, system.tounixtimestamp : (date) -> bigint): use type casts to disambiguate"},
      {"toUnixTimestamp(c_text)",
       "Invalid call to function tounixtimestamp, none of its type signatures match (known type signatures: "
       "system.tounixtimestamp : (timeuuid) -> bigint, system.tounixtimestamp : (timestamp) -> bigint, "
       "system.tounixtimestamp : (date) -> bigint)"},
      {"toDate(c_uuid)",
       "Invalid call to function todate, none of its type signatures match (known type signatures: system.todate : "
       "(timeuuid) -> date, system.todate : (timestamp) -> date)"},
      {"intAsBlob('a')", "Type error: 'a' cannot be passed as argument 0 of function system.intasblob of type int"},
      {"bigintAsBlob(c_int + 1)",
       "Type error: c_int + 1 cannot be passed as argument 0 of function system.bigintasblob of type bigint"},
      {"minTimeuuid(c_date)",
       "Type error: c_date cannot be passed as argument 0 of function system.mintimeuuid of type timestamp"},
      // Functions of any type, and those this system does not compute, take none.
      {"toJson(c_int)", "none"},
      {"abs(c_int)", "none"},
  };
  for (const Case& c : cases) EXPECT_EQ(resolved(c.term, std::nullopt), c.expected) << c.term;
}

TEST(FunctionResolution, OperationsWidenAsCassandrasOperators) {
  struct Case {
    C left;
    C right;
    C result;
  };
  const std::vector<Case> cases = {
      {C::TinyInt, C::SmallInt, C::SmallInt}, {C::Int, C::Float, C::Float},     {C::BigInt, C::Float, C::Double},
      {C::Varint, C::Double, C::Decimal},     {C::Counter, C::Int, C::BigInt},  {C::Varint, C::BigInt, C::Varint},
  };
  const auto& signatures = operation_signatures(cql::ArithmeticOperator::Multiply);
  for (const Case& c : cases) {
    const auto found = std::find_if(signatures.begin(), signatures.end(), [&](const NativeSignature& s) {
      return s.parameters == std::vector<CqlType>{CqlType(c.left), CqlType(c.right)};
    });
    ASSERT_NE(found, signatures.end());
    EXPECT_EQ(found->result, CqlType(c.result)) << signature_text(*found);
  }
}

}  // namespace
}  // namespace hx::query
