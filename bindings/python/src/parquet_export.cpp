#include "parquet_export.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <string_view>
#include <utility>

#include "format/values/cassandra_type.h"
#include "query/core_database.h"
#include "query/select_stream.h"
#include "schema/schema_registry.h"

namespace hx::py {
namespace {

// The stream the export reads is the streamed SELECT's, with its defaults:
// the caller of export_parquet cannot change them.
constexpr std::uint64_t kExportStreamBuffer = 1024;
constexpr std::uint64_t kExportStreamChunk = 10000;

// Types nest only a few levels deep; this bounds the walks below whatever
// a schema holds.
constexpr int kMaxTypeDepth = 32;

bool names_a_custom_type(const CqlType& type, int depth) {
  if (type.kind == CqlType::Kind::Custom) return true;
  if (depth > kMaxTypeDepth) return false;
  return std::any_of(type.args.begin(), type.args.end(),
                     [&](const CqlType& arg) { return names_a_custom_type(arg, depth + 1); });
}

const CqlType& unfrozen(const CqlType& type) {
  const CqlType* t = &type;
  while (t->kind == CqlType::Kind::Frozen && !t->args.empty()) t = &t->args[0];
  return *t;
}

// A vector's values are lists of its elements: exported as a list of the
// element type, not as the text of the vector.
CqlType vectors_as_lists(const CqlType& type, int depth) {
  if (depth > kMaxTypeDepth) return type;
  if (auto shape = vector_shape(type); shape && *shape) {
    return CqlType::list(vectors_as_lists((*shape)->element, depth + 1));
  }
  CqlType out = type;
  for (CqlType& arg : out.args) arg = vectors_as_lists(arg, depth + 1);
  return out;
}

exporting::ExportColumn export_column(const query::ResultColumn& column) {
  exporting::ExportColumn out{column.name, column.cql_type, column.nullable, column.data_type};
  if (out.cql_type) {
    CqlType listed = vectors_as_lists(*out.cql_type, 0);
    if (listed != *out.cql_type && unfrozen(listed).kind == CqlType::Kind::List) out.data_type = ValueKind::List;
    out.cql_type = std::move(listed);
  }
  return out;
}

// Takes the row's cells over; the row is spent.
exporting::ExportRow export_row(query::ResultRow&& row) { return exporting::ExportRow{std::move(row.values)}; }

// `type` with every user type it names replaced by its definition, at any
// depth (a definition's own fields name the types they hold).
CqlType resolve_udts(const CqlType& type, std::string_view keyspace, const UdtRegistry& udts, int depth) {
  if (depth > kMaxTypeDepth) return type;
  if (type.kind == CqlType::Kind::Custom) {
    std::string_view name = type.name;
    if (name.starts_with(kUdtNamePrefix)) name.remove_prefix(kUdtNamePrefix.size());
    const UdtDefinition* definition = udts.lookup_udt(keyspace, name);
    if (definition == nullptr) return type;
    std::vector<std::pair<std::string, CqlType>> fields;
    fields.reserve(definition->fields.size());
    for (const UdtFieldDefinition& field : definition->fields) {
      fields.emplace_back(field.name, resolve_udts(field.field_type, keyspace, udts, depth + 1));
    }
    return CqlType::udt(std::string(name), std::move(fields));
  }
  CqlType out = type;
  for (CqlType& arg : out.args) arg = resolve_udts(arg, keyspace, udts, depth + 1);
  return out;
}

// The schema column a result column shows: the one of its table, or for a
// column of a select list (which names no table) the first table that has a
// column of that name.
std::optional<std::pair<std::string, ColumnSchema>> schema_column_of(const query::ResultColumn& column,
                                                                     const std::vector<TableSchema>& tables) {
  for (const TableSchema& table : tables) {
    if (column.table_name && *column.table_name != table.keyspace + "." + table.table) continue;
    for (const ColumnSchema& c : table.columns) {
      if (c.name == column.name) return std::make_pair(table.keyspace, c);
    }
  }
  return std::nullopt;
}

// The query layer describes a user-type column by the type's name alone (or
// gives no type); the file needs the type's fields. Such columns take their
// type from the table's schema, read with the keyspace's user types.
std::vector<query::ResultColumn> described_columns(const query::CoreDatabase& core,
                                                   std::vector<query::ResultColumn> columns) {
  const auto& registry = core.registry();
  if (registry == nullptr || registry->udts() == nullptr) return columns;
  const bool vague = std::any_of(columns.begin(), columns.end(), [](const query::ResultColumn& c) {
    return !c.cql_type || names_a_custom_type(*c.cql_type, 0);
  });
  if (!vague) return columns;
  const std::vector<TableSchema> tables = registry->list_tables();
  const GuardedUdtRegistry& udts = *registry->udts();
  std::shared_lock lock(udts.mutex);
  for (query::ResultColumn& column : columns) {
    if (column.cql_type && !names_a_custom_type(*column.cql_type, 0)) continue;
    const auto found = schema_column_of(column, tables);
    if (!found) continue;
    auto type = cassandra_type(found->second.data_type, &udts.registry, found->first);
    if (!type) continue;
    column.cql_type = resolve_udts(*type, found->first, udts.registry, 0);
    if (unfrozen(*column.cql_type).kind == CqlType::Kind::Udt) column.data_type = ValueKind::Udt;
  }
  return columns;
}

}  // namespace

const char* const kExportParquetDoc =
    "export_parquet($self, query, path, *, row_group_size=10000, compression=\"snappy\")\n--\n\n"
    "Export the results of a CQL query to a Parquet file.\n\n"
    "The query runs as a stream: rows are written in row groups of `row_group_size` rows as they arrive, so "
    "memory stays bounded by the row-group size however large the result. The file is written beside `path` "
    "under a temporary name and takes its name only once it is complete; a failed export leaves any previous "
    "file at `path` untouched.\n\n"
    "The file's schema comes from the result's column types: uuids are 16-byte fixed-size binary marked with "
    "the `arrow.uuid` extension, decimals Decimal128(38, 9), varints Decimal128(38, 0), timestamps millisecond "
    "timestamps in UTC, collections lists and maps, tuples and user types structs.\n\n"
    "# Arguments\n\n"
    "* `query` - CQL SELECT statement to export\n"
    "* `path` - destination file path\n"
    "* `row_group_size` - rows per Parquet row group (default: 10000)\n"
    "* `compression` - codec: \"snappy\" (default), \"zstd\" or \"none\"\n\n"
    "# Returns\n\n"
    "The number of rows written.\n\n"
    "# Raises\n\n"
    "* `ValueError` - unknown compression name, or a row_group_size of 0\n"
    "* `QueryError` / `ParseError` - the query cannot run\n"
    "* `IOError` - the file cannot be written, or a value does not fit its column\n"
    "* `RuntimeError` - the database is closed\n\n"
    "# Example\n\n"
    "```python\n"
    "rows = db.export_parquet(\"SELECT * FROM ks.users\", \"users.parquet\", compression=\"zstd\")\n"
    "```";

std::uint64_t row_group_size_argument(PyObject* value) {
  if (!PyLong_Check(value)) {
    throw PendingPyError{PyExc_TypeError, std::string("argument 'row_group_size': '") + Py_TYPE(value)->tp_name +
                                              "' object cannot be interpreted as an integer"};
  }
  // A negative or too large value raises the interpreter's own OverflowError.
  const unsigned long long v = PyLong_AsUnsignedLongLong(value);
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) nb::raise_python_error();
  return v;
}

