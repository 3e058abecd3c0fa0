// Typed values of the schema-driven format: fixed widths, collection
// framing and its bounds, tuples and user types cut short, nesting depth.
#include "format/legacy/value_parsing.h"

#include <gtest/gtest.h>

#include "legacy_bytes.h"
#include "base/vint.h"

namespace hx::legacy {
namespace {

using testing::ByteBuilder;
using K = CqlType::Kind;

// Runs raw bytes through decode_typed_value with a chosen type and compares either the resulting
// value or the exact error text. Two framings are covered: collections use a vint count and vint
// lengths, while tuples and user types put a 4-byte signed length before each field. The third
// argument is the nesting depth, which the decoder raises as it descends, and the fourth is the
// keyspace recorded in user type values. The last test goes through decode_column_value, which
// starts from a column's type text instead.
CqlType of(K kind) { return CqlType(kind); }

// The message is compared as a whole, which works because this decoder is given no cursor and so
// adds no file name or offset.
struct FailCase {
  const char* name;
  CqlType type;
  std::vector<std::uint8_t> bytes;
  const char* message;
};

// The bounds are tested from both sides. A list count of 2^30 passes the count check and fails on
// the first absent element, while one more is refused as a count. A tuple length of -2 is an
// error, whereas -1 is reserved for null. Months of 2^32 are a valid vint but do not fit in 32
// bits. Sets share the list's wording, so their error also says "List element".
TEST(LegacyValueParsing, RefusesMalformedValuesWithTheirMessage) {
  const std::vector<FailCase> cases = {
      {"boolean of two bytes", of(K::Boolean), {1, 0}, "Invalid boolean value length"},
      {"int of three bytes", of(K::Int), {0, 0, 1}, "Invalid int value length"},
      {"uuid of 15 bytes", of(K::Uuid), std::vector<std::uint8_t>(15, 0), "Invalid UUID value length"},
      {"decimal of 3 bytes", of(K::Decimal), {0, 0, 0}, "Invalid decimal value length"},
      {"date of 5 bytes", of(K::Date), {0, 0, 0, 0, 0}, "Invalid DATE value length"},
      {"inet of 5 bytes", of(K::Inet), {1, 2, 3, 4, 5}, "Invalid inet value length"},
      {"text not UTF-8", of(K::Text), {0xC3, 0x28}, "Invalid UTF-8 in text value"},
      {"json with trailing text", CqlType::custom("json"), {'{', '}', 'x'}, "Invalid JSON value"},
      {"duration with a fourth vint", of(K::Duration), {0, 0, 0, 0},
       "Duration value has trailing bytes after months/days/nanos"},
      {"duration months beyond i32", of(K::Duration), ByteBuilder{}.vint(zigzag_encode(std::int64_t{1} << 32)).raw({0, 0}).out,
       "Duration months out of i32 range"},
      {"list count above 2^30", CqlType::list(of(K::Int)), ByteBuilder{}.vint((1u << 30) + 1).out,
       "Failed to parse list element count"},
      {"list count 2^30 over no elements", CqlType::list(of(K::Int)), ByteBuilder{}.vint(1u << 30).out,
       "List declared more elements than present in buffer (truncated)"},
      {"set element longer than the data", CqlType::set(of(K::Blob)), ByteBuilder{}.vint(1).vint(5).raw({1}).out,
       "List element length exceeds available data"},
      {"map key without value length", CqlType::map(of(K::Blob), of(K::Blob)),
       ByteBuilder{}.vint(1).sized("k").out, "Failed to parse map value length"},
      {"tuple length prefix cut", CqlType::tuple({of(K::Int)}), {0, 0}, "Tuple field 0 length prefix truncated"},
      {"tuple negative length", CqlType::tuple({of(K::Int)}), {0xFF, 0xFF, 0xFF, 0xFE},
       "Tuple field 0 has invalid negative length -2"},
      {"tuple element past the end", CqlType::tuple({of(K::Int)}), {0, 0, 0, 4, 1},
       "Tuple field 0 length 4 exceeds available data"},
      {"udt field named in its message", CqlType::udt("t", {{"street", of(K::Text)}}), {0, 0},
       "UDT field street length prefix truncated"},
  };
  for (const auto& c : cases) {
    auto got = decode_typed_value(c.bytes, c.type, 0, "ks");
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_EQ(got.error().kind(), ErrorKind::Corruption) << c.name;
    EXPECT_EQ(got.error().message(), c.message) << c.name;
  }
}

struct ValueCase {
  const char* name;
  CqlType type;
  std::vector<std::uint8_t> bytes;
  Value expected;
};

// Dates are stored unsigned with day 0 at 80000000, so 7FFFFFFF is day -1. A decimal is a 4-byte
// scale followed by the unscaled bytes, so 00 00 00 02 alone means scale 2 and no digits. A tuple
// that ends cleanly between fields is shortened: one int of three declared gives a tuple of one.
// Collections keep the stored order and their duplicates, so the list stays 5, 3 and the map holds
// "a" twice.
TEST(LegacyValueParsing, DecodesEachLayout) {
  const std::vector<ValueCase> cases = {
      {"boolean 0x02 is true", of(K::Boolean), {2}, Value::boolean(true)},
      {"date 0x80000000 is day 0", of(K::Date), {0x80, 0, 0, 0}, Value::date(0)},
      {"date 0x7FFFFFFF is day -1", of(K::Date), {0x7F, 0xFF, 0xFF, 0xFF}, Value::date(-1)},
      {"decimal of 4 bytes has no unscaled bytes", of(K::Decimal), {0, 0, 0, 2}, Value::decimal(2, {})},
      {"smallint negative", of(K::SmallInt), {0xFF, 0xFE}, Value::smallint(-2)},
      {"custom time", of(K::Time), {0, 0, 0, 0, 0, 0, 0, 9}, Value::time(9)},
      {"user type name stays blob", CqlType::udt_name("addr"), {1, 2}, Value::blob({1, 2})},
      {"tuple of three over one element", CqlType::tuple({of(K::Int), of(K::Int), of(K::Int)}),
       {0, 0, 0, 4, 0, 0, 0, 7}, Value::tuple({Value::integer(7)})},
      {"tuple null element", CqlType::tuple({of(K::Int)}), {0xFF, 0xFF, 0xFF, 0xFF},
       Value::tuple({Value::null()})},
      {"list in stored order", CqlType::list(of(K::Int)),
       ByteBuilder{}.vint(2).vint(4).be(5, 4).vint(4).be(3, 4).out, Value::list({Value::integer(5), Value::integer(3)})},
      {"map keeps duplicates", CqlType::map(of(K::Text), of(K::Int)),
       ByteBuilder{}.vint(2).sized("a").vint(4).be(1, 4).sized("a").vint(4).be(2, 4).out,
       Value::map({{Value::text("a"), Value::integer(1)}, {Value::text("a"), Value::integer(2)}})},
      {"duration", of(K::Duration), ByteBuilder{}.vint(zigzag_encode(1)).vint(zigzag_encode(-2)).vint(zigzag_encode(3)).out,
       Value::duration(1, -2, 3)},
  };
  for (const auto& c : cases) {
    auto got = decode_typed_value(c.bytes, c.type, 0, "ks");
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().to_string();
    // The comparison goes by decoded value, so a wrong kind or element order fails here as well as
    // wrong bytes.
    EXPECT_TRUE(values_equal(*got, c.expected)) << c.name;
  }
}

TEST(LegacyValueParsing, UdtNullFieldHasNoValueAndMissingFieldsAreLeftOut) {
  auto type = CqlType::udt("addr", {{"a", of(K::Int)}, {"b", of(K::Int)}, {"c", of(K::Int)}});
  // Length -1 makes field a present without a value, field b is 6, and the data ends before c.
  // Null and absent are thus told apart: two fields come back, not three.
  auto got = decode_typed_value(ByteBuilder{}.be(0xFFFFFFFF, 4).be(4, 4).be(6, 4).out, type, 0, "ks");
  ASSERT_TRUE(got.has_value());
  // This refers into the value held by got, so got has to stay alive while udt is used.
  const auto& udt = got->get<Value::Kind::Udt>();
  EXPECT_EQ(udt.keyspace, "ks");
  ASSERT_EQ(udt.fields.size(), 2u);
  EXPECT_FALSE(udt.fields[0].value.has_value());
  EXPECT_TRUE(values_equal(*udt.fields[1].value, Value::integer(6)));
}

TEST(LegacyValueParsing, NestingBelowTenLevelsIsRefused) {
  CqlType type = of(K::Int);
  std::vector<std::uint8_t> bytes = {0, 0, 0, 1};
  // A frozen layer adds depth but no bytes, so the same four bytes fit however many layers there
  // are. Starting from depth 0, eleven layers put the int at depth 11, one above the maximum.
  for (int i = 0; i < 11; ++i) {
    type = CqlType::frozen(type);
  }
  auto got = decode_typed_value(bytes, type, 0, "ks");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "Value decode recursion depth 11 exceeds maximum 10");
  type = of(K::Int);
  // Ten layers put the int at depth 10, which is still allowed.
  for (int i = 0; i < 10; ++i) type = CqlType::frozen(type);
  EXPECT_TRUE(decode_typed_value(bytes, type, 0, "ks").has_value());
}

TEST(LegacyValueParsing, ColumnValueByItsColumnType) {
  // The column's type text is parsed first, so "list<text>" gets the collection framing: count 1,
  // then a length and "x".
  auto list = decode_column_value(ByteBuilder{}.vint(1).sized("x").out, KeyColumn{"k", "list<text>", 0}, "ks");
  ASSERT_TRUE(list.has_value());
  EXPECT_TRUE(values_equal(*list, Value::list({Value::text("x")})));
  // "address" is not a built-in type name. Its bytes are passed on as a blob, with no error.
  auto udt = decode_column_value(std::vector<std::uint8_t>{1, 2}, KeyColumn{"k", "address", 0}, "ks");
  ASSERT_TRUE(udt.has_value());
  EXPECT_TRUE(values_equal(*udt, Value::blob({1, 2})));
  EXPECT_EQ(decode_column_value(std::vector<std::uint8_t>{1}, KeyColumn{"k", "int", 0}, "ks").error().message(),
            "Invalid int value length");
}

}  // namespace
}  // namespace hx::legacy
