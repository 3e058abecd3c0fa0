#include "query/value_ops.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "types/value_text.h"

namespace hx::query {
namespace {

TEST(CompareValues, OrdersAcrossNumericKindsExactly) {
  struct Case {
    Value a;
    Value b;
    int expected;  // -1, 0, 1; 2 for an error
  };
  const std::vector<Case> cases = {
      {Value::integer(5), Value::bigint(5), 0},
      {Value::tinyint(-1), Value::float64(-0.5), -1},
      // 2^53 + 1 is not a double; it still orders above 2^53.
      {Value::bigint(9007199254740993), Value::bigint(9007199254740992), 1},
      {Value::bigint(9007199254740993), Value::float64(9007199254740992.0), 1},
      {Value::float64(std::nan("")), Value::float64(1e300), 1},
      {Value::text("a"), Value::text("b"), -1},
      {Value::text("ab"), Value::text("a"), 1},
      {Value::varint({0x01, 0x00}), Value::varint({0x7f}), 1},
      {Value::decimal(1, {0x0a}), Value::decimal(0, {0x01}), 0},
      {Value::text("5"), Value::integer(5), 2},
      {Value::null(), Value::integer(5), 2},
      {Value::null(), Value::null(), 2},
      {Value::duration(1, 0, 0), Value::duration(0, 31, 0), 2},
      // A zero-length value sorts before every value of its type.
      {Value::empty(), Value::integer(-2147483647 - 1), -1},
      {Value::float64(-INFINITY), Value::empty(), 1},
      {Value::text(""), Value::empty(), 1},
      {Value::empty(), Value::empty(), 0},
      {Value::empty(), Value::null(), 2},
      {Value::null(), Value::empty(), 2},
  };
  for (const Case& c : cases) {
    auto r = compare_values(c.a, c.b);
    int got = !r ? 2 : (*r < 0 ? -1 : (*r > 0 ? 1 : 0));
    EXPECT_EQ(got, c.expected) << debug_value(c.a) << " vs " << debug_value(c.b);
    if (!r) {
      EXPECT_EQ(r.error().to_string(), "Query execution error: Cannot compare incompatible types");
    }
  }
}

TEST(ValuesMatch, NumbersMatchAcrossKindsOthersStrictly) {
  EXPECT_TRUE(values_match(Value::integer(5), Value::bigint(5)));
  EXPECT_TRUE(values_match(Value::tinyint(5), Value::float64(5.0)));
  EXPECT_FALSE(values_match(Value::bigint(9007199254740993), Value::float64(9007199254740992.0)));
  // NaN is equal to NaN alone, as Java's Float.compare orders it.
  EXPECT_TRUE(values_match(Value::float64(std::nan("")), Value::float64(std::nan(""))));
  EXPECT_FALSE(values_match(Value::float64(std::nan("")), Value::float64(1.0)));
  EXPECT_FALSE(values_match(Value::bigint(0), Value::float64(std::nan(""))));
  // -0.0 is not 0.0, as Double.compare has it; the integer 0 is the double 0.0.
  EXPECT_FALSE(values_match(Value::float64(0.0), Value::float64(-0.0)));
  EXPECT_FALSE(values_match(Value::float32(-0.0f), Value::float64(0.0)));
  EXPECT_TRUE(values_match(Value::float32(-0.0f), Value::float64(-0.0)));
  EXPECT_FALSE(values_match(Value::bigint(0), Value::float64(-0.0)));
  EXPECT_TRUE(values_match(Value::integer(0), Value::float32(0.0f)));
  EXPECT_FALSE(values_match(Value::frozen(Value::list({Value::float64(-0.0)})),
                            Value::frozen(Value::list({Value::float64(0.0)}))));
  EXPECT_FALSE(values_match(Value::text("5"), Value::integer(5)));
  EXPECT_TRUE(values_match(Value::varint({0x00, 0x05}), Value::varint({0x05})));
  EXPECT_TRUE(values_match(Value::empty(), Value::empty()));
  EXPECT_FALSE(values_match(Value::empty(), Value::integer(0)));
  EXPECT_FALSE(values_match(Value::text(""), Value::empty()));
  EXPECT_FALSE(values_match(Value::empty(), Value::null()));
}

TEST(CoerceLiteral, IntegerLiteralsTakeTheColumnKind) {
  struct Case {
    Value literal;
    Value::Kind target;
    std::string expected;  // "-" when it does not coerce
  };
  const std::vector<Case> cases = {
      {Value::bigint(5), Value::Kind::Integer, "Integer(5)"},
      {Value::bigint(-128), Value::Kind::TinyInt, "TinyInt(-128)"},
      {Value::bigint(128), Value::Kind::TinyInt, "-"},
      {Value::bigint(3000000000), Value::Kind::Integer, "-"},
      {Value::bigint(-1), Value::Kind::Varint, "Varint([255])"},
      {Value::bigint(128), Value::Kind::Varint, "Varint([0, 128])"},
      {Value::bigint(7), Value::Kind::Float32, "Float32(7.0)"},
      {Value::float64(1.5), Value::Kind::Float32, "Float32(1.5)"},
      {Value::text("x"), Value::Kind::Integer, "-"},
      {Value::null(), Value::Kind::Integer, "Null"},
      // A function's int meets a varint as its number: Cassandra reads its
      // bytes as the varint they spell.
      {Value::integer(1), Value::Kind::Varint, "Varint([1])"},
      {Value::integer(-1), Value::Kind::Varint, "Varint([255])"},
      {Value::smallint(300), Value::Kind::Varint, "Varint([1, 44])"},
      // '' is the empty value of an inet or a timestamp, and meets an empty
      // value as one; no other type reads it so.
      {Value::text(""), Value::Kind::Inet, "Empty"},
      {Value::text(""), Value::Kind::Timestamp, "Empty"},
      {Value::text(""), Value::Kind::Empty, "Empty"},
      {Value::text(""), Value::Kind::Date, "-"},
      {Value::text(""), Value::Kind::Time, "-"},
  };
  for (const Case& c : cases) {
    auto r = coerce_literal(c.literal, c.target);
    EXPECT_EQ(r ? debug_value(*r) : "-", c.expected) << debug_value(c.literal);
  }
}

TEST(LikeMatch, PatternTable) {
  struct Case {
    std::string text;
    std::string pattern;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"Alice", "A%", true},
      {"alice", "A%", false},
      {"abc", "a_c", true},
      {"abbc", "a_c", false},
      {"abc", "a.c", true},  // other characters keep their regular-expression meaning
      {"line\nfeed", "%", false},
      {"x", "(", false},  // does not compile: matches nothing
      {"anything", "(", false},
      {"ü", "_", true},  // one character, not one byte
      {"", "%", true},
      {"abc", "b", false},  // the whole text must match
  };
  for (const Case& c : cases) EXPECT_EQ(like_match(c.text, c.pattern), c.expected) << c.text << " LIKE " << c.pattern;
}

TEST(LikeMatch, OverlongPatternMatchesNothing) {
  std::string pattern(kMaxLikePatternBytes, '%');
  EXPECT_TRUE(like_match("abc", pattern));
  pattern += '%';
  EXPECT_FALSE(like_match("abc", pattern));
}

TEST(LikeMatch, BacktrackingPatternRunsInLinearTime) {
  // A backtracking engine takes exponential time on this pair.
  std::string text(5000, 'a');
  std::string pattern;
  for (int i = 0; i < 30; ++i) pattern += "a?";
  for (int i = 0; i < 30; ++i) pattern += "a";
  pattern += "(a|aa)*b";
  EXPECT_FALSE(like_match(text, pattern));
}

// The column's type decides how uuids order: a timeuuid, also one nested in
// a collection, tuple or user type, as TimeUUIDType (timestamp, then the
// remaining bytes signed), any other uuid as UUIDType (bytes unsigned).
TEST(CompareValues, TimeuuidsOrderByTheirColumnType) {
  // Same timestamp; the clock sequence byte is 0x7f in one, 0x80 in the other.
  const Uuid low = {0xd2, 0x17, 0x7d, 0xd0, 0xea, 0xa2, 0x11, 0xde, 0x7f, 0, 0, 0, 0, 0, 0, 0};
  const Uuid high = {0xd2, 0x17, 0x7d, 0xd0, 0xea, 0xa2, 0x11, 0xde, 0x80, 0, 0, 0, 0, 0, 0, 0};
  const CqlType timeuuid(CqlType::Kind::TimeUuid);
  const CqlType uuid(CqlType::Kind::Uuid);
  const CqlType tuple = CqlType::frozen(CqlType::tuple({CqlType(CqlType::Kind::Int), timeuuid}));
  const CqlType udt = CqlType::udt("stamp", {{"at", timeuuid}});
  struct Case {
    std::string name;
    const CqlType* type;
    Value a;
    Value b;
    std::weak_ordering expected;
  };
  const auto tuple_of = [](const Uuid& u) { return Value::tuple({Value::integer(1), Value::uuid(u)}); };
  const auto udt_of = [](const Uuid& u) { return Value::udt(UdtValue{"stamp", "ks", {UdtField{"at", Value::uuid(u)}}}); };
  const CqlType list = CqlType::list(timeuuid);
  const std::vector<Case> cases = {
      {"no type", nullptr, Value::uuid(low), Value::uuid(high), std::weak_ordering::less},
      {"uuid", &uuid, Value::uuid(low), Value::uuid(high), std::weak_ordering::less},
      {"timeuuid", &timeuuid, Value::uuid(low), Value::uuid(high), std::weak_ordering::greater},
      {"tuple", &tuple, tuple_of(low), tuple_of(high), std::weak_ordering::greater},
      {"list", &list, Value::list({Value::uuid(low)}), Value::list({Value::uuid(high)}), std::weak_ordering::greater},
      {"user type", &udt, udt_of(low), udt_of(high), std::weak_ordering::greater},
  };
  for (const Case& c : cases) {
    const auto order = compare_values(c.a, c.b, c.type);
    ASSERT_TRUE(order) << c.name;
    EXPECT_EQ(*order, c.expected) << c.name;
  }
}

// A tuple or user-type value with fewer components than another is equal to
// it when the other's extra components are all null (a value written before
// its user type grew, a literal that leaves fields out), as Cassandra's
// TupleType compares them; a component of a value before one left out; a
// list is no tuple: the shorter of two lists comes first.
TEST(CompareValues, MissingTrailingComponentsAreNull) {
  const auto udt = [](std::vector<std::optional<Value>> fields) {
    UdtValue u{"t2", "ks", {}};
    const char* names[] = {"a", "b", "c"};
    for (std::size_t i = 0; i < fields.size(); ++i) u.fields.push_back(UdtField{names[i], std::move(fields[i])});
    return Value::udt(std::move(u));
  };
  struct Case {
    std::string name;
    Value a;
    Value b;
    std::weak_ordering expected;
  };
  const std::vector<Case> cases = {
      {"user type, null field left out", udt({Value::integer(0)}), udt({Value::integer(0), std::nullopt}),
       std::weak_ordering::equivalent},
      {"user type, two null fields", udt({Value::integer(0), std::nullopt, std::nullopt}), udt({Value::integer(0)}),
       std::weak_ordering::equivalent},
      {"user type, field with a value", udt({Value::integer(0)}), udt({Value::integer(0), Value::text("x")}),
       std::weak_ordering::less},
      {"user type, field with a value first", udt({Value::integer(0), Value::text("x")}), udt({Value::integer(0)}),
       std::weak_ordering::greater},
      {"tuple, null element left out", Value::tuple({Value::integer(1)}),
       Value::tuple({Value::integer(1), Value::null()}), std::weak_ordering::equivalent},
      {"tuple, element with a value", Value::tuple({Value::integer(1)}),
       Value::tuple({Value::integer(1), Value::integer(2)}), std::weak_ordering::less},
      {"list", Value::list({Value::integer(1)}), Value::list({Value::integer(1), Value::integer(2)}),
       std::weak_ordering::less},
  };
  for (const Case& c : cases) {
    const auto order = compare_values(c.a, c.b);
    ASSERT_TRUE(order) << c.name;
    EXPECT_EQ(*order, c.expected) << c.name;
  }
}

TEST(CoerceLiteral, StringsTakeTemporalAndAddressKinds) {
  struct Case {
    Value literal;
    Value::Kind target;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {Value::text("2024-05-01"), Value::Kind::Timestamp, "Timestamp(1714521600000)"},
      {Value::text("2024-05-01"), Value::Kind::Date, "Date(19844)"},
      {Value::text("00:00:01"), Value::Kind::Time, "Time(1000000000)"},
      {Value::text("10.0.0.1"), Value::Kind::Inet, "Inet([10, 0, 0, 1])"},
      {Value::bigint(2147483648), Value::Kind::Date, "Date(0)"},
      {Value::text("soon"), Value::Kind::Timestamp, "-"},
  };
  for (const Case& c : cases) {
    auto r = coerce_literal(c.literal, c.target);
    EXPECT_EQ(r ? debug_value(*r) : "-", c.expected) << debug_value(c.literal);
  }
}

// CONTAINS on a frozen collection compares elements as Java's equals has
// the values Cassandra deserialises: by scale, by Double.equals, by bytes.
TEST(DeserialisedValuesEqual, AsJavaEqualsHasThem) {
  const double other_nan = std::bit_cast<double>(std::uint64_t{0x7ff8000000000001});
  struct Case {
    std::string type;
    Value a;
    Value b;
    bool equal;
  };
  const std::vector<Case> cases = {
      {"decimal", Value::decimal(1, {0x0a}), Value::decimal(1, {0x00, 0x0a}), true},
      {"decimal", Value::decimal(1, {0x0a}), Value::decimal(2, {0x64}), false},
      {"decimal", Value::decimal(1, {0x0a}), Value::decimal(0, {0x01}), false},
      {"double", Value::float64(NAN), Value::float64(other_nan), true},
      {"double", Value::float64(0.0), Value::float64(-0.0), false},
      {"float", Value::float32(-0.0f), Value::float32(-0.0f), true},
      {"inet", Value::inet({1, 2, 3, 4}), Value::inet({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 1, 2, 3, 4}), true},
      {"inet", Value::inet({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4}), Value::inet({1, 2, 3, 4}), false},
      {"frozen<tuple<double, int>>", Value::tuple({Value::float64(NAN), Value::integer(1)}),
       Value::tuple({Value::float64(other_nan), Value::integer(1)}), false},
      {"frozen<tuple<decimal, int>>", Value::tuple({Value::decimal(1, {0x0a}), Value::integer(1)}),
       Value::tuple({Value::decimal(1, {0x0a}), Value::integer(1)}), true},
      {"frozen<list<decimal>>", Value::list({Value::decimal(0, {0x01})}), Value::list({Value::decimal(1, {0x0a})}),
       false},
      {"frozen<set<double>>", Value::set({Value::float64(NAN), Value::float64(1)}),
       Value::set({Value::float64(1), Value::float64(other_nan)}), true},
      {"frozen<map<int, decimal>>", Value::map({{Value::integer(1), Value::decimal(2, {0x64})}}),
       Value::map({{Value::integer(1), Value::decimal(1, {0x0a})}}), false},
      {"int", Value::integer(1), Value::integer(1), true},
  };
  for (const Case& c : cases) {
    auto type = parse_cql_type(c.type);
    ASSERT_TRUE(type) << c.type;
    EXPECT_EQ(deserialised_values_equal(c.a, c.b, *type), c.equal) << c.type << ": " << debug_value(c.a) << " vs "
                                                                   << debug_value(c.b);
  }
}

}  // namespace
}  // namespace hx::query
