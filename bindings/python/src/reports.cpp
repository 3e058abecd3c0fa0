// The small read-only classes Database methods return: RefreshReport,
// DatabaseStats and PreparedStatement.
#include <memory>
#include <string>
#include <utility>

#include "base/debug_quote.h"
#include "database.h"
#include "error.h"
#include "py_type.h"

namespace hx::py {
namespace {

// Defines two result classes for Python, RefreshReport and DatabaseStats. The first stores a copy
// of the native counters and makes Python integers when asked; the second is filled once with
// ready-made dicts, which its getters hand out by reference. Both are built by the new_* functions
// at the end, which create the class on first use and allocate through new_instance. The helpers
// check, put and u64 turn a failed C API call into a C++ exception, so the methods using them run
// inside guarded_call.
nb::object check(PyObject* raw) {
  if (raw == nullptr) nb::raise_python_error();
  return nb::steal(raw);
}

// Expects a valid value, which callers get from check() or u64() or test for themselves. The dict
// takes its own reference, so the caller's object can be dropped afterwards; a key that is already
// present would be overwritten.
void put(nb::handle dict, const char* key, nb::object value) {
  if (PyDict_SetItemString(dict.ptr(), key, value.ptr()) != 0) nb::raise_python_error();
}

// A failed conversion throws here, before put() is entered, so a null never reaches the dict.
nb::object u64(std::uint64_t v) { return check(PyLong_FromUnsignedLongLong(v)); }

// ---------------------------------------------------------------- RefreshReport

struct RefreshReportObject {
  // Must stay the first member, because report() and the interpreter treat a pointer to this
  // struct as a PyObject pointer.
  PyObject_HEAD
  RefreshReport native;
};

const RefreshReport& report(PyObject* self) { return reinterpret_cast<RefreshReportObject*>(self)->native; }

// Like the two getters below, returns a new reference, or null with the Python exception set,
// which is what the interpreter expects; nothing here throws, so no guarded_call is needed.
PyObject* report_tables_scanned(PyObject* self, void*) {
  return PyLong_FromUnsignedLongLong(report(self).tables_scanned);
}
PyObject* report_readers_added(PyObject* self, void*) {
  return PyLong_FromUnsignedLongLong(report(self).readers_added);
}
PyObject* report_readers_removed(PyObject* self, void*) {
  return PyLong_FromUnsignedLongLong(report(self).readers_removed);
}

// The dict is new on each call and holds plain integers, so changing it has no effect on the
// report.
PyObject* report_to_dict(PyObject* self, PyObject*) {
  return guarded_call([&] {
    const RefreshReport& r = report(self);
    nb::object out = check(PyDict_New());
    put(out, "tables_scanned", u64(r.tables_scanned));
    put(out, "readers_added", u64(r.readers_added));
    put(out, "readers_removed", u64(r.readers_removed));
    return out;
  });
}

// With 3 tables, 2 readers added and 1 removed, the text is "RefreshReport(tables_scanned=3,
// readers_added=2, readers_removed=1)".
PyObject* report_repr(PyObject* self) {
  const RefreshReport& r = report(self);
  const std::string text = "RefreshReport(tables_scanned=" + std::to_string(r.tables_scanned) +
                           ", readers_added=" + std::to_string(r.readers_added) +
                           ", readers_removed=" + std::to_string(r.readers_removed) + ")";
  return PyUnicode_FromString(text.c_str());
}

constexpr const char* kRefreshReportDoc =
    "Result returned by `Database.refresh()`.\n\n"
    "Describes what an explicit directory refresh applied to the database's held\n"
    "SSTable reader set: newly present generations become queryable, removed\n"
    "generations stop being queried, and unchanged generations keep their warm\n"
    "parsed state (they are not re-parsed).\n\n"
    "# Attributes\n\n"
    "* `tables_scanned`  \u2013 Number of distinct logical tables present after the refresh.\n"
    "* `readers_added`   \u2013 Number of SSTable generations newly opened.\n"
    "* `readers_removed` \u2013 Number of SSTable generations dropped.\n\n"
    "# Example\n\n"
    "```python\n"
    "report = db.refresh()\n"
    "print(f\"scanned {report.tables_scanned} tables, \"\n"
    "      f\"+{report.readers_added}/-{report.readers_removed} readers\")\n"
    "```";

// The getters have no setters beside them, so assigning to an attribute from Python fails. The
// null entry marks the end of the table.
PyGetSetDef g_report_getset[] = {
    {"tables_scanned", report_tables_scanned, nullptr, "Number of distinct logical tables present after the refresh.",
     nullptr},
    {"readers_added", report_readers_added, nullptr, "Number of SSTable generations newly opened and made queryable.",
     nullptr},
    {"readers_removed", report_readers_removed, nullptr, "Number of SSTable generations dropped from the reader set.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};
// METH_NOARGS makes the interpreter reject arguments itself and pass null as the second parameter,
// which is why report_to_dict leaves it unnamed.
PyMethodDef g_report_methods[] = {
    {"to_dict", report_to_dict, METH_NOARGS,
     "to_dict($self)\n--\n\nConvert to a plain Python dict.\n\n"
     "Keys: `tables_scanned`, `readers_added`, `readers_removed`."},
    {nullptr, nullptr, 0, nullptr},
};
PyType_Slot g_report_slots[] = {
    {Py_tp_doc, const_cast<char*>(kRefreshReportDoc)},
    {Py_tp_new, reinterpret_cast<void*>(refuse_construction)},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_instance<RefreshReportObject>)},
    {Py_tp_repr, reinterpret_cast<void*>(report_repr)},
    {Py_tp_getset, g_report_getset},
    {Py_tp_methods, g_report_methods},
    {0, nullptr},
};
// The part of the name before the dot becomes the class's module, the rest its name. The size
// covers the header and the native part, so tp_alloc reserves room for both.
PyType_Spec g_report_spec = {"halvex.RefreshReport", sizeof(RefreshReportObject), 0, Py_TPFLAGS_DEFAULT,
                             g_report_slots};
PyTypeObject* g_report_type = nullptr;

// ---------------------------------------------------------------- DatabaseStats

struct StatsData {
  // Each member owns a reference to its dict, released when dealloc_instance destroys this struct;
  // that needs the interpreter lock. The order of the members matters, because new_database_stats
  // fills them by position.
  nb::object storage;
  nb::object memory;
  nb::object query;  // may be unset: then the property reads None
};
struct StatsObject {
  PyObject_HEAD
  StatsData native;
};

const StatsData& stats(PyObject* self) { return reinterpret_cast<StatsObject*>(self)->native; }

// A getter must return a reference the caller owns, so the count is raised before returning;
// without that, the caller's release would take away the one held by the stats object. The dict
// itself is returned, not a copy: a change made through stats.storage_stats shows in later reads.
// An unset object gives None, which is counted the same way.
PyObject* held(const nb::object& dict) {
  PyObject* out = dict.is_valid() ? dict.ptr() : Py_None;
  Py_INCREF(out);
  return out;
}
PyObject* stats_storage(PyObject* self, void*) { return held(stats(self).storage); }
PyObject* stats_memory(PyObject* self, void*) { return held(stats(self).memory); }
PyObject* stats_query(PyObject* self, void*) { return held(stats(self).query); }

// Only the outer dict is new. The inner ones are the same objects the properties return, so
// editing d['storage_stats'] also changes what stats.storage_stats shows.
PyObject* stats_to_dict(PyObject* self, PyObject*) {
  return guarded_call([&] {
    const StatsData& s = stats(self);
    nb::object out = check(PyDict_New());
    put(out, "storage_stats", s.storage);
    put(out, "memory_stats", s.memory);
    // An unset member cannot go into the dict as a null pointer, so the key is left out, whereas
    // the property reads None.
    if (s.query.is_valid()) put(out, "query_stats", s.query);
    return out;
  });
}

PyObject* stats_repr(PyObject*) { return PyUnicode_FromString("DatabaseStats(...)"); }

constexpr const char* kStatsDoc =
    "Database statistics.\n\n"
    "DatabaseStats provides comprehensive statistics about the database\n"
    "including storage metrics, memory usage, and query statistics.\n"
    "Created via `Database.stats()`.\n\n"
    "# Properties\n\n"
    "- `storage_stats`: SSTable storage metrics (count, size, entries)\n"
    "- `memory_stats`: Memory and cache statistics\n"
    "- `query_stats`: Query execution statistics (when state_machine enabled)\n\n"
    "# Example\n\n"
    "```python\n"
    "stats = db.stats()\n"
    "print(f\"SSTables: {stats.storage_stats['sstable_count']}\")\n"
    "print(f\"Cache hits: {stats.memory_stats['block_cache_hits']}\")\n"
    "print(f\"All stats: {stats.to_dict()}\")\n"
    "```";

PyGetSetDef g_stats_getset[] = {
    {"storage_stats", stats_storage, nullptr,
     "SSTable storage statistics.\n\nReturns a dictionary containing:\n- `sstable_count`: Number of SSTable files\n"
     "- `total_size`: Total size in bytes\n- `total_entries`: Total number of entries\n"
     "- `total_tables`: Number of tables\n- `average_size`: Average SSTable size in bytes\n"
     "- `failed_sstables`: Number of SSTables that could not be opened (their tables' queries raise the error)",
     nullptr},
    {"memory_stats", stats_memory, nullptr,
     "Memory and cache statistics.\n\nReturns a dictionary containing:\n"
     "- `block_cache_hits`: Number of block cache hits\n- `block_cache_misses`: Number of block cache misses\n"
     "- `row_cache_hits`: Number of row cache hits\n- `row_cache_misses`: Number of row cache misses\n"
     "- `total_memory_used`: Total memory used in bytes\n- `buffer_allocations`: Number of buffer allocations\n"
     "- `buffer_deallocations`: Number of buffer deallocations",
     nullptr},
    {"query_stats", stats_query, nullptr,
     "Query execution statistics.\n\nReturns a dictionary containing (when available):\n"
     "- `total_queries`: Total queries executed\n- `error_queries`: Number of queries that errored\n"
     "- `avg_execution_time_us`: Average execution time in microseconds\n"
     "- `cache_hit_ratio`: Query cache hit ratio (0.0 to 1.0)\n- `rows_affected`: Total rows affected\n\n"
     "Returns None if query statistics are not available.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};
PyMethodDef g_stats_methods[] = {
    {"to_dict", stats_to_dict, METH_NOARGS,
     "to_dict($self)\n--\n\nConvert all statistics to a dictionary.\n\n"
     "Returns a nested dictionary containing all available statistics.\n\n"
     "# Example\n\n```python\nd = stats.to_dict()\nprint(d['storage_stats']['sstable_count'])\n"
     "print(d['memory_stats']['total_memory_used'])\n```"},
    {nullptr, nullptr, 0, nullptr},
};
// Here the dealloc slot matters for more than memory: it runs the destructor of StatsData, which
// gives back the three dict references.
PyType_Slot g_stats_slots[] = {
    {Py_tp_doc, const_cast<char*>(kStatsDoc)},
    {Py_tp_new, reinterpret_cast<void*>(refuse_construction)},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_instance<StatsObject>)},
    {Py_tp_repr, reinterpret_cast<void*>(stats_repr)},
    {Py_tp_getset, g_stats_getset},
    {Py_tp_methods, g_stats_methods},
    {0, nullptr},
};
PyType_Spec g_stats_spec = {"halvex.DatabaseStats", sizeof(StatsObject), 0, Py_TPFLAGS_DEFAULT, g_stats_slots};
PyTypeObject* g_stats_type = nullptr;

}  // namespace

// The first call creates the class and later calls return the same one. Creation goes through the
// C API, so the interpreter lock must be held.
PyTypeObject* refresh_report_type() { return cached_type(g_report_type, &g_report_spec); }
PyTypeObject* database_stats_type() { return cached_type(g_stats_type, &g_stats_spec); }

// Copies r into the instance, so the caller's report need not outlive the call.
nb::object new_refresh_report(const RefreshReport& r) {
  return check(new_instance<RefreshReportObject>(refresh_report_type(), r));
}

// Takes a snapshot: the numbers are converted to Python objects now, and later database activity
// does not alter them. If any step throws, the dicts built so far are released by their nb::object
// owners.
nb::object new_database_stats(const query::CoreStats& s) {
  nb::object storage = check(PyDict_New());
  put(storage, "sstable_count", u64(s.storage.sstable_count));
  put(storage, "total_size", u64(s.storage.total_size));
  put(storage, "total_entries", u64(s.storage.total_entries));
  put(storage, "total_tables", u64(s.storage.total_tables));
  put(storage, "average_size", u64(s.storage.average_size));
  // Only the number of failed generations is passed on, not which ones they are.
  put(storage, "failed_sstables", u64(s.storage.failed_generations.size()));
  nb::object memory = check(PyDict_New());
  put(memory, "block_cache_hits", u64(s.memory.block_cache_hits));
  put(memory, "block_cache_misses", u64(s.memory.block_cache_misses));
  put(memory, "row_cache_hits", u64(s.memory.row_cache_hits));
  put(memory, "row_cache_misses", u64(s.memory.row_cache_misses));
  put(memory, "total_memory_used", u64(s.memory.total_memory_used));
  put(memory, "buffer_allocations", u64(s.memory.buffer_allocations));
  put(memory, "buffer_deallocations", u64(s.memory.buffer_deallocations));
  // This dict is always created, so an object made here never reads None for query_stats, even
  // when the counters are all zero.
  nb::object query = check(PyDict_New());
  put(query, "total_queries", u64(s.query.total_queries));
  put(query, "error_queries", u64(s.query.error_queries));
  put(query, "avg_execution_time_us", u64(s.query.avg_execution_time_us));
  // The one value stored as a float; it has to pass through check() directly because u64() would
  // cut a ratio such as 0.75 down to 0.
  put(query, "cache_hit_ratio", check(PyFloat_FromDouble(s.query.cache_hit_ratio)));
  put(query, "rows_affected", u64(s.query.rows_affected));
  // The arguments fill StatsData in member order: storage, memory, query. All three have the same
  // type, so swapping two would still compile and put the figures under the wrong property.
  return check(
      new_instance<StatsObject>(database_stats_type(), std::move(storage), std::move(memory), std::move(query)));
}

}  // namespace hx::py
