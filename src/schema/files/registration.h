// Registration of the schemas loaded from all schema files of a database:
// user-defined types first, then tables. Problems do not fail the call: each
// becomes a `SchemaLoadError` in the aggregator's list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "schema/files/loaded_schemas.h"
#include "schema/schema_registry.h"
#include "types/named_enums.h"

namespace hx {

struct SchemaLoadError {
  std::string message;
  std::optional<std::filesystem::path> path;
  SchemaLoadErrorKind kind = SchemaLoadErrorKind::ValidationFailed;
};

// A materialized view whose base table the schema does not define: read as
// a view whose definition is not given.
struct ViewWithoutBase {
  std::string view;                      // keyspace + "." + view name
  std::optional<std::size_t> statement;  // its statement's number in its file (see LoadedView)
  std::string base_table;                // keyspace + "." + table name

  bool operator==(const ViewWithoutBase&) const = default;
};

// A finding that does not stop the loading: a file skipped for its extension,
// or a statement a CQL file skipped while others of it loaded.
struct SchemaLoadWarning {
  std::string message;
  std::optional<std::filesystem::path> path;
  // Set when the finding is a view without its base table, for a caller
  // that needs a table to say what is missing.
  std::optional<ViewWithoutBase> view_without_base = std::nullopt;

  bool operator==(const SchemaLoadWarning&) const = default;
};

// The schema-loading state of the data-directory ingestion.
struct SchemaAggregator {
  std::vector<SchemaLoadError> errors;
  std::shared_ptr<SchemaRegistry> registry;
  std::shared_ptr<GuardedUdtRegistry> udt_registry;  // the registry's own types
  bool continue_on_error = false;                     // false: stop at the first problem
  bool validate = true;                               // check user-defined type references
  // Findings that do not stop the loading, among them the statements that
  // files skipped (see LoadedSchemas), for the ingestion to report.
  std::vector<SchemaLoadWarning> warnings;

  explicit SchemaAggregator(std::shared_ptr<SchemaRegistry> r) : registry(std::move(r)), udt_registry(registry->udts()) {}
};

struct RegistrationCounts {
  std::uint64_t udts = 0;
  std::uint64_t tables = 0;
};

// Registers the types and tables of every file. A name that several files
// define is registered once when their declarations are one (see
// declarations.h); when they differ, it is a ValidationFailed error naming
// both places, and without `continue_on_error` nothing is registered.
// Types are registered after the types they name; a type
// naming a type that neither the files nor the registry hold is a
// MissingUdtDependency, types that name each other in a cycle are a
// CircularUdtDependency. A table naming an undefined type is ValidationFailed
// and not registered, and so is one (validated or not) with a column whose
// type grows past kMaxResolvedTypeNodes once its user types are filled in,
// or one Cassandra would not build, its user types known (table_rules.h).
// Types are visited before tables, and with `continue_on_error` false the
// first problem ends the call (a type problem before any table is
// registered).
RegistrationCounts register_loaded_schemas(std::vector<LoadedSchemas> loaded, SchemaAggregator& aggregator);

}  // namespace hx
