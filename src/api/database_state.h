// What a database handle holds, and the rules of one: the open checks, the
// refusals of a closed or read-only handle, where a statement goes and the
// close sequence. Written once here; the public `halvex::Database` and the
// Python module both run them.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api/told_warnings.h"
#include "api/write_slot.h"
#include "base/error.h"
#include "halvex/options.h"
#include "query/core_database.h"
#include "write/compaction/held_directories.h"
#include "write/compaction/maintenance_step.h"

namespace hx::api {

// The refusals of a handle, in the words its user reads.
inline constexpr std::string_view kClosedRefusal = "Database is closed";
inline constexpr std::string_view kReadOnlyRefusal =
    "Database is read-only. Open with writable=True and write_dir=<path> to enable write operations.";

// Checks an open request before anything is opened, in this order:
// `flush_threshold` (when given, writable or not) from 1 byte to the write
// engine's memtable hard limit, then, for a writable open, `write_dir` and
// `schema`. InvalidInput whose message is the whole text for the user.
Status check_open_options(const halvex::OpenOptions& options);

// The write engine's budget for a maintenance step of `budget_ms`
// milliseconds, in the nanoseconds its clock counts: a budget past what
// they can count is unbounded.
std::chrono::nanoseconds maintenance_budget(std::uint64_t budget_ms);

struct DatabaseState {
  std::shared_ptr<query::CoreDatabase> core;
  std::shared_ptr<WriteSlot> writer;  // present exactly when opened writable
  // What the open found worth telling, each once (Database::open_warnings):
  // first what the write engine has to tell of its log, then the rest.
  std::vector<std::string> open_warnings;
  // Every warning of the open and of each refresh passes through it, so that
  // a refresh tells only what stands not told yet. Guarded by told_mutex,
  // which a refresh holds from its walk to its telling: refreshes tell what
  // they found in the order they found it.
  ToldWarnings told;
  std::mutex told_mutex;
  // With schema files given, what the schema leaves unsaid about the files
  // is told by the open and again by each refresh (a table that meets no
  // files, a column of two types whose drop it does not record): the table
  // the write engine writes is passed to it, as it has no files before its
  // first flush. One whose writes the path does not read as it (told by
  // the open's warning of unread writes) is never named again as a table of
  // the schema without files.
  bool schema_given = false;
  std::vector<SSTableKeyspaceTable> written_tables;
  std::vector<SSTableKeyspaceTable> unread_tables;
  // How the path reached the write directory's data/ when the database
  // opened: each refresh's walk must read that directory there.
  std::optional<DataReach> data_reach;
  // Set while a close() runs and once one has succeeded: every call but
  // close() refuses then. A close() that fails clears it again.
  std::atomic<bool> closed{false};
  // Set once a close has succeeded: one that failed (its flush, or the
  // final sync of the log) leaves it unset, so the next close() runs again;
  // the mutex makes a second close() wait for one in progress.
  std::atomic<bool> close_done{false};
  std::mutex close_mutex;

  // Checks the request, then opens the write engine (replaying its log)
  // before the read side, so that the read side never reads a generation an
  // interrupted flush left half-written in a write directory it covers.
  static Result<std::shared_ptr<DatabaseState>> open(const halvex::OpenOptions& options);
  // Marks the log's warnings among the first `handed_on` open warnings as
  // reported, once they have reached the caller: until then every later
  // open of the write directory gives them again (a crash in between
  // included). The write engine's error when a mark cannot be made.
  Status mark_open_warnings_reported(std::size_t handed_on = std::numeric_limits<std::size_t>::max()) const;

  // Lists the data directory again (the read side's refresh); the report's
  // warnings are only those the open or an earlier refresh has not told
  // (ToldWarnings), each once. Refused as refuse_if_closed() refuses, and,
  // on a writable handle whose path reads its writes, while the write
  // directory's data/ is no longer the directory the open found there
  // (write::WriteEngine::check_data_unmoved), nothing changed.
  Result<RefreshReport> refresh();
  // Warnings a refresh gave that did not reach the caller: the next refresh
  // that finds them tells them.
  void warnings_not_told(std::span<const std::string> untold);

  // InvalidState kClosedRefusal once closed.
  Status refuse_if_closed() const;
  // refuse_if_closed(), then, for a write, kReadOnlyRefusal without a write
  // engine: what the handle refuses of a statement before the query engine.
  Status refuse_statement(std::string_view cql) const;
  // The write engine (a reference the caller keeps while it works), or
  // InvalidState: kClosedRefusal, or kReadOnlyRefusal without one.
  Result<std::shared_ptr<WriteSlot>> writer_or_refusal() const;

  // Runs one statement. INSERT, UPDATE, DELETE and BATCH go to the write
  // engine, one at a time in arrival order, and answer with the mutations
  // applied; anything else goes to the query engine, which hands a SELECT's
  // rows to `sink` as it reads them when one is given. A write whose
  // threshold flush failed stands; the failure is told through
  // `flush_warning` when given (once per distinct failure).
  Result<query::ResultSet> execute(std::string_view cql, const query::ResultRowSink* sink = nullptr,
                                   std::optional<std::string>* flush_warning = nullptr) const;

  // prepare() and streams refuse what execute() refuses whatever the data:
  // on a read-only handle a write (kReadOnlyRefusal, as execute() refuses
  // it), and everything the query engine refuses. A write on a writable
  // handle is prepared; a stream takes SELECTs only.
  Result<std::shared_ptr<const query::PreparedQuery>> prepare(std::string_view cql) const;
  Result<query::StreamingQueryResult> stream(std::string_view cql, std::uint64_t buffer_rows,
                                             std::uint64_t chunk_rows) const;

  // One maintenance step of the write engine within `budget_ms`
  // (maintenance_budget), under its lock; refused as writer_or_refusal()
  // refuses.
  Result<MaintenanceStepReport> maintenance_step(std::uint64_t budget_ms) const;

  // Refuses every call while it runs, then closes the write engine (its
  // final flush and the sync of its log), which releases the write
  // directory's lock. One that succeeded leaves every later call refused
  // and a later close() doing nothing, and has let go of every file, map
  // and directory the database held (release_held), whoever still holds
  // the handle, its prepared statements or its results. One that failed
  // returns the engine's error and leaves the handle open as it was: every
  // call works, the engine keeps its lock and what it was given, and
  // close() runs again.
  Status close();

 private:
  // Drops the write engine (its log, its lock file, its held directories
  // and a compaction in flight) and closes the read side's set: what reads
  // already running took (a stream's table, until its last row) goes when
  // they end.
  void release_held();
};

// The write engine of `slot`, whose mutex the caller holds; kClosedRefusal
// once close() has let it go (a write that passed the closed check before
// the close and waited for the mutex meanwhile).
Result<write::WriteEngine*> held_engine(const WriteSlot& slot);

// Whether `error` is one of the handle's refusals above.
bool is_handle_refusal(const Error& error);

}  // namespace hx::api
