/*
 * Tests the result side of the query layer: size estimates, result limits, and the storage that
 * rows are built on. Values are priced by kind, and a result's estimate adds those prices to the
 * partition key bytes before it is held against the byte and row bounds. Row storage works in
 * layers: a shared, constant RowShape maps names to slots, RowValues fills those slots, and
 * RowBatch hands out rows for one shape. Much of the checking is about sharing, so tests change
 * one row, copy or batch neighbour and then read the others to see that they kept their contents.
 */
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

// Fixed-width kinds cost their width, while containers cost the sum of their elements with nothing
// added for the container itself.
TEST(EstimateResultValueSize, ByKind) {
  struct Case {
    Value value;
    std::uint64_t expected;
  };
  // The unset field "b" adds nothing, so this value is expected to cost the 4 bytes of its one
  // integer.
  UdtValue udt;
  udt.fields = {UdtField{"a", Value::integer(1)}, UdtField{"b", std::nullopt}};
  // Some expected sizes are sums: the decimal is 4 bytes of scale plus 3 of digits, the map 1 for
  // "k" plus 8 for the bigint, the tuple 1 plus 2. The JSON value costs 11, the length of its text
  // without spaces, {"a":[1,2]}, not the 13 characters parsed here. Null still costs 1, an empty
  // set costs 0, and nested frozen wrappers add nothing to the integer inside.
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
  // The estimate is 16 key bytes plus 5 for "hello", 21 in all; the column name is not counted.
  std::vector<ResultRow> rows = {row({{"v", Value::text("hello")}}, Bytes(16, 0))};
  EXPECT_TRUE(check_result_limits(rows, 21, 1));
  // Both bounds are broken here, 21 bytes over 20 and 1 row over 0, so the error kind shows which
  // check comes first.
  auto too_big = check_result_limits(rows, 20, 0);
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error().kind(), ErrorKind::ResultTooLarge);
  // The error carries the bound, the estimate and the row count as numbers, so callers need not
  // parse its text.
  EXPECT_EQ(too_big.error().budget_bytes(), 20u);
  EXPECT_EQ(too_big.error().estimated_bytes(), 21u);
  EXPECT_EQ(too_big.error().rows(), 1u);

  // Three small rows stay far below 1000 bytes, which leaves the row bound as the one that
  // decides.
  std::vector<ResultRow> three(3, row({{"v", Value::integer(1)}}));
  EXPECT_TRUE(check_result_limits(three, 1000, 3));
  auto too_many = check_result_limits(three, 1000, 2);
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error().to_string(),
            "Query execution error: Result set too large: more than 2 rows, the bound query.max_result_rows sets; add "
            "a LIMIT or raise query.max_result_rows (execute_streaming and export_parquet hold the rows of this "
            "statement whole as well)");
  // An empty result fits even when both bounds are zero, because reaching a bound is not passing
  // it.
  EXPECT_TRUE(check_result_limits({}, 0, 0));
}

// The refusal of too many rows names execute_streaming only for a statement
// whose rows a stream reads as they come.
TEST(ResultLimits, TooManyRowsNameAStreamOnlyWhereOneReadsThemAsTheyCome) {
  const std::vector<ResultRow> three(3, row({{"v", Value::integer(1)}}));
  for (const bool streamable : {true, false}) {
    // This is the incremental form of the check: rows are added first and check() then judges the
    // total. The byte bound of 1000 is not reached, so the refusal comes from 3 rows against 2.
    ResultLimits limits(1000, 2, streamable);
    limits.add(three);
    const Status checked = limits.check();
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().message(), too_many_result_rows(2, streamable).message());
    // The comparison yields a bool that must equal the flag, so the hint has to be present when
    // streamable and absent otherwise.
    EXPECT_EQ(checked.error().message().find("read the rows as they come with execute_streaming") !=
                  std::string::npos,
              streamable);
  }
}

TEST(CheckResultLimits, EstimateSaturates) {
  Value huge = Value::list(std::vector<Value>(3, Value::text("x")));
  std::vector<ResultRow> rows(2, row({{"v", huge}}, Bytes(8, 0)));
  // Each row comes to 11 bytes, 8 of key and three one-letter texts, so the pair needs 22 and
  // meets the row bound of 2 exactly.
  EXPECT_TRUE(check_result_limits(rows, std::numeric_limits<std::uint64_t>::max(), 2));
}

