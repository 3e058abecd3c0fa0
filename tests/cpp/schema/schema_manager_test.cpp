/*
 * Checks that a SchemaManager created with a null first argument starts out with three user types
 * in test_keyspace, and that its table lookups see what its registry holds. User types are read
 * straight from the registry's type store, under a shared lock on that store's mutex. Tables go
 * through get_table_schema, which yields either a schema or an error value.
 */
#include "schema/schema_manager.h"

#include <gtest/gtest.h>

#include <shared_mutex>

namespace hx {
namespace {

TEST(SchemaManagerTest, StartsWithTheBuiltInTypes) {
  auto manager = SchemaManager::create(nullptr, Config::default_config());
  ASSERT_TRUE(manager.has_value());
  const auto& udts = (*manager)->registry()->udts();
  // lookup_udt hands back raw pointers, so the lock stays held until the test ends, while person
  // and company are still being read.
  std::shared_lock read(udts->mutex);
  for (const auto* name : {"address", "person", "company"}) {
    EXPECT_TRUE(udts->registry.udt_exists("test_keyspace", name)) << name;
    EXPECT_FALSE(udts->registry.udt_exists("other", name)) << name;
  }
  const auto* person = udts->registry.lookup_udt("test_keyspace", "person");
  ASSERT_NE(person, nullptr);
  std::vector<std::string> names;
  for (const auto& f : person->fields) names.push_back(f.name);
  EXPECT_EQ(names, (std::vector<std::string>{"name", "age", "email", "addresses", "contact_info"}));
  const auto& addresses = person->fields[3].field_type;
  ASSERT_EQ(addresses.kind, CqlType::Kind::List);
  EXPECT_EQ(addresses.args[0].kind, CqlType::Kind::Udt);
  EXPECT_EQ(addresses.args[0].name, "address");
  // The address nested in person carries its five fields, not just its name.
  EXPECT_EQ(addresses.args[0].field_names.size(), 5U);
  const auto* company = udts->registry.lookup_udt("test_keyspace", "company");
  ASSERT_NE(company, nullptr);
  int not_nullable = 0;
  for (const auto& f : company->fields) not_nullable += f.nullable ? 0 : 1;
  EXPECT_EQ(not_nullable, 1);
  EXPECT_FALSE(company->fields[0].nullable);
  // Here the expected element is a person without fields: this set refers to the type by name
  // only.
  EXPECT_EQ(company->fields[2].field_type, CqlType::set(CqlType::udt("person", {})));
}

TEST(SchemaManagerTest, RegistersTypesAndLooksUpTables) {
  auto manager = std::move(*SchemaManager::create(nullptr, Config::default_config()));
  // The name is already taken by a built-in type, so this replaces it: five fields become one.
  manager->register_udt({"test_keyspace", "person", {{"only", CqlType(CqlType::Kind::Int), true}}});
  {
    std::shared_lock read(manager->registry()->udts()->mutex);
    EXPECT_EQ(manager->registry()->udts()->registry.lookup_udt("test_keyspace", "person")->fields.size(), 1U);
  }
  auto missing = manager->get_table_schema("ks", "t");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().to_string(), "Schema error: No SSTables found for ks.t");
  TableSchema t{"ks", "t", {{"id", "int", 0}}, {}, {{"id", "int", false, false}}, {}, {}};
  // The table goes in through the registry and comes out through the manager.
  manager->registry()->register_table(t);
  auto found = manager->get_table_schema("ks", "t");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(*found, t);
}

}  // namespace
}  // namespace hx
