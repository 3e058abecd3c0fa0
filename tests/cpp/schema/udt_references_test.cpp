/*
 * Checks how a column type is searched for user type names and how such names are resolved against
 * a registry. The first test calls type_references_udt on hand-built types. The second fills a
 * UdtRegistry, then runs a table of types through validate_column_udt_refs and compares the whole
 * error text, so rewording a message breaks it.
 */
#include "schema/udt_references.h"

#include <gtest/gtest.h>

namespace hx {
namespace {

CqlType udt(std::string name) { return CqlType::udt(std::move(name), {}); }

TEST(UdtReferencesTest, TypeReferencesUdtLooksAtUdtNodesOnly) {
  // The name "b" sits in the second tuple element, under a frozen type, in the map's value, so a
  // match needs the search to pass through all three wrappers.
  const auto t = CqlType::map(CqlType(CqlType::Kind::Text), CqlType::frozen(CqlType::tuple({udt("a"), udt("b")})));
  EXPECT_TRUE(type_references_udt(t, "b"));
  // Matching is case-sensitive.
  EXPECT_FALSE(type_references_udt(t, "B"));
  EXPECT_FALSE(type_references_udt(CqlType::custom("b"), "b"));
}

struct RefCase {
  std::string label;
  CqlType type;
  std::string message;  // empty: passes
};

TEST(UdtReferencesTest, ColumnReferencesMustBeRegistered) {
  UdtRegistry udts;
  udts.register_udt({"ks", "address", {}});
  // "shared" exists only in system, so the case that uses it from ks passes only if system is
  // searched too.
  udts.register_udt({"system", "shared", {}});
  // The same name is registered in both keyspaces, so other_ks.address is refused for its keyspace
  // and not because the type is unknown.
  udts.register_udt({"other_ks", "address", {}});
  const std::vector<RefCase> cases = {
      {"primitive", CqlType(CqlType::Kind::Int), ""},
      {"custom in keyspace", CqlType::frozen(CqlType::custom("address")), ""},
      {"custom in system", CqlType::list(CqlType::custom("shared")), ""},
      {"qualified custom", CqlType::custom("ks.address"), ""},
      // A user type of another keyspace, as Cassandra refuses it.
      {"qualified by another keyspace", CqlType::frozen(CqlType::custom("other_ks.address")),
       "Schema error: Statement on keyspace ks cannot refer to a user type in keyspace other_ks; user types can only "
       "be used in the keyspace they are defined in"},
      {"user type name", CqlType::udt_name("address"), ""},
      {"marshal class is no reference", CqlType::custom("org.apache.cassandra.db.marshal.ReversedType(Int32Type)"), ""},
      {"empty user type name", CqlType::udt_name(""), ""},
      {"undefined", CqlType::frozen(CqlType::custom("unknown_type")),
       "Schema error: Column 'home' names the type 'unknown_type', which is no CQL type and no user type declared in "
       "keyspace 'ks'"},
      {"quoted name", CqlType::udt_name("int\""),
       "Schema error: Column 'home' names the type 'int\"', which is no CQL type and no user type declared in "
       "keyspace 'ks'"},
      {"qualified undefined", CqlType::custom("ks.person"),
       "Schema error: Column 'home' names the type 'person', which is no CQL type and no user type declared in "
       "keyspace 'ks'"},
      {"vector of a user type", vector_type(CqlType::frozen(CqlType::udt_name("address")), 2), ""},
      {"vector of an undefined type", vector_type(CqlType::frozen(CqlType::udt_name("int")), 2),
       "Schema error: Column 'home' names the type 'int', which is no CQL type and no user type declared in "
       "keyspace 'ks'"},
      {"inline udt", CqlType::map(udt("zz"), udt("address")),
       "Schema error: Column 'home' names the type 'zz', which is no CQL type and no user type declared in keyspace "
       "'ks'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto status = validate_column_udt_refs("home", c.type, "ks", udts);
    if (c.message.empty()) {
      // The streamed text is evaluated only when the expectation fails, so error() is not called
      // on a passing status.
      EXPECT_TRUE(status.has_value()) << status.error().to_string();
    } else {
      // Must be an ASSERT: it leaves the test before error() is read from a status that holds
      // none.
      ASSERT_FALSE(status.has_value());
      EXPECT_EQ(status.error().to_string(), c.message);
    }
  }
}

}  // namespace
}  // namespace hx
