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

TEST(RowShape, FindsEverySlotOfAWideShapeAndKeepsTheFirstOfEqualNames) {
  // Narrow shapes are searched in order, wide ones through their index:
  // both must give the same slots.
  for (const std::size_t width : {std::size_t{3}, std::size_t{50'000}}) {
    std::vector<ColumnName> names;
    for (std::size_t i = 0; i < width; ++i) names.emplace_back("c" + std::to_string(i));
    names.emplace_back("c1");
    const RowShape shape(names);
    ASSERT_EQ(shape.size(), width) << width;
    for (std::size_t i = 0; i < width; ++i) ASSERT_EQ(shape.slot("c" + std::to_string(i)), i) << width;
    EXPECT_EQ(shape.slot("c" + std::to_string(width)), RowShape::npos) << width;
    EXPECT_EQ(shape.slot(""), RowShape::npos) << width;
  }
}

TEST(RowValues, HeldColumnsOnlyInSlotOrder) {
  const auto shape = std::make_shared<const RowShape>(std::vector<ColumnName>{ColumnName("a"), ColumnName("b"),
                                                                              ColumnName("c")});
  RowValues values(shape);
  EXPECT_TRUE(values.empty());
  EXPECT_EQ(values.begin(), values.end());
  values.set(2, Value::integer(3));
  values.set(0, Value::integer(1));
  values.set(0, Value::integer(10));
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values.find_value("b"), nullptr);
  EXPECT_EQ(values.find("b"), values.end());
  EXPECT_EQ(values.find_value("zz"), nullptr);
  std::vector<std::string> seen;
  for (const auto& [name, value] : values) seen.push_back(name.str() + "=" + std::to_string(value.get<Value::Kind::Integer>()));
  EXPECT_EQ(seen, (std::vector<std::string>{"a=10", "c=3"}));

  EXPECT_FALSE(values.emplace("a", Value::integer(99)));
  EXPECT_EQ(values.find_value("a")->get<Value::Kind::Integer>(), 10);
  EXPECT_EQ(values.erase("a"), 1u);
  EXPECT_EQ(values.erase("a"), 0u);
  EXPECT_EQ(values.size(), 1u);
  ASSERT_TRUE(values.take(2).has_value());
  EXPECT_FALSE(values.take(2).has_value());
  EXPECT_TRUE(values.empty());
}

TEST(RowValues, ANameOutsideTheShapeLeavesTheSharedShapeAlone) {
  const auto shape = std::make_shared<const RowShape>(std::vector<ColumnName>{ColumnName("a")});
  RowValues first(shape);
  RowValues second(shape);
  first.set(0, Value::integer(1));
  second.set(0, Value::integer(2));
  second.insert_or_assign("b", Value::integer(3));
  EXPECT_EQ(shape->size(), 1u);
  EXPECT_EQ(first.shape(), shape);
  EXPECT_EQ(first.find_value("b"), nullptr);
  ASSERT_NE(second.find_value("b"), nullptr);
  EXPECT_EQ(second.find_value("b")->get<Value::Kind::Integer>(), 3);
  EXPECT_EQ(second.find_value("a")->get<Value::Kind::Integer>(), 2);
  EXPECT_EQ(second.size(), 2u);
}

TEST(PartitionKeyRef, RowsOfOnePartitionShareItsBytes) {
  ResultRow a;
  a.partition_key = Bytes{1, 2, 3};
  ResultRow b = a;
  EXPECT_EQ(a.partition_key.data(), b.partition_key.data());
  EXPECT_EQ(b.partition_key.bytes(), (Bytes{1, 2, 3}));
  EXPECT_TRUE(a.partition_key == PartitionKeyRef(Bytes{1, 2, 3}));
  EXPECT_FALSE(a.partition_key == PartitionKeyRef(Bytes{1, 2}));
  EXPECT_TRUE(ResultRow{}.partition_key.empty());
  EXPECT_EQ(ResultRow{}.partition_key.size(), 0u);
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