TEST(RowShape, FindsEverySlotOfAWideShapeAndKeepsTheFirstOfEqualNames) {
  // Narrow shapes are searched in order, wide ones through their index:
  // both must give the same slots.
  for (const std::size_t width : {std::size_t{3}, std::size_t{50'000}}) {
    std::vector<ColumnName> names;
    for (std::size_t i = 0; i < width; ++i) names.emplace_back("c" + std::to_string(i));
    // A second "c1" goes in after all the distinct names. It must get no slot, so the size stays
    // at width and "c1" still resolves to slot 1.
    names.emplace_back("c1");
    const RowShape shape(names);
    ASSERT_EQ(shape.size(), width) << width;
    // ASSERT rather than EXPECT ends the test at the first wrong slot instead of reporting up to
    // 50,000 of them.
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
  // Slots are filled out of order and slot 0 twice, so that iteration order, replacement and the
  // count of held values can be told apart.
  values.set(2, Value::integer(3));
  values.set(0, Value::integer(1));
  values.set(0, Value::integer(10));
  ASSERT_EQ(values.size(), 2u);
  // "b" is in the shape but holds no value, and "zz" is not in the shape; both lookups come back
  // as not found.
  EXPECT_EQ(values.find_value("b"), nullptr);
  EXPECT_EQ(values.find("b"), values.end());
  EXPECT_EQ(values.find_value("zz"), nullptr);
  // Iteration follows slot order and skips the unset "b", giving a=10 before c=3 although slot 2
  // was set first.
  std::vector<std::string> seen;
  for (const auto& [name, value] : values) seen.push_back(name.str() + "=" + std::to_string(value.get<Value::Kind::Integer>()));
  EXPECT_EQ(seen, (std::vector<std::string>{"a=10", "c=3"}));

  // emplace() keeps a value already held and reports false, unlike set(), which replaced 1 with 10
  // above.
  EXPECT_FALSE(values.emplace("a", Value::integer(99)));
  EXPECT_EQ(values.find_value("a")->get<Value::Kind::Integer>(), 10);
  EXPECT_EQ(values.erase("a"), 1u);
  EXPECT_EQ(values.erase("a"), 0u);
  EXPECT_EQ(values.size(), 1u);
  // take() moves the value out and leaves its slot unset, so a second take of the same slot finds
  // nothing.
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
  // "b" has no slot in the shared shape, so the second row must go on with a shape of its own that
  // holds both names. The first row still points at the original, which the pointer comparison
  // below checks.
  second.insert_or_assign("b", Value::integer(3));
  EXPECT_EQ(shape->size(), 1u);
  EXPECT_EQ(first.shape(), shape);
  EXPECT_EQ(first.find_value("b"), nullptr);
  ASSERT_NE(second.find_value("b"), nullptr);
  EXPECT_EQ(second.find_value("b")->get<Value::Kind::Integer>(), 3);
  EXPECT_EQ(second.find_value("a")->get<Value::Kind::Integer>(), 2);
  EXPECT_EQ(second.size(), 2u);
}

// Text past the short-string buffer, so that a value freed twice or read
// after its row went shows under the sanitizers.
Value long_text(int i) { return Value::text("a value of row " + std::to_string(i) + " that lives on the heap"); }

TEST(RowBatch, RowsOfABatchKeepTheirOwnSlots) {
  const auto shape = std::make_shared<const RowShape>(std::vector<ColumnName>{ColumnName("a"), ColumnName("b")});
  RowBatch batch(shape, 3);
  std::vector<RowValues> rows;
  for (int i = 0; i < 3; ++i) {
    rows.push_back(batch.next());
    ASSERT_EQ(rows.back().slot_count(), 2u);
    EXPECT_TRUE(rows.back().empty());
    EXPECT_EQ(rows.back().shape(), shape);
  }
  // The batch holds three rows and no more.
  EXPECT_EQ(batch.next().slot_count(), 0u);
  // Values are written after all the rows have been handed out, so rows that shared slots would
  // overwrite one another and fail the checks below.
  for (int i = 0; i < 3; ++i) {
    rows[i].set(0, Value::integer(i));
    rows[i].set(1, long_text(i));
  }
  // A row that goes takes its values with it and leaves the others whole.
  rows.erase(rows.begin() + 1);
  // The erase moved the last row down, so rows[1] now holds the values written for i = 2.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].find_value("a")->get<Value::Kind::Integer>(), 0);
  EXPECT_EQ(rows[1].find_value("a")->get<Value::Kind::Integer>(), 2);
  EXPECT_EQ(rows[1].find_value("b")->get<Value::Kind::Text>(), long_text(2).get<Value::Kind::Text>());
  // A row taken out of its batch keeps its values after the others went.
  RowValues last = std::move(rows[1]);
  rows.clear();
  EXPECT_EQ(last.size(), 2u);
  EXPECT_EQ(last.find_value("b")->get<Value::Kind::Text>(), long_text(2).get<Value::Kind::Text>());
}

TEST(RowBatch, ACopyOrAGrownRowLeavesItsBatchAlone) {
  const auto shape = std::make_shared<const RowShape>(std::vector<ColumnName>{ColumnName("a")});
  RowBatch batch(shape, 2);
  RowValues first = batch.next();
  RowValues second = batch.next();
  first.set(0, long_text(1));
  second.set(0, long_text(2));

  RowValues copy = first;
  copy.set(0, long_text(3));
  EXPECT_EQ(first.find_value("a")->get<Value::Kind::Text>(), long_text(1).get<Value::Kind::Text>());
  // Assignment over a copy that already holds a value has to replace that value, while the source
  // row keeps its own.
  copy = second;
  EXPECT_EQ(copy.find_value("a")->get<Value::Kind::Text>(), long_text(2).get<Value::Kind::Text>());

  // A name outside the shape moves the row to slots of its own; its
  // neighbour in the batch keeps its value.
  first.insert_or_assign("b", Value::integer(7));
  EXPECT_EQ(first.slot_count(), 2u);
  EXPECT_EQ(first.find_value("a")->get<Value::Kind::Text>(), long_text(1).get<Value::Kind::Text>());
  EXPECT_EQ(first.find_value("b")->get<Value::Kind::Integer>(), 7);
  EXPECT_EQ(second.find_value("a")->get<Value::Kind::Text>(), long_text(2).get<Value::Kind::Text>());
  EXPECT_EQ(second.find_value("b"), nullptr);
  EXPECT_EQ(shape->size(), 1u);

  // Assigning a row over another of the same batch frees only the slots it
  // had.
  second = std::move(first);
  // The target had one slot in the batch and takes over the two that the grown row moved to, so
  // both "a" and "b" arrive.
  EXPECT_EQ(second.size(), 2u);
  EXPECT_EQ(second.find_value("a")->get<Value::Kind::Text>(), long_text(1).get<Value::Kind::Text>());
}

TEST(ResultRow, CellMetadataIsCopiedWithTheRow) {
  ResultRow a;
  EXPECT_FALSE(a.cell_metadata);
  // The metadata is optional and absent by default, so it has to be created before an entry can be
  // written.
  a.cell_metadata.emplace()["v"] = CellMetadata{5, 10, std::nullopt};
  // The copy must be deep: changing or resetting b's metadata below may not reach a.
  ResultRow b = a;
  (*b.cell_metadata)["v"].write_timestamp = 6;
  EXPECT_EQ(a.cell_metadata->at("v").write_timestamp, 5);
  EXPECT_EQ(b.cell_metadata->at("v").write_timestamp, 6);
  b.cell_metadata.reset();
  EXPECT_FALSE(b.cell_metadata);
  EXPECT_TRUE(a.cell_metadata);
}

TEST(PartitionKeyRef, RowsOfOnePartitionShareItsBytes) {
  ResultRow a;
  a.partition_key = Bytes{1, 2, 3};
  ResultRow b = a;
  // Equal data pointers show that copying a row shares the key bytes instead of duplicating them.
  EXPECT_EQ(a.partition_key.data(), b.partition_key.data());
  EXPECT_EQ(b.partition_key.bytes(), (Bytes{1, 2, 3}));
  // Equality goes by content, since the right-hand key here is built separately and has its own
  // storage.
  EXPECT_TRUE(a.partition_key == PartitionKeyRef(Bytes{1, 2, 3}));
  EXPECT_FALSE(a.partition_key == PartitionKeyRef(Bytes{1, 2}));
  EXPECT_TRUE(ResultRow{}.partition_key.empty());
  EXPECT_EQ(ResultRow{}.partition_key.size(), 0u);
}

TEST(AccessPathName, SharedNames) {
  // Two different fallback paths report the same name, so the name cannot be mapped back to a
  // single path.
  EXPECT_EQ(access_path_name(AccessPath::FallbackNoSchema), "fallback_full_scan");
  EXPECT_EQ(access_path_name(AccessPath::FallbackReserved5), "fallback_full_scan");
  EXPECT_EQ(access_path_name(AccessPath::FullScan), "full_scan");
  EXPECT_EQ(access_path_name(AccessPath::ClusteringSlice), "clustering_slice");
  // Unknown has no name at all, and callers must handle the empty result.
  EXPECT_FALSE(access_path_name(AccessPath::Unknown));
}

}  // namespace
}  // namespace hx::query
