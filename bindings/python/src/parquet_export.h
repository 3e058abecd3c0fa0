// Database.export_parquet: a SELECT streamed into a Parquet file.
//
// The rows travel from the streamed SELECT through a batch of at most
// `row_group_size` rows into the export library, which writes one row group
// per full batch; nothing holds the whole result. The target is replaced
// only once the file is complete, so a failed export leaves any previous file
// at the path as it was.
#pragma once

#include <Python.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nanobind/nanobind.h>

#include "base/error.h"
#include "error.h"
#include "export/parquet_exporter.h"
#include "query/result.h"

namespace hx::query {
class CoreDatabase;
}

namespace hx::py {

namespace nb = nanobind;

// The method's docstring, text signature first.
extern const char* const kExportParquetDoc;

// The arguments as the caller gave them, converted but not yet checked.
struct ExportParquetArgs {
  std::string query;
  std::string path;
  std::uint64_t row_group_size = 10000;
  std::string compression = "snappy";
};

// Matches and converts the arguments of
// export_parquet(query, path, *, row_group_size=10000, compression="snappy"):
// TypeError for a missing, surplus or mistyped argument, the interpreter's
// OverflowError for a row_group_size outside 0 to 2^64 - 1. Throws the
// Python error; nothing else runs.
ExportParquetArgs export_parquet_arguments(PyObject* args, PyObject* kwargs);

// The checks that follow the closed check: the codec name, then the
// row-group size (ValueError, with the interpreter lock held).
exporting::ParquetExportOptions export_parquet_options(const ExportParquetArgs& args);

// The next row of a result, nothing at its end, or the error that ended it.
using ResultRowSource = std::function<Result<std::optional<query::ResultRow>>()>;

// Writes every row of `next` into the file at `path`. Runs without the
// interpreter lock. A failure comes back as the exception to raise: an
// error of the rows' source as its core error kind says, a failure of the
// file or of a value's conversion as IOError with the export's own text.
std::expected<std::uint64_t, PendingPyError> export_result_rows(const std::string& path,
                                                                const std::vector<query::ResultColumn>& columns,
                                                                exporting::ParquetExportOptions options,
                                                                const ResultRowSource& next);

// Streams `query` on `core` and exports its rows to `path`. Runs without the
// interpreter lock; a query refused before streaming never touches the
// file system.
std::expected<std::uint64_t, PendingPyError> export_query(const query::CoreDatabase& core, const std::string& query,
                                                          const std::string& path,
                                                          exporting::ParquetExportOptions options);

// The method body after the closed check: checks the options, releases the
// interpreter lock for the export, and returns the number of rows written
// as an int (or throws the exception of the failing step).
nb::object run_export_parquet(std::shared_ptr<const query::CoreDatabase> core, const ExportParquetArgs& args);

}  // namespace hx::py
