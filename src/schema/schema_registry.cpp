/*
 * Stores table schemas, user-defined types, view rules and version histories, and answers lookups
 * with copies. register_table resolves, validates and compiles a schema before it takes the table
 * lock, so readers wait only for the insert; a replacement then goes on to record_version. The
 * mutex from registration_lock spans all these steps, which keeps a table's entry and its history
 * in the same order. get_table_schema and schema_for_sstable share lookup and differ only in the
 * error for a table that is not found.
 */
#include "schema/schema_registry.h"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>
#include <unordered_map>

namespace hx {
namespace {

// Two tables cannot share a key as long as keyspace names hold no full stop: the first one then
// marks where the table name starts.
std::string table_key(std::string_view keyspace, std::string_view table) {
  std::string key;
  key.reserve(keyspace.size() + 1 + table.size());
  key.append(keyspace).append(".").append(table);
  return key;
}

// Column differences between two registrations of a table.
std::vector<SchemaChange> column_changes(const TableSchema& old_schema, const TableSchema& new_schema) {
  std::vector<SchemaChange> changes;
  // Each schema's columns by name (the first of a repeated name), so that a
  // table of many columns compares in linear time.
  using ByName = std::unordered_map<std::string_view, const ColumnSchema*>;
  // The index holds views and pointers into the schema's columns, so it is valid only while that
  // schema lives and its columns stay unchanged.
  auto index = [](const TableSchema& s) {
    ByName names;
    names.reserve(s.columns.size());
    for (const auto& c : s.columns) names.try_emplace(c.name, &c);
    return names;
  };
  const ByName old_by_name = index(old_schema);
  const ByName new_by_name = index(new_schema);
  auto find = [](const ByName& names, const std::string& name) -> const ColumnSchema* {
    const auto it = names.find(name);
    return it == names.end() ? nullptr : it->second;
  };
  // Columns are matched by name and their types compared as text. A renamed column therefore shows
  // up as one Removed and one Added, and a mere change of column order gives no entry.
  for (const auto& old_column : old_schema.columns) {
    const auto* now = find(new_by_name, old_column.name);
    if (now == nullptr) {
      changes.push_back({old_column.name, fmt::format("Column '{}' removed", old_column.name), old_column.data_type,
                         std::nullopt, SchemaChangeKind::Removed});
    } else if (now->data_type != old_column.data_type) {
      changes.push_back({old_column.name, fmt::format("Column '{}' type changed", old_column.name),
                         old_column.data_type, now->data_type, SchemaChangeKind::TypeChanged});
    }
  }
  for (const auto& new_column : new_schema.columns) {
    if (find(old_by_name, new_column.name) == nullptr) {
      changes.push_back({new_column.name,
                         fmt::format("Column '{}' added with type '{}'", new_column.name, new_column.data_type),
                         std::nullopt, new_column.data_type, SchemaChangeKind::Added});
    }
  }
  return changes;
}

}  // namespace

SchemaRegistry::SchemaRegistry(Config config, SchemaRegistryConfig settings, std::shared_ptr<const Platform> platform,
                               Clock clock)
    : config_(std::move(config)),
      settings_(settings),
      platform_(std::move(platform)),
      clock_(std::move(clock)),
      udts_(std::make_shared<GuardedUdtRegistry>()) {}

// The mutex over the map is held only to find or create the table's own mutex, so registrations of
// different tables do not wait for each other's validation. Entries are not removed, so a key
// keeps the same mutex for the registry's lifetime.
std::shared_ptr<std::mutex> SchemaRegistry::registration_lock(const std::string& key) {
  std::lock_guard guard(registration_locks_mutex_);
  auto& lock = registration_locks_[key];
  if (!lock) lock = std::make_shared<std::mutex>();
  return lock;
}

void SchemaRegistry::register_table(TableSchema schema) {
  const auto key = table_key(schema.keyspace, schema.table);
  const auto lock = registration_lock(key);
  std::lock_guard registering(*lock);

  {
    // Types are looked up as they stand now, and register_udt does not revisit stored tables, so a
    // type should be registered before the tables that use it. The lock ends with this block,
    // before the tables lock is taken.
    std::shared_lock read(udts_->mutex);
    resolve_column_types(schema, &udts_->registry);
  }
  SchemaEntry entry;
  if (settings_.validate_on_register) {
    auto valid = schema.validate();
    entry.validation = valid ? ValidationStatus::Valid : ValidationStatus::Invalid;
    if (!valid) entry.validation_error = valid.error();
  }
  // A build error is dropped here and shows only as compiled == false in entry_status. This must
  // run before the schema is moved into the entry below.
  if (auto compiled = RegisteredTable::build(schema)) entry.compiled = std::move(*compiled);
  // One clock reading serves both the entry and its version, so their times agree.
  const auto now = clock_();
  entry.registered_at = now;
  entry.schema = std::move(schema);
  const TableSchema* stored = nullptr;
  bool was_present = false;
  TableSchema version_copy;
  {
    std::unique_lock write(tables_mutex_);
    auto [it, inserted] = tables_.insert_or_assign(key, std::move(entry));
    was_present = !inserted;
    stored = &it->second.schema;
    // Copied under the lock so that the version can be compared and stored after the tables lock
    // is released.
    if (was_present && settings_.track_versions) version_copy = *stored;
  }
  if (was_present && settings_.track_versions) record_version(key, version_copy, now);
}

// Called with the table's registration mutex held, so the last element of the history is the
// version recorded just before this one.
void SchemaRegistry::record_version(const std::string& key, const TableSchema& schema,
                                    std::chrono::system_clock::time_point now) {
  std::unique_lock write(versions_mutex_);
  auto& history = versions_[key];
  SchemaVersion version;
  version.created_at = now;
  version.schema = schema;
  version.changed_by = "registry";
  if (history.empty()) {
    version.version = 1;
    version.changes.push_back(
        {"initial", "Initial schema version", std::nullopt, std::nullopt, SchemaChangeKind::Added});
  } else {
    // Numbers count every version recorded so far, also those trimmed away.
    version.version = history.back().version + 1;
    version.changes = column_changes(history.back().schema, schema);
  }
  // With max_versions 5, adding version 6 drops version 1 and leaves 2 to 6; the next one is
  // numbered 7.
  history.push_back(std::move(version));
  while (history.size() > settings_.max_versions) history.erase(history.begin());
}

Result<TableSchema> SchemaRegistry::lookup(std::string_view keyspace, std::string_view table, bool sstable_open) const {
  const auto key = table_key(keyspace, table);
  // Carries the validation error out of the locked block, so that the message is built after the
  // lock is released.
  std::optional<Error> refused;
  {
    std::shared_lock read(tables_mutex_);
    auto it = tables_.find(key);
    if (it != tables_.end()) {
      bool expired = false;
      if (settings_.expire_entries) {
        const auto age = clock_() - it->second.registered_at;
        // An entry exactly schema_ttl_secs old is still fresh. An expired one stays in the map but
        // is reported as not found, even if it had failed validation; registering the table again
        // renews it.
        expired = age > std::chrono::seconds(settings_.schema_ttl_secs);  // a clock step back counts as fresh
      }
      if (!expired) {
        // NotChecked entries are served too, so switching validate_on_register off does not hide
        // any schema.
        if (it->second.validation != ValidationStatus::Invalid) return it->second.schema;
        refused = it->second.validation_error;
      }
    }
  }
  if (refused) {
    return fail(Error::schema(fmt::format("Schema for {}.{} failed validation: {}", keyspace, table, refused->message())));
  }
  if (sstable_open && !settings_.auto_discovery) {
    return fail(Error::schema(fmt::format("Schema not found: {}.{}", keyspace, table)));
  }
  return fail(Error::schema(fmt::format("No SSTables found for {}.{}", keyspace, table)));
}

void SchemaRegistry::register_view_rows(std::string_view keyspace, std::string_view view, RowLiveness rule) {
  std::unique_lock write(views_mutex_);
  // Views have a map of their own, so a rule stored here leaves a table entry under the same key
  // untouched.
  views_.insert_or_assign(table_key(keyspace, view), rule);
}

std::optional<RowLiveness> SchemaRegistry::view_rows(std::string_view keyspace, std::string_view view) const {
  std::shared_lock read(views_mutex_);
  const auto found = views_.find(table_key(keyspace, view));
  if (found == views_.end()) return std::nullopt;
  return found->second;
}

Result<TableSchema> SchemaRegistry::get_table_schema(std::string_view keyspace, std::string_view table) const {
  return lookup(keyspace, table, false);
}

Result<TableSchema> SchemaRegistry::schema_for_sstable(std::string_view keyspace, std::string_view table) const {
  return lookup(keyspace, table, true);
}

std::vector<TableSchema> SchemaRegistry::list_tables(const std::optional<TableFilter>& filter) const {
  std::vector<TableSchema> out;
  {
    std::shared_lock read(tables_mutex_);
    for (const auto& [key, entry] : tables_) {
      if (entry.validation == ValidationStatus::Invalid) continue;
      const auto& s = entry.schema;
      if (filter) {
        if (filter->keyspace && *filter->keyspace != s.keyspace) continue;
        // Only a pattern that is exactly "*" is a wildcard. "user*" is searched for literally,
        // star included, while "user" finds "users" and "old_user"; an empty pattern matches every
        // table.
        if (filter->table_pattern && *filter->table_pattern != "*" &&
            s.table.find(*filter->table_pattern) == std::string::npos) {
          continue;
        }
      }
      out.push_back(s);
    }
  }
  // The hash map has no useful order, so the copies are sorted, after the lock is released.
  std::stable_sort(out.begin(), out.end(), [](const TableSchema& a, const TableSchema& b) {
    if (a.keyspace != b.keyspace) return a.keyspace < b.keyspace;
    return a.table < b.table;
  });
  return out;
}

void SchemaRegistry::register_udt(UdtDefinition definition) {
  // Exclusive, so a thread that already holds the mutex of udts() must not call this; it would
  // wait for itself.
  std::unique_lock write(udts_->mutex);
  udts_->registry.register_udt(std::move(definition));
}

// Unlike the lookups, this also reports entries that failed validation, which lets a caller tell a
// refused table from an unknown one.
std::optional<SchemaEntryStatus> SchemaRegistry::entry_status(std::string_view keyspace, std::string_view table) const {
  std::shared_lock read(tables_mutex_);
  auto it = tables_.find(table_key(keyspace, table));
  if (it == tables_.end()) return std::nullopt;
  return SchemaEntryStatus{it->second.registered_at, it->second.compiled.has_value(), it->second.validation};
}

std::optional<RegisteredTable> SchemaRegistry::compiled_table(std::string_view keyspace, std::string_view table) const {
  std::shared_lock read(tables_mutex_);
  auto it = tables_.find(table_key(keyspace, table));
  // The compiled form holds the schema: one that failed validation is not
  // handed out this way either.
  if (it == tables_.end() || it->second.validation == ValidationStatus::Invalid) return std::nullopt;
  // Empty as well when the types did not compile. The copy shares ownership of its data, so it
  // stays usable after the entry is replaced.
  return it->second.compiled;
}

std::vector<SchemaVersion> SchemaRegistry::versions(std::string_view keyspace, std::string_view table) const {
  std::shared_lock read(versions_mutex_);
  auto it = versions_.find(table_key(keyspace, table));
  // Also the answer for a table registered only once, since only a replacement records a version.
  if (it == versions_.end()) return {};
  return it->second;
}

}  // namespace hx
