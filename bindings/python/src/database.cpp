#include "database.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <chrono>

#include "api/access.h"
#include "api/database_state.h"
#include "base/unicode.h"
#include "config.h"
#include "error.h"
#include "parquet_export.h"
#include "py_type.h"
#include "query/select_stream.h"
#include "result.h"
#include "runtime.h"
#include "streaming_config.h"
#include "telemetry.h"

namespace hx::py {
namespace {

// ------------------------------------------------------------ arguments

std::string utf8(PyObject* value) {
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(value, &size);
  if (text == nullptr) nb::raise_python_error();
  return std::string(text, static_cast<std::size_t>(size));
}

// The class name of `value`, for messages (the type object is opaque under
// the stable ABI).
std::string type_name(PyObject* value) {
  nb::object name = nb::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(value)), "__name__"));
  if (!name.is_valid() || !PyUnicode_Check(name.ptr())) {
    PyErr_Clear();
    return "object";
  }
  return utf8(name.ptr());
}

[[noreturn]] void argument_type_error(const char* name, const std::string& reason) {
  throw PendingPyError{PyExc_TypeError, std::string("argument '") + name + "': " + reason};
}

// A file-system path as the OS names it (undecodable bytes survive as the
// interpreter's surrogate escapes).
// A path holding a NUL byte would name another file to the operating
// system (everything after it cut off): refused, as Python's own open() does.
std::filesystem::path fs_path(PyObject* value) {
  nb::object bytes = nb::steal(PyUnicode_EncodeFSDefault(value));
  if (!bytes.is_valid()) nb::raise_python_error();
  const auto size = static_cast<std::size_t>(PyBytes_Size(bytes.ptr()));
  std::string text(PyBytes_AsString(bytes.ptr()), size);
  if (text.find('\0') != std::string::npos) throw PendingPyError{PyExc_ValueError, "embedded null character in path"};
  return std::filesystem::path(std::move(text));
}

// A path argument: a str or any os.PathLike giving one.
std::filesystem::path path_argument(PyObject* value, const char* name) {
  nb::object text = nb::steal(PyOS_FSPath(value));
  if (!text.is_valid() || !PyUnicode_Check(text.ptr())) {
    PyErr_Clear();
    argument_type_error(name, "'" + type_name(value) + "' object is not a str or an os.PathLike of str");
  }
  return fs_path(text.ptr());
}

void require_str(PyObject* value, const char* name) {
  if (!PyUnicode_Check(value)) {
    argument_type_error(name, "'" + type_name(value) + "' object is not an instance of 'str'");
  }
}

bool is_bool(PyObject* value) { return PyBool_Check(value) || is_numpy_bool(value); }

std::optional<std::uint64_t> optional_u64_argument(PyObject* value, const char* name) {
  if (value == nullptr || value == Py_None) return std::nullopt;
  PyObject* index = PyNumber_Index(value);
  if (index == nullptr) {
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) nb::raise_python_error();
    PyErr_Clear();
    argument_type_error(name, "'" + type_name(value) + "' object cannot be interpreted as an integer");
  }
  const unsigned long long v = PyLong_AsUnsignedLongLong(index);
  Py_DECREF(index);
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
    PyErr_Clear();
    throw PendingPyError{PyExc_OverflowError,
                         std::string("argument '") + name + "': out of range for an unsigned 64-bit integer"};
  }
  return v;
}

[[noreturn]] void value_error(std::string message) { throw PendingPyError{PyExc_ValueError, std::move(message)}; }

// ------------------------------------------------------------ warnings

// How many of a list of warnings reached the caller, and whether a warnings
// filter turned the last of them into the exception now set.
struct WarningsHandedOn {
  std::size_t count = 0;
  bool raised = false;
};

// Gives each warning as a RuntimeWarning, in order, as open() and refresh()
// tell what they found; stops at one a warnings filter turned into an
// exception, which then counts as handed on.
WarningsHandedOn warn_each(const std::vector<std::string>& warnings) {
  for (std::size_t i = 0; i < warnings.size(); ++i) {
    if (PyErr_WarnEx(PyExc_RuntimeWarning, warnings[i].c_str(), 1) != 0) return {i + 1, true};
  }
  return {warnings.size(), false};
}

// ------------------------------------------------------------ the handle

DatabaseHandle& handle(PyObject* self) { return reinterpret_cast<DatabaseObject*>(self)->native; }

// A refusal of a closed or read-only handle is a RuntimeError of its own
// words; any other error raises as its kind does.
[[noreturn]] void raise_database_error(const Error& error) {
  if (api::is_handle_refusal(error)) throw PendingPyError{PyExc_RuntimeError, error.message()};
  raise_core_error(error);
}

template <typename T>
T value_or_raise(Result<T> result) {
  if (!result) raise_database_error(result.error());
  return std::move(*result);
}

