#include "halvex/database.h"

#include <algorithm>
#include <chrono>
#include <mutex>

#include "api/access.h"
#include "api/write_open.h"
#include "cql/statement_kind.h"
#include "query/ingestion.h"
#include "query/prepared_query.h"

namespace halvex {
namespace {

using hx::api::Access;
using hx::api::DatabaseState;

constexpr const char* kClosed = "database is closed";
constexpr const char* kReadOnly = "database is read-only: open it writable (with write_dir and schema) to write";

Status open_refusal(const DatabaseState& state) {
  if (state.closed.load()) return hx::fail(hx::Error::invalid_state(kClosed));
  return {};
}

Result<std::shared_ptr<hx::api::WriteSlot>> writer_of(const DatabaseState& state) {
  HX_TRY(open_refusal(state));
  if (!state.writer) return hx::fail(hx::Error::invalid_state(kReadOnly));
  return state.writer;
}

Status check_open_options(const OpenOptions& options) {
  if (options.flush_threshold) {
    if (*options.flush_threshold == 0) return hx::fail(hx::Error::invalid_input("flush_threshold must be at least 1 byte"));
    if (*options.flush_threshold > hx::write::kDefaultMemtableHardLimit) {
      return hx::fail(hx::Error::invalid_input(
          "flush_threshold (" + std::to_string(*options.flush_threshold) +
          " bytes) must not exceed the memtable hard limit (" +
          std::to_string(hx::write::kDefaultMemtableHardLimit) + " bytes)"));
    }
  }
  if (options.writable) {
    if (!options.write_dir) return hx::fail(hx::Error::invalid_input("a writable open needs write_dir"));
    if (!options.schema) {
      return hx::fail(hx::Error::invalid_input(
          "a writable open needs schema, so that the write engine can resolve column types"));
    }
  }
  return {};
}

}  // namespace

Result<Database> Database::open(const OpenOptions& options) {
  HX_TRY(check_open_options(options));
  const hx::Config& config = Access::config(options.options);
  auto state = std::make_shared<DatabaseState>();
  // The write engine opens before the read side: its open sweeps away what
  // an interrupted flush left (a generation without TOC.txt), so the read
  // side never reads a half-written generation of a write directory it
  // covers.
  if (options.writable) {
    HX_ASSIGN_OR_RETURN(hx::write::WriteEngineConfig engine_config,
                        hx::api::write_engine_config(*options.write_dir, *options.schema, options.schema->string(),
                                                     config,
                                                     options.flush_threshold.value_or(hx::write::kDefaultFlushThreshold)));
    HX_ASSIGN_OR_RETURN(auto engine, hx::write::WriteEngine::open(std::move(engine_config)));
    if (const auto& warning = engine->open_warning()) state->open_warnings.push_back(*warning);
    for (const std::string& w : engine->unpublished_warnings()) state->open_warnings.push_back(w);
    state->writer = std::make_shared<hx::api::WriteSlot>();
    state->writer->engine = std::move(engine);
  }
  if (options.schema) {
    HX_ASSIGN_OR_RETURN(state->core, hx::query::ingest_data_dir(options.data_dir, {*options.schema}, config));
  } else {
    HX_ASSIGN_OR_RETURN(state->core, hx::query::CoreDatabase::open(options.data_dir, config));
  }
  // The read side's walk names what it skipped; a generation the write
  // engine left in place is named by both, the same way, and told once.
  for (std::string& w : state->core->storage()->warnings()) {
    if (std::find(state->open_warnings.begin(), state->open_warnings.end(), w) == state->open_warnings.end()) {
      state->open_warnings.push_back(std::move(w));
    }
  }
  return Database(std::move(state));
}

Database::Database(std::shared_ptr<DatabaseState> state) : state_(std::move(state)) {}
Database::Database(Database&& other) noexcept = default;
Database& Database::operator=(Database&& other) noexcept = default;
Database::~Database() = default;

bool Database::writable() const { return state_->writer != nullptr; }

const std::vector<std::string>& Database::open_warnings() const { return state_->open_warnings; }

Result<ResultSet> Database::execute(std::string_view cql) const {
  HX_TRY(open_refusal(*state_));
  if (hx::cql::is_write(hx::cql::classify_statement(cql))) {
    const auto start = std::chrono::steady_clock::now();
    HX_ASSIGN_OR_RETURN(auto writer, writer_of(*state_));
    std::uint64_t applied = 0;
    {
      std::lock_guard lock(writer->mutex);
      HX_ASSIGN_OR_RETURN(applied, writer->engine->execute(cql));
    }
    hx::query::ResultSet done;
    done.rows_affected = applied;
    done.execution_time_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count(), 0));
    return Access::result(std::move(done));
  }
  HX_ASSIGN_OR_RETURN(hx::query::ResultSet result, state_->core->execute(cql));
  return Access::result(std::move(result));
}

Result<PreparedStatement> Database::prepare(std::string_view cql) const {
  HX_TRY(open_refusal(*state_));
  HX_ASSIGN_OR_RETURN(auto prepared, state_->core->prepare(cql));
  return Access::prepared(std::move(prepared));
}

Result<RowStream> Database::stream(std::string_view cql, StreamOptions options) const {
  HX_TRY(open_refusal(*state_));
  HX_ASSIGN_OR_RETURN(auto stream, state_->core->execute_streaming(cql, options.buffer_rows, options.chunk_rows));
  return Access::stream(std::move(stream));
}

Result<RefreshSummary> Database::refresh() const {
  HX_TRY(open_refusal(*state_));
  HX_ASSIGN_OR_RETURN(const hx::RefreshReport report, state_->core->refresh());
  return RefreshSummary{report.tables_scanned, report.readers_added, report.readers_removed, report.warnings};
}

Result<std::optional<std::string>> Database::flush() const {
  HX_ASSIGN_OR_RETURN(auto writer, writer_of(*state_));
  std::lock_guard lock(writer->mutex);
  return writer->engine->flush_run();
}

Result<MaintenanceSummary> Database::maintenance_step(std::chrono::milliseconds budget) const {
  HX_ASSIGN_OR_RETURN(auto writer, writer_of(*state_));
  std::lock_guard lock(writer->mutex);
  HX_ASSIGN_OR_RETURN(const hx::MaintenanceStepReport step, writer->engine->maintenance_step(std::chrono::nanoseconds(budget)));
  return MaintenanceSummary{step.completed_merges.size(), step.rows_merged, step.bytes_written,
                            step.pending_compaction};
}

Status Database::close() const {
  state_->closed.store(true);
  std::lock_guard lock(state_->close_mutex);
  if (state_->close_done.load()) return {};
  if (state_->writer) {
    std::lock_guard write_lock(state_->writer->mutex);
    HX_TRY(state_->writer->engine->close());
  }
  state_->close_done.store(true);
  return {};
}

// ------------------------------------------------------------ PreparedStatement

const std::string& PreparedStatement::text() const { return query_->query; }
std::uint64_t PreparedStatement::parameter_count() const { return query_->parameter_count(); }
bool PreparedStatement::is_select() const { return query_->kind == hx::cql::StatementKind::Select; }

}  // namespace halvex
