#include "api/database_state.h"

#include <algorithm>
#include <chrono>
#include <string>

#include "api/access.h"
#include "api/write_open.h"
#include "cql/statement_kind.h"
#include "engine/storage_engine.h"
#include "os/directory.h"
#include "os/file.h"
#include "query/ingestion.h"
#include "schema/files/schema_loading.h"
#include "write/write_engine.h"

namespace hx::api {

Status check_open_options(const halvex::OpenOptions& options) {
  if (options.flush_threshold) {
    if (*options.flush_threshold == 0) return fail(Error::invalid_input("flush_threshold must be at least 1 byte"));
    if (*options.flush_threshold > write::kDefaultMemtableHardLimit) {
      return fail(Error::invalid_input("flush_threshold (" + std::to_string(*options.flush_threshold) +
                                       " bytes) must not exceed the memtable hard limit (" +
                                       std::to_string(write::kDefaultMemtableHardLimit) + " bytes)"));
    }
  }
  if (options.writable) {
    if (!options.write_dir) {
      return fail(Error::invalid_input(
          "write_dir is required when writable=True. Example: halvex.open(path, writable=True, "
          "write_dir='/tmp/halvex-writes')"));
    }
    if (!options.schema) {
      return fail(Error::invalid_input(
          "schema is required when writable=True so that the write engine can resolve column types."));
    }
  }
  return {};
}

Result<std::shared_ptr<DatabaseState>> DatabaseState::open(const halvex::OpenOptions& options) {
  HX_TRY(check_open_options(options));
  const Config& config = Access::config(options.options);
  auto state = std::make_shared<DatabaseState>();
  // First what the write engine has to tell of its log.
  std::vector<std::string> found;
  // A schema given as a pipe is read once, by the first of the two loads.
  SchemaPipeTexts pipe_texts;
  if (options.write_dir && !options.writable) found.push_back(unused_write_dir_warning(*options.write_dir));
  if (options.flush_threshold && !options.writable) {
    found.push_back(unused_flush_threshold_warning(*options.flush_threshold));
  }
  if (options.writable) {
    // A path the read side would refuse is refused before the write engine
    // changes anything in the write directory; but the write directory's
    // data/, a directory above it, and the written keyspace's directory in
    // data/, the engine makes.
    const auto path = canonical_path_as_far_as_it_exists(options.data_dir);
    const auto engine_data = canonical_path_as_far_as_it_exists(*options.write_dir / "data");
    const bool made_by_engine =
        path && engine_data &&
        std::mismatch(path->begin(), path->end(), engine_data->begin(), engine_data->end()).first == path->end();
    Status readable = made_by_engine ? Status{} : query::check_data_directory(options.data_dir);
    // Nothing at all right below data/ (not even a link): the keyspace's
    // directory when the schema names that keyspace.
    const bool keyspace_to_make = !readable && path && engine_data && path->parent_path() == *engine_data &&
                                  !entry_exists(options.data_dir.string());
    if (!readable && !keyspace_to_make) return fail(std::move(readable).error());
    HX_ASSIGN_OR_RETURN(write::WriteEngineConfig engine_config,
                        write_engine_config(*options.write_dir, *options.schema, options.schema->string(), config,
                                            options.flush_threshold.value_or(write::kDefaultFlushThreshold),
                                            &pipe_texts));
    if (keyspace_to_make) {
      if (path->filename() != engine_config.schema.keyspace) return fail(std::move(readable).error());
      engine_config.make_keyspace_dir = true;
    }
    HX_TRY(check_writes_read_as_one_table(options.data_dir, engine_config, config));
    HX_ASSIGN_OR_RETURN(auto engine, write::WriteEngine::open(std::move(engine_config)));
    found = engine->log_warnings();
    for (const std::string& w : engine->unpublished_warnings()) found.push_back(w);
    if (auto unread = unread_writes_warning(options.data_dir, engine->config())) {
      found.push_back(std::move(*unread));
      const TableSchema& table = engine->config().schema;
      state->unread_tables.push_back(SSTableKeyspaceTable{table.keyspace, table.table});
    }
    state->data_reach = engine->data_reach_of(options.data_dir);
    state->writer = std::make_shared<WriteSlot>();
    state->writer->engine = std::move(engine);
  }
  if (options.schema) {
    query::IngestionOptions ingestion;
    ingestion.schema_pipe_texts = &pipe_texts;
    HX_ASSIGN_OR_RETURN(query::IngestionResult ingested,
                        query::ingest(options.data_dir, {*options.schema}, config, std::move(ingestion)));
    state->core = std::move(ingested.database);
    // What the schema load skipped (a file given directly whose extension
    // is neither cql nor json, say), each naming its file.
    for (const SchemaLoadWarning& w : ingested.schema_report.warnings) found.push_back(schema_load_warning_text(w));
    // What the schema leaves unsaid about the files: a table that meets
    // none, a column dropped and added back whose drop it does not record.
    state->schema_given = true;
    if (state->writer) {
      const TableSchema& table = state->writer->engine->config().schema;
      state->written_tables.push_back(SSTableKeyspaceTable{table.keyspace, table.table});
    }
    for (std::string& w : state->core->storage()->schema_warnings(state->written_tables, state->unread_tables)) {
      found.push_back(std::move(w));
    }
  } else {
    HX_ASSIGN_OR_RETURN(state->core, query::CoreDatabase::open(options.data_dir, config));
  }
  // The read side's walk names what it skipped; a generation the write
  // engine left in place is named by both, the same way, and told once.
  for (std::string& w : state->core->storage()->warnings()) found.push_back(std::move(w));
  state->open_warnings = state->told.to_tell(found);
  return state;
}

Result<RefreshReport> DatabaseState::refresh() {
  const std::lock_guard lock(told_mutex);
  // Checked under the lock, which a close() takes to let go of the write
  // engine and the set once a refresh in progress is done.
  HX_TRY(refuse_if_closed());
  // The write directory's data/ replaced since the open (a disk mounted or
  // unmounted there, the write directory renamed and another made) holds
  // none of the generations flushed: read, it would drop them all. Refused
  // while its path leads elsewhere, every table kept as it is; and so is a
  // walk that read another directory where the path reached data/ at the
  // open (data/ replaced between this check and the walk, or the path
  // itself, a link, led elsewhere since). So is one while the written
  // table's keyspace or table directory is away from its path (a backup job
  // renaming it, say): read, its flushed generations would be another
  // table's.
  StorageEngine::ListingCheck walked;
  if (writer && unread_tables.empty()) {
    HX_ASSIGN_OR_RETURN(const write::WriteEngine* held, held_engine(*writer));
    const write::WriteEngine& engine = *held;
    HX_TRY(engine.check_data_unmoved("refresh"));
    HX_TRY(engine.check_table_unmoved("refresh"));
    walked = [&engine, &reach = data_reach,
              read_dir = core->storage()->data_dir()](const DataDirectoryScan& scan) -> Status {
      HX_TRY(engine.check_data_walked("refresh", read_dir, reach, scan.listed, scan.listed_identities));
      // Renamed away between the check above and the walk, the written
      // table's directory would be read under another name.
      return engine.check_table_unmoved("refresh");
    };
  }
  HX_ASSIGN_OR_RETURN(RefreshReport report, core->refresh(walked));
  // The generations a refresh brings may give a column its second type, or
  // a table of the schema its first files.
  if (schema_given) {
    for (std::string& w : core->storage()->schema_warnings(written_tables, unread_tables)) {
      report.warnings.push_back(std::move(w));
    }
  }
  report.warnings = told.to_tell(report.warnings);
  return report;
}

void DatabaseState::warnings_not_told(std::span<const std::string> untold) {
  const std::lock_guard lock(told_mutex);
  told.not_told(untold);
}

Status DatabaseState::mark_open_warnings_reported(std::size_t handed_on) const {
  if (!writer) return {};
  const std::lock_guard lock(writer->mutex);
  HX_ASSIGN_OR_RETURN(write::WriteEngine * engine, held_engine(*writer));
  // The log's warnings lead the list.
  return engine->mark_log_warnings_reported(handed_on);
}

Result<write::WriteEngine*> held_engine(const WriteSlot& slot) {
  if (!slot.engine) return fail(Error::invalid_state(std::string(kClosedRefusal)));
  return slot.engine.get();
}

std::chrono::nanoseconds maintenance_budget(std::uint64_t budget_ms) {
  constexpr std::uint64_t kNanosPerMilli = 1'000'000;
  constexpr auto kMaxMs = static_cast<std::uint64_t>(std::chrono::nanoseconds::max().count()) / kNanosPerMilli;
  if (budget_ms > kMaxMs) return std::chrono::nanoseconds::max();
  return std::chrono::nanoseconds(static_cast<std::int64_t>(budget_ms * kNanosPerMilli));
}

Result<MaintenanceStepReport> DatabaseState::maintenance_step(std::uint64_t budget_ms) const {
  HX_ASSIGN_OR_RETURN(const std::shared_ptr<WriteSlot> slot, writer_or_refusal());
  const std::lock_guard lock(slot->mutex);
  HX_ASSIGN_OR_RETURN(write::WriteEngine * engine, held_engine(*slot));
  return engine->maintenance_step(maintenance_budget(budget_ms));
}

Status DatabaseState::refuse_if_closed() const {
  if (closed.load()) return fail(Error::invalid_state(std::string(kClosedRefusal)));
  return {};
}

Result<std::shared_ptr<WriteSlot>> DatabaseState::writer_or_refusal() const {
  HX_TRY(refuse_if_closed());
  if (!writer) return fail(Error::invalid_state(std::string(kReadOnlyRefusal)));
  return writer;
}

Result<query::ResultSet> DatabaseState::execute(std::string_view cql, const query::ResultRowSink* sink,
                                                std::optional<std::string>* flush_warning) const {
  HX_TRY(refuse_if_closed());
  if (!cql::is_write(cql::classify_statement(cql))) return core->execute(cql, sink);
  const auto start = std::chrono::steady_clock::now();
  HX_ASSIGN_OR_RETURN(std::shared_ptr<WriteSlot> slot, writer_or_refusal());
  query::ResultSet done;
  {
    std::lock_guard lock(slot->mutex);
    HX_ASSIGN_OR_RETURN(write::WriteEngine * engine, held_engine(*slot));
    Result<std::uint64_t> applied = engine->execute(cql);
    std::optional<std::string> warning = engine->take_flush_warning();
    if (flush_warning != nullptr) *flush_warning = std::move(warning);
    HX_ASSIGN_OR_RETURN(done.rows_affected, std::move(applied));
  }
  done.execution_time_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count(), 0));
  return done;
}

