/*
 * Feeds hand-built CQL values through build_element_array and checks the Arrow array that comes
 * back, or the exact text of the error. Most tests parse or assemble a CqlType, collect pointers
 * to the entries with refs, and pass both to build_ok or build_error. build_ok checks type and
 * validity for every array it returns, so the tests themselves look only at offsets, nulls and
 * child values. Error texts are compared whole, so rewording a message in the builder means
 * changing it here too.
 */
#include "export/element_arrays.h"
#include "types/json_value.h"

#include <string>
#include <vector>

#include <arrow/array.h>
#include <arrow/type.h>
#include <gtest/gtest.h>

#include "export/arrow_types.h"
#include "export/export_test_support.h"
#include "types/cql_type_parser.h"

namespace hx::exporting {
namespace {

CqlType type_named(std::string_view text) {
  auto t = parse_cql_type(text);
  EXPECT_TRUE(t.has_value()) << text;
  return *t;
}

// The pointers lead into the caller's vector, so that vector must outlive the result and must not
// grow meanwhile. No entry here is ever nullptr; a test that wants an absent entry builds its
// pointer list by hand.
std::vector<const Value*> refs(const std::vector<Value>& values) {
  std::vector<const Value*> out;
  for (const Value& v : values) out.push_back(&v);
  return out;
}

// Builds and checks the array has exactly the type the mapping declares.
std::shared_ptr<arrow::Array> build_ok(const CqlType& type, const std::vector<const Value*>& entries) {
  auto got = build_element_array(type, entries);
  // The message is streamed only when the check fails, so error() is not read on a result that
  // holds a value.
  EXPECT_TRUE(got.has_value()) << got.error().message();
  // EXPECT_TRUE records a failure but carries on, and ASSERT cannot be used in a function that
  // returns a value. Callers therefore stop on the nullptr with their own ASSERT_NE.
  if (!got) return nullptr;
  EXPECT_TRUE((*got)->type()->Equals(*cql_type_to_arrow(type))) << (*got)->type()->ToString();
  // ValidateFull also walks the data, such as every offset, where plain Validate makes only the
  // cheap checks.
  EXPECT_TRUE((*got)->ValidateFull().ok()) << (*got)->ValidateFull().ToString();
  return *got;
}

std::string build_error(const CqlType& type, const std::vector<const Value*>& entries) {
  auto got = build_element_array(type, entries);
  EXPECT_FALSE(got.has_value());
  // An unexpected success yields an empty string, so the caller's comparison with the message
  // fails as well.
  return got ? std::string() : got.error().message();
}

TEST(ElementArrays, ListOffsetsValidityAndChild) {
  const std::vector<Value> values = {Value::list({Value::integer(1), Value::integer(2)}), Value::null(),
                                     Value::list({})};
  // Four rows: a list of two, a null value, an absent entry and an empty list. The nullptr shifts
  // values[2] to row 3.
  const std::vector<const Value*> entries = {&values[0], &values[1], nullptr, &values[2]};
  const auto array = build_ok(type_named("list<int>"), entries);
  ASSERT_NE(array, nullptr);
  const auto& list = static_cast<const arrow::ListArray&>(*array);
  // Four rows need five offsets. Row 0 takes children 0 and 1, so the offset moves to 2; the null,
  // the absent and the empty row add no children and it stays there. Rows 1 to 3 thus look alike
  // by offsets, and only the validity checks below tell the empty list from the two nulls.
  const std::vector<std::int32_t> offsets = {0, 2, 2, 2, 2};
  for (int i = 0; i <= 4; ++i) EXPECT_EQ(list.value_offset(i), offsets[static_cast<std::size_t>(i)]) << i;
  EXPECT_TRUE(list.IsValid(0));
  EXPECT_TRUE(list.IsNull(1));
  EXPECT_TRUE(list.IsNull(2));
  EXPECT_TRUE(list.IsValid(3));
  EXPECT_EQ(list.values()->ToString(), test::array_of(arrow::int32(), "[1, 2]")->ToString());
}

// With no entries there is no value to infer a type from, so nested child types must come from the
// CqlType alone.
TEST(ElementArrays, EmptyEntryListsGiveEmptyArraysOfTheType) {
  for (const char* text : {"int", "list<frozen<map<text, list<int>>>>", "map<uuid, tuple<int, decimal>>",
                           "tuple<varint, set<inet>>"}) {
    SCOPED_TRACE(text);
    const auto array = build_ok(type_named(text), {});
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(array->length(), 0);
  }
}

struct ScalarCase {
  const char* name;
  const char* type;
  Value element;
  std::string expected_json;  // the child array; empty: fails with `message`
  std::string message;
};

TEST(ElementArrays, ScalarElementsAcceptTheirKindsOnly) {
  // Counters go one way: a counter list takes bigints, but a bigint list refuses counters. The
  // decimal bytes 0x30 0x39 are 12345, which at scale 2 is 123.45 and at the export scale 9 is
  // 123.450000000. The refused varint, 10^38, has 39 digits, one more than Decimal128(38, 0) can
  // hold.
  const std::vector<ScalarCase> cases = {
      {"counter in bigint list", "list<bigint>", Value::counter(5), "", "expected BigInt value in element, got Counter(5)"},
      {"counter in counter list", "list<counter>", Value::counter(5), "[5]", ""},
      {"bigint in counter list", "list<counter>", Value::bigint(6), "[6]", ""},
      {"double rounded into float", "list<float>", Value::float64(0.1), "[0.1]", ""},
      {"float widened into double", "list<double>", Value::float32(0.5f), "[0.5]", ""},
      {"json refused as text", "list<text>", Value::json(JsonValue::parse("{\"a\":1}")), "",
       "expected Text value in element, got Json(Object {\"a\": Number(1)})"},
      {"date refused as int", "list<int>", Value::date(3), "", "expected Int value in element, got Date(3)"},
      {"text in int list", "list<int>", Value::text("x"), "", "expected Int value in element, got Text(\"x\")"},
      {"frozen null is null", "list<int>", Value::frozen(Value::null()), "[null]", ""},
      {"inet as text", "list<inet>", Value::inet({127, 0, 0, 1}), "[\"127.0.0.1\"]", ""},
      {"duration as text", "list<duration>", Value::duration(0, 5, 0), "[\"5d\"]", ""},
      {"decimal rescaled", "list<decimal>", Value::decimal(2, {0x30, 0x39}), "[\"123.450000000\"]", ""},
      {"decimal scale passes through unchanged", "list<decimal>", Value::decimal(12, {1}), "",
       "decimal scale 12 exceeds the fixed export scale 9; refusing to truncate (would lose precision): value "
       "0.000000000001"},
      {"varint out of range", "list<varint>", Value::varint(test::be_bytes(test::pow10(38))), "",
       "varint value exceeds Decimal128(38, 0) range: value 100000000000000000000000000000000000000"},
      {"custom renders a frozen value", "list<'org.example.X'>", Value::frozen(Value::integer(4)), "[\"4\"]", ""},
  };
  for (const ScalarCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each element is wrapped in a one-element list, so it is built as a child and not as a row of
    // its own.
    const std::vector<Value> values = {Value::list({c.element})};
    const CqlType type = type_named(c.type);
    if (c.expected_json.empty()) {
      EXPECT_EQ(build_error(type, refs(values)), c.message);
      continue;
    }
    const auto array = build_ok(type, refs(values));
    ASSERT_NE(array, nullptr);
    const auto child = static_cast<const arrow::ListArray&>(*array).values();
    // The expected array borrows the child's own type, so this compares values only; build_ok has
    // already checked the type.
    EXPECT_TRUE(child->Equals(*test::array_of(child->type(), c.expected_json))) << child->ToString();
  }
}

TEST(ElementArrays, SetKeepsStoredOrderAndDuplicates) {
  const std::vector<Value> values = {Value::set({Value::text("b"), Value::text("a"), Value::text("b")})};
  const auto array = build_ok(type_named("set<text>"), refs(values));
  ASSERT_NE(array, nullptr);
  // A set is read back as a ListArray. Sorting or removing duplicates would turn b, a, b into
  // something else and fail here.
  EXPECT_TRUE(static_cast<const arrow::ListArray&>(*array).values()->Equals(
      *test::array_of(arrow::utf8(), R"(["b", "a", "b"])")));
}

TEST(ElementArrays, MapKeysMayNotBeNullValuesMay) {
  const CqlType type = type_named("map<text, int>");
  const std::vector<Value> null_key = {Value::map({{Value::null(), Value::integer(1)}})};
  EXPECT_EQ(build_error(type, refs(null_key)), "null key in map is not allowed in Arrow MapArray");
  // The frozen wrapper is taken off before the null check, so a wrapped null key is refused like a
  // bare one.
  const std::vector<Value> frozen_null_key = {Value::map({{Value::frozen(Value::null()), Value::integer(1)}})};
  EXPECT_EQ(build_error(type, refs(frozen_null_key)), "null key in map is not allowed in Arrow MapArray");

  const std::vector<Value> values = {Value::map({{Value::text("k"), Value::null()}, {Value::text("a"), Value::integer(2)}}),
                                     Value::null()};
  const auto array = build_ok(type, refs(values));
  ASSERT_NE(array, nullptr);
  const auto& map = static_cast<const arrow::MapArray&>(*array);
  EXPECT_TRUE(map.keys()->Equals(*test::array_of(arrow::utf8(), R"(["k", "a"])")));  // stored order
  // The null map in row 1 adds no entry, so keys and items both have length 2, all of it from row
  // 0.
  EXPECT_TRUE(map.items()->Equals(*test::array_of(arrow::int32(), "[null, 2]")));
  EXPECT_TRUE(map.IsNull(1));
  // An empty list is not taken for an empty map: the kind counts even when there are no entries.
  const std::vector<Value> not_a_map = {Value::list({})};
  EXPECT_EQ(build_error(type, refs(not_a_map)), "expected Map value, got List([])");
}

TEST(ElementArrays, TupleMembersByPosition) {
  // The type has two members. Row 0 is one short and gets a null for the second; row 1 has one too
  // many and its boolean is dropped.
  const std::vector<Value> values = {
      Value::tuple({Value::integer(5)}),
      Value::tuple({Value::integer(6), Value::text("t"), Value::boolean(true)}),
      Value::null(),
  };
  const auto array = build_ok(type_named("tuple<int, text>"), refs(values));
  ASSERT_NE(array, nullptr);
  const auto& s = static_cast<const arrow::StructArray&>(*array);
  // Struct children have one slot per row, unlike list children, so the null tuple in row 2 still
  // takes a null in each field.
  EXPECT_TRUE(s.field(0)->Equals(*test::array_of(arrow::int32(), "[5, 6, null]")));
  EXPECT_TRUE(s.field(1)->Equals(*test::array_of(arrow::utf8(), R"([null, "t", null])")));
  EXPECT_TRUE(s.IsValid(0));
  EXPECT_TRUE(s.IsNull(2));
}

TEST(ElementArrays, TupleKindsAreCheckedBeforeAnyMember) {
  // Row 0 holds a bad element, but the last row's kind is reported first.
  const std::vector<Value> values = {Value::tuple({Value::text("bad")}), Value::integer(9)};
  // Checking members while walking the rows would report the text in row 0 instead.
  EXPECT_EQ(build_error(type_named("tuple<int>"), refs(values)), "expected Tuple value, got Integer(9)");
}

TEST(ElementArrays, UdtFieldsByExactName) {
  const CqlType type = CqlType::udt("t", {{"a", CqlType(CqlType::Kind::Int)}, {"b", CqlType(CqlType::Kind::Text)}});
  // There is no field a, so that column is null; c is not in the type and is ignored; of the two b
  // fields the first wins.
  UdtValue v1{"t", "ks", {{"b", Value::text("first")}, {"c", Value::integer(1)}, {"b", Value::text("second")}}};
  // The differing type name and keyspace do not matter, but field names are case-sensitive: A does
  // not fill a. A field present without a value reads as null.
  UdtValue v2{"other_name", "other_ks", {{"A", Value::integer(1)}, {"a", std::nullopt}}};
  const std::vector<Value> values = {Value::udt(v1), Value::frozen(Value::udt(v2)), Value::null()};
  const auto array = build_ok(type, refs(values));
  ASSERT_NE(array, nullptr);
  const auto& s = static_cast<const arrow::StructArray&>(*array);
  EXPECT_TRUE(s.field(0)->Equals(*test::array_of(arrow::int32(), "[null, null, null]")));
  EXPECT_TRUE(s.field(1)->Equals(*test::array_of(arrow::utf8(), R"(["first", null, null])")));
  // Only the null entry counts. Row 1 has null in both fields and is still a valid struct.
  EXPECT_EQ(s.null_count(), 1);
  const std::vector<Value> wrong = {Value::tuple({})};
  EXPECT_EQ(build_error(type, refs(wrong)), "expected Udt value, got Tuple([])");
}

TEST(ElementArrays, NestedUdtInsideListOfFrozenCollections) {
  const CqlType inner = CqlType::udt("point", {{"x", CqlType(CqlType::Kind::Int)}, {"tags", CqlType::set(CqlType(CqlType::Kind::Text))}});
  const CqlType type = CqlType::list(CqlType::frozen(inner));
  const std::vector<Value> values = {Value::list({Value::frozen(Value::udt(UdtValue{
      "point", "ks", {{"x", Value::integer(1)}, {"tags", Value::set({Value::text("a")})}}}))})};
  const auto array = build_ok(type, refs(values));
  ASSERT_NE(array, nullptr);
  // Building the same input a second time must print the same array.
  EXPECT_EQ(array->ToString(), build_ok(type, refs(values))->ToString());
  const auto& points = static_cast<const arrow::StructArray&>(*static_cast<const arrow::ListArray&>(*array).values());
  EXPECT_TRUE(points.field(0)->Equals(*test::array_of(arrow::int32(), "[1]")));
  // A type mismatch deep down reads like one at the top.
  const std::vector<Value> bad = {Value::list({Value::udt(UdtValue{"point", "ks", {{"x", Value::text("no")}}})})};
  // The message names neither the field x nor the row. The bad UDT is also not wrapped in Frozen
  // although the type is frozen, and it is still read as far as its field.
  EXPECT_EQ(build_error(type, refs(bad)), "expected Int value in element, got Text(\"no\")");
}

TEST(ElementArrays, FrozenListInsideListIsUnwrappedOnce) {
  // One inner list is wrapped in Frozen and the other is bare; the frozen element type accepts
  // both.
  const std::vector<Value> values = {
      Value::list({Value::frozen(Value::list({Value::integer(1)})), Value::list({Value::integer(2)})})};
  const auto array = build_ok(type_named("list<frozen<list<int>>>"), refs(values));
  ASSERT_NE(array, nullptr);
  const auto& inner = static_cast<const arrow::ListArray&>(*static_cast<const arrow::ListArray&>(*array).values());
  // Both inner lists share one child array, so their integers stand side by side.
  EXPECT_TRUE(inner.values()->Equals(*test::array_of(arrow::int32(), "[1, 2]")));
  // A frozen value inside a frozen value is not unwrapped a second time.
  const std::vector<Value> twice = {Value::list({Value::frozen(Value::frozen(Value::integer(1)))})};
  EXPECT_EQ(build_error(type_named("list<int>"), refs(twice)), "expected Int value in element, got Frozen(Integer(1))");
}

TEST(ElementArrays, MemberlessTupleAndUdtAreText) {
  const std::vector<Value> values = {Value::tuple({Value::integer(1)}), Value::null()};
  // The declared type has no members though the value has one. What Arrow type results is checked
  // in build_ok, against cql_type_to_arrow.
  const auto array = build_ok(CqlType::tuple({}), refs(values));
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(array->null_count(), 1);
  const std::vector<Value> wrong = {Value::integer(1)};
  // Having no members to build does not skip the kind check: an integer is still refused for a
  // UDT.
  EXPECT_EQ(build_error(CqlType::udt("u", {}), refs(wrong)), "expected Udt value, got Integer(1)");
}

}  // namespace
}  // namespace hx::exporting
