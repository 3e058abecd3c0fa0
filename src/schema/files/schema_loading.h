// Loading the schema files behind a list of paths and registering what they
// define. Nothing fails the call as a whole: every problem is a typed error or
// a warning of the report, and the caller decides what errors mean.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "schema/files/registration.h"

namespace hx {

struct SchemaLoadReport {
  std::vector<SchemaLoadError> errors;
  std::vector<SchemaLoadWarning> warnings;
  std::uint64_t tables_loaded = 0;  // registered; 0 when registration did not run
  std::uint64_t udts_loaded = 0;
};

// The text of each pipe among the schema paths, read once: a pipe cannot be
// read again, and a writable open loads its schema twice (the write side's
// table, then the read side's registry).
using SchemaPipeTexts = std::map<std::filesystem::path, std::string>;

// Collects the JSON and CQL files behind `paths` (a file given directly with
// another extension, or none, is a warning, one inside a directory is
// skipped, and so is a snapshot's manifest.json), loads each in order and
// registers the loaded types and tables. A file of a directory that holds
// only materialized views (a view's snapshot schema.cql) is passed over
// with a warning naming it; given directly, it is an error. A path that
// cannot be found, a directory that cannot be listed and one that holds no
// JSON or CQL file (or only views or manifests) are FileRead errors; the
// first file that fails to load is an error by the kind of its failure, and
// without `continue_on_error` ends the loading. With an error and without
// `continue_on_error` nothing is registered. The aggregator's lists are
// cleared first; the report holds copies.
//
// A pipe given (a FIFO, a shell's /dev/fd/N) is read once, its format by its
// name's extension; one whose name gives none, and a path that is neither a
// file, a directory nor a pipe (a device, a socket), is a FileRead error
// naming it. With `pipe_texts`, a pipe an earlier load read is taken from
// there, and one read now is kept there. A directory's walk passes over
// links to directories outside it and what is neither a file nor a
// directory, each a warning naming it (see collect_schema_files). Every
// error names the file or directory it is about.
SchemaLoadReport load_schema_files(SchemaAggregator& aggregator, const std::vector<std::filesystem::path>& paths,
                                   SchemaPipeTexts* pipe_texts = nullptr);

// The report of the aggregator's findings and the registered counts.
SchemaLoadReport build_schema_load_report(const SchemaAggregator& aggregator, std::uint64_t tables_loaded,
                                          std::uint64_t udts_loaded);

// How the failure of one file is recorded, from its error kind and display
// text: Io is FileRead, CqlParse InvalidCql, a text naming JSON InvalidJson,
// otherwise ValidationFailed (or InvalidCql for a text naming CQL or a parse,
// unless the error is a Schema error).
SchemaLoadErrorKind schema_file_error_kind(const Error& error);

// "Schema loading failed with {N} error(s): {kind}: {message}; ..." for the
// caller that turns a report with errors into one failure.
std::string schema_load_failure_summary(const std::vector<SchemaLoadError>& errors);

// A warning as its user reads it: "{message} ({path})", or the message
// alone when it names no file.
std::string schema_load_warning_text(const SchemaLoadWarning& warning);

}  // namespace hx
