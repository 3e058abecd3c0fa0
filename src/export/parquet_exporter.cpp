#include "export/parquet_exporter.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <exception>
#include <filesystem>
#include <limits>
#include <mutex>
#include <set>

#include <arrow/array.h>
#include <arrow/record_batch.h>
#include <arrow/type.h>
#include <fmt/format.h>
#include <parquet/arrow/writer.h>
#include <parquet/properties.h>

#include "base/ascii_case.h"
#include "base/interrupt.h"
#include "export/array_building.h"
#include "export/batch_encoder.h"
#include "export/column_arrays.h"
#include "export/file_sink.h"
#include "export/pool_executor.h"
#include "os/directory.h"
#include "os/pending_file.h"
#include "runtime/worker_pool.h"

namespace hx::exporting {
namespace {

// Rows converted into one record batch at most. The writer appends batches
// to the row group it is building and closes it at exactly row_group_size
// rows, so the groups are the same whatever this is. Each batch costs the
// writer a fixed toll per column (level and encoder set-up, and with more
// than one thread a task per column), so a row group is handed over whole
// while it is no larger than this; a larger group comes in batches of this
// many rows, which bounds the rows held as values (a group's rows live on
// only as encoded columns).
constexpr std::uint64_t kRowsPerBatch = 16384;

std::size_t batch_rows(const ParquetExportOptions& options) {
  return static_cast<std::size_t>(std::min(options.row_group_size, kRowsPerBatch));
}

Error invalid_options(std::string_view text) {
  return Error::io_other(fmt::format("invalid Parquet export options: {}", text));
}
Error arrow_error(const arrow::Status& status) { return Error::io_other("Arrow error: " + status.ToString()); }
Error parquet_error(const arrow::Status& status) { return Error::io_other("Parquet error: " + status.ToString()); }

parquet::Compression::type codec_of(ExportCompression compression) {
  switch (compression) {
    case ExportCompression::Snappy: return parquet::Compression::SNAPPY;
    case ExportCompression::Zstd: return parquet::Compression::ZSTD;
    case ExportCompression::Uncompressed: return parquet::Compression::UNCOMPRESSED;
  }
  return parquet::Compression::SNAPPY;
}

// What converting a batch reads, shared with the tasks that convert: they
// may outlive an abandoned export.
struct BatchShape {
  std::vector<ExportColumn> columns;
  std::shared_ptr<arrow::Schema> schema;
};

// The rows as one record batch of the shape's schema, checked.
Result<std::shared_ptr<arrow::RecordBatch>> make_batch(const BatchShape& shape, const std::vector<ExportRow>& rows) {
  auto arrays = rows_to_arrays(shape.columns, rows);
  if (!arrays) {
    // A value its column cannot hold and a column of two types keep their
    // kinds; the rest are the export's own failures.
    const ErrorKind kind = arrays.error().kind();
    if (kind == ErrorKind::QueryExecution || kind == ErrorKind::Schema) return fail(std::move(arrays).error());
    return fail(Error::io_other(arrays.error().message()));
  }
  auto batch = arrow::RecordBatch::Make(shape.schema, static_cast<std::int64_t>(rows.size()), std::move(*arrays));
  if (auto st = batch->Validate(); !st.ok()) return fail(arrow_error(st));
  // Validation leaves nullability to the writer, whose refusal would read
  // as a Parquet fault; a null where the column allows none is the rows'.
  for (int i = 0; i < batch->num_columns(); ++i) {
    if (!shape.schema->field(i)->nullable() && batch->column(i)->null_count() > 0) {
      return fail(arrow_error(arrow::Status::Invalid("Column '", shape.schema->field(i)->name(),
                                                     "' is declared non-nullable but contains nulls")));
    }
  }
  return batch;
}

// One batch converted on a task of its own; its result is taken in the
// order the batches were given, so the file and the first error are those
// of a conversion in line.
class Conversion {
 public:
  static std::shared_ptr<Conversion> start(runtime::WorkerPool& pool, std::shared_ptr<const BatchShape> shape,
                                           std::vector<ExportRow> rows) {
    auto conversion = std::make_shared<Conversion>();
    // The job owns the rows, so that they are freed on its thread too. A
    // job dropped unrun settles the conversion on its way out.
    struct Job {
      std::shared_ptr<Conversion> conversion;
      std::shared_ptr<const BatchShape> shape;
      std::vector<ExportRow> rows;
      ~Job() {
        if (conversion) conversion->settle(fail(Error::internal("a batch conversion was dropped unrun")));
      }
    };
    auto job = std::make_shared<Job>(conversion, std::move(shape), std::move(rows));
    pool.post([job] {
      Result<std::shared_ptr<arrow::RecordBatch>> made = fail(Error::internal("unset"));
      try {
        made = make_batch(*job->shape, job->rows);
      } catch (const std::exception& e) {
        made = fail(Error::io_other(fmt::format("Arrow error: {}", e.what())));
      }
      job->rows = {};
      std::shared_ptr<Conversion> conversion = std::move(job->conversion);
      conversion->settle(std::move(made));
    });
    return conversion;
  }