void value_or_raise(Status status) {
  if (!status) raise_database_error(status.error());
}

// The state of an open handle (a new reference the call keeps while it
// runs), or RuntimeError on a closed one.
std::shared_ptr<api::DatabaseState> open_state(PyObject* self) {
  std::shared_ptr<api::DatabaseState> state = handle(self).state;
  value_or_raise(state->refuse_if_closed());
  return state;
}

// The core of an open handle (a new reference the call keeps), or
// RuntimeError on a closed one.
std::shared_ptr<query::CoreDatabase> open_core(PyObject* self) { return open_state(self)->core; }

// The write engine of an open handle (a new reference the call keeps), or
// RuntimeError on a closed or read-only one.
std::shared_ptr<WriteSlot> open_writer(PyObject* self) {
  return value_or_raise(handle(self).state->writer_or_refusal());
}

// ------------------------------------------------------------ methods

// A result of fewer rows is freed faster than the lock is let go and taken
// back.
constexpr std::size_t kFreeWithoutLockRows = 256;

PyObject* db_execute(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* keywords[] = {"query", "traceparent", nullptr};
  PyObject* query = nullptr;
  PyObject* traceparent = Py_None;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|$O:execute", const_cast<char**>(keywords), &query,
                                   &traceparent)) {
    return nullptr;
  }
  return guarded_call([&] {
    std::string text = text_argument(query, "query");
    (void)optional_text_argument(traceparent, "traceparent");
    std::shared_ptr<api::DatabaseState> state = open_state(self);
    // A SELECT's rows become Python objects batch by batch as the scan reads
    // them, while they are still in the cache, and the core never holds them
    // all; a write answers with no rows.
    ResultRowsBuilder builder;
    std::optional<std::string> flush_warning;
    auto result = value_or_raise(call_stoppable(
        [&] { return call_blocking([&] { return state->execute(text, &builder.sink(), &flush_warning); }); }));
    // The statement stands; the flush it started did not.
    if (flush_warning && PyErr_WarnEx(PyExc_RuntimeWarning, flush_warning->c_str(), 1) != 0) {
      nb::raise_python_error();
    }
    nb::object out = builder.finish(result);
    if (result.rows.size() >= kFreeWithoutLockRows) {
      // The values are Python objects now: the core's copy is freed without
      // holding up other threads.
      nb::gil_scoped_release release;
      query::ResultSet done = std::move(result);
    }
    return out;
  });
}

PyObject* db_execute_streaming(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* keywords[] = {"query", "config", "traceparent", nullptr};
  PyObject* query = nullptr;
  PyObject* config = Py_None;
  PyObject* traceparent = Py_None;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|$OO:execute_streaming", const_cast<char**>(keywords), &query,
                                   &config, &traceparent)) {
    return nullptr;
  }
  return guarded_call([&] {
    std::string text = text_argument(query, "query");
    StreamingConfig settings{kDefaultStreamBufferSize, kDefaultStreamChunkSize};
    if (config != Py_None) {
      if (!nb::isinstance<StreamingConfig>(config)) {
        argument_type_error("config", "'" + type_name(config) + "' object is not an instance of 'StreamingConfig'");
      }
      // Copied now: later changes to the object do not reach this stream.
      settings = nb::cast<StreamingConfig>(nb::handle(config));
    }
    (void)optional_text_argument(traceparent, "traceparent");
    std::shared_ptr<api::DatabaseState> state = open_state(self);
    // The setters store 0; a channel of no capacity could never pass a row.
    if (settings.buffer_size == 0) value_error("buffer_size must be greater than 0");
    // A statement whose rows go through a filter, a sort or an aggregate is
    // answered here, before the first row: Ctrl-C stops it as it stops execute.
    auto stream = value_or_raise(call_stoppable([&] {
      return call_blocking([&] { return state->stream(text, settings.buffer_size, settings.chunk_size); });
    }));
    return new_streaming_iterator(std::move(stream));
  });
}

PyObject* db_export_parquet(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* keywords[] = {"query", "path", "row_group_size", "compression", nullptr};
  PyObject* query = nullptr;
  PyObject* path = nullptr;
  PyObject* row_group_size = nullptr;
  PyObject* compression = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO|$OO:export_parquet", const_cast<char**>(keywords), &query,
                                   &path, &row_group_size, &compression)) {
    return nullptr;
  }
  return guarded_call([&] {
    ExportParquetArgs given;
    given.query = text_argument(query, "query");
    given.path = path_argument(path, "path").string();
    if (row_group_size != nullptr) given.row_group_size = row_group_size_argument(row_group_size);
    if (compression != nullptr) given.compression = text_argument(compression, "compression");
    auto core = open_core(self);
    const exporting::ParquetExportOptions options = export_parquet_options(given);
    auto written = call_stoppable([&] {
      return call_blocking([&]() -> Result<std::expected<std::uint64_t, PendingPyError>> {
        return export_query(*core, given.query, given.path, options);
      });
    });
    if (!written) raise_core_error(written.error());
    if (!*written) throw std::move(*written).error();
    return nb::steal(PyLong_FromUnsignedLongLong(**written));
  });
}

