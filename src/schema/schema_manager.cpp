/*
 * Sets up a schema registry with three built-in user-defined types and passes type registrations
 * and table lookups on to it. create builds the platform first, then the registry on it, and
 * registers the types before it hands the manager out. Later calls take the manager's lock for
 * reading and leave the guarding of the maps to the registry.
 */
#include "schema/schema_manager.h"

#include <mutex>

namespace hx {
namespace {

// The keyspace of the user-defined types every database starts with.
constexpr std::string_view kBuiltInTypesKeyspace = "test_keyspace";

CqlType text() { return CqlType(CqlType::Kind::Text); }

// Used for the registered address type and for the address nested in person and company, so a
// change here reaches all three alike.
std::vector<std::pair<std::string, CqlType>> address_fields() {
  return {{"street", text()}, {"city", text()}, {"state", text()}, {"zip_code", text()}, {"country", text()}};
}

UdtDefinition address_type() {
  UdtDefinition d{std::string(kBuiltInTypesKeyspace), "address", {}};
  for (auto& [name, type] : address_fields()) d.fields.push_back({name, type, true});
  return d;
}

UdtDefinition person_type() {
  return UdtDefinition{std::string(kBuiltInTypesKeyspace),
                       "person",
                       {
                           {"name", text(), true},
                           {"age", CqlType(CqlType::Kind::Int), true},
                           {"email", text(), true},
                           {"addresses", CqlType::list(CqlType::udt("address", address_fields())), true},
                           {"contact_info", CqlType::map(text(), text()), true},
                       }};
}

// The employees element refers to person by name with an empty field list, while headquarters
// carries the address fields in full.
UdtDefinition company_type() {
  return UdtDefinition{std::string(kBuiltInTypesKeyspace),
                       "company",
                       {
                           {"name", text(), false},
                           {"headquarters", CqlType::udt("address", address_fields()), true},
                           {"employees", CqlType::set(CqlType::udt("person", {})), true},
                           {"founded_year", CqlType(CqlType::Kind::Int), true},
                       }};
}

}  // namespace

Result<std::unique_ptr<SchemaManager>> SchemaManager::create(std::shared_ptr<StorageEngine> storage, Config config) {
  HX_ASSIGN_OR_RETURN(auto platform, Platform::create(config));
  // Platform::create has to come before this line, which moves config away.
  auto registry = std::make_shared<SchemaRegistry>(std::move(config), SchemaRegistryConfig::standard(), platform);
  // The constructor is private, so std::make_unique could not call it.
  std::unique_ptr<SchemaManager> manager(new SchemaManager(std::move(storage), std::move(registry)));
  manager->register_udt(address_type());
  manager->register_udt(person_type());
  manager->register_udt(company_type());
  return manager;
}

void SchemaManager::register_udt(UdtDefinition definition) {
  // A shared lock is enough for this write, since the registry takes its own exclusive lock on the
  // types. A thread that already holds registry_lock exclusively must not call this.
  std::shared_lock read(registry_lock_);
  registry_->register_udt(std::move(definition));
}

Result<TableSchema> SchemaManager::get_table_schema(std::string_view keyspace, std::string_view table) const {
  std::shared_lock read(registry_lock_);
  return registry_->get_table_schema(keyspace, table);
}

}  // namespace hx
