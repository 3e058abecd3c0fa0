#include "query/scalar_functions.h"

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

TEST(ScalarFunctions, ToJsonWritesCassandrasJson) {
  EXPECT_EQ(call("toJson", {Value::null()}), "Text(\"null\")");
  EXPECT_EQ(call("toJson", {Value::blob({0xAB})}), "Text(\"\\\"0xab\\\"\")");
  EXPECT_EQ(call("toJson", {Value::map({{Value::integer(1), Value::list({Value::float64(2.5)})}})}),
            "Text(\"{\\\"1\\\": [2.5]}\")");
}

}  // namespace
}  // namespace hx::query