PyObject* db_prepare(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* keywords[] = {"query", nullptr};
  PyObject* query = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:prepare", const_cast<char**>(keywords), &query)) return nullptr;
  return guarded_call([&] {
    std::string text = text_argument(query, "query");
    std::shared_ptr<api::DatabaseState> state = open_state(self);
    auto prepared = value_or_raise(call_blocking([&] { return state->prepare(text); }));
    return new_prepared_statement(std::move(prepared));
  });
}

PyObject* db_stats(PyObject* self, PyObject*) {
  return guarded_call([&] {
    auto core = open_core(self);
    auto stats = value_or_raise(call_blocking([&] { return core->stats(); }));
    return new_database_stats(stats);
  });
}

PyObject* db_refresh(PyObject* self, PyObject*) {
  return guarded_call([&] {
    std::shared_ptr<api::DatabaseState> state = open_state(self);
    auto report = value_or_raise(call_blocking([&] { return state->refresh(); }));
    // What the walk finds worth telling (a generation without its TOC.txt,
    // a table's copies read as a table) is told once: the report holds only
    // what the open or an earlier refresh has not told. Those after one a
    // warnings filter made an exception of are told by the next refresh.
    const WarningsHandedOn handed_on = warn_each(report.warnings);
    if (handed_on.raised) {
      const std::span<const std::string> untold = std::span(report.warnings).subspan(handed_on.count);
      {
        nb::gil_scoped_release release;
        state->warnings_not_told(untold);
      }
      nb::raise_python_error();
    }
    return new_refresh_report(report);
  });
}

PyObject* db_flush_run(PyObject* self, PyObject*) {
  return guarded_call([&] {
    std::shared_ptr<WriteSlot> writer = open_writer(self);
    auto path = value_or_raise(call_stoppable([&] {
      return call_blocking([&]() -> Result<std::optional<std::string>> {
        std::lock_guard lock(writer->mutex);
        HX_ASSIGN_OR_RETURN(write::WriteEngine * engine, api::held_engine(*writer));
        return engine->flush_run();
      });
    }));
    const std::string text = path.value_or("");
    nb::object out = nb::steal(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
    if (!out.is_valid()) nb::raise_python_error();
    return out;
  });
}

// budget_ms: an int (or an object with __index__) in 0..2^64-1.
std::uint64_t budget_ms_argument(PyObject* value) {
  nb::object index = nb::steal(PyNumber_Index(value));
  if (!index.is_valid()) {
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) nb::raise_python_error();
    // The interpreter's text, behind the parameter's name.
    PyObject *type = nullptr, *text = nullptr, *trace = nullptr;
    PyErr_Fetch(&type, &text, &trace);
    nb::object message = nb::steal(text != nullptr ? PyObject_Str(text) : nullptr);
    Py_XDECREF(type);
    Py_XDECREF(text);
    Py_XDECREF(trace);
    if (!message.is_valid()) nb::raise_python_error();
    argument_type_error("budget_ms", utf8(message.ptr()));
  }
  // A negative budget is refused by name, as a row_group_size below 1 is;
  // one beyond 2^64 - 1 raises the interpreter's own OverflowError.
  nb::object zero = nb::steal(PyLong_FromLong(0));
  const int negative = PyObject_RichCompareBool(index.ptr(), zero.ptr(), Py_LT);
  if (negative < 0) nb::raise_python_error();
  if (negative == 1) throw PendingPyError{PyExc_ValueError, "budget_ms must not be negative"};
  const unsigned long long v = PyLong_AsUnsignedLongLong(index.ptr());
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) nb::raise_python_error();
  return v;
}

PyObject* db_maintenance_step(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* keywords[] = {"budget_ms", nullptr};
  PyObject* budget = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:maintenance_step", const_cast<char**>(keywords), &budget)) {
    return nullptr;
  }
  return guarded_call([&] {
    const std::uint64_t budget_ms = budget_ms_argument(budget);
    const std::shared_ptr<api::DatabaseState> state = handle(self).state;
    Result<MaintenanceStepReport> report = call_stoppable([&] {
      nb::gil_scoped_release release;
      return state->maintenance_step(budget_ms);
    });
    return new_maintenance_report(value_or_raise(std::move(report)));
  });
}