exporting::ParquetExportOptions export_parquet_options(const ExportParquetArgs& args) {
  auto codec = exporting::parse_export_compression(args.compression);
  if (!codec) throw PendingPyError{PyExc_ValueError, codec.error().message()};
  if (args.row_group_size == 0) throw PendingPyError{PyExc_ValueError, "row_group_size must be greater than 0"};
  return exporting::ParquetExportOptions{args.row_group_size, *codec};
}

std::expected<std::uint64_t, PendingPyError> export_result_rows(const std::string& path,
                                                                const std::vector<query::ResultColumn>& columns,
                                                                exporting::ParquetExportOptions options,
                                                                const ResultRowSource& next) {
  std::vector<exporting::ExportColumn> export_columns;
  export_columns.reserve(columns.size());
  for (const query::ResultColumn& column : columns) export_columns.push_back(export_column(column));

  // The export library hands a source's error back unchanged; this flag
  // tells it apart from the export's own failures, which raise differently.
  bool source_failed = false;
  auto rows = [&]() -> Result<std::optional<exporting::ExportRow>> {
    auto row = next();
    if (!row) {
      source_failed = true;
      return fail(std::move(row).error());
    }
    if (!*row) return std::nullopt;
    return export_row(std::move(**row));
  };
  auto written = exporting::export_parquet(path, std::move(export_columns), options, rows);
  if (written) return *written;
  if (source_failed) return std::unexpected(core_error_to_pyerr(written.error()));
  return std::unexpected(PendingPyError{PyExc_OSError, exporting::export_error_text(written.error())});
}

std::expected<std::uint64_t, PendingPyError> export_query(const query::CoreDatabase& core, const std::string& query,
                                                          const std::string& path,
                                                          exporting::ParquetExportOptions options) {
  auto stream = core.execute_streaming(query, kExportStreamBuffer, kExportStreamChunk);
  if (!stream) return std::unexpected(core_error_to_pyerr(stream.error()));
  const std::vector<query::ResultColumn> columns = described_columns(core, stream->columns);
  return export_result_rows(path, columns, options, [&] { return stream->next(); });
}

}  // namespace hx::py
