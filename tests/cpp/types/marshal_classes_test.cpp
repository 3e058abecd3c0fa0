#include "types/marshal_classes.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "format/marshal/marshal_name.h"
#include "types/marshal_type.h"
#include "types/cql_type.h"
#include "format/values/native_type_id.h"
#include "types/native_type_names.h"

namespace hx {
namespace {

// Every native name goes to the class Cassandra writes for it, and every
// reader of class names (the header's CQL text, the value decoder's type)
// brings that class back to the same kind.
TEST(MarshalClassesTest, EveryNativeNameRoundTripsThroughItsClass) {
  for (const NativeTypeName& entry : kNativeTypeNames) {
    const std::string written = marshal_class_name(entry.name);
    ASSERT_TRUE(written.starts_with(kMarshalPackage)) << written;
    EXPECT_EQ(marshal_class_kind(std::string_view(written).substr(kMarshalPackage.size())), entry.kind)
        << entry.name << " written as " << written;
    const auto cql = marshal_type_to_cql(written);
    ASSERT_TRUE(cql) << written << ": " << cql.error().to_string();
    EXPECT_EQ(native_type_kind(*cql), entry.kind) << entry.name << " read back as " << *cql;
    const auto typed = parse_cql_type(written);
    ASSERT_TRUE(typed) << written << ": " << typed.error().to_string();
    EXPECT_EQ(typed->kind, entry.kind) << written;
    const auto id = cql_type_id(entry.name);
    ASSERT_TRUE(id);
    EXPECT_NE(*id, NativeTypeId::Udt) << entry.name;
    EXPECT_EQ(cql_type_id(*cql).value_or(NativeTypeId::Udt), *id) << entry.name;
  }
}

// Classes Cassandra reads but no longer writes name the kind of the class
// that replaced them, for the header's CQL text and the value decoder alike.
TEST(MarshalClassesTest, OlderClassesReadAsTheirSuccessors) {
  struct Case {
    std::string simple;
    std::string cql;
  };
  const std::vector<Case> cases = {
      {"DateType", "timestamp"},
      {"LexicalUUIDType", "uuid"},
      {"LegacyTimeUUIDType", "timeuuid"},
  };
  for (const Case& c : cases) {
    const auto cql = marshal_type_to_cql(std::string(kMarshalPackage) + c.simple);
    ASSERT_TRUE(cql) << c.simple;
    EXPECT_EQ(*cql, c.cql) << c.simple;
    const auto typed = parse_cql_type(std::string(kMarshalPackage) + c.simple);
    ASSERT_TRUE(typed) << c.simple;
    EXPECT_EQ(typed->kind, native_type_kind(c.cql)) << c.simple;
  }
  EXPECT_FALSE(marshal_class_kind("VarcharType").has_value());
  EXPECT_EQ(marshal_class_of(CqlType::Kind::Varchar), "UTF8Type");
  EXPECT_EQ(marshal_class_of(CqlType::Kind::Blob), "BytesType");
  EXPECT_EQ(marshal_class_of(CqlType::Kind::List), "BytesType");
}

}  // namespace
}  // namespace hx