PyObject* db_write_stats(PyObject* self, void*) {
  return guarded_call([&] {
    std::shared_ptr<WriteSlot> writer = open_writer(self);
    Result<write::WriteStats> stats;
    {
      nb::gil_scoped_release release;
      std::lock_guard lock(writer->mutex);
      if (Result<write::WriteEngine*> engine = api::held_engine(*writer); engine) {
        stats = (*engine)->stats();
      } else {
        stats = fail(std::move(engine.error()));
      }
    }
    return new_write_stats(value_or_raise(std::move(stats)));
  });
}

PyObject* db_close(PyObject* self, PyObject*) {
  return guarded_call([&] {
    std::shared_ptr<api::DatabaseState> state = handle(self).state;
    if (state->close_done.load()) return nb::none();
    // Run without the interpreter lock: a close in progress on another
    // thread may hold the state's close lock while it waits for the runtime.
    // A close that failed raises and leaves the handle open, so the next
    // close() tries again and reports again. One that succeeds has let go
    // of every file and map the database held, though this object lives on.
    value_or_raise(call_blocking([&] { return state->close(); }));
    return nb::none();
  });
}

PyObject* db_enter(PyObject* self, PyObject*) {
  Py_INCREF(self);
  return self;
}

PyObject* db_exit(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* keywords[] = {"_exc_type", "_exc_val", "_exc_tb", nullptr};
  PyObject* a = Py_None;
  PyObject* b = Py_None;
  PyObject* c = Py_None;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|OOO:__exit__", const_cast<char**>(keywords), &a, &b, &c)) {
    return nullptr;
  }
  PyObject* closed = db_close(self, nullptr);
  if (closed == nullptr) return nullptr;
  Py_DECREF(closed);
  Py_RETURN_FALSE;
}

PyObject* db_is_closed(PyObject* self, void*) { return PyBool_FromLong(handle(self).state->closed.load() ? 1 : 0); }

PyObject* db_repr(PyObject* self) {
  const api::DatabaseState& state = *handle(self).state;
  if (state.closed.load()) return PyUnicode_FromString("Database(closed)");
  return PyUnicode_FromString(state.writer ? "Database(open, writable)" : "Database(open)");
}

void db_dealloc(PyObject* self) {
  // The last reference to the core frees every reader and cache, and the
  // last one to the write engine releases the write directory's lock
  // (without a flush: unflushed writes stay in the log): let other threads
  // run meanwhile.
  std::shared_ptr<api::DatabaseState> state = std::move(handle(self).state);
  Py_BEGIN_ALLOW_THREADS
  state.reset();
  Py_END_ALLOW_THREADS
  dealloc_instance<DatabaseObject>(self);
}

constexpr const char* kDatabaseDoc =
    "A Halvex database handle.\n\n"
    "Create it with `halvex.open()`. Always close it when done, with `close()` or through the context-manager "
    "protocol; the handle may be shared by several threads.\n\n"
    "# Example\n\n"
    "```python\n"
    "db = halvex.open(\"/path/to/data\")\n"
    "try:\n"
    "    for row in db.execute(\"SELECT * FROM ks.users\"):\n"
    "        print(row[\"id\"])\n"
    "finally:\n"
    "    db.close()\n\n"
    "with halvex.open(\"/path/to/data\") as db:\n"
    "    print(len(db.execute(\"SELECT * FROM ks.users\")))\n"
    "```";

constexpr const char* kExecuteDoc =
    "execute($self, query, *, traceparent=None)\n--\n\n"
    "Execute a CQL query or DML statement.\n\n"
    "SELECT statements read the SSTable data on disk. INSERT, UPDATE and DELETE go to the write engine and need a "
    "database opened with `writable=True`; their `QueryResult` has an empty `rows` list and `rows_affected` "
    "reflecting the number of mutations applied (typically 1). An acknowledged write is durable at once (it is in "
    "the synced write-ahead log) and becomes visible to SELECT once a flush (by threshold, `flush_run()` or "
    "`close()`) has written it to `<write_dir>/data` and `refresh()` has picked the new generation up on a database "
    "whose path covers that directory.\n\n"
    "# Arguments\n\n"
    "* `query` - CQL statement to execute\n\n"
    "# Returns\n\n"
    "A `QueryResult` with the rows, columns and timing of the statement.\n\n"
    "# Raises\n\n"
    "* `QueryError` - If execution failed\n"
    "* `ParseError` - If the CQL syntax is invalid\n"
    "* `RuntimeError` - If the database is closed, or DML is sent to a read-only database\n\n"
    "# Example\n\n"
    "```python\n"
    "result = db.execute(\"SELECT * FROM ks.users WHERE id = 1\")\n"
    "db.execute(\"INSERT INTO ks.users (id, name) VALUES (2, 'Ada')\")  # writable databases only\n"
    "```";

