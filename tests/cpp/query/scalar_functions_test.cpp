#include "query/scalar_functions.h"

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "types/value_text.h"

namespace hx::query {
namespace {

std::string call(const char* name, std::vector<Value> args) {
  auto v = call_scalar_function(name, args, ResultRow{});
  return v ? debug_value(*v) : v.error().to_string();
}

TEST(ScalarFunctions, CastsAsJavaNarrows) {
  EXPECT_EQ(call("cast", {Value::integer(-2147483647 - 1), Value::text("text")}), "Text(\"-2147483648\")");
  EXPECT_EQ(call("CAST", {Value::integer(7), Value::text("bigint")}), "BigInt(7)");
  // A double truncates toward zero and saturates; a long wraps into an int.
  EXPECT_EQ(call("cast", {Value::float64(-845.9), Value::text("int")}), "Integer(-845)");
  EXPECT_EQ(call("cast", {Value::float64(-1e300), Value::text("int")}), "Integer(-2147483648)");
  EXPECT_EQ(call("cast", {Value::bigint(4294967297), Value::text("int")}), "Integer(1)");
  EXPECT_EQ(call("cast", {Value::null(), Value::text("int")}), "Null");
  EXPECT_EQ(call("cast", {Value::text("x"), Value::text("int")}), "Query execution error: Function cast does not take these arguments");
}

// CAST(x AS text) and AS ascii give the text Cassandra 5.0 gives (its
// answers on set1_types.scalars): ISO timestamps, Java's numbers, addresses
// as getHostAddress writes them; an empty value casts to null.
TEST(ScalarFunctions, CastToTextIsCassandrasText) {
  const std::int64_t kLongMin = std::numeric_limits<std::int64_t>::min();
  const std::int64_t kLongMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    Value value;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {Value::timestamp(1717200000000), "2024-06-01T00:00:00.000Z"},
      {Value::timestamp(-1), "1969-12-31T23:59:59.999Z"},
      {Value::timestamp(kLongMin), "+292275056-05-16T16:47:04.192Z"},
      {Value::timestamp(kLongMax), "+292278994-08-17T07:12:55.807Z"},
      {Value::date(-1), "1969-12-31"},
      {Value::date(std::numeric_limits<std::int32_t>::min()), "-5877641-06-23"},
      {Value::date(std::numeric_limits<std::int32_t>::max()), "+5881580-07-11"},
      {Value::time(1), "00:00:00.000000001"},
      {Value::time(86'399'999'999'999), "23:59:59.999999999"},
      {Value::uuid({0x6b, 0xa7, 0xb8, 0x10, 0x9d, 0xad, 0x11, 0xd1, 0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8}),
       "6ba7b810-9dad-11d1-80b4-00c04fd430c8"},
      {Value::inet({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}), "0:0:0:0:0:0:0:1"},
      {Value::inet({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0xff, 0, 0, 0x42, 0x83, 0x29}), "2001:db8:0:0:0:ff00:42:8329"},
      {Value::inet({1, 2, 3, 4}), "1.2.3.4"},
      {Value::boolean(true), "true"},
      {Value::float32(std::numeric_limits<float>::quiet_NaN()), "NaN"},
      {Value::float32(-std::numeric_limits<float>::infinity()), "-Infinity"},
      {Value::float32(0.0F), "0.0"},
      {Value::float32(3.4028235e38F), "3.4028235E38"},
      {Value::float64(-5.81395248762003e14), "-5.81395248762003E14"},
      {Value::float64(4.9e-324), "4.9E-324"},
      {Value::float64(std::numeric_limits<double>::infinity()), "Infinity"},
      {Value::decimal(300, {1}), "1E-300"},
      {Value::decimal(-10, {1}), "1E+10"},
      {Value::decimal(2, {0}), "0.00"},
      {Value::varint({0xff, 0x7f}), "-129"},
      {Value::tinyint(-128), "-128"},
      {Value::counter(5), "5"},
      {Value::text("λtyor"), "λtyor"},
  };
  for (const Case& c : cases) {
    for (const char* target : {"text", "ascii"}) {
      EXPECT_EQ(call("cast", {c.value, Value::text(target)}), "Text(\"" + c.expected + "\")") << debug_value(c.value);
    }
  }
  EXPECT_EQ(call("cast", {Value::empty(), Value::text("text")}), "Null");
  // Kinds Cassandra has no cast to text for.
  for (const Value& v : {Value::blob({1}), Value::duration(1, 2, 3), Value::list({Value::integer(1)}),
                         Value::tuple({Value::integer(1)})}) {
    EXPECT_EQ(call("cast", {v, Value::text("text")}).rfind("Query execution error: Invalid call to function "
                                                           "system.cast_as_text, none of its type signatures match",
                                                           0),
              0U)
        << debug_value(v);
  }
  EXPECT_EQ(call("cast", {Value::integer(1), Value::text("varchar")}), "Query execution error: Cannot cast a Integer to varchar");
  EXPECT_EQ(call("cast", {Value::text("a"), Value::text("varchar")}), "Text(\"a\")");
}

// What the argument's type decides before any row is read.
TEST(ScalarFunctions, CastArgumentTypes) {
  using C = CqlType::Kind;
  struct Case {
    CqlType argument;
    const char* target;
    std::string expected;  // empty: taken
  };
  const std::string no_text = "Invalid call to function system.cast_as_text, none of its type signatures match";
  const std::string no_ascii = "Invalid call to function system.cast_as_ascii, none of its type signatures match";
  const std::vector<Case> cases = {
      {CqlType(C::Timestamp), "text", ""},
      {CqlType(C::TimeUuid), "ascii", ""},
      {CqlType(C::Ascii), "text", ""},
      {CqlType(C::Ascii), "ascii", ""},
      {CqlType(C::Text), "text", ""},
      {CqlType(C::Text), "varchar", ""},
      {CqlType(C::Text), "ascii", no_ascii},
      {CqlType(C::Int), "varchar", "c cannot be cast to varchar"},
      {CqlType(C::Blob), "text", no_text},
      {CqlType(C::Duration), "ascii", no_ascii},
      {CqlType::list(CqlType(C::Int)), "text", no_text},
      {CqlType::frozen(CqlType::set(CqlType(C::Text))), "text", no_text},
      {CqlType::tuple({CqlType(C::Int)}), "text", no_text},
      {CqlType::udt("point", {{"x", CqlType(C::Double)}}), "text", no_text},
      {CqlType(C::Blob), "int", ""},  // other targets are decided by their values
  };
  for (const Case& c : cases) {
    const Status status = check_cast_argument(c.argument, c.target, "c");
    const std::string got = status ? "" : status.error().message();
    EXPECT_EQ(got.substr(0, c.expected.size()), c.expected) << cql_type_text(c.argument) << " AS " << c.target;
    EXPECT_EQ(got.empty(), c.expected.empty()) << cql_type_text(c.argument) << " AS " << c.target << ": " << got;
  }
}

TEST(ScalarFunctions, BlobConversions) {
  EXPECT_EQ(call("blobAsText", {Value::blob({0x68, 0x69})}), "Text(\"hi\")");
  EXPECT_EQ(call("textAsBlob", {Value::text("hi")}), "Blob([104, 105])");
  EXPECT_EQ(call("intAsBlob", {Value::integer(1)}), "Blob([0, 0, 0, 1])");
  EXPECT_EQ(call("intAsBlob", {Value::integer(-2)}), "Blob([255, 255, 255, 254])");
  EXPECT_EQ(call("blobAsText", {Value::integer(1)}), "Query execution error: Function blobAsText does not take these arguments");
}

TEST(ScalarFunctions, DatesAndTimeUuids) {
  // toDate truncates toward zero: a moment before 1970 lands on the next day.
  EXPECT_EQ(call("toDate", {Value::timestamp(86'400'000 + 5)}), "Date(1)");
  EXPECT_EQ(call("toDate", {Value::timestamp(-1)}), "Date(0)");
  EXPECT_EQ(call("toUnixTimestamp", {Value::timestamp(-57345264099501)}), "BigInt(-57345264099501)");
  // 2000-01-01 in milliseconds, as the first and last uuids of that millisecond.
  auto max = call_scalar_function("maxTimeuuid", {Value::text("2000-01-01")}, ResultRow{});
  auto min = call_scalar_function("minTimeuuid", {Value::text("2000-01-01")}, ResultRow{});
  ASSERT_TRUE(max && min);
  EXPECT_EQ(call("toUnixTimestamp", {*max}), "BigInt(946684800000)");
  EXPECT_EQ(call("toUnixTimestamp", {*min}), "BigInt(946684800000)");
  EXPECT_EQ(display_value(*min), "UUID(63b00000bfde11d38080808080808080)");
  EXPECT_EQ(display_value(*max), "UUID(63b0270fbfde11d37f7f7f7f7f7f7f7f)");
  EXPECT_EQ(call("toTimestamp", {*max}), "Timestamp(946684800000)");
  EXPECT_EQ(call("nosuch", {Value::integer(1)}), "Query execution error: Unknown function nosuch");
}

// An empty value (an empty int read from its cell) keeps its emptiness
// through the blob conversions, as Cassandra's bytes do: intAsBlob gives no
// bytes, and blobAsInt of no bytes is the empty int. Cassandra 5.0 writes it
// in JSON as null; other functions give null.
TEST(ScalarFunctions, EmptyValuesAreCassandras) {
  EXPECT_EQ(call("intAsBlob", {Value::empty()}), "Blob([])");
  EXPECT_EQ(call("bigintAsBlob", {Value::empty()}), "Blob([])");
  EXPECT_EQ(call("blobAsInt", {Value::blob({})}), "Empty");
  EXPECT_EQ(call("toJson", {Value::empty()}), "Text(\"null\")");
  EXPECT_EQ(call("toDate", {Value::empty()}), "Null");
  EXPECT_EQ(call("cast", {Value::empty(), Value::text("int")}), "Null");
}

TEST(ScalarFunctions, ToJsonWritesCassandrasJson) {
  EXPECT_EQ(call("toJson", {Value::null()}), "Text(\"null\")");
  EXPECT_EQ(call("toJson", {Value::blob({0xAB})}), "Text(\"\\\"0xab\\\"\")");
  EXPECT_EQ(call("toJson", {Value::map({{Value::integer(1), Value::list({Value::float64(2.5)})}})}),
            "Text(\"{\\\"1\\\": [2.5]}\")");
}

}  // namespace
}  // namespace hx::query
