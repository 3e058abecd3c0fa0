#include "query/ingestion.h"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>
#include <utility>

#include "base/unicode.h"
#include "engine/schema_discovery.h"
#include "engine/storage_engine.h"
#include "os/directory.h"
#include "os/platform.h"
#include "query/core_database.h"
#include "schema/files/schema_file_text.h"

namespace hx::query {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMetadataFile = "metadata.yml";
constexpr std::string_view kVersionKey = "version:";
constexpr std::string_view kUnknownVersion = "unknown";
// Cassandra's own keyspaces (system, system_schema, system_auth, ...) hold no
// user tables worth opening, and their layouts differ between versions.
constexpr std::string_view kSystemKeyspacePrefix = "system";
constexpr std::string_view kDataComponent = "Data.db";
constexpr std::string_view kDataComponentSuffix = "-Data.db";

// What a listed entry is, a link taken for what it points to.
fs::file_type entry_type(const DirEntry& entry) {
  if (entry.type != fs::file_type::symlink && entry.type != fs::file_type::unknown) return entry.type;
  auto followed = path_type(entry.path);
  return followed ? *followed : fs::file_type::not_found;
}

// The entries of a directory; one that cannot be listed (or fails part-way)
// lists as empty, as a keyspace or table directory that cannot be read holds
// nothing this database could open anyway.
std::vector<DirEntry> list_or_nothing(const fs::path& dir) {
  std::vector<DirEntry> out;
  auto listing = open_dir(dir);
  if (!listing) return out;
  for (;;) {
    auto entry = listing->next();
    if (!entry) return {};
    if (!*entry) break;
    out.push_back(std::move(**entry));
  }
  return out;
}

std::string entry_name(const DirEntry& entry) { return path_display(fs::path(entry.file_name)); }

bool is_data_file(std::string_view name) { return name == kDataComponent || name.ends_with(kDataComponentSuffix); }

// Trims one kind of quote from both ends, all of them, as a YAML value may be
// written quoted.
std::string_view strip_all(std::string_view text, char quote) {
  while (!text.empty() && text.front() == quote) text.remove_prefix(1);
  while (!text.empty() && text.back() == quote) text.remove_suffix(1);
  return text;
}

TableDirectory scan_table_directory(const std::string& keyspace, const DirEntry& entry) {
  const std::string name = entry_name(entry);
  TableDirectory table;
  table.keyspace = keyspace;
  // Cassandra names a table directory "<table>-<table id>"; table names
  // cannot hold "-", so the first one ends the name.
  table.table = name.substr(0, name.find('-'));
  table.full_name = keyspace + "." + table.table;
  table.path = entry.path;
  for (const DirEntry& file : list_or_nothing(entry.path)) {
    if (is_data_file(entry_name(file))) ++table.data_file_count;
  }
  return table;
}

Error storage_open_error(Error error) {
  switch (error.kind()) {
    case ErrorKind::Io:
    case ErrorKind::Schema:
    case ErrorKind::QueryExecution: return error;
    default: return Error::query_execution(fmt::format("Database initialization failed: {}", error.to_string()));
  }
}

}  // namespace

std::string read_metadata_version(const fs::path& data_dir) {
  auto text = read_schema_file_text(data_dir / kMetadataFile);
  if (!text) return std::string(kUnknownVersion);
  std::string_view rest = *text;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const auto line = unicode::trim_white_space(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!line.starts_with(kVersionKey)) continue;
    auto value = unicode::trim_white_space(line.substr(kVersionKey.size()));
    value = strip_all(strip_all(value, '"'), '\'');
    if (!value.empty()) return std::string(value);
  }
  return std::string(kUnknownVersion);
}

