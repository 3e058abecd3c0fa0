// Opening a data directory together with schema files: the schemas the files
// define are loaded and registered first, then the keyspace and table
// directories are scanned and the core database is built over exactly those
// table directories, with the registry that holds the loaded schemas.
//
// Unlike `CoreDatabase::open`, a data directory that is missing (or is not a
// directory) is an error here rather than created: a schema given for a
// directory that is not there is almost surely a wrong path.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "config/config.h"
#include "query/row_eval.h"
#include "schema/files/schema_loading.h"
#include "schema/schema_registry.h"

namespace hx::query {

class CoreDatabase;

// One table directory of a keyspace directory.
struct TableDirectory {
  std::string full_name;  // keyspace + "." + table
  std::string keyspace;
  std::string table;  // the directory name up to its first "-"
  std::filesystem::path path;
  std::uint64_t data_file_count = 0;  // entries named "Data.db" or "...-Data.db"

  bool operator==(const TableDirectory&) const = default;
};

// The keyspaces and tables below a data directory, in listing order (nothing
// is sorted). Keyspace directories whose names begin with "system" are not
// part of it.
struct DataDirectoryScan {
  std::vector<std::string> keyspaces;    // every keyspace directory, even one without tables
  std::vector<std::string> table_names;  // full names, keyspace by keyspace
  std::vector<TableDirectory> tables;    // keyspace by keyspace, listing order
  std::uint64_t data_file_count = 0;
  std::string metadata_version;
};

// The first non-empty "version:" value of the data directory's metadata.yml,
// trimmed and stripped of surrounding quotes; "unknown" when the file cannot
// be read or names no version.
std::string read_metadata_version(const std::filesystem::path& data_dir);

// Lists the keyspace and table directories of `data_dir`. Only a failure to
// list the data directory itself is an error; a keyspace or table directory
// that cannot be listed counts as empty. `version_override`, when given, is
// the metadata version instead of the one metadata.yml names.
Result<DataDirectoryScan> scan_data_directory(const std::filesystem::path& data_dir,
                                              const std::optional<std::string>& version_override = std::nullopt);

struct IngestionOptions {
  std::optional<std::string> version_override;
  // When given, only the table directories whose path text contains it
  // (case-sensitively) are opened; the scan is still reported whole.
  std::optional<std::string> table_filter;
  // The time reads judge expiry by; none: the system clock.
  std::shared_ptr<const Clock> clock;
};

// What an ingestion found, beside the database it built.
struct IngestionResult {
  std::shared_ptr<CoreDatabase> database;
  SchemaLoadReport schema_report;  // its errors are always empty: errors fail the ingestion
  std::vector<std::string> keyspaces;
  std::vector<std::string> table_names;
  std::vector<std::filesystem::path> table_directories;  // those handed to the storage engine
  std::string metadata_version;
  std::uint64_t data_file_count = 0;
  // The registry the database resolves schemas through, holding the loaded ones.
  std::shared_ptr<SchemaRegistry> registry;
};

// Checks the data directory, loads and registers the schema files behind
// `schema_paths` (files or directories; none: nothing is registered), scans
// the data directory and builds the database. Any schema-loading error fails
// the call with one Schema error summarising all of them.
Result<IngestionResult> ingest(std::filesystem::path data_dir, std::vector<std::filesystem::path> schema_paths,
                               Config config, IngestionOptions options = {});

// `ingest` without options, keeping only the database.
Result<std::shared_ptr<CoreDatabase>> ingest_data_dir(std::filesystem::path data_dir,
                                                      std::vector<std::filesystem::path> schema_paths, Config config);

}  // namespace hx::query
