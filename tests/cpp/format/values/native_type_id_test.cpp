/*
 * Checks the two ways to obtain a NativeTypeId: from CQL type text and from a stored byte. The
 * text lookup falls back to Udt for names it does not know, while the byte lookup refuses unknown
 * values as Corruption.
 */
#include "format/values/native_type_id.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hx {
namespace {

TEST(NativeTypeIdTest, CqlTypeIdOfTypeText) {
  // Scalar names match in any case, and frozen<> gives the id of what it wraps. Text is not
  // trimmed, so "text " counts as an unknown name.
  const std::vector<std::pair<std::string, NativeTypeId>> cases = {
      {"INT", NativeTypeId::Int},
      {"VarChar", NativeTypeId::Text},
      {"text", NativeTypeId::Text},
      {"duration", NativeTypeId::Duration},
      {"tinyint", NativeTypeId::TinyInt},
      {"timeuuid", NativeTypeId::TimeUuid},
      {"LIST<int>", NativeTypeId::Udt},  // constructor prefixes are case-sensitive
      {"list<int>", NativeTypeId::List},
      {"set<int>", NativeTypeId::Set},
      {"map<int, text>", NativeTypeId::Map},
      {"tuple<int>", NativeTypeId::Tuple},
      {"frozen<list<int>>", NativeTypeId::List},
      {"frozen<map<text, int>>", NativeTypeId::Map},
      {"frozen<int>", NativeTypeId::Int},
      {"frozen<>", NativeTypeId::Udt},
      {"abc", NativeTypeId::Udt},
      {"text ", NativeTypeId::Udt},
      {"address", NativeTypeId::Udt},
  };
  for (const auto& [text, id] : cases) {
    auto r = cql_type_id(text);
    ASSERT_TRUE(r) << text;
    EXPECT_EQ(static_cast<int>(*r), static_cast<int>(id)) << text;
  }
}

TEST(NativeTypeIdTest, TypeIdFromByte) {
  // The counter is an int because a uint8_t would wrap to 0 and never reach 256.
  for (int b = 0; b < 256; ++b) {
    const bool valid = b <= 0x09 || (b >= 0x0B && b <= 0x15) || (b >= 0x20 && b <= 0x22) || b == 0x30 ||
                       b == 0x31 || b == 0xFF;
    auto r = type_id_from_byte(static_cast<std::uint8_t>(b));
    EXPECT_EQ(r.has_value(), valid) << b;
    if (r) EXPECT_EQ(static_cast<int>(*r), b);
  }
  auto bad = type_id_from_byte(0x0A);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), ErrorKind::Corruption);
  // The message shows the byte as two upper-case hex digits.
  EXPECT_EQ(bad.error().message(), "Unknown CQL type ID: 0x0A");
  EXPECT_EQ(type_id_from_byte(0xAB).error().message(), "Unknown CQL type ID: 0xAB");
}

}  // namespace
}  // namespace hx