  Result<std::shared_ptr<arrow::RecordBatch>> take() {
    std::unique_lock lock(mu_);
    settled_cv_.wait(lock, [&] { return settled_; });
    return std::move(result_);
  }

 private:
  void settle(Result<std::shared_ptr<arrow::RecordBatch>> result) {
    std::lock_guard lock(mu_);
    if (settled_) return;
    result_ = std::move(result);
    settled_ = true;
    settled_cv_.notify_all();
  }

  std::mutex mu_;
  std::condition_variable settled_cv_;
  bool settled_ = false;
  Result<std::shared_ptr<arrow::RecordBatch>> result_;
};

}  // namespace

Result<ExportCompression> parse_export_compression(std::string_view name) {
  const std::string lower = ascii_lower(name);
  if (lower == "snappy") return ExportCompression::Snappy;
  if (lower == "zstd") return ExportCompression::Zstd;
  if (lower == "none" || lower == "uncompressed") return ExportCompression::Uncompressed;
  return fail(Error::invalid_input(
      fmt::format("unknown compression '{}'; expected 'snappy', 'zstd', or 'none'", lower)));
}

std::string export_error_text(const Error& error) {
  // Every error of the export carries its whole text as the message; those
  // of the file name it.
  return error.message();
}

struct ParquetExporter::State {
  std::vector<ExportColumn> columns;
  bool derive_columns = false;  // columns come from the first batch's cells
  std::shared_ptr<arrow::Schema> schema;
  ParquetExportOptions options;
  std::vector<ExportRow> buffer;
  std::uint64_t rows_written = 0;
  bool finished = false;
  bool failed = false;
  // The columns and schema once fixed, shared with the conversion tasks.
  std::shared_ptr<const BatchShape> shape;
  // Batches converting on tasks of their own, oldest first (threads > 1).
  std::deque<std::shared_ptr<Conversion>> converting;
  // Destroyed in reverse order: the writer before its stream, the stream
  // (which holds its own descriptor) before the file it writes, the writer
  // before the executor its column tasks run on.
  PendingFile file;
  // The threads that convert batches and encode columns (threads > 1).
  std::unique_ptr<runtime::WorkerPool> pool;
  std::unique_ptr<detail::PoolExecutor> executor;
  std::shared_ptr<detail::FileSink> sink;
  std::unique_ptr<parquet::arrow::FileWriter> writer;
  // Destroyed first: its task writes into `writer`.
  std::unique_ptr<detail::BatchEncoder> encoder;

  explicit State(PendingFile f) : file(std::move(f)) {}

  // The error of a failed step: the file's own when a write or the close of
  // it failed (what the system said, and which file), else `other`.
  Error file_error(Error other) const {
    if (sink != nullptr) {
      if (std::optional<Error> failure = sink->failure()) return written_error(*failure);
    }
    return other;
  }

  // A failure to write the target's file, naming the target.
  Error written_error(const Error& cause) const {
    return Error::io_at(fmt::format("failed to write {}", file.target()), cause);
  }

  // `step` with a failure of the file named as file_error names it.
  Status naming_the_file(Status step) const {
    if (step) return step;
    return fail(file_error(std::move(step).error()));
  }

