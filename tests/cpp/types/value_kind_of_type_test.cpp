/*
 * Pins which ValueKind stands for a column type, along two routes: type text passed through
 * parse_cql_type, and CqlType trees built by hand. Both end in value_kind_of_type, and the kinds
 * are compared by name. Frozen wrappers are looked through, nested ones included, and a name that
 * is no known type falls back to Blob. A user type maps to Udt when its tree carries fields, but
 * to Blob when the text gives just its name.
 */
#include "types/value_kind_of_type.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace hx {
namespace {

// Types as schema text names them.
TEST(ValueKindOfTypeTest, KindPerTypeText) {
  struct Case {
    std::string text;
    ValueKind expected;
  };
  // Several types share a wider kind: counter, date, time, inet, duration and varint map to
  // BigInt, and decimal maps to Float. VARCHAR in capitals still gives Text.
  const std::vector<Case> cases = {
      {"boolean", ValueKind::Boolean},
      {"tinyint", ValueKind::TinyInt},
      {"smallint", ValueKind::SmallInt},
      {"int", ValueKind::Integer},
      {"bigint", ValueKind::BigInt},
      {"counter", ValueKind::BigInt},
      {"float", ValueKind::Float32},
      {"double", ValueKind::Float},
      {"decimal", ValueKind::Float},
      {"text", ValueKind::Text},
      {"ascii", ValueKind::Text},
      {"VARCHAR", ValueKind::Text},
      {"blob", ValueKind::Blob},
      {"timestamp", ValueKind::Timestamp},
      {"date", ValueKind::BigInt},
      {"time", ValueKind::BigInt},
      {"inet", ValueKind::BigInt},
      {"duration", ValueKind::BigInt},
      {"uuid", ValueKind::Uuid},
      {"timeuuid", ValueKind::Uuid},
      {"list<int>", ValueKind::List},
      {"set<text>", ValueKind::Set},
      {"map<text, int>", ValueKind::Map},
      {"tuple<int, text>", ValueKind::Tuple},
      {"frozen<list<int>>", ValueKind::List},
      {"frozen<frozen<map<int, int>>>", ValueKind::Map},
      {"frozen<int>", ValueKind::Integer},
      {"frozen<address>", ValueKind::Blob},
      {"varint", ValueKind::BigInt},
      // Names that are not CQL type names are custom names.
      {"bool", ValueKind::Blob},
      {"integer", ValueKind::Blob},
      {"long", ValueKind::Blob},
      {"address", ValueKind::Blob},
      // A user type named only, its fields unknown.
      {"ks.address", ValueKind::Blob},
  };
  for (const auto& c : cases) {
    const auto type = parse_cql_type(c.text);
    // A failed parse ends the test here, before the next line dereferences type.
    ASSERT_TRUE(type) << c.text;
    EXPECT_EQ(value_kind_name(value_kind_of_type(*type)), value_kind_name(c.expected)) << c.text;
  }
}

// A table column's resolved tree: its user types carry their fields.
TEST(ValueKindOfTypeTest, KindPerTypeTree) {
  struct Case {
    std::string name;
    CqlType type;
    ValueKind expected;
  };
  // The last row has no inner type to look through, so it gets the Blob fallback.
  const std::vector<Case> cases = {
      {"int", CqlType(CqlType::Kind::Int), ValueKind::Integer},
      {"timeuuid", CqlType(CqlType::Kind::TimeUuid), ValueKind::Uuid},
      {"frozen set", CqlType::frozen(CqlType::set(CqlType(CqlType::Kind::Text))), ValueKind::Set},
      {"user type", CqlType::frozen(CqlType::udt("point", {{"x", CqlType(CqlType::Kind::Int)}})), ValueKind::Udt},
      {"custom", CqlType::custom("org.example.Type"), ValueKind::Blob},
      {"frozen without inner type", CqlType(CqlType::Kind::Frozen), ValueKind::Blob},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(value_kind_name(value_kind_of_type(c.type)), value_kind_name(c.expected)) << c.name;
  }
}

}  // namespace
}  // namespace hx
