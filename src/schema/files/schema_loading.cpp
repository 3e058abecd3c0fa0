#include "schema/files/schema_loading.h"

#include <fmt/format.h>

#include <cerrno>
#include <set>

#include "base/unicode.h"
#include "os/directory.h"
#include "schema/files/cql_loader.h"
#include "schema/files/json_loader.h"
#include "schema/files/schema_file_text.h"
#include "schema/files/schema_files.h"

namespace hx {
namespace {

namespace fs = std::filesystem;

enum class SchemaFileFormat { Json, Cql };

// The lower-cased text after the file name's last full stop; none when the
// name has no full stop, or only one that opens it (".cql" is a hidden file,
// not an extension).
std::optional<std::string> lower_extension(const fs::path& path) {
  const std::string name = path.filename().string();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  return unicode::to_lower(std::string_view(name).substr(dot + 1));
}

std::optional<SchemaFileFormat> format_of(std::string_view extension) {
  if (extension == "json") return SchemaFileFormat::Json;
  if (extension == "cql") return SchemaFileFormat::Cql;
  return std::nullopt;
}

// A file to load: the path, the schema directory given whose walk found it
// (none for a file given itself), and whether it is a pipe, whose text is
// read once.
struct CollectedFile {
  fs::path path;
  std::optional<fs::path> directory;
  bool pipe = false;
};

// The name Cassandra gives the list of a snapshot's files, written beside
// its schema.cql.
constexpr std::string_view kSnapshotManifestName = "manifest.json";

void record_discovery_failure(SchemaAggregator& aggregator, const fs::path& path, const Error& error) {
  aggregator.errors.push_back(
      {fmt::format("Failed to discover files: {}", error.to_string()), path, SchemaLoadErrorKind::FileRead});
}

std::string no_definition_in_directory(const fs::path& directory, std::string_view why) {
  return fmt::format("No valid CREATE TABLE or CREATE TYPE statements found in schema directory {}: {}",
                     path_display(directory), why);
}

// The entries a walk passed over, for the refusal of a directory that holds
// no schema file: one of them (a link to a directory outside, a FIFO) is
// most likely the schema meant. Empty when there are none.
std::string passed_over_text(const std::vector<PassedOverEntry>& passed_over) {
  constexpr std::size_t kMostNamed = 3;
  if (passed_over.empty()) return {};
  std::string out = passed_over.size() == 1 ? std::string("; the one entry it passed over is ")
                                            : fmt::format("; it passed over {} entries: ", passed_over.size());
  for (std::size_t i = 0; i < passed_over.size() && i < kMostNamed; ++i) {
    if (i > 0) out += "; ";
    out += fmt::format("{} ({})", path_display(passed_over[i].path), passed_over[i].why);
  }
  if (passed_over.size() > kMostNamed) out += fmt::format("; and {} more", passed_over.size() - kMostNamed);
  return out;
}

// A pipe given as a schema (a FIFO, or the /dev/fd/N of a shell's
// `<(command)`): read once, its format told by its name's extension. One
// whose name tells no format is refused, as it cannot be passed over: it is
// the schema meant.
void collect_pipe(SchemaAggregator& aggregator, const fs::path& path, std::vector<CollectedFile>& files) {
  if (format_of(lower_extension(path).value_or(""))) {
    files.push_back({path, std::nullopt, /*pipe=*/true});
    return;
  }
  record_discovery_failure(
      aggregator, path,
      Error::invalid_path(fmt::format("The schema path {} is a pipe whose name gives no format: a schema is read by its "
                                      "extension, .cql or .json; give the file itself, or a pipe named so",
                                      path_display(path))));
}

// Appends the schema files one given path stands for.
void collect_path(SchemaAggregator& aggregator, const fs::path& path, std::vector<CollectedFile>& files) {
  const auto type = path_type(path);
  if (!type) {
    record_discovery_failure(aggregator, path,
                             type.error().os_errno() == ENOENT
                                 ? Error::invalid_path(fmt::format("Path does not exist: {}", path_display(path)))
                                 : Error::io_at(path_display(path), type.error()));
    return;
  }
  if (*type == fs::file_type::regular) {
    // A file given itself is meant as a schema: one that is not read for
    // its name says so, with or without an extension.
    const auto extension = lower_extension(path);
    if (!extension) {
      aggregator.warnings.push_back(
          {"Skipping file with no extension: a schema file is read by its extension, .cql or .json", path});
    } else if (format_of(*extension)) {
      files.push_back({path, std::nullopt});
    } else {
      aggregator.warnings.push_back({fmt::format("Skipping file with unsupported extension: {}", *extension), path});
    }
  } else if (*type == fs::file_type::directory) {
    std::vector<fs::path> walked_files;
    std::vector<PassedOverEntry> passed_over;
    const auto walked = collect_schema_files(path, walked_files, passed_over);
    for (const auto& entry : passed_over) {
      aggregator.warnings.push_back(
          {fmt::format("Skipping an entry of the schema directory {}: {}", path_display(path), entry.why), entry.path});
    }
    bool manifests_only = !walked_files.empty();
    for (auto& file : walked_files) {
      // A snapshot directory holds Cassandra's manifest.json beside its
      // schema.cql: a list of files, no schema, passed over.
      if (file.filename() == kSnapshotManifestName && is_snapshot_manifest_file(file)) continue;
      manifests_only = false;
      files.push_back({std::move(file), path});
    }
    if (!walked) {
      record_discovery_failure(aggregator, path, walked.error());
    } else if (manifests_only) {
      aggregator.errors.push_back({no_definition_in_directory(
                                       path, "it holds only snapshot manifests (manifest.json), no schema.cql"),
                                   path, SchemaLoadErrorKind::FileRead});
    } else if (walked_files.empty()) {
      // Refused as a file that defines nothing is: opened on with guessed
      // names instead, every query naming a declared column would fail.
      aggregator.errors.push_back({no_definition_in_directory(path, "it holds no .cql or .json file" +
                                                                        passed_over_text(passed_over)),
                                   path, SchemaLoadErrorKind::FileRead});
    }
  } else if (*type == fs::file_type::fifo) {
    collect_pipe(aggregator, path, files);
  } else {
    // A device (a link to /dev/null, say) or a socket: never a schema, and
    // passed over, the tables would read as if no schema were given.
    record_discovery_failure(
        aggregator, path,
        Error::invalid_path(fmt::format("The schema path {} is neither a file, a directory nor a pipe ({})",
                                        path_display(path), file_type_description(*type))));
  }
}

// The text of a file to load: a pipe's from `pipe_texts` when an earlier
// load read it, else read (and kept there for a later load).
Result<std::string> file_text(const CollectedFile& file, SchemaPipeTexts* pipe_texts) {
  if (!file.pipe) return read_schema_file_text(file.path);
  if (pipe_texts != nullptr) {
    if (const auto read = pipe_texts->find(file.path); read != pipe_texts->end()) return read->second;
  }
  HX_ASSIGN_OR_RETURN(std::string text, read_schema_pipe_text(file.path));
  if (pipe_texts != nullptr) pipe_texts->insert_or_assign(file.path, text);
  return text;
}

// One file's tables and types; nothing for a CQL file without statements.
Result<std::optional<LoadedSchemas>> load_file(const CollectedFile& file, SchemaPipeTexts* pipe_texts) {
  HX_ASSIGN_OR_RETURN(const std::string text, file_text(file, pipe_texts));
  if (format_of(lower_extension(file.path).value_or("")) == SchemaFileFormat::Json) {
    HX_ASSIGN_OR_RETURN(auto loaded, load_json_schema_text(file.path, text));
    return std::optional<LoadedSchemas>(std::move(loaded));
  }
  return load_cql_schema_text(file.path, text);
}

// A file's failure as its record says it: naming the file, which the
// failure's own text may not (a read error, a JSON table without keys).
std::string file_failure_message(const fs::path& file, const Error& error) {
  const std::string text = error.to_string();
  const std::string path = path_display(file);
  const std::string_view what = error.kind() == ErrorKind::Io ? "read" : "parse";
  if (text.find(path) != std::string::npos) return fmt::format("Failed to {} file: {}", what, text);
  return fmt::format("Failed to {} file {}: {}", what, path, text);
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

SchemaLoadErrorKind schema_file_error_kind(const Error& error) {
  const std::string text = error.to_string();
  const bool names_json = contains(text, "JSON") || contains(text, "json");
  switch (error.kind()) {
    case ErrorKind::Io: return SchemaLoadErrorKind::FileRead;
    case ErrorKind::CqlParse: return SchemaLoadErrorKind::InvalidCql;
    case ErrorKind::Schema: return names_json ? SchemaLoadErrorKind::InvalidJson : SchemaLoadErrorKind::ValidationFailed;
    default: break;
  }
  if (names_json) return SchemaLoadErrorKind::InvalidJson;
  if (contains(text, "CQL") || contains(text, "parse")) return SchemaLoadErrorKind::InvalidCql;
  return SchemaLoadErrorKind::ValidationFailed;
}

SchemaLoadReport build_schema_load_report(const SchemaAggregator& aggregator, std::uint64_t tables_loaded,
                                          std::uint64_t udts_loaded) {
  return SchemaLoadReport{aggregator.errors, aggregator.warnings, tables_loaded, udts_loaded};
}

SchemaLoadReport load_schema_files(SchemaAggregator& aggregator, const std::vector<fs::path>& paths,
                                   SchemaPipeTexts* pipe_texts) {
  aggregator.errors.clear();
  aggregator.warnings.clear();

  std::vector<CollectedFile> files;
  for (const auto& path : paths) collect_path(aggregator, path, files);
  if (files.empty() && !aggregator.errors.empty()) return build_schema_load_report(aggregator, 0, 0);

  std::vector<LoadedSchemas> loaded;
  // The directories given whose files define something, and those with a
  // file passed over.
  std::set<fs::path> defining;
  std::set<fs::path> passed_over;
  auto record_failure = [&](const fs::path& file, const Error& error) {
    aggregator.errors.push_back({file_failure_message(file, error), file, schema_file_error_kind(error)});
  };
  for (const auto& collected : files) {
    const auto& [file, directory, pipe] = collected;
    auto outcome = load_file(collected, pipe_texts);
    if (outcome && *outcome && !(*outcome)->views.empty()) {
      // A view's snapshot schema.cql: CREATE MATERIALIZED VIEW, which
      // defines no table. Beside the other files of a snapshot directory
      // its views are read with their base tables (registration says how);
      // given itself, it is refused as a file that defines nothing.
      std::string views;
      for (const auto& view : (*outcome)->views) views += (views.empty() ? "" : ", ") + view;
      std::set<std::string> bases;
      for (const auto& view : (*outcome)->view_definitions) bases.insert(view.base_key);
      std::string base_tables;
      for (const auto& base : bases) base_tables += (base_tables.empty() ? "" : ", ") + base;
      if (directory) {
        passed_over.insert(*directory);
        for (auto& warning : (*outcome)->warnings) aggregator.warnings.push_back({std::move(warning), file});
        (*outcome)->warnings.clear();
        loaded.push_back(std::move(**outcome));
        continue;
      }
      outcome = fail(Error::cql_parse(
          fmt::format("Failed to parse CQL file {}: No valid CREATE TABLE or CREATE TYPE statements found: it holds "
                      "only the materialized view {}, whose columns are those of its base table {}: give the base "
                      "table's schema beside it (both files in one schema directory, or the keyspace's snapshot)",
                      path_display(file), views, base_tables)));
    }
    if (!outcome) {
      record_failure(file, outcome.error());
      if (!aggregator.continue_on_error) return build_schema_load_report(aggregator, 0, 0);
      continue;
    }
    if (!*outcome) continue;
    if (directory) defining.insert(*directory);
    // The statements a file skipped are reported with the file they came from.
    for (auto& warning : (*outcome)->warnings) aggregator.warnings.push_back({std::move(warning), file});
    (*outcome)->warnings.clear();
    loaded.push_back(std::move(**outcome));
  }
  // A directory all of whose files were passed over defines nothing, as
  // one without a schema file does.
  for (const auto& directory : passed_over) {
    if (defining.contains(directory)) continue;
    aggregator.errors.push_back({no_definition_in_directory(
                                     directory, "its files hold only materialized views, whose columns are those of "
                                                "their base tables: give the base tables' schemas beside them"),
                                 directory, SchemaLoadErrorKind::FileRead});
  }
  if (!aggregator.errors.empty() && !aggregator.continue_on_error) return build_schema_load_report(aggregator, 0, 0);

  const auto counts = register_loaded_schemas(std::move(loaded), aggregator);
  return build_schema_load_report(aggregator, counts.tables, counts.udts);
}

std::string schema_load_failure_summary(const std::vector<SchemaLoadError>& errors) {
  std::string out = fmt::format("Schema loading failed with {} error(s): ", errors.size());
  for (std::size_t i = 0; i < errors.size(); ++i) {
    if (i > 0) out += "; ";
    out += fmt::format("{}: {}", schema_load_error_kind_name(errors[i].kind), errors[i].message);
  }
  return out;
}

std::string schema_load_warning_text(const SchemaLoadWarning& warning) {
  if (!warning.path) return warning.message;
  return fmt::format("{} ({})", warning.message, path_display(*warning.path));
}

}  // namespace hx
