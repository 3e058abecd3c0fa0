/*
 * Carries each call on a public Database handle to the DatabaseState behind it and turns the
 * engine's results and reports into public types, partly through Access. The state decides what a
 * closed or read-only handle refuses, and a failure there returns early with nothing converted.
 * flush() takes the write engine's mutex here, while the other calls leave locking to the state.
 */
#include "halvex/database.h"

#include <algorithm>
#include <mutex>

#include "api/access.h"
#include "api/database_state.h"
#include "cql/statement_kind.h"
#include "query/prepared_query.h"

namespace halvex {
using hx::api::Access;
using hx::api::DatabaseState;

Result<Database> Database::open(const OpenOptions& options) {
  HX_ASSIGN_OR_RETURN(std::shared_ptr<DatabaseState> state, DatabaseState::open(options));
  // The warnings reach the caller with the database returned; one whose
  // mark fails comes again at the next open.
  (void)state->mark_open_warnings_reported();
  return Database(std::move(state));
}

Database::Database(std::shared_ptr<DatabaseState> state) : state_(std::move(state)) {}
Database::Database(Database&& other) noexcept = default;
Database& Database::operator=(Database&& other) noexcept = default;
// No close() runs here: the handle only lets go of its state, so a caller that wants to hear of a
// failed final flush calls close() first.
Database::~Database() = default;

// Stays true after close(), which takes the engine out of the slot but keeps the slot.
bool Database::writable() const { return state_->writer != nullptr; }

const std::vector<std::string>& Database::open_warnings() const { return state_->open_warnings; }

Result<ResultSet> Database::execute(std::string_view cql) const {
  HX_ASSIGN_OR_RETURN(hx::query::ResultSet result, state_->execute(cql));
  return Access::result(std::move(result));
}

Result<PreparedStatement> Database::prepare(std::string_view cql) const {
  HX_ASSIGN_OR_RETURN(auto prepared, state_->prepare(cql));
  return Access::prepared(std::move(prepared));
}

Result<RowStream> Database::stream(std::string_view cql, StreamOptions options) const {
  HX_ASSIGN_OR_RETURN(auto stream, state_->stream(cql, options.buffer_rows, options.chunk_rows));
  return Access::stream(std::move(stream));
}

Result<RefreshSummary> Database::refresh() const {
  HX_ASSIGN_OR_RETURN(const hx::RefreshReport report, state_->refresh());
  return RefreshSummary{report.tables_scanned, report.readers_added, report.readers_removed, report.warnings};
}

Result<std::optional<std::string>> Database::flush() const {
  HX_ASSIGN_OR_RETURN(auto writer, state_->writer_or_refusal());
  std::lock_guard lock(writer->mutex);
  // The closed check ran before the mutex was held, and a close() may have taken the engine
  // meanwhile, so the slot is looked at again under the lock.
  HX_ASSIGN_OR_RETURN(hx::write::WriteEngine * engine, hx::api::held_engine(*writer));
  return engine->flush_run();
}

// The clamp comes before the cast to unsigned: -5 ms becomes 0, where a bare cast would give
// 18446744073709551611, which maintenance_budget() treats as unbounded.
Result<MaintenanceSummary> Database::maintenance_step(std::chrono::milliseconds budget) const {
  // A budget below zero is none: the step still handles one partition.
  const auto budget_ms = static_cast<std::uint64_t>(std::max<std::chrono::milliseconds::rep>(budget.count(), 0));
  HX_ASSIGN_OR_RETURN(const hx::MaintenanceStepReport step, state_->maintenance_step(budget_ms));
  return MaintenanceSummary{step.merges_completed, step.rows_merged, step.bytes_written, step.pending_compaction};
}

Status Database::close() const { return state_->close(); }

// ------------------------------------------------------------ PreparedStatement

const std::string& PreparedStatement::text() const { return query_->query; }
std::uint64_t PreparedStatement::parameter_count() const { return query_->parameter_count(); }
bool PreparedStatement::is_select() const { return query_->kind == hx::cql::StatementKind::Select; }

}  // namespace halvex
