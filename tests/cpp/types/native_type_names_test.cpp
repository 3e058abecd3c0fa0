#include "types/native_type_names.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "types/cql_type.h"

namespace hx {
namespace {

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// The type parser reads every native name, in any ASCII case and inside
// constructors.
TEST(NativeTypeNamesTest, TheParserReadsEveryName) {
  for (const NativeTypeName& entry : kNativeTypeNames) {
    const CqlType expected(entry.kind);
    for (const std::string& text : {std::string(entry.name), upper(entry.name), " " + std::string(entry.name) + " "}) {
      const auto plain = parse_cql_type(text);
      ASSERT_TRUE(plain.has_value()) << text << ": " << plain.error().to_string();
      EXPECT_EQ(*plain, expected) << text << " read by parse_cql_type as " << cql_type_debug(*plain);
    }
    const std::string wrapped = "map<" + std::string(entry.name) + ", frozen<list<" + std::string(entry.name) + ">>>";
    const auto plain = parse_cql_type(wrapped);
    ASSERT_TRUE(plain.has_value()) << wrapped;
    EXPECT_EQ(*plain, CqlType::map(expected, CqlType::frozen(CqlType::list(expected)))) << wrapped;
  }
}

// Cassandra's grammar: these are the native types (varchar a second
// spelling of text); "long", "integer" and "bool" are not among them.
TEST(NativeTypeNamesTest, NamesAreCassandras) {
  using K = CqlType::Kind;
  struct Case {
    std::string name;
    std::optional<K> kind;
  };
  const std::vector<Case> cases = {
      {"ascii", K::Ascii},     {"bigint", K::BigInt},       {"blob", K::Blob},         {"boolean", K::Boolean},
      {"counter", K::Counter}, {"date", K::Date},           {"decimal", K::Decimal},   {"double", K::Double},
      {"duration", K::Duration}, {"float", K::Float},       {"inet", K::Inet},         {"int", K::Int},
      {"smallint", K::SmallInt}, {"text", K::Text},         {"time", K::Time},         {"timestamp", K::Timestamp},
      {"timeuuid", K::TimeUuid}, {"tinyint", K::TinyInt},   {"uuid", K::Uuid},         {"varchar", K::Text},
      {"varint", K::Varint},   {"VarInt", K::Varint},       {"long", std::nullopt},    {"integer", std::nullopt},
      {"bool", std::nullopt},  {"string", std::nullopt},    {"in", std::nullopt},      {"intx", std::nullopt},
      {"", std::nullopt},      {"\u212Aint", std::nullopt},  // KELVIN SIGN: no name holds a "k"
  };
  for (const auto& c : cases) EXPECT_EQ(native_type_kind(c.name), c.kind) << c.name;
  EXPECT_EQ(kNativeTypeNames.size(), 21u);
}

// A word that is not a type name is no native type.
TEST(NativeTypeNamesTest, OtherWordsAreNotNative) {
  for (const std::string text : {"long", "integer", "bool", "varints", "int_", "text2"}) {
    const auto plain = parse_cql_type(text);
    ASSERT_TRUE(plain.has_value()) << text;
    EXPECT_TRUE(plain->kind == CqlType::Kind::Custom || plain->kind == CqlType::Kind::UdtName) << text;
  }
}

}  // namespace
}  // namespace hx
