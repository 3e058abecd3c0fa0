// The catalogue of table schemas and user-defined types of one open database,
// keyed by "keyspace.table". Registration stores a schema with its compiled
// comparators and validation status and keeps a short version history;
// lookups hand out copies.
//
// Every map sits behind its own read-write lock. Lock order: the table's
// registration mutex, then `tables` (write only for the insert), then
// `versions`; the UDT and view locks are taken on their own. No lock is held across file
// access or while an error text is built.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "config/config.h"
#include "base/error.h"
#include "os/platform.h"
#include "schema/registered_table.h"
#include "schema/table_schema.h"
#include "types/udt_registry.h"

namespace hx {

// Settings of the schema-discovery service that the registry hands on.
struct DiscoveryConfig {
  std::uint64_t max_sample_rows = 2000;
  std::uint64_t cache_ttl_secs = 3600;
  std::uint64_t max_cached_tables = 10;       // not read by discovery
  double confidence_threshold = 0.7;          // not read by discovery (it applies its own 0.7)
  bool enable_cache = true;
  bool detect_udts = true;
  bool detect_collections = true;
  bool detect_indexes = true;
  bool infer_types = true;                    // not read by discovery
  bool detect_clustering = true;              // not read by discovery
  bool detect_static_columns = true;          // not read by discovery
};

struct SchemaRegistryConfig {
  std::uint64_t schema_ttl_secs = 3600;
  std::uint64_t max_versions = 5;
  DiscoveryConfig discovery;
  bool auto_discovery = true;
  // Schemas registered from schema files or by the caller stay until they
  // are replaced: a table must not silently lose its schema after an hour,
  // so the settings every database uses leave expiry off.
  bool expire_entries = false;
  bool track_versions = true;
  bool validate_on_register = true;

  // The settings the schema manager and the data-directory ingestion use.
  static SchemaRegistryConfig standard() { return SchemaRegistryConfig{}; }
};

enum class ValidationStatus : std::uint8_t { Valid, Invalid, NotChecked };

enum class SchemaChangeKind : std::uint8_t { Added, Removed, TypeChanged };

struct SchemaChange {
  std::string column;
  std::string description;
  std::optional<std::string> old_type;
  std::optional<std::string> new_type;
  SchemaChangeKind kind = SchemaChangeKind::Added;
};

struct SchemaVersion {
  std::uint32_t version = 0;
  std::chrono::system_clock::time_point created_at;
  TableSchema schema;
  std::vector<SchemaChange> changes;
  std::string changed_by;
};

// What the registry knows about one table besides its schema.
struct SchemaEntryStatus {
  std::chrono::system_clock::time_point registered_at;
  bool compiled = false;  // the comparators could be built
  ValidationStatus validation = ValidationStatus::NotChecked;
};

struct TableFilter {
  std::optional<std::string> keyspace;       // exact
  std::optional<std::string> table_pattern;  // "*" or a substring of the table name
};

// The user-defined types of a registry and the lock that guards them; shared
// with the registration of loaded schemas, which holds the lock across a
// whole phase.
struct GuardedUdtRegistry {
  mutable std::shared_mutex mutex;
  UdtRegistry registry;
};

class SchemaRegistry {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  SchemaRegistry(Config config, SchemaRegistryConfig settings, std::shared_ptr<const Platform> platform,
                 Clock clock = &std::chrono::system_clock::now);

  // Stores the schema under its key, replacing an earlier one. Never fails:
  // a schema that does not validate is kept marked Invalid (and not served),
  // one whose types do not compile is kept without comparators.
  void register_table(TableSchema schema);

  // A copy of the registered schema. A table that is not registered (or
  // expired, when expiry is on) is the Schema error "No SSTables found for
  // {}.{}"; one that failed validation is the Schema error "Schema for {}.{}
  // failed validation: {}".
  Result<TableSchema> get_table_schema(std::string_view keyspace, std::string_view table) const;
  // The same lookup for the SSTable open; with auto-discovery off a missing
  // table is "Schema not found: {}.{}".
  Result<TableSchema> schema_for_sstable(std::string_view keyspace, std::string_view table) const;

  // Copies of the served schemas, sorted by keyspace, then table.
  std::vector<TableSchema> list_tables(const std::optional<TableFilter>& filter = std::nullopt) const;

  // Stores a type, replacing one of the same keyspace and name.
  void register_udt(UdtDefinition definition);

  // Stores which rows of a materialized view are live, from its definition
  // (see RowLiveness), replacing an earlier one; read with the columns its
  // files declare, the view takes it from here.
  void register_view_rows(std::string_view keyspace, std::string_view view, RowLiveness rule);
  // The rule a view's definition gave; none for a table or a view whose
  // definition was not given.
  std::optional<RowLiveness> view_rows(std::string_view keyspace, std::string_view view) const;

  const std::shared_ptr<GuardedUdtRegistry>& udts() const { return udts_; }
  const Config& config() const { return config_; }
  const SchemaRegistryConfig& settings() const { return settings_; }
  const std::shared_ptr<const Platform>& platform() const { return platform_; }

  // Introspection of an entry and its version history (oldest first). The
  // compiled table of an entry that failed validation is not handed out.
  std::optional<SchemaEntryStatus> entry_status(std::string_view keyspace, std::string_view table) const;
  std::optional<RegisteredTable> compiled_table(std::string_view keyspace, std::string_view table) const;
  std::vector<SchemaVersion> versions(std::string_view keyspace, std::string_view table) const;

 private:
  struct SchemaEntry {
    TableSchema schema;
    std::chrono::system_clock::time_point registered_at;
    std::optional<RegisteredTable> compiled;
    ValidationStatus validation = ValidationStatus::NotChecked;
    std::optional<Error> validation_error;
  };

  Result<TableSchema> lookup(std::string_view keyspace, std::string_view table, bool sstable_open) const;
  std::shared_ptr<std::mutex> registration_lock(const std::string& key);
  void record_version(const std::string& key, const TableSchema& schema, std::chrono::system_clock::time_point now);

  Config config_;
  SchemaRegistryConfig settings_;
  std::shared_ptr<const Platform> platform_;
  Clock clock_;

  mutable std::shared_mutex tables_mutex_;
  std::unordered_map<std::string, SchemaEntry> tables_;

  std::shared_ptr<GuardedUdtRegistry> udts_;

  mutable std::shared_mutex views_mutex_;
  std::unordered_map<std::string, RowLiveness> views_;

  mutable std::shared_mutex versions_mutex_;
  std::unordered_map<std::string, std::vector<SchemaVersion>> versions_;

  std::mutex registration_locks_mutex_;
  std::unordered_map<std::string, std::shared_ptr<std::mutex>> registration_locks_;
};

}  // namespace hx
