// An open data directory: CQL in, results out.
//
//   auto db = halvex::Database::open({.data_dir = "/var/lib/sstables"});
//   if (!db) { /* db.error().to_string() */ }
//   auto rows = db->execute("SELECT id, name FROM ks.users WHERE id = 1");
//
// Ownership: `Database` is a handle; moving it moves the handle, and the
// engine it opened lives until the handle (and every stream still reading
// from it) is gone, or until close() lets go of its files. Destroying a
// writable database without close() keeps unflushed writes in the log,
// where the next open finds them. Results, streams and prepared statements
// own what they hold and may outlive the handle.
//
// Thread safety: every const call (SELECT through execute(), prepare(),
// stream(), refresh()) may run concurrently from any number of threads on
// one Database. Write statements, flush(), maintenance_step() and close()
// run one at a time in the order they arrived (each waits for the one
// before) and may overlap the reads. Moving or destroying a Database must
// not overlap any call on it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "halvex/error.h"
#include "halvex/options.h"
#include "halvex/result.h"

namespace hx {
namespace query {
struct PreparedQuery;
}
namespace api {
struct Access;
struct DatabaseState;
}  // namespace api
}  // namespace hx

namespace halvex {

// A statement parsed and planned once; it holds no link to its database.
class PreparedStatement {
 public:
  // The statement's text, trimmed.
  const std::string& text() const;
  // The number of bind markers (?) in the statement.
  std::uint64_t parameter_count() const;
  bool is_select() const;

 private:
  friend struct hx::api::Access;
  explicit PreparedStatement(std::shared_ptr<const hx::query::PreparedQuery> query) : query_(std::move(query)) {}

  std::shared_ptr<const hx::query::PreparedQuery> query_;
};

// What refresh() found in the data directory.
struct RefreshSummary {
  std::uint64_t tables = 0;               // tables held after the refresh
  std::uint64_t generations_added = 0;    // opened by it (new, or changed since)
  std::uint64_t generations_removed = 0;  // whose Data.db is gone
  // What the walk found worth telling that the open or an earlier refresh
  // has not told, each once (one that was told, went and came back is told
  // again): a generation without its TOC.txt (naming its files), a directory
  // that could not be listed; and the snapshots or backups of tables that
  // the walk reads as tables of their own (the data directory being a copy
  // itself, or a table's or keyspace's directory), one warning for the
  // copies of one kind (one snapshot tag, or the backups), naming the tables
  // and the directory to open. Empty when nothing changed.
  std::vector<std::string> warnings;
};

// What one maintenance step did.
struct MaintenanceSummary {
  // A merge whose every row was purged, which wrote no generation, counts.
  std::uint64_t merges_completed = 0;
  // As Cassandra's compaction counts rows: one for each partition merged,
  // one for each row and range tombstone marker, purged ones included.
  std::uint64_t rows_merged = 0;
  std::uint64_t bytes_written = 0;
  bool work_pending = false;  // another step has compaction to do
};

// Rows a stream buffers ahead of its reader, and rows it reads at a time.
struct StreamOptions {
  std::uint64_t buffer_rows = 1000;
  std::uint64_t chunk_rows = 100;
};

class Database {
 public:
  // Opens `options.data_dir`. A writable database opens its write engine
  // first (replaying its log), so that the read side never sees a
  // generation an interrupted flush left half-written. InvalidInput when a
  // writable open lacks `schema` or `write_dir`, or `flush_threshold` is 0
  // or above the memtable limit.
  static Result<Database> open(const OpenOptions& options);

  Database(Database&& other) noexcept;
  Database& operator=(Database&& other) noexcept;
  ~Database();

  bool writable() const;
  // What the open found worth telling the user, each once: what replay
  // dropped of a damaged log (and where the log as found was kept), also
  // when an earlier open found it and stopped before its caller had it;
  // what the schema load skipped (a schema file given directly whose
  // extension is neither cql nor json), naming the file; a `write_dir` or a
  // `flush_threshold` given to an open that is not writable, which is not
  // used; and what the walk says, as refresh() does
  // (RefreshSummary::warnings). A refresh does not tell again what these
  // told.
  const std::vector<std::string>& open_warnings() const;

  // Runs one statement. INSERT, UPDATE, DELETE and BATCH need a writable
  // database (InvalidState otherwise); their rows become visible to SELECT
  // after a flush and refresh().
  Result<ResultSet> execute(std::string_view cql) const;
  Result<PreparedStatement> prepare(std::string_view cql) const;
  // A SELECT whose rows are produced while the stream is read.
  Result<RowStream> stream(std::string_view cql, StreamOptions options = {}) const;
  // Picks up generations written to the data directory since the open (or
  // the last refresh); queries started after it returns see them. When a
  // generation does not open, the refresh fails with the error of each file
  // that did not open and changes nothing: every table keeps its
  // generations as they were, for the refresh that succeeds to apply
  // (and tell) the changes. A writable database whose
  // write directory's data/ is no longer the directory it opened (another
  // put in its place, or none there) refuses the refresh, naming both, and
  // keeps every table as it was.
  Result<RefreshSummary> refresh() const;

  // Writable only (InvalidState otherwise). flush() writes the memtable out
  // as a generation and returns its Data.db path (none when it was empty).
  Result<std::optional<std::string>> flush() const;
  // maintenance_step() runs one bounded step of compaction within `budget`
  // (a step always handles one partition, so a budget below zero is none;
  // one past what nanoseconds can count is unbounded).
  Result<MaintenanceSummary> maintenance_step(std::chrono::milliseconds budget) const;
  // Flushes and closes the write engine, releasing the write directory's
  // lock; every later call fails with InvalidState. Every file, map and
  // directory the database holds is closed then, whoever holds the handle,
  // but those a stream taken before still reads, until its end. A close
  // that failed (its flush, or the final sync of the log, naming the path)
  // leaves the database open and usable, its lock held, and may be called
  // again.
  Status close() const;

 private:
  friend struct hx::api::Access;
  explicit Database(std::shared_ptr<hx::api::DatabaseState> state);

  std::shared_ptr<hx::api::DatabaseState> state_;
};

}  // namespace halvex