  Status open_writer() {
    arrow::FieldVector fields;
    fields.reserve(columns.size());
    for (const ExportColumn& column : columns) fields.push_back(export_field(column));
    schema = arrow::schema(std::move(fields));

    parquet::WriterProperties::Builder properties;
    // Where the writer's buffers come from; the file does not depend on it.
    properties.memory_pool(detail::export_memory_pool());
    properties.compression(codec_of(options.compression));
    if (options.compression == ExportCompression::Zstd) properties.compression_level(1);
    properties.max_row_group_length(static_cast<std::int64_t>(
        std::min<std::uint64_t>(options.row_group_size, std::numeric_limits<std::int64_t>::max())));
    // Without the stored schema readers would see plain binary for uuids
    // and lose the time zone of timestamps.
    parquet::ArrowWriterProperties::Builder arrow_builder;
    arrow_builder.store_schema();
    if (options.threads > 1) {
      // The columns of a batch are encoded side by side. Each column chunk
      // is encoded exactly as on one thread and written in column order, so
      // the file does not change.
      pool = std::make_unique<runtime::WorkerPool>(options.threads, "halvex-export");
      executor = std::make_unique<detail::PoolExecutor>(*pool);
      arrow_builder.set_use_threads(true)->set_executor(executor.get());
    }
    const auto arrow_properties = arrow_builder.build();

    // The stream gets a descriptor of its own, so that the file's is still
    // open to be synced once the writer is done.
    HX_ASSIGN_OR_RETURN(WritableFile stream_file, file.duplicate());
    sink = std::make_shared<detail::FileSink>(std::move(stream_file));
    auto created = parquet::arrow::FileWriter::Open(*schema, detail::export_memory_pool(), sink,
                                                    properties.build(), arrow_properties);
    if (!created.ok()) return fail(file_error(parquet_error(created.status())));
    writer = std::move(*created);
    HX_ASSIGN_OR_RETURN(encoder, detail::BatchEncoder::start(writer.get()));
    shape = std::make_shared<const BatchShape>(BatchShape{columns, schema});
    return {};
  }

  // Columns for a result nobody described: every cell name of the batch,
  // in name order, exported as text.
  Status derive_from(const std::vector<ExportRow>& rows) {
    std::set<std::string, std::less<>> names;
    for (const ExportRow& row : rows) {
      for (const auto& [name, value] : row.cells) names.insert(name.str());
    }
    if (names.empty() && !rows.empty()) {
      return fail(Error::io_other(fmt::format(
          "cannot export {} rows: the result describes no columns and its rows hold no cells", rows.size())));
    }
    for (const std::string& name : names) columns.push_back(ExportColumn{name, std::nullopt, true, ValueKind::Text, std::nullopt});
    return {};
  }

  Status check_derived(const std::vector<ExportRow>& rows) const {
    for (const ExportRow& row : rows) {
      for (const auto& [name, value] : row.cells) {
        const bool known = std::any_of(columns.begin(), columns.end(),
                                       [&](const ExportColumn& c) { return c.name == name.view(); });
        if (!known) {
          return fail(Error::io_other(fmt::format(
              "column '{}' first appears after the first row group; a result without column descriptions "
              "takes its columns from the first {} rows",
              name.view(), batch_rows(options))));
        }
      }
    }
    return {};
  }

  Status write_batch(std::vector<ExportRow> rows) {
    if (finished) return fail(invalid_options("writer already finalized - cannot write more rows"));
    if (writer == nullptr) {
      HX_TRY(derive_from(rows));
      HX_TRY(open_writer());
    } else if (derive_columns) {
      HX_TRY(check_derived(rows));
    }
    if (options.threads < 2) {
      HX_ASSIGN_OR_RETURN(auto batch, make_batch(*shape, rows));
      return naming_the_file(encoder->push(std::move(batch)));
    }
    converting.push_back(Conversion::start(*pool, shape, std::move(rows)));
    // As many batches convert at once as there are threads; the oldest goes
    // to the encoder first, whatever finishes first.
    while (converting.size() >= options.threads) HX_TRY(encode_oldest());
    return {};
  }

  // Hands the oldest converting batch to the encoder once it is converted.
  Status encode_oldest() {
    std::shared_ptr<Conversion> oldest = std::move(converting.front());
    converting.pop_front();
    HX_ASSIGN_OR_RETURN(auto batch, oldest->take());
    return naming_the_file(encoder->push(std::move(batch)));
  }

