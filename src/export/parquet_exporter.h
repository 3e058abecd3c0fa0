// Writes result rows into one Parquet file, a row group every
// `row_group_size` rows, with the Arrow schema of the columns stored in the
// file so that Arrow readers recover the exact types.
//
// The file is written under a temporary name in the target's directory
// (.tmp-<pid>-<n>-<target's file name>, os/pending_file.h) and renamed over
// the target only once its footer is written: a failed, abandoned or
// stopped export leaves any previous file at the path untouched and no
// partial file behind. One killed before it could remove its temporary
// leaves it; the next export to the target removes it. The target's
// directory is opened once (a link to it followed then) and held: the sweep,
// the temporary file, its rename and its removal all happen in it, wherever
// a link on the path leads since.
//
// Errors are Io errors whose message() is the text users see (for example
// "invalid Parquet export options: row_group_size must be greater than 0",
// or "failed to write <path>: No space left on device (os error 28)" and
// "failed to create <path>: No such file or directory (os error 2)", which
// keep the OS error number, as does the refusal of a target that is a
// directory, EISDIR), but for a value its column's type cannot
// hold, a QueryExecution error ("Column 'd': decimal scale 10 exceeds the
// fixed export scale 9; ..."), and for a value of another type than its
// column's, a Schema error; `export_error_text` gives the text for any error
// this file returns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "export/export_input.h"

namespace hx::exporting {

enum class ExportCompression : std::uint8_t {
  Snappy,        // "snappy", the default
  Zstd,          // "zstd", at level 1
  Uncompressed,  // "none" or "uncompressed"
};

struct ParquetExportOptions {
  std::uint64_t row_group_size = 10000;  // rows per row group; at least 1
  ExportCompression compression = ExportCompression::Snappy;
  // Threads that may convert batches and encode columns at once; 1 converts
  // on the caller's thread and encodes on one other. The file is the same
  // whatever this is.
  std::size_t threads = 1;
};

// The codec for a name, ASCII case ignored; an InvalidInput error whose
// message() is "unknown compression '<name>'; expected 'snappy', 'zstd', or
// 'none'" otherwise.
Result<ExportCompression> parse_export_compression(std::string_view name);

// The text a user sees for an error of this exporter (or of its file).
std::string export_error_text(const Error& error);

class ParquetExporter {
 public:
  ParquetExporter(ParquetExporter&&) noexcept;
  ParquetExporter& operator=(ParquetExporter&&) noexcept;
  // Dropping an unfinished exporter abandons the export: the temporary file
  // is removed and the target stays as it was.
  ~ParquetExporter();

  // Checks the options and that no two columns share a name (an
  // InvalidInput error, as readers could not tell them apart), creates the
  // temporary file and, when columns are given, the writer with the schema
  // of `columns`. Without columns (a
  // result whose columns nobody described) the schema is taken from the
  // cells of the first batch of rows, in name order, every column as text.
  static Result<ParquetExporter> create(const std::string& path, std::vector<ExportColumn> columns,
                                        ParquetExportOptions options);

  // Takes the rows over (no copy) and converts them in batches of at most
  // 1024 rows; the writer closes each row group at row_group_size rows.
  Status write_rows(std::vector<ExportRow> rows);
  // Writes `rows` as one record batch. With more than one thread the batch
  // converts on a task of its own, and its failure comes back from a later
  // call (or finish()), still before that of any later batch.
  Status write_batch(std::vector<ExportRow> rows);
  // Writes the rows still held, completes the file, moves it over the target
  // and returns the number of rows written. After any earlier failure it
  // fails again and the target is not touched. A stop the caller asks for
  // (base/interrupt.h), looked for right before the move, fails it
  // Interrupted, the target as it was.
  Result<std::uint64_t> finish();

  // The columns the file is written with (derived ones once known).
  const std::vector<ExportColumn>& columns() const;

 private:
  struct State;
  explicit ParquetExporter(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The next row of a streamed result, nothing at its end, or its error.
using ExportRowSource = std::function<Result<std::optional<ExportRow>>()>;
// The next rows of a streamed result appended to the list (at least one) and
// true, false at its end, or its error.
using ExportBatchSource = std::function<Result<bool>(std::vector<ExportRow>&)>;

// One whole export: pulls every row of `next` into row groups of
// `row_group_size` rows and completes the file at `path`. A source error
// ends the export with that error unchanged; the target is then untouched.
// So does a stop the caller asks for (base/interrupt.h), asked before each
// pull and once more, whatever the caller's pace, right before the file
// takes the target's name: the export fails Interrupted and removes its
// temporary file.
// The caller starts its query first, so a query that cannot start never
// touches the file system.
Result<std::uint64_t> export_parquet(const std::string& path, std::vector<ExportColumn> columns,
                                     ParquetExportOptions options, const ExportRowSource& next);
// As above, for a source that hands rows over in batches.
Result<std::uint64_t> export_parquet(const std::string& path, std::vector<ExportColumn> columns,
                                     ParquetExportOptions options, const ExportBatchSource& next);

}  // namespace hx::exporting
