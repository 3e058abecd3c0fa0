// The schema facade that the core database and the query engine hold: a
// schema registry behind a read-write lock, the query path's table lookups
// and the registration of user-defined types.
#pragma once

#include <memory>
#include <shared_mutex>
#include <string_view>

#include "config/config.h"
#include "base/error.h"
#include "schema/schema_registry.h"

namespace hx {

class StorageEngine;  // the read side of the data directory; only held here

class SchemaManager {
 public:
  // Builds the platform and the registry with the standard settings and
  // registers the types address, person and company of "test_keyspace".
  static Result<std::unique_ptr<SchemaManager>> create(std::shared_ptr<StorageEngine> storage, Config config);

  // Stores a type, replacing one of the same keyspace and name; no checks.
  void register_udt(UdtDefinition definition);
  // A copy of the table's schema, or the registry's lookup error.
  Result<TableSchema> get_table_schema(std::string_view keyspace, std::string_view table) const;

  const std::shared_ptr<StorageEngine>& storage() const { return storage_; }
  // The registry, for registration and listings; callers take `registry_lock`
  // for reading around its use.
  const std::shared_ptr<SchemaRegistry>& registry() const { return registry_; }
  std::shared_mutex& registry_lock() const { return registry_lock_; }

 private:
  SchemaManager(std::shared_ptr<StorageEngine> storage, std::shared_ptr<SchemaRegistry> registry)
      : storage_(std::move(storage)), registry_(std::move(registry)) {}

  std::shared_ptr<StorageEngine> storage_;
  mutable std::shared_mutex registry_lock_;
  std::shared_ptr<SchemaRegistry> registry_;
};

}  // namespace hx