constexpr const char* kExecuteStreamingDoc =
    "execute_streaming($self, query, *, config=None, traceparent=None)\n--\n\n"
    "Execute a CQL query with streaming results.\n\n"
    "Returns an iterator that yields rows one at a time, with memory use bounded by the `StreamingConfig` "
    "settings, instead of building the whole result first.\n\n"
    "# Arguments\n\n"
    "* `query` - the SELECT statement\n"
    "* `config` - an optional `StreamingConfig` (default: buffer_size=1024, chunk_size=10000)\n\n"
    "# Returns\n\n"
    "A StreamingIterator that yields Row objects.\n\n"
    "# Raises\n\n"
    "* `QueryError` - If the statement is not a SELECT or fails\n"
    "* `ParseError` - If the CQL syntax is invalid\n"
    "* `RuntimeError` - If the database is closed, or DML is sent to a read-only database\n\n"
    "# Example\n\n"
    "```python\n"
    "for row in db.execute_streaming(\"SELECT * FROM ks.events\"):\n"
    "    print(row[\"id\"])\n\n"
    "config = halvex.StreamingConfig(buffer_size=256)\n"
    "for row in db.execute_streaming(\"SELECT * FROM ks.events\", config=config):\n"
    "    if row[\"id\"] == 42:\n"
    "        break  # the producer stops once the iterator is dropped\n"
    "```";

constexpr const char* kPrepareDoc =
    "prepare($self, query)\n--\n\n"
    "Prepare a CQL statement for repeated execution.\n\n"
    "The statement is parsed and planned once; the `PreparedStatement` reports its text, its number of bind "
    "markers and its plan figures. A statement `execute` refuses whatever the table holds is refused here too, "
    "with the same exception.\n\n"
    "# Example\n\n"
    "```python\n"
    "stmt = db.prepare(\"SELECT * FROM ks.users WHERE id = ?\")\n"
    "print(stmt.parameter_count, stmt.stats()[\"plan_type\"])\n"
    "```";

constexpr const char* kStatsDoc =
    "stats($self)\n--\n\n"
    "Get database statistics.\n\n"
    "Returns comprehensive statistics about storage, memory usage,\nand query execution.\n\n"
    "# Returns\n\n"
    "DatabaseStats with storage_stats, memory_stats, and query_stats.\n\n"
    "# Raises\n\n"
    "* `RuntimeError` - If database is closed\n\n"
    "# Example\n\n"
    "```python\n"
    "stats = db.stats()\n"
    "print(f\"SSTables: {stats.storage_stats['sstable_count']}\")\n"
    "```";

constexpr const char* kRefreshDoc =
    "refresh($self)\n--\n\n"
    "Re-discover the data directory and apply changes to the held reader set.\n\n"
    "A `Database` takes a snapshot of the on-disk SSTables at `open` time and\n"
    "serves every subsequent query from that snapshot. `refresh()` is the\n"
    "explicit way to pick up files that appeared or disappeared since then:\n"
    "it re-runs the same TOC/filename-component discovery `open` uses (no\n"
    "content sniffing) and applies the diff \u2014 newly present generations\n"
    "become queryable, removed generations stop being queried, and unchanged\n"
    "generations keep their existing warm reader state (Index/Statistics/bloom\n"
    "are not re-parsed).\n\n"
    "The refresh is atomic and fail-closed: if any newly discovered generation\n"
    "fails to open (a corrupt `Statistics.db`, say), `refresh()` raises naming\n"
    "each file that did not open (counted in `stats()`'s `failed_sstables` and\n"
    "tried again at the next refresh) and leaves the previously held reader\n"
    "set fully unchanged \u2014 no partial application: the refresh that goes\n"
    "through applies it all. A query already in flight is unaffected;\n"
    "queries started after `refresh()` returns see the new set.\n\n"
    "A refresh that cannot list the data directory (gone, a link to\n"
    "nothing, a file in its place, no permission), or a directory below it\n"
    "that holds generations it reads (an I/O error), raises naming the\n"
    "directory and why, the `OSError` `open()` raises for the same cause,\n"
    "and keeps every table and generation as they were: once the directory\n"
    "is back, a refresh finds the same files where they were; so does one\n"
    "that finds a directory it listed become a link to nothing before it\n"
    "reads it. A table or keyspace directory gone from its directory's\n"
    "listing (or no longer a directory) is a removal, and the refresh names\n"
    "the tables it removed so in a `RuntimeWarning`.\n\n"
    "What the listing finds worth telling (a generation without its\n"
    "`TOC.txt`, a table's snapshots or backups read as tables of their own,\n"
    "and with schema files, what the schema leaves unsaid about the files)\n"
    "is a `RuntimeWarning`, told once: a refresh tells only what `open` or an\n"
    "earlier refresh has not told, so one that finds nothing new tells\n"
    "nothing; a warning whose cause went and came back is told again.\n\n"
    "Writes of a writable database reach SELECT this way: after a flush\n"
    "(`flush_run()`, the flush threshold or `close()`), `refresh()` on a\n"
    "database whose path covers `<write_dir>/data` makes them visible.\n\n"
    "# Returns\n\n"
    "A `RefreshReport` with `tables_scanned`, `readers_added`, and\n`readers_removed`.\n\n"
    "# Raises\n\n"
    "* `RuntimeError` \u2013 If the database is closed\n"
    "* `OSError`      \u2013 If the data directory, or a directory holding\n"
    "                   generations it reads, cannot be listed\n"
    "                   (`FileNotFoundError`, `NotADirectoryError`,\n"
    "                   `PermissionError` by the cause; the set is kept)\n"
    "* `HalvexError`  \u2013 If a newly discovered generation fails to open (the\n"
    "                   held reader set is left unchanged)\n\n"
    "# Example\n\n"
    "```python\n"
    "# A new SSTable was copied into the data directory after open.\n"
    "report = db.refresh()\n"
    "print(f\"added {report.readers_added}, removed {report.readers_removed}\")\n"
    "# Subsequent queries now see the new generation.\n"
    "```";

