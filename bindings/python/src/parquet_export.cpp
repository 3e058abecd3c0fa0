#include "parquet_export.h"

#include <algorithm>
#include <functional>
#include <string_view>
#include <utility>

#include "base/cpu_count.h"
#include "config/config.h"
#include "format/values/vector_shape.h"
#include "query/core_database.h"
#include "query/select_stream.h"

namespace hx::py {
namespace {

// The stream the export reads is the streamed SELECT's, with its defaults:
// the caller of export_parquet cannot change them.
constexpr std::uint64_t kExportStreamBuffer = 1024;
constexpr std::uint64_t kExportStreamChunk = 10000;

// Types nest only a few levels deep; this bounds the walks below whatever
// a schema holds.
constexpr int kMaxTypeDepth = 32;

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
  exporting::ExportColumn out{column.name, column.cql_type, column.nullable, column.data_type, column.table_name};
  if (out.cql_type) {
    CqlType listed = vectors_as_lists(*out.cql_type, 0);
    if (listed != *out.cql_type && unfrozen(listed).kind == CqlType::Kind::List) out.data_type = ValueKind::List;
    // The column's tree carries a user type's fields: it is written as a struct.
    if (unfrozen(listed).kind == CqlType::Kind::Udt) out.data_type = ValueKind::Udt;
    out.cql_type = std::move(listed);
  }
  return out;
}

// Takes the row's cells over; the row is spent.
exporting::ExportRow export_row(query::ResultRow&& row) { return exporting::ExportRow{std::move(row.values)}; }

}  // namespace

const char* const kExportParquetDoc =
    "export_parquet($self, query, path, *, row_group_size=10000, compression=\"snappy\")\n--\n\n"
    "Export the results of a CQL query to a Parquet file.\n\n"
    "The query runs as a stream: rows are written in row groups of `row_group_size` rows as they arrive, so "
    "memory stays bounded by the row-group size however large the result. The file is written beside `path` "
    "under a temporary name (`.tmp-<pid>-<n>-<file name>`) and takes its name only once it is complete; a failed "
    "or stopped export leaves any previous file at `path` untouched, and an export removes the temporary files "
    "that killed exports to `path` left.\n\n"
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
    "* `ValueError` - unknown compression name, or a row_group_size below 1\n"
    "* `QueryError` / `ParseError` - the query cannot run, or a value it answers does not fit its column's "
    "type (Decimal128 holds 38 digits, 9 after the point)\n"
    "* `SchemaError` - a column holds values of two types (one dropped and added back with another type, "
    "read without a schema that records the drop)\n"
    "* `IOError` - the file cannot be written (the message names it), or two result columns share a name\n"
    "* `RuntimeError` - the database is closed\n"
    "* `KeyboardInterrupt` - Ctrl-C: the export stops between row groups, or right before its complete file takes "
    "the name `path`, removes its temporary file and keeps any previous file at `path` (a Ctrl-C from the rename "
    "on, the directory's sync after it included, is raised as the call returns, the new file in place)\n\n"
    "# Example\n\n"
    "```python\n"
    "rows = db.export_parquet(\"SELECT * FROM ks.users\", \"users.parquet\", compression=\"zstd\")\n"
    "```";

std::uint64_t row_group_size_argument(PyObject* value) {
  if (!PyLong_Check(value)) {
    throw PendingPyError{PyExc_TypeError, std::string("argument 'row_group_size': '") + Py_TYPE(value)->tp_name +
                                              "' object cannot be interpreted as an integer"};
  }
  // A negative count is refused as 0 is, by export_parquet_options: a
  // ValueError naming the argument (Python's own bytes(-1) is one too).
  nb::object zero = nb::steal(PyLong_FromLong(0));
  const int negative = PyObject_RichCompareBool(value, zero.ptr(), Py_LT);
  if (negative < 0) nb::raise_python_error();
  if (negative == 1) return 0;
  // One beyond 2^64 - 1 raises the interpreter's own OverflowError.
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

namespace {

std::vector<exporting::ExportColumn> export_columns_of(const std::vector<query::ResultColumn>& columns) {
  std::vector<exporting::ExportColumn> out;
  out.reserve(columns.size());
  for (const query::ResultColumn& column : columns) out.push_back(export_column(column));
  return out;
}

// The export of the rows of `next`, which appends at least one row and
// returns true, or returns false at the end.
std::expected<std::uint64_t, PendingPyError> export_batches(
    const std::string& path, const std::vector<query::ResultColumn>& columns, exporting::ParquetExportOptions options,
    const std::function<Result<bool>(std::vector<query::ResultRow>&)>& next) {
  // The export library hands a source's error back unchanged; this flag
  // tells it apart from the export's own failures, which raise differently.
  bool source_failed = false;
  std::vector<query::ResultRow> received;
  auto rows = [&](std::vector<exporting::ExportRow>& out) -> Result<bool> {
    received.clear();
    auto more = next(received);
    if (!more) {
      source_failed = true;
      return fail(std::move(more).error());
    }
    for (query::ResultRow& row : received) out.push_back(export_row(std::move(row)));
    return *more;
  };
  auto written = exporting::export_parquet(path, export_columns_of(columns), options, rows);
  if (written) return *written;
  const Error& error = written.error();
  if (source_failed) return std::unexpected(core_error_to_pyerr(error));
  // A value the file cannot hold is refused as the query's own refusals of a
  // value are, a QueryError; a column of two types as the schema's
  // contradictions of the files are, a SchemaError; the export's other
  // failures are OSErrors, of the subclass of the system's error number
  // where one was given (FileNotFoundError, PermissionError, ...).
  PendingPyError raised{PyExc_OSError, exporting::export_error_text(error)};
  switch (error.kind()) {
    case ErrorKind::QueryExecution:
    case ErrorKind::Schema:
    case ErrorKind::Interrupted: raised.type = exception_class_for(error.kind()); break;
    case ErrorKind::Io: {
      const PendingPyError os = core_error_to_pyerr(error);
      raised.type = os.type;
      raised.os_errno = os.os_errno;
      break;
    }
    default: break;
  }
  return std::unexpected(std::move(raised));
}

// Threads an export may use: those a parallel query may, no more than the
// process's cores.
std::size_t export_threads(const query::CoreDatabase& core) {
  const ParallelQueryConfig& parallel = core.config().query.parallel;
  if (!parallel.enabled || parallel.max_threads < 2) return 1;
  return std::min<std::size_t>(static_cast<std::size_t>(parallel.max_threads), usable_cores());
}

}  // namespace

std::expected<std::uint64_t, PendingPyError> export_result_rows(const std::string& path,
                                                                const std::vector<query::ResultColumn>& columns,
                                                                exporting::ParquetExportOptions options,
                                                                const ResultRowSource& next) {
  return export_batches(path, columns, options, [&](std::vector<query::ResultRow>& out) -> Result<bool> {
    HX_ASSIGN_OR_RETURN(std::optional<query::ResultRow> row, next());
    if (!row) return false;
    out.push_back(std::move(*row));
    return true;
  });
}

std::expected<std::uint64_t, PendingPyError> export_query(const query::CoreDatabase& core, const std::string& query,
                                                          const std::string& path,
                                                          exporting::ParquetExportOptions options) {
  auto stream = core.execute_streaming(query, kExportStreamBuffer, kExportStreamChunk, query::StreamReader::ParquetExport);
  if (!stream) return std::unexpected(core_error_to_pyerr(stream.error()));
  options.threads = export_threads(core);
  return export_batches(path, stream->columns, options,
                        [&](std::vector<query::ResultRow>& out) { return stream->next_batch(out); });
}

}  // namespace hx::py