  // Every converting batch to the encoder, in order.
  Status encode_converting() {
    while (!converting.empty()) HX_TRY(encode_oldest());
    return {};
  }
};

namespace {

// A path that names no file, refused before anything is opened: a path
// holding a NUL byte would name another file to the operating system.
Status check_export_path(const std::string& path) {
  if (path.find('\0') != std::string::npos) {
    return fail(Error::invalid_input("Export path must not contain a NUL character"));
  }
  // A path without a file name names no file to write, as open() finds.
  if (path.empty()) {
    return fail(Error::io_at("cannot export to '': an empty path names no file", Error::io_errno(ENOENT)));
  }
  if (std::filesystem::path(path).filename().empty()) {
    return fail(Error::io_at(fmt::format("cannot export to {}: a path that ends with '/' names a directory", path),
                             Error::io_errno(EISDIR)));
  }
  return {};
}

// The finished file is renamed over the target: only a regular file (or
// nothing) may be replaced so. A device, a FIFO or a directory, or a link to
// one, is refused before anything is written. Asked of `dir`, the target's
// directory the export holds from here on.
Status check_export_target(const DirHandle& dir, const std::string& path) {
  auto target = dir.child_target(std::filesystem::path(path).filename().string(), path);
  if (!target) {
    if (target.error().os_errno() == ENOENT) return {};
    return fail(Error::io_at(path, target.error()));
  }
  if (target->first == std::filesystem::file_type::regular) return {};
  // A directory is refused with the number open() gives for it.
  if (target->first == std::filesystem::file_type::directory) {
    return fail(Error::io_at(
        fmt::format("Refusing to export to {}: it is a directory, and only a regular file is replaced", path),
        Error::io_errno(EISDIR)));
  }
  return fail(Error::io_other(fmt::format("Refusing to export to {}: it exists and is not a regular file", path)));
}

// Readers find a Parquet column by its name, and refuse a file where one
// name leads to two columns: a result with two columns of one name (SELECT
// pk, pk) is refused before a file is made.
Status check_distinct_names(const std::vector<ExportColumn>& columns) {
  std::set<std::string_view> seen;
  for (const ExportColumn& column : columns) {
    if (seen.insert(column.name).second) continue;
    return fail(Error::invalid_input(fmt::format(
        "cannot export a result with more than one column named '{0}': Parquet readers find columns by name; "
        "give each its own name with AS (for example SELECT {0}, {0} AS {0}_2 ...)",
        column.name)));
  }
  return {};
}

}  // namespace

ParquetExporter::ParquetExporter(std::unique_ptr<State> state) : state_(std::move(state)) {}
ParquetExporter::ParquetExporter(ParquetExporter&&) noexcept = default;
ParquetExporter& ParquetExporter::operator=(ParquetExporter&&) noexcept = default;
ParquetExporter::~ParquetExporter() = default;

Result<ParquetExporter> ParquetExporter::create(const std::string& path, std::vector<ExportColumn> columns,
                                                ParquetExportOptions options) {
  if (options.row_group_size == 0) return fail(invalid_options("row_group_size must be greater than 0"));
  HX_TRY(check_distinct_names(columns));
  HX_TRY(check_export_path(path));
  // The target's directory is held from its check on: the sweep, the
  // temporary file, its rename and its removal all go through it, so a link
  // re-pointed meanwhile (the target's directory, or one above it) never
  // leads one of them into another directory.
  HX_ASSIGN_OR_RETURN(DirHandle dir, PendingFile::open_directory_of(path));
  HX_TRY(check_export_target(dir, path));
  // What killed exports to this target left beside it goes first.
  PendingFile::remove_abandoned_in(dir, path);
  HX_ASSIGN_OR_RETURN(PendingFile file, PendingFile::create_in(std::move(dir), path));
  auto state = std::make_unique<State>(std::move(file));
  state->options = options;
  state->derive_columns = columns.empty();
  state->columns = std::move(columns);
  state->buffer.reserve(batch_rows(options));
  if (!state->derive_columns) HX_TRY(state->open_writer());
  return ParquetExporter(std::move(state));
}

const std::vector<ExportColumn>& ParquetExporter::columns() const { return state_->columns; }

Status ParquetExporter::write_rows(std::vector<ExportRow> rows) {
  State& s = *state_;
  if (s.failed) return fail(Error::io_other("the export already failed"));
  s.rows_written += rows.size();
  if (s.buffer.empty() && rows.size() == batch_rows(s.options)) {
    // A whole batch as it came: no row moves through the buffer.
    if (auto st = s.write_batch(std::move(rows)); !st) {
      s.failed = true;
      return st;
    }
    return {};
  }
  for (ExportRow& row : rows) {
    s.buffer.push_back(std::move(row));
    if (s.buffer.size() < batch_rows(s.options)) continue;
    std::vector<ExportRow> group;
    group.swap(s.buffer);
    s.buffer.reserve(batch_rows(s.options));
    if (auto st = s.write_batch(std::move(group)); !st) {
      s.failed = true;
      return st;
    }
  }
  return {};
}

Status ParquetExporter::write_batch(std::vector<ExportRow> rows) {
  State& s = *state_;
  if (s.failed) return fail(Error::io_other("the export already failed"));
  auto st = s.write_batch(std::move(rows));
  if (!st && !s.finished) s.failed = true;
  return st;
}

Result<std::uint64_t> ParquetExporter::finish() {
  State& s = *state_;
  if (s.failed) return fail(Error::io_other("the export already failed"));
  if (s.finished) return s.rows_written;
  auto complete = [&]() -> Status {
    if (!s.buffer.empty() || s.writer == nullptr) {
      std::vector<ExportRow> rest;
      rest.swap(s.buffer);
      HX_TRY(s.write_batch(std::move(rest)));
    }
    HX_TRY(s.encode_converting());
    HX_TRY(s.naming_the_file(s.encoder->drain()));
    s.encoder.reset();
    if (auto st = s.writer->Close(); !st.ok()) return fail(s.file_error(parquet_error(st)));
    if (auto st = s.sink->Close(); !st.ok()) return fail(s.file_error(parquet_error(st)));
    // A stop asked for while the file was completed is looked for once more
    // right before it takes the target's name: seen there, it undoes the
    // export, as a stop between two pulls does.
    Status committed = s.file.commit([] { return check_interrupt_now(); });
    // A failure of the commit that does not name the target (a sync, the
    // rename) is named so.
    if (!committed && committed.error().kind() != ErrorKind::Interrupted &&
        committed.error().message().find(s.file.target()) == std::string::npos) {
      return fail(s.written_error(committed.error()));
    }
    return committed;
  };
  if (auto st = complete(); !st) {
    s.failed = true;
    return fail(std::move(st).error());
  }
  s.finished = true;
  s.writer.reset();
  s.sink.reset();
  return s.rows_written;
}

Result<std::uint64_t> export_parquet(const std::string& path, std::vector<ExportColumn> columns,
                                     ParquetExportOptions options, const ExportBatchSource& next) {
  HX_ASSIGN_OR_RETURN(ParquetExporter exporter, ParquetExporter::create(path, std::move(columns), options));
  const std::size_t group = batch_rows(options);
  std::vector<ExportRow> pending;
  pending.reserve(group);
  while (true) {
    // Between two pulls of rows the caller may stop the export: the
    // exporter is dropped unfinished, which removes its temporary file.
    HX_TRY(check_interrupt());
    HX_ASSIGN_OR_RETURN(const bool more, next(pending));
    if (!more) break;
    if (pending.size() >= group) {
      HX_TRY(exporter.write_rows(std::move(pending)));
      pending = {};
      pending.reserve(group);
    }
  }
  if (!pending.empty()) HX_TRY(exporter.write_rows(std::move(pending)));
  return exporter.finish();
}

Result<std::uint64_t> export_parquet(const std::string& path, std::vector<ExportColumn> columns,
                                     ParquetExportOptions options, const ExportRowSource& next) {
  return export_parquet(path, std::move(columns), options, [&](std::vector<ExportRow>& out) -> Result<bool> {
    HX_ASSIGN_OR_RETURN(std::optional<ExportRow> row, next());
    if (!row) return false;
    out.push_back(std::move(*row));
    return true;
  });
}

}  // namespace hx::exporting
