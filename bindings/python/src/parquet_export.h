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
// Database.export_parquet converts them (database.cpp), checks the handle,
// then the options here, and runs export_query with the lock released.
struct ExportParquetArgs {
  std::string query;
  std::string path;
  std::uint64_t row_group_size = 10000;
  std::string compression = "snappy";
};

// row_group_size as an unsigned 64-bit integer: TypeError for anything but
// an int, 0 for a negative one (refused as 0 is), the interpreter's own
// OverflowError beyond 2^64 - 1.
std::uint64_t row_group_size_argument(PyObject* value);

// The checks that follow the closed check: the codec name, then the
// row-group size (ValueError, with the interpreter lock held).
exporting::ParquetExportOptions export_parquet_options(const ExportParquetArgs& args);

// The next row of a result, nothing at its end, or the error that ended it.
using ResultRowSource = std::function<Result<std::optional<query::ResultRow>>()>;

// Writes every row of `next` into the file at `path`. Runs without the
// interpreter lock. A failure comes back as the exception to raise: an
// error of the rows' source as its core error kind says, a value the file
// cannot hold as QueryError, a column of two types as SchemaError, a failure
// of the file as OSError (of the subclass of its system error number) with
// the export's own text, which names the file.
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

}  // namespace hx::py
