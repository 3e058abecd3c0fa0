#include "query/result.h"

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "query/query_test_support.h"
#include "types/json_value.h"
#include "types/value_text.h"

namespace hx::query {
namespace {

using testing::row;

TEST(EstimateResultValueSize, ByKind) {
  struct Case {
    Value value;
    std::uint64_t expected;
  };
  UdtValue udt;
  udt.fields = {UdtField{"a", Value::integer(1)}, UdtField{"b", std::nullopt}};
  const std::vector<Case> cases = {
      {Value::null(), 1},
      {Value::boolean(true), 1},
      {Value::tinyint(1), 1},
      {Value::smallint(1), 2},
      {Value::integer(1), 4},
      {Value::date(1), 4},
      {Value::float32(1), 4},
      {Value::bigint(1), 8},
      {Value::counter(1), 8},
      {Value::float64(1), 8},
      {Value::timestamp(1), 8},
      {Value::time(1), 8},
      {Value::duration(1, 2, 3), 12},
      {Value::uuid({}), 16},
      {Value::tombstone({}), 16},
      {Value::text("hello"), 5},
      {Value::blob({1, 2, 3}), 3},
      {Value::varint({1, 2}), 2},
      {Value::inet({127, 0, 0, 1}), 4},
      {Value::decimal(2, {1, 2, 3}), 7},
      {Value::json(JsonValue::parse(R"({"a": [1, 2]})")), 11},
      {Value::list({Value::integer(1), Value::text("ab")}), 6},
      {Value::set({}), 0},
      {Value::map({{Value::text("k"), Value::bigint(1)}}), 9},
      {Value::tuple({Value::boolean(false), Value::smallint(2)}), 3},
      {Value::udt(udt), 4},
      {Value::frozen(Value::frozen(Value::integer(1))), 4},
  };
  for (const Case& c : cases) EXPECT_EQ(estimate_result_value_size(c.value), c.expected) << debug_value(c.value);
}

TEST(CheckResultLimits, BytesFirstThenRowsBothInclusive) {
  std::vector<ResultRow> rows = {row({{"v", Value::text("hello")}}, Bytes(16, 0))};
  EXPECT_TRUE(check_result_limits(rows, 21, 1));
  auto too_big = check_result_limits(rows, 20, 0);
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error().kind(), ErrorKind::ResultTooLarge);
  EXPECT_EQ(too_big.error().budget_bytes(), 20u);
  EXPECT_EQ(too_big.error().estimated_bytes(), 21u);
  EXPECT_EQ(too_big.error().rows(), 1u);

  std::vector<ResultRow> three(3, row({{"v", Value::integer(1)}}));
  EXPECT_TRUE(check_result_limits(three, 1000, 3));
  auto too_many = check_result_limits(three, 1000, 2);
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error().to_string(), "Query execution error: Result set too large, consider adding LIMIT");
  EXPECT_TRUE(check_result_limits({}, 0, 0));
}

TEST(CheckResultLimits, EstimateSaturates) {
  Value huge = Value::list(std::vector<Value>(3, Value::text("x")));
  std::vector<ResultRow> rows(2, row({{"v", huge}}, Bytes(8, 0)));
  EXPECT_TRUE(check_result_limits(rows, std::numeric_limits<std::uint64_t>::max(), 2));
}

TEST(AccessPathName, SharedNames) {
  EXPECT_EQ(access_path_name(AccessPath::FallbackNoSchema), "fallback_full_scan");
  EXPECT_EQ(access_path_name(AccessPath::FallbackReserved5), "fallback_full_scan");
  EXPECT_EQ(access_path_name(AccessPath::FullScan), "full_scan");
  EXPECT_EQ(access_path_name(AccessPath::ClusteringSlice), "clustering_slice");
  EXPECT_FALSE(access_path_name(AccessPath::Unknown));
}

}  // namespace
}  // namespace hx::query
