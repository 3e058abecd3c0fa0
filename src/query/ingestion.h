// Opening a data directory, with schema files or without: the schemas the
// files define are loaded and registered first, then the storage engine
// walks the data directory with the one data-directory scanner and builds
// the core database with the registry that holds the loaded schemas. Tables
// no schema file names are read with the schemas their generations declare.
//
// A data directory that is missing (or is not a directory) is an error
// naming it rather than created: opening a directory that is not there is
// almost surely a wrong path.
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
#include "engine/data_files.h"
#include "schema/schema_registry.h"

namespace hx::query {

class CoreDatabase;

// The first non-empty "version:" value of the data directory's metadata.yml,
// trimmed and stripped of surrounding quotes; "unknown" when the file cannot
// be read or names no version.
std::string read_metadata_version(const std::filesystem::path& data_dir);

struct IngestionOptions {
  std::optional<std::string> version_override;
  // When given, only the generations whose directory path contains it
  // (case-sensitively) are opened; the scan is still reported whole.
  std::optional<std::string> table_filter;
  // The time reads judge expiry by; none: the system clock.
  std::shared_ptr<const Clock> clock;
  // The texts of the schema pipes an earlier load of the same schema read
  // (see load_schema_files); none: each pipe is read here.
  SchemaPipeTexts* schema_pipe_texts = nullptr;
};

// What an ingestion found, beside the database it built.
struct IngestionResult {
  std::shared_ptr<CoreDatabase> database;
  SchemaLoadReport schema_report;  // its errors are always empty: errors fail the ingestion
  std::vector<std::string> keyspaces;
  std::vector<std::string> table_names;
  std::vector<std::filesystem::path> table_directories;  // those the table filter lets through
  // What the scan skipped (Data.db without TOC.txt, unlistable directories).
  std::vector<std::string> warnings;
  std::string metadata_version;
  std::uint64_t data_file_count = 0;
  // The registry the database resolves schemas through, holding the loaded ones.
  std::shared_ptr<SchemaRegistry> registry;
};

// The check of the data directory `ingest` makes first: an Io error when
// the path is missing or no directory.
Status check_data_directory(const std::filesystem::path& data_dir);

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
