#include "schema/files/schema_loading.h"

#include <fmt/format.h>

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

void record_discovery_failure(SchemaAggregator& aggregator, const fs::path& path, const Error& error) {
  aggregator.errors.push_back(
      {fmt::format("Failed to discover files: {}", error.to_string()), path, SchemaLoadErrorKind::FileRead});
}

// Appends the schema files one given path stands for.
void collect_path(SchemaAggregator& aggregator, const fs::path& path, std::vector<fs::path>& files) {
  const auto type = path_type(path);
  if (!type) {
    record_discovery_failure(aggregator, path,
                             Error::invalid_path(fmt::format("Path does not exist: {}", path_display(path))));
    return;
  }
  if (*type == fs::file_type::regular) {
    const auto extension = lower_extension(path);
    if (!extension) return;
    if (format_of(*extension)) {
      files.push_back(path);
    } else {
      aggregator.warnings.push_back({fmt::format("Skipping file with unsupported extension: {}", *extension), path});
    }
  } else if (*type == fs::file_type::directory) {
    const size_t before = files.size();
    if (auto walked = collect_schema_files(path, files); !walked) {
      record_discovery_failure(aggregator, path, walked.error());
    } else if (files.size() == before) {
      // Refused as a file that defines nothing is: opened on with guessed
      // names instead, every query naming a declared column would fail.
      aggregator.errors.push_back(
          {fmt::format("No valid CREATE TABLE or CREATE TYPE statements found in schema directory {}: it holds no "
                       ".cql or .json file",
                       path_display(path)),
           path, SchemaLoadErrorKind::FileRead});
    }
  }
}

// One file's tables and types; nothing for a CQL file without statements.
Result<std::optional<LoadedSchemas>> load_file(const fs::path& path) {
  if (format_of(lower_extension(path).value_or("")) == SchemaFileFormat::Json) {
    HX_ASSIGN_OR_RETURN(auto loaded, load_json_schema_file(path));
    return std::optional<LoadedSchemas>(std::move(loaded));
  }
  return load_cql_schema_file(path);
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

SchemaLoadReport load_schema_files(SchemaAggregator& aggregator, const std::vector<fs::path>& paths) {
  aggregator.errors.clear();
  aggregator.warnings.clear();

  std::vector<fs::path> files;
  for (const auto& path : paths) collect_path(aggregator, path, files);
  if (files.empty() && !aggregator.errors.empty()) return build_schema_load_report(aggregator, 0, 0);

  std::vector<LoadedSchemas> loaded;
  for (const auto& file : files) {
    auto outcome = load_file(file);
    if (!outcome) {
      aggregator.errors.push_back({fmt::format("Failed to parse file: {}", outcome.error().to_string()), file,
                                   schema_file_error_kind(outcome.error())});
      if (!aggregator.continue_on_error) return build_schema_load_report(aggregator, 0, 0);
      continue;
    }
    if (!*outcome) continue;
    // The statements a file skipped are reported with the file they came from.
    for (auto& warning : (*outcome)->warnings) aggregator.warnings.push_back({std::move(warning), file});
    (*outcome)->warnings.clear();
    loaded.push_back(std::move(**outcome));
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