constexpr const char* kFlushRunDoc =
    "flush_run($self)\n--\n\n"
    "Flush the memtable to a new SSTable.\n\n"
    "Forces a flush of all in-memory writes to disk.  Returns the absolute\n"
    "path to the newly written `Data.db` file, or an empty string if the\n"
    "memtable was empty (nothing to flush).\n\n"
    "Requires the database to have been opened with `writable=True`.\n\n"
    "Flushed rows become visible to SELECT after `refresh()` on a database\n"
    "whose path covers `<write_dir>/data`.\n\n"
    "# Returns\n\n"
    "Absolute path string of the flushed SSTable Data.db file, or `\"\"` if\n"
    "the memtable was empty.\n\n"
    "# Raises\n\n"
    "* `RuntimeError` \u2013 If database is closed or opened in read-only mode\n"
    "* `HalvexError`  \u2013 If the flush fails (e.g. I/O error)\n\n"
    "# Example\n\n"
    "```python\n"
    "db.execute(\"INSERT INTO t (id) VALUES (1)\")\n"
    "path = db.flush_run()\n"
    "assert Path(path).exists()\n"
    "```";

constexpr const char* kWriteStatsDoc =
    "Current write engine statistics.\n\n"
    "Returns a snapshot of memtable occupancy, WAL size, and L0 SSTable count.\n\n"
    "Requires the database to have been opened with `writable=True`.\n\n"
    "# Returns\n\n"
    "A `WriteStats` object.\n\n"
    "# Raises\n\n"
    "* `RuntimeError` \u2013 If database is closed or opened in read-only mode\n\n"
    "# Example\n\n"
    "```python\n"
    "stats = db.write_stats\n"
    "print(f\"Memtable: {stats.memtable_size} bytes, {stats.memtable_rows} rows\")\n"
    "```";

constexpr const char* kMaintenanceStepDoc =
    "maintenance_step($self, budget_ms)\n--\n\n"
    "Perform one incremental maintenance step (compaction).\n\n"
    "Runs background compaction work within the given time budget.  Can be\n"
    "called repeatedly to make incremental progress.  The actual time spent\n"
    "may exceed `budget_ms` by up to ~10% (one partition is always processed\n"
    "to guarantee forward progress).\n\n"
    "Requires the database to have been opened with `writable=True`.\n\n"
    "# Arguments\n\n"
    "* `budget_ms` \u2013 Maximum milliseconds to spend in this call\n\n"
    "# Returns\n\n"
    "A `MaintenanceReport` with timing, merge statistics, and a\n"
    "`pending_compaction` flag.\n\n"
    "# Raises\n\n"
    "* `RuntimeError` \u2013 If database is closed or opened in read-only mode\n"
    "* `ValueError`   \u2013 If `budget_ms` is negative\n"
    "* `HalvexError`  \u2013 If maintenance fails\n\n"
    "# Example\n\n"
    "```python\n"
    "report = db.maintenance_step(budget_ms=100)\n"
    "print(f\"Merged {report.rows_merged} rows in {report.time_spent_ms:.1f} ms\")\n"
    "```";

