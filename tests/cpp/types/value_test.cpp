/*
 * Tests the Value type: the numbers behind its kinds, its equality, and the ownership of payloads
 * across copy, assignment and move. values_equal is strict about representation, so values that
 * mean the same number but differ in kind, scale or byte width are unequal. The ownership tests
 * change one side after a copy and check that the other side kept its content. The last test pins
 * the names printed for related enums, two of them reached by number.
 */
#include "types/value.h"

#include <cmath>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "types/json_value.h"
#include "types/named_enums.h"

namespace hx {
namespace {

// One row of the equality table; name is printed when the row fails.
struct EqCase {
  const char* name;
  Value a;
  Value b;
  bool equal;
};

// Inserting or moving a kind shifts the ones after it and would change the meaning of stored
// indexes, so Integer has to stay 2, TinyInt 16, Frozen 24 and Inet 26.
TEST(ValueTest, KindOrderIsTheSerialisedIndex) {
  EXPECT_EQ(static_cast<int>(Value::integer(1).kind()), 2);
  EXPECT_EQ(static_cast<int>(Value::tinyint(1).kind()), 16);
  EXPECT_EQ(static_cast<int>(Value::inet({1, 2, 3, 4}).kind()), 26);
  EXPECT_EQ(static_cast<int>(Value::frozen(Value::null()).kind()), 24);
  EXPECT_EQ(value_type_name(Value::Kind::Tombstone), "Tombstone");
}

TEST(ValueTest, Equality) {
  const double nan = std::nan("");
  // obj1 and obj2 hold the same members in a different order; one and one_float differ in number
  // type alone.
  JsonValue obj1 = JsonValue::parse(R"({"a": 1, "b": [true, null]})");
  JsonValue obj2 = JsonValue::parse(R"({"b": [true, null], "a": 1})");
  JsonValue one = JsonValue::parse("1");
  JsonValue one_float = JsonValue::parse("1.0");
  // Builds a user type with one field, so that an absent field (nullopt) can be set against one
  // holding an explicit null.
  auto udt_with = [](std::optional<Value> v) {
    return Value::udt(UdtValue{"t", "ks", {UdtField{"f", std::move(v)}}});
  };
  // Pairs that look alike can differ by kind (Integer 1 and BigInt 1), by wrapper (Frozen and a
  // bare list), by element order in sets and maps, or by stored form. Decimal scale 1 with 0x0A
  // and scale 0 with 0x01 both mean 1, and compare_decimals calls them equal, yet they are unequal
  // here. Nested elements follow the same float rules, so lists holding 0.0 and -0.0 differ.
  const std::vector<EqCase> cases = {
      // Floats as Cassandra's Float.compare / Double.compare: every NaN equals
      // every NaN, -0.0 is not 0.0.
      {"nan", Value::float64(nan), Value::float64(nan), true},
      {"nan payloads", Value::float64(nan), Value::float64(-std::nan("1")), true},
      {"nan32", Value::float32(std::nanf("")), Value::float32(std::nanf("")), true},
      {"nan vs number", Value::float64(nan), Value::float64(1.5), false},
      {"zeros", Value::float64(0.0), Value::float64(-0.0), false},
      {"zeros32", Value::float32(0.0f), Value::float32(-0.0f), false},
      {"negative zeros", Value::float64(-0.0), Value::float64(-0.0), true},
      {"zeros in a list", Value::list({Value::float64(0.0)}), Value::list({Value::float64(-0.0)}), false},
      {"nan in a tuple", Value::tuple({Value::float32(std::nanf(""))}), Value::tuple({Value::float32(std::nanf(""))}),
       true},
      {"int vs bigint", Value::integer(1), Value::bigint(1), false},
      {"bigint vs counter", Value::bigint(1), Value::counter(1), false},
      {"text vs blob", Value::text("a"), Value::blob({'a'}), false},
      {"frozen vs list", Value::frozen(Value::list({Value::integer(1)})), Value::list({Value::integer(1)}), false},
      {"frozen", Value::frozen(Value::list({Value::integer(1)})), Value::frozen(Value::list({Value::integer(1)})),
       true},
      {"set order", Value::set({Value::integer(1), Value::integer(2)}),
       Value::set({Value::integer(2), Value::integer(1)}), false},
      {"list vs set", Value::list({Value::integer(1)}), Value::set({Value::integer(1)}), false},
      {"map order",
       Value::map({{Value::integer(1), Value::text("a")}, {Value::integer(2), Value::text("b")}}),
       Value::map({{Value::integer(2), Value::text("b")}, {Value::integer(1), Value::text("a")}}), false},
      {"map", Value::map({{Value::integer(1), Value::text("a")}}), Value::map({{Value::integer(1), Value::text("a")}}),
       true},
      {"decimal scale", Value::decimal(1, {0x0A}), Value::decimal(0, {0x01}), false},
      {"decimal", Value::decimal(1, {0x0A}), Value::decimal(1, {0x0A}), true},
      {"varint width", Value::varint({0x00, 0x01}), Value::varint({0x01}), false},
      {"json key order", Value::json(obj1), Value::json(obj2), true},
      {"json 1 vs 1.0", Value::json(one), Value::json(one_float), false},
      {"udt absent vs null", udt_with(std::nullopt), udt_with(Value::null()), false},
      {"udt absent", udt_with(std::nullopt), udt_with(std::nullopt), true},
      {"duration no normalisation", Value::duration(1, 0, 0), Value::duration(0, 30, 0), false},
      {"tombstone", Value::tombstone({5, TombstoneType::RangeTombstone, 6, 7, RowKey{{1}}, std::nullopt}),
       Value::tombstone({5, TombstoneType::RangeTombstone, 6, 7, RowKey{{1}}, std::nullopt}), true},
      {"tombstone bound", Value::tombstone({5, TombstoneType::RangeTombstone, 6, 7, RowKey{{1}}, std::nullopt}),
       Value::tombstone({5, TombstoneType::RangeTombstone, 6, 7, RowKey{{2}}, std::nullopt}), false},
      {"null", Value::null(), Value::null(), true},
      {"inet", Value::inet({1, 2, 3, 4}), Value::inet({1, 2, 3, 4}), true},
  };
  for (const auto& c : cases) EXPECT_EQ(values_equal(c.a, c.b), c.equal) << c.name;
}

TEST(ValueTest, CopyIsDeep) {
  // inner is copied into outer, and outer is then copied as a whole. The write below reaches
  // through the frozen wrapper into the list, which a shallow copy would share with outer.
  Value inner = Value::list({Value::text("a")});
  Value outer = Value::frozen(inner);
  Value copy = outer;
  copy.get<Value::Kind::Frozen>()->get<Value::Kind::List>()[0] = Value::text("b");
  EXPECT_TRUE(values_equal(*outer.get<Value::Kind::Frozen>(), inner));
  EXPECT_FALSE(values_equal(outer, copy));
}

// The Json payload is copied and freed away from this header; a copy must
// still own its own document, and assignment must replace, not share, it.
TEST(ValueTest, JsonCopyAndAssignmentOwnTheirDocument) {
  const Value original = Value::json(JsonValue::parse(R"({"k": [1, 2]})"));
  Value copy = original;
  (*copy.get<Value::Kind::Json>())["k"].push_back(3);
  EXPECT_EQ(original.get<Value::Kind::Json>()->dump(), R"({"k":[1,2]})");
  EXPECT_EQ(copy.get<Value::Kind::Json>()->dump(), R"({"k":[1,2,3]})");

  // The target already owns a document, so the assignment has to replace the empty array with its
  // own copy of the source.
  Value assigned = Value::json(JsonValue::parse("[]"));
  assigned = copy;
  (*copy.get<Value::Kind::Json>())["k"] = nullptr;
  // k was set to null in copy after the assignment, and that must not show through here.
  EXPECT_EQ(assigned.get<Value::Kind::Json>()->dump(), R"({"k":[1,2,3]})");

  Value moved = Value::json(JsonValue::parse("true"));
  moved = std::move(assigned);
  EXPECT_EQ(moved.get<Value::Kind::Json>()->dump(), R"({"k":[1,2,3]})");

  // Growing the vector relocates its elements, so the first and the last are read back to show
  // that their documents came along.
  std::vector<Value> grown;
  for (int i = 0; i < 33; ++i) grown.push_back(Value::json(JsonValue(i)));
  EXPECT_EQ(grown[0].get<Value::Kind::Json>()->get<int>(), 0);
  EXPECT_EQ(grown[32].get<Value::Kind::Json>()->get<int>(), 32);
  // std::vector copies its elements on growth when the move constructor may throw and a copy
  // constructor exists, and each such copy would clone a JSON document.
  static_assert(std::is_nothrow_move_constructible_v<Value>, "vectors of values must move, not copy, on growth");
}

// A user-defined value and a tombstone live on the heap; copies and
// assignments must still each own their payload, and a copy of an
// assignment's source must not be disturbed by writes to the source.
TEST(ValueTest, UdtAndTombstoneCopiesOwnTheirPayload) {
  const Value udt = Value::udt(UdtValue{"t", "ks", {UdtField{"f", Value::integer(1)}}});
  Value udt_copy = udt;
  // Both a nested field and a plain string member are changed in the copy, so sharing at either
  // level would show up in udt.
  udt_copy.get<Value::Kind::Udt>().fields[0].value = Value::integer(2);
  udt_copy.get<Value::Kind::Udt>().type_name = "u";
  EXPECT_EQ(udt.get<Value::Kind::Udt>().type_name, "t");
  EXPECT_EQ(udt.get<Value::Kind::Udt>().fields[0].value->get<Value::Kind::Integer>(), 1);
  ASSERT_NE(udt_copy.get_if<Value::Kind::Udt>(), nullptr);
  EXPECT_EQ(udt_copy.get_if<Value::Kind::Udt>()->fields[0].value->get<Value::Kind::Integer>(), 2);
  // Asking get_if for a kind that is not held gives a null pointer.
  EXPECT_EQ(udt.get_if<Value::Kind::Tombstone>(), nullptr);

  const TombstoneInfo info{5, TombstoneType::RangeTombstone, 6, 7, RowKey{{1}}, RowKey{{2}}};
  Value tomb = Value::tombstone(info);
  // Starts out as text, so the assignment also has to switch the kind held.
  Value assigned = Value::text("replaced");
  assigned = tomb;
  // Written after the assignment; info, kept apart from both values, is the reference that
  // assigned still has to match.
  tomb.get<Value::Kind::Tombstone>().range_start = std::nullopt;
  EXPECT_EQ(assigned.get<Value::Kind::Tombstone>(), info);
  EXPECT_FALSE(values_equal(assigned, tomb));

  Value moved = Value::integer(3);
  moved = std::move(assigned);
  EXPECT_EQ(moved.get<Value::Kind::Tombstone>(), info);
  std::vector<Value> grown;
  // deletion_time doubles as the index, which lets the two reads below tell whether an element
  // kept its own payload.
  for (int i = 0; i < 33; ++i) grown.push_back(Value::tombstone({i, TombstoneType::CellTombstone, i, {}, {}, {}}));
  EXPECT_EQ(grown[0].get<Value::Kind::Tombstone>().deletion_time, 0);
  EXPECT_EQ(grown[32].get<Value::Kind::Tombstone>().deletion_time, 32);
}

TEST(NamedEnumsTest, Names) {
  EXPECT_EQ(value_kind_name(ValueKind::Null), "Null");
  EXPECT_EQ(value_kind_name(ValueKind::Tombstone), "Tombstone");
  EXPECT_EQ(value_kind_name(ValueKind::Float32), "Float32");
  EXPECT_EQ(sstable_version_name(SSTableVersion::Legacy), "Legacy");
  // Casting from a number ties the name to its position: 17 has to stay V5_0NewBigFormat and,
  // below, 1 has to stay InvalidJson.
  EXPECT_EQ(sstable_version_name(static_cast<SSTableVersion>(17)), "V5_0NewBigFormat");
  EXPECT_EQ(schema_load_error_kind_name(static_cast<SchemaLoadErrorKind>(1)), "InvalidJson");
  EXPECT_EQ(query_plan_type_name(QueryPlanType::PointLookup), "PointLookup");
  EXPECT_EQ(plan_step_type_name(PlanStepType::Aggregate), "Aggregate");
}

}  // namespace
}  // namespace hx