Result<DataDirectoryScan> scan_data_directory(const fs::path& data_dir, const std::optional<std::string>& version_override) {
  auto listing_error = [&](const Error& error) {
    return Error::io_other(fmt::format("Failed to read data directory {}: {}", path_display(data_dir),
                                       error.kind() == ErrorKind::Io ? error.message() : error.to_string()));
  };
  auto listing = open_dir(data_dir);
  if (!listing) return fail(listing_error(listing.error()));
  std::vector<DirEntry> keyspace_entries;
  for (;;) {
    auto entry = listing->next();
    if (!entry) return fail(listing_error(entry.error()));
    if (!*entry) break;
    keyspace_entries.push_back(std::move(**entry));
  }

  DataDirectoryScan scan;
  for (const DirEntry& keyspace_entry : keyspace_entries) {
    if (entry_type(keyspace_entry) != fs::file_type::directory) continue;
    const std::string keyspace = entry_name(keyspace_entry);
    if (keyspace.starts_with(kSystemKeyspacePrefix)) continue;
    scan.keyspaces.push_back(keyspace);
    for (const DirEntry& table_entry : list_or_nothing(keyspace_entry.path)) {
      if (entry_type(table_entry) != fs::file_type::directory) continue;
      TableDirectory table = scan_table_directory(keyspace, table_entry);
      scan.table_names.push_back(table.full_name);
      scan.data_file_count += table.data_file_count;
      scan.tables.push_back(std::move(table));
    }
  }
  scan.metadata_version = version_override ? *version_override : read_metadata_version(data_dir);
  return scan;
}

Result<IngestionResult> ingest(fs::path data_dir, std::vector<fs::path> schema_paths, Config config,
                               IngestionOptions options) {
  const auto type = path_type(data_dir);
  if (!type) return fail(Error::io_other(fmt::format("Data directory does not exist: {}", path_display(data_dir))));
  if (*type != fs::file_type::directory) {
    return fail(Error::io_other(fmt::format("Data directory path is not a directory: {}", path_display(data_dir))));
  }

  HX_ASSIGN_OR_RETURN(auto platform, Platform::create(config));
  const auto settings = SchemaRegistryConfig::standard();
  auto registry = std::make_shared<SchemaRegistry>(config, settings, platform);
  // Tables no schema file names are still read, with the schema their
  // generations declare.
  auto discovery = std::make_shared<const SchemaDiscovery>(config, settings.discovery, platform);

  IngestionResult result;
  if (!schema_paths.empty()) {
    SchemaAggregator aggregator(registry);
    aggregator.continue_on_error = false;
    aggregator.validate = true;
    result.schema_report = load_schema_files(aggregator, schema_paths);
    if (!result.schema_report.errors.empty()) {
      return fail(Error::schema(schema_load_failure_summary(result.schema_report.errors)));
    }
  }

  HX_ASSIGN_OR_RETURN(auto scan, scan_data_directory(data_dir, options.version_override));
  auto wanted = [&](const fs::path& dir) {
    return !options.table_filter || path_display(dir).find(*options.table_filter) != std::string::npos;
  };
  for (const TableDirectory& table : scan.tables) {
    if (wanted(table.path)) result.table_directories.push_back(table.path);
  }
  // A declared table may have no directory yet: its generations appear later
  // in <data>/<keyspace>/<table> (where a writer of this data directory puts
  // them), and a refresh lists the same directories again, so that one is
  // listed from the start. A directory that does not exist lists as empty.
  for (const TableSchema& declared : registry->list_tables()) {
    const fs::path dir = data_dir / declared.keyspace / declared.table;
    if (!wanted(dir) || std::find(result.table_directories.begin(), result.table_directories.end(), dir) !=
                            result.table_directories.end()) {
      continue;
    }
    result.table_directories.push_back(dir);
  }

  StorageEngineOptions storage_options;
  storage_options.config = config;
  storage_options.platform = platform;
  storage_options.registry = registry;
  storage_options.discover_schema = [discovery](const std::vector<std::shared_ptr<const SSTableReader>>& readers) {
    return discovery->discover_schema(readers);
  };
  auto storage = StorageEngine::open_with_registry(result.table_directories, data_dir, std::move(storage_options));
  if (!storage) return fail(storage_open_error(std::move(storage.error())));

  result.database = CoreDatabase::from_parts(std::move(config), std::move(*storage), registry, std::move(options.clock));
  result.keyspaces = std::move(scan.keyspaces);
  result.table_names = std::move(scan.table_names);
  result.metadata_version = std::move(scan.metadata_version);
  result.data_file_count = scan.data_file_count;
  result.registry = std::move(registry);
  return result;
}

Result<std::shared_ptr<CoreDatabase>> ingest_data_dir(fs::path data_dir, std::vector<fs::path> schema_paths,
                                                      Config config) {
  HX_ASSIGN_OR_RETURN(auto result, ingest(std::move(data_dir), std::move(schema_paths), std::move(config)));
  return std::move(result.database);
}

}  // namespace hx::query