constexpr const char* kCloseDoc =
    "close($self)\n--\n\n"
    "Close the database and release resources.\n\n"
    "This method is idempotent - calling it multiple times is safe.\n"
    "After closing, any operations on the database will raise RuntimeError.\n\n"
    "When the database was opened in writable mode the write engine is closed\n"
    "first, which flushes any remaining memtable data to disk.\n\n"
    "A close whose flush or final sync of the write-ahead log fails raises,\n"
    "naming the path, and leaves the database open (its writes kept, its\n"
    "write directory still locked): it can be used on, and closed again.\n\n"
    "Every file, memory map and directory the database holds is let go at\n"
    "once, while the object is still referenced; only a `StreamingIterator`\n"
    "taken before keeps the files of its table, until it has read them to the\n"
    "end or is dropped. Results and prepared statements hold no files.\n\n"
    "# Example\n\n"
    "```python\n"
    "db = halvex.open(\"/path/to/data\")\n"
    "db.close()\n"
    "db.close()  # Safe to call again\n"
    "```";

PyMethodDef g_database_methods[] = {
    {"execute", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(db_execute)), METH_VARARGS | METH_KEYWORDS,
     kExecuteDoc},
    {"execute_streaming", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(db_execute_streaming)),
     METH_VARARGS | METH_KEYWORDS, kExecuteStreamingDoc},
    {"export_parquet", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(db_export_parquet)),
     METH_VARARGS | METH_KEYWORDS, kExportParquetDoc},
    {"prepare", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(db_prepare)), METH_VARARGS | METH_KEYWORDS,
     kPrepareDoc},
    {"stats", db_stats, METH_NOARGS, kStatsDoc},
    {"refresh", db_refresh, METH_NOARGS, kRefreshDoc},
    {"flush_run", db_flush_run, METH_NOARGS, kFlushRunDoc},
    {"maintenance_step", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(db_maintenance_step)),
     METH_VARARGS | METH_KEYWORDS, kMaintenanceStepDoc},
    {"close", db_close, METH_NOARGS, kCloseDoc},
    {"__enter__", db_enter, METH_NOARGS,
     "__enter__($self)\n--\n\nContext manager entry point.\n\nReturns self for use in `with` statements."},
    {"__exit__", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(db_exit)), METH_VARARGS | METH_KEYWORDS,
     "__exit__($self, _exc_type=None, _exc_val=None, _exc_tb=None)\n--\n\nContext manager exit point.\n\n"
     "Ensures the database is closed when exiting the context,\neven if an exception occurred."},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef g_database_getset[] = {
    {"write_stats", db_write_stats, nullptr, kWriteStatsDoc, nullptr},
    {"is_closed", db_is_closed, nullptr,
     "Check if the database is closed.\n\n# Returns\n\nTrue if the database has been closed, False otherwise.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot g_database_slots[] = {
    {Py_tp_doc, const_cast<char*>(kDatabaseDoc)},
    {Py_tp_new, reinterpret_cast<void*>(refuse_construction)},
    {Py_tp_dealloc, reinterpret_cast<void*>(db_dealloc)},
    {Py_tp_repr, reinterpret_cast<void*>(db_repr)},
    {Py_tp_methods, g_database_methods},
    {Py_tp_getset, g_database_getset},
    {0, nullptr},
};
PyType_Spec g_database_spec = {"halvex.Database", sizeof(DatabaseObject), 0, Py_TPFLAGS_DEFAULT, g_database_slots};
PyTypeObject* g_database_type = nullptr;

// ------------------------------------------------------------ open()

constexpr const char* kOpenDoc =
    "open(path, *, schema=None, config=None, writable=False, write_dir=None, flush_threshold=None, "
    "otel_config=None, traceparent=None)\n--\n\n"
    "Open a Halvex database.\n\n"
    "Opens a database at the specified path, optionally loading a schema file\n"
    "and applying custom configuration.\n\n"
    "# Arguments\n\n"
    "* `path`       \u2013 Path to the data directory containing SSTables\n"
    "* `schema`     \u2013 Optional path to a schema: a CQL (.cql) or JSON (.json)\n"
    "                 schema file, read by its extension, or a directory of them\n"
    "                 (its .cql and .json files, below it, are read); a named pipe\n"
    "                 named so is read once\n"
    "* `config`     \u2013 Optional configuration (dict, JSON string, or preset name)\n"
    "* `writable`   \u2013 Enable write support (INSERT / UPDATE / DELETE).  Default `False`.\n"
    "* `write_dir`  \u2013 Directory for WAL and flushed SSTables.  Required when\n"
    "                 `writable=True`.  Created automatically if it doesn't exist.\n"
    "                 Flushes write into `<write_dir>/data`: a `path` that does not\n"
    "                 hold it never shows the writes (the open says so in a\n"
    "                 `RuntimeWarning`). Given without `writable=True`, it is\n"
    "                 not used, and the open says so in a `RuntimeWarning`.\n"
    "* `flush_threshold` \u2013 Memtable bytes that start a flush (the engine's\n"
    "                 default when not given). Given without `writable=True`,\n"
    "                 it is not used, and the open says so in a `RuntimeWarning`.\n\n"
    "# Returns\n\n"
    "A new Database instance.\n\n"
    "# Raises\n\n"
    "* `IOError`     \u2013 If the path doesn't exist or is inaccessible\n"
    "* `SchemaError` \u2013 If a schema file cannot be read or loaded (the message\n"
    "                  names the file)\n"
    "* `ValueError`  \u2013 If configuration is invalid, or `writable=True` but\n"
    "                  `write_dir` or `schema` was not provided\n\n"
    "# Examples\n\n"
    "```python\n"
    "# Basic read-only open\n"
    "db = halvex.open(\"/path/to/sstables\")\n\n"
    "# With schema file\n"
    "db = halvex.open(\"/path/to/sstables\", schema=\"/path/to/schema.cql\")\n\n"
    "# With write support: the path reads the write directory's data/\n"
    "db = halvex.open(\n"
    "    \"/tmp/halvex-write/data\",\n"
    "    schema=\"/path/to/schema.cql\",\n"
    "    writable=True,\n"
    "    write_dir=\"/tmp/halvex-write\",\n"
    ")\n\n"
    "# Using context manager\n"
    "with halvex.open(\"/path/to/sstables\") as db:\n"
    "    pass\n"
    "```";

PyObject* py_open(PyObject*, PyObject* args, PyObject* kwargs) {
  static const char* keywords[] = {"path",      "schema",          "config",      "writable",
                                   "write_dir", "flush_threshold", "otel_config", "traceparent",
                                   nullptr};
  PyObject* path = nullptr;
  PyObject* schema = Py_None;
  PyObject* config = Py_None;
  PyObject* writable = Py_False;
  PyObject* write_dir = Py_None;
  PyObject* flush_threshold = Py_None;
  PyObject* otel_config = Py_None;
  PyObject* traceparent = Py_None;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|$OOOOOOO:open", const_cast<char**>(keywords), &path, &schema,
                                   &config, &writable, &write_dir, &flush_threshold, &otel_config, &traceparent)) {
    return nullptr;
  }
  return guarded_call([&] {
    // Every argument is converted, in signature order, before any check.
    const std::filesystem::path data_dir = path_argument(path, "path");
    std::optional<std::filesystem::path> schema_path;
    if (schema != Py_None) schema_path = path_argument(schema, "schema");
    if (!is_bool(writable)) {
      argument_type_error("writable", "'" + type_name(writable) + "' object is not an instance of 'bool'");
    }
    std::optional<std::filesystem::path> write_path;
    if (write_dir != Py_None) write_path = path_argument(write_dir, "write_dir");
    const std::optional<std::uint64_t> threshold = optional_u64_argument(flush_threshold, "flush_threshold");
    const std::optional<std::string> trace = optional_text_argument(traceparent, "traceparent");
    const int truth = PyObject_IsTrue(writable);
    if (truth < 0) nb::raise_python_error();
    const bool is_writable = truth == 1;

    apply_telemetry_settings(otel_config);
    halvex::OpenOptions open_options;
    open_options.data_dir = data_dir;
    open_options.schema = schema_path;
    open_options.writable = is_writable;
    open_options.write_dir = write_path;
    open_options.flush_threshold = threshold;
    if (auto checked = api::check_open_options(open_options); !checked) value_error(checked.error().message());
    open_options.options = api::Access::options(parse_config_arg(config));

    // The write engine first, then the read side, with the interpreter lock
    // released.
    std::shared_ptr<api::DatabaseState> state =
        value_or_raise(call_blocking([&] { return api::DatabaseState::open(open_options); }));
    // A warning of the log comes again at every open until it is marked
    // reported, which it is once handed on: as a warning, or as the
    // exception a warnings filter made of it.
    const WarningsHandedOn handed_on = warn_each(state->open_warnings);
    {
      nb::gil_scoped_release release;
      (void)state->mark_open_warnings_reported(handed_on.count);
    }
    if (handed_on.raised) nb::raise_python_error();

    std::optional<std::string> trace_context;
    if (trace && !unicode::trim_white_space(*trace).empty()) trace_context = trace;
    PyObject* db = new_instance<DatabaseObject>(database_type(), std::move(trace_context), std::move(state));
    if (db == nullptr) nb::raise_python_error();
    return nb::steal(db);
  });
}

}  // namespace

std::string text_argument(PyObject* value, const char* name) {
  require_str(value, name);
  return utf8(value);
}

std::optional<std::string> optional_text_argument(PyObject* value, const char* name) {
  if (value == nullptr || value == Py_None) return std::nullopt;
  return text_argument(value, name);
}

PyTypeObject* database_type() {
  if (g_database_type == nullptr) g_database_type = create_type(&g_database_spec);
  return g_database_type;
}

PyMethodDef g_open_function[] = {
    {"open", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(py_open)), METH_VARARGS | METH_KEYWORDS,
     kOpenDoc},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace hx::py
