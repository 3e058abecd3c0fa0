/*
 * Pins down how CQL decimals, varints and type trees turn into Arrow decimals and types. The
 * number tests feed tables of big-endian two's complement bytes to the converters and expect
 * either the exact 128-bit integer or a refusal, with no rounding in between. The type tests parse
 * CQL text, or build a CqlType by hand, and compare the mapped Arrow type with one spelled out in
 * full. No test leaves state behind for another, so they can run in any order.
 */
#include "export/arrow_types.h"

#include <climits>
#include <optional>
#include <string>
#include <vector>

#include <arrow/type.h>
#include <gtest/gtest.h>

#include "export/export_test_support.h"
#include "types/cql_type_parser.h"

namespace hx::exporting {
namespace {

using test::be_bytes;
using test::int128_text;
using test::pow10;

// The message quotes the offending scale, so this text fits scale 10 alone; the INT32_MAX case has
// to spell out its own.
const std::string kScaleMessage10 =
    "decimal scale 10 exceeds the fixed export scale 9; refusing to truncate (would lose precision)";
const std::string kRangeMessage = "Decimal value exceeds Decimal128(38, 9) range after rescaling";

// The input stands for unscaled * 10^-scale, while the result is an integer at the fixed scale 9,
// that is unscaled * 10^(9 - scale). `expected` holds that integer: 123.45 comes in as 12345 at
// scale 2 and must come out as 12345 * 10^7.
struct DecimalCase {
  const char* name;
  std::int32_t scale;
  Bytes unscaled;
  std::optional<__int128> expected;  // absent: fails with `message`
  std::string message;
};

TEST(DecimalToDecimal128, ConvertsExactlyOrRefuses) {
  const __int128 max = pow10(38) - 1;
  // 10^38 - 1 lies between 2^126 and 2^127 and so fills 16 bytes. Copied to the end of this
  // 17-byte buffer it leaves one zero byte in front, and a converter that judged by length alone
  // would refuse a value that fits.
  Bytes redundant_max(17, 0x00);  // 10^38 - 1 behind redundant zero bytes
  const Bytes m = be_bytes(max);
  std::copy(m.begin(), m.end(), redundant_max.end() - static_cast<std::ptrdiff_t>(m.size()));
  // Empty bytes give zero before the scale is looked at, whereas an explicit 0x00 at scale 10 is
  // refused. The limit applies after rescaling: 10^37 at scale 8 becomes 10^38, one too many, and
  // 1 at scale -28 becomes 10^37 and fits, but at -29 it does not. For INT32_MIN the difference 9
  // - scale overflows 32 bits, yet zero must pass and one must fail. The last case is -2^127,
  // which has no positive counterpart in __int128, so a range check must not negate it.
  const std::vector<DecimalCase> cases = {
      {"scale 9 unchanged", 9, be_bytes(12345), 12345, ""},
      {"123.45 at scale 2", 2, be_bytes(12345), 12345 * pow10(7), ""},
      {"7000 as 7e3", -3, {7}, 7 * pow10(12), ""},
      {"scale 10 refused for zero", 10, {0x00}, std::nullopt, kScaleMessage10},
      {"scale 10 refused for trailing zeros", 10, be_bytes(1000), std::nullopt, kScaleMessage10},
      {"empty bytes are zero at scale 10", 10, {}, 0, ""},
      {"empty bytes are zero at the largest scale", INT32_MAX, {}, 0, ""},
      {"largest scale refused", INT32_MAX, {1}, std::nullopt,
       "decimal scale 2147483647 exceeds the fixed export scale 9; refusing to truncate (would lose precision)"},
      {"max magnitude", 9, be_bytes(max), max, ""},
      {"negative max magnitude", 9, be_bytes(-max), -max, ""},
      {"max magnitude behind redundant sign bytes", 9, redundant_max, max, ""},
      {"10^38 out of range", 9, be_bytes(pow10(38)), std::nullopt, kRangeMessage},
      {"-10^38 out of range", 9, be_bytes(-pow10(38)), std::nullopt, kRangeMessage},
      {"rescaling pushes out of range", 8, be_bytes(pow10(37)), std::nullopt, kRangeMessage},
      {"rescaling to the edge", 8, be_bytes(pow10(37) - 1), (pow10(37) - 1) * 10, ""},
      {"0xFF is -1", 9, {0xFF}, -1, ""},
      {"0x00FF is 255", 9, {0x00, 0xFF}, 255, ""},
      {"scale -28 keeps one", -28, {1}, pow10(37), ""},
      {"scale -29 exceeds for one", -29, {1}, std::nullopt, kRangeMessage},
      {"smallest scale with zero", INT32_MIN, {0}, 0, ""},
      {"smallest scale with one", INT32_MIN, {1}, std::nullopt, kRangeMessage},
      {"smallest scale with minus one", INT32_MIN, {0xFF}, std::nullopt, kRangeMessage},
      {"far beyond 128 bits", 9, Bytes(40, 0x7F), std::nullopt, kRangeMessage},
      {"most negative 128-bit value", 9, [] { Bytes b(16, 0); b[0] = 0x80; return b; }(), std::nullopt,
       kRangeMessage},
  };
  for (const DecimalCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = decimal_to_decimal128(c.scale, c.unscaled);
    if (c.expected) {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      // Compared as text because standard streams cannot print an __int128, which would leave a
      // failure unreadable.
      EXPECT_EQ(int128_text(*got), int128_text(*c.expected));
    } else {
      // The streamed part runs only when the assertion fails, which is exactly when `got` holds a
      // value to print.
      ASSERT_FALSE(got.has_value()) << int128_text(*got);
      EXPECT_EQ(got.error().message(), c.message);
    }
  }
}

// With no scale to adjust, the 38-digit limit applies to the integer as it stands. Length does not
// decide: 20 bytes of 0xFF are still -1, while the 17-byte case is 2^128, whose low 16 bytes alone
// would read as 0.
TEST(VarintToDecimal128, RangeIsThirtyEightDigits) {
  const __int128 max = pow10(38) - 1;
  struct Case {
    const char* name;
    Bytes bytes;
    std::optional<__int128> expected;
  };
  Bytes padded_negative(20, 0xFF);  // -1 behind redundant sign bytes
  const std::vector<Case> cases = {
      {"empty is zero", {}, 0},
      {"0xFF is -1", {0xFF}, -1},
      {"0x00FF is 255", {0x00, 0xFF}, 255},
      {"max", be_bytes(max), max},
      {"-max", be_bytes(-max), -max},
      {"10^38", be_bytes(pow10(38)), std::nullopt},
      {"-10^38", be_bytes(-pow10(38)), std::nullopt},
      {"20 bytes of -1", padded_negative, -1},
      {"17 significant bytes", Bytes{0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = varint_to_decimal128(c.bytes);
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (got) EXPECT_EQ(int128_text(*got), int128_text(*c.expected));
  }
}

// `text` must be valid CQL. A parse failure is reported with EXPECT because gtest's fatal
// assertions need a function returning void.
std::shared_ptr<arrow::DataType> mapped(std::string_view text) {
  auto type = parse_cql_type(text);
  EXPECT_TRUE(type.has_value()) << text;
  return cql_type_to_arrow(*type);
}

TEST(CqlTypeToArrow, EveryKindMapsAsDeclared) {
  struct Case {
    const char* cql;
    std::shared_ptr<arrow::DataType> expected;
  };
  const auto item = [](std::shared_ptr<arrow::DataType> t) { return arrow::field("item", std::move(t), true); };
  // A set maps to the same type as a list, and frozen leaves no trace at any level. Tuple members
  // are named by position from field_0. Elements, members and map values are nullable; map keys
  // are not.
  const std::vector<Case> cases = {
      {"boolean", arrow::boolean()},
      {"tinyint", arrow::int8()},
      {"smallint", arrow::int16()},
      {"int", arrow::int32()},
      {"bigint", arrow::int64()},
      {"counter", arrow::int64()},
      {"float", arrow::float32()},
      {"double", arrow::float64()},
      {"decimal", arrow::decimal128(38, 9)},
      {"varint", arrow::decimal128(38, 0)},
      {"text", arrow::utf8()},
      {"ascii", arrow::utf8()},
      {"varchar", arrow::utf8()},
      {"blob", arrow::binary()},
      {"timestamp", arrow::timestamp(arrow::TimeUnit::MILLI, "UTC")},
      {"date", arrow::date32()},
      {"time", arrow::time64(arrow::TimeUnit::NANO)},
      {"uuid", arrow::fixed_size_binary(16)},
      {"timeuuid", arrow::fixed_size_binary(16)},
      {"inet", arrow::utf8()},
      {"duration", arrow::utf8()},
      {"'org.example.Custom'", arrow::utf8()},
      {"list<int>", arrow::list(item(arrow::int32()))},
      {"set<text>", arrow::list(item(arrow::utf8()))},
      {"frozen<list<frozen<tuple<int, text>>>>",
       arrow::list(item(arrow::struct_({arrow::field("field_0", arrow::int32(), true),
                                        arrow::field("field_1", arrow::utf8(), true)})))},
      {"map<text, int>",
       std::make_shared<arrow::MapType>(arrow::field("key", arrow::utf8(), false),
                                        arrow::field("value", arrow::int32(), true), false)},
      {"tuple<uuid, list<decimal>>",
       arrow::struct_({arrow::field("field_0", arrow::fixed_size_binary(16), true),
                       arrow::field("field_1", arrow::list(item(arrow::decimal128(38, 9))), true)})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cql);
    const auto got = mapped(c.cql);
    // Equals ignores field metadata by default, so its absence needs a check of its own in the
    // last test of this group.
    EXPECT_TRUE(got->Equals(*c.expected)) << got->ToString() << " vs " << c.expected->ToString();
  }
}

TEST(CqlTypeToArrow, MapEntriesAndNullability) {
  const auto type = mapped("map<text, int>");
  ASSERT_EQ(type->id(), arrow::Type::MAP);
  const auto& map = static_cast<const arrow::MapType&>(*type);
  EXPECT_FALSE(map.keys_sorted());
  // An Arrow map is a list of key/value structs: value_field() is the struct of one entry, and the
  // map's own value is item_field().
  EXPECT_EQ(map.value_field()->name(), "entries");
  EXPECT_FALSE(map.value_field()->nullable());
  EXPECT_EQ(map.key_field()->name(), "key");
  EXPECT_FALSE(map.key_field()->nullable());
  EXPECT_EQ(map.item_field()->name(), "value");
  EXPECT_TRUE(map.item_field()->nullable());
}

TEST(CqlTypeToArrow, UdtFieldsKeepNamesAndOrderAndMemberlessTypesAreText) {
  // The inner type is both frozen and nested, so the mapping has to look through the wrapper and
  // recurse to find `code`.
  const CqlType udt = CqlType::udt(
      "address", {{"street", CqlType(CqlType::Kind::Text)},
                  {"zip", CqlType::frozen(CqlType::udt("zip", {{"code", CqlType(CqlType::Kind::Int)}}))}});
  const auto expected = arrow::struct_(
      {arrow::field("street", arrow::utf8(), true),
       arrow::field("zip", arrow::struct_({arrow::field("code", arrow::int32(), true)}), true)});
  EXPECT_TRUE(cql_type_to_arrow(udt)->Equals(*expected)) << cql_type_to_arrow(udt)->ToString();
  // With no members to hold, the result is utf8 rather than a struct without fields.
  EXPECT_TRUE(cql_type_to_arrow(CqlType::tuple({}))->Equals(*arrow::utf8()));
  EXPECT_TRUE(cql_type_to_arrow(CqlType::udt("empty", {}))->Equals(*arrow::utf8()));
  // No field carries metadata at any depth, uuids included.
  const auto nested = mapped("list<uuid>");
  EXPECT_EQ(static_cast<const arrow::ListType&>(*nested).value_field()->metadata(), nullptr);
}

}  // namespace
}  // namespace hx::exporting
