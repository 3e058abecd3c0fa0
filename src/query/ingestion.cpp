/*
 * Turns a data directory, with or without schema files, into an open database and a report of what
 * was found. The work runs in one order: the path is checked, schema files are loaded into a
 * registry, the directory is scanned for the report, the storage engine is opened, and the
 * database is built from engine and registry. Loader, engine and result share that one registry.
 * The first step that fails ends the ingestion with an error.
 */
#include "query/ingestion.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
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

// Trims one kind of quote from both ends, all of them, as a YAML value may be
// written quoted.
std::string_view strip_all(std::string_view text, char quote) {
  while (!text.empty() && text.front() == quote) text.remove_prefix(1);
  while (!text.empty() && text.back() == quote) text.remove_suffix(1);
  // Quotes need not pair up: "5.0 loses its one quote just as "5.0" loses both.
  return text;
}

// Io, Schema and QueryExecution errors pass unchanged; an error of another kind becomes a query
// execution error that keeps the original as text after a prefix.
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
    // On a last line without a newline `end` is npos, so substr takes the whole remainder and the
    // next statement empties `rest`, which ends the loop.
    const auto line = unicode::trim_white_space(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!line.starts_with(kVersionKey)) continue;
    auto value = unicode::trim_white_space(line.substr(kVersionKey.size()));
    // Double quotes go first, then single ones, so '5.0' and "5.0" both give 5.0. A value written
    // '' ends up empty, and the search goes on to later lines.
    value = strip_all(strip_all(value, '"'), '\'');
    if (!value.empty()) return std::string(value);
  }
  return std::string(kUnknownVersion);
}

Status check_data_directory(const fs::path& data_dir) {
  // Each failure carries the OS error of its cause, as a refresh that can
  // no longer list the directory does.
  const auto type = path_type(data_dir);
  if (!type) {
    if (type.error().os_errno() == ENOENT) {
      return fail(Error::io_at(fmt::format("Data directory does not exist: {}", path_display(data_dir)), type.error()));
    }
    return fail(Error::io_at(fmt::format("Failed to read data directory {}", path_display(data_dir)), type.error()));
  }
  if (*type != fs::file_type::directory) {
    // Finding the type succeeded, so there is no OS error to pass on; ENOTDIR is supplied as the
    // cause.
    return fail(Error::io_at(fmt::format("Data directory path is not a directory: {}", path_display(data_dir)),
                             Error::io_errno(ENOTDIR)));
  }
  return {};
}

Result<IngestionResult> ingest(fs::path data_dir, std::vector<fs::path> schema_paths, Config config,
                               IngestionOptions options) {
  HX_TRY(check_data_directory(data_dir));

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
    result.schema_report = load_schema_files(aggregator, schema_paths, options.schema_pipe_texts);
    if (!result.schema_report.errors.empty()) {
      return fail(Error::schema(schema_load_failure_summary(result.schema_report.errors)));
    }
  }

  StorageEngineOptions storage_options;
  storage_options.config = config;
  storage_options.platform = platform;
  storage_options.registry = registry;
  // The lambda holds its own reference to the discovery, which therefore lives as long as the
  // engine keeps the callback, past the end of this function.
  storage_options.discover_schema = [discovery](const std::vector<std::shared_ptr<const SSTableReader>>& readers,
                                                const std::optional<SSTableKeyspaceTable>& names) {
    return discovery->discover_schema(readers, names);
  };
  storage_options.scan.table_filter = options.table_filter;
  storage_options.create_missing = false;
  // The report's view of the directory comes from the same scanner, unfiltered.
  HX_ASSIGN_OR_RETURN(DataDirectoryScan scan, scan_data_directory(platform->fs(), data_dir));
  // The filter is a plain substring match on the path, so ks1 also lets through a directory under
  // ks10. Keyspaces, table names and the file count below stay those of the whole scan.
  for (const TableDirectory& table : scan.tables) {
    if (options.table_filter && path_display(table.path).find(*options.table_filter) == std::string::npos) continue;
    result.table_directories.push_back(table.path);
  }
  auto storage = StorageEngine::open(data_dir, std::move(storage_options));
  if (!storage) return fail(storage_open_error(std::move(storage.error())));
  // Read here because the engine is moved into the database next.
  result.warnings = (*storage)->warnings();

  result.database = CoreDatabase::from_parts(std::move(config), std::move(*storage), registry, std::move(options.clock));
  result.keyspaces = std::move(scan.keyspaces);
  result.table_names = std::move(scan.table_names);
  // An override wins even when it is an empty string, and metadata.yml is then not read.
  result.metadata_version = options.version_override ? *options.version_override : read_metadata_version(data_dir);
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