// What a handle refuses a statement before the query engine sees it: any
// call once closed, and a write without a write engine.
Status DatabaseState::refuse_statement(std::string_view cql) const {
  HX_TRY(refuse_if_closed());
  if (cql::is_write(cql::classify_statement(cql))) HX_TRY(writer_or_refusal());
  return {};
}

Result<std::shared_ptr<const query::PreparedQuery>> DatabaseState::prepare(std::string_view cql) const {
  HX_TRY(refuse_statement(cql));
  return core->prepare(cql);
}

Result<query::StreamingQueryResult> DatabaseState::stream(std::string_view cql, std::uint64_t buffer_rows,
                                                          std::uint64_t chunk_rows) const {
  HX_TRY(refuse_statement(cql));
  return core->execute_streaming(cql, buffer_rows, chunk_rows);
}

Status DatabaseState::close() {
  std::lock_guard lock(close_mutex);
  if (close_done.load()) return {};
  // New calls are refused while the close runs; one that fails gives the
  // handle back open, its write engine holding its lock and everything it
  // was given, so that it can be used on and closed again.
  closed.store(true);
  if (writer) {
    std::lock_guard write_lock(writer->mutex);
    if (Status engine_closed = writer->engine->close(); !engine_closed) {
      closed.store(false);
      return engine_closed;
    }
  }
  release_held();
  close_done.store(true);
  return {};
}

void DatabaseState::release_held() {
  std::unique_ptr<write::WriteEngine> engine;
  {
    // Once a refresh in progress is done (it looks at the write directory
    // through the engine); those after it are refused.
    const std::lock_guard told_lock(told_mutex);
    if (writer) {
      std::lock_guard write_lock(writer->mutex);
      engine = std::move(writer->engine);
    }
    core->close(Error::invalid_state(std::string(kClosedRefusal)));
  }
  // The log, the lock file and the directories it held close here.
  engine.reset();
}

bool is_handle_refusal(const Error& error) {
  return error.kind() == ErrorKind::InvalidState &&
         (error.message() == kClosedRefusal || error.message() == kReadOnlyRefusal);
}

}  // namespace hx::api
