// WriteStats: the write engine's counters as Database.write_stats returns them.
#include <string>

#include "database.h"
#include "error.h"
#include "py_type.h"

namespace hx::py {
namespace {

// The Python object that carries the counters. They are held by value, so an instance is a
// snapshot and does not follow the engine afterwards.
struct WriteStatsObject {
  // Must stay first: the interpreter's PyObject* and the WriteStatsObject* are the same address,
  // and ws casts between them.
  PyObject_HEAD
  write::WriteStats native;
};

// The cast is unchecked. It relies on the interpreter's descriptors, which test the type of self
// before they call a getter or method. The reference is valid only while self lives.
const write::WriteStats& ws(PyObject* self) { return reinterpret_cast<WriteStatsObject*>(self)->native; }

// Each getter returns a new reference, or null with the exception already set, which is what the
// interpreter expects. The second parameter is the closure, null in the table below.
PyObject* ws_memtable_size(PyObject* self, void*) { return PyLong_FromUnsignedLongLong(ws(self).memtable_size); }
PyObject* ws_memtable_rows(PyObject* self, void*) { return PyLong_FromUnsignedLongLong(ws(self).memtable_rows); }
PyObject* ws_wal_size(PyObject* self, void*) { return PyLong_FromUnsignedLongLong(ws(self).wal_size); }
PyObject* ws_l0_count(PyObject* self, void*) { return PyLong_FromUnsignedLongLong(ws(self).l0_count); }
PyObject* ws_total_written(PyObject* self, void*) { return PyLong_FromUnsignedLongLong(ws(self).total_written); }

PyObject* ws_to_dict(PyObject* self, PyObject*) {
  // The body reports failure by throwing, and a C++ exception must not cross the interpreter's C
  // frames, hence the wrapper.
  return guarded_call([&] {
    const write::WriteStats& s = ws(self);
    nb::object out = nb::steal(PyDict_New());
    if (!out.is_valid()) nb::raise_python_error();
    // The order here is the order of the dict's keys.
    const std::pair<const char*, std::uint64_t> fields[] = {{"memtable_size", s.memtable_size},
                                                            {"memtable_rows", s.memtable_rows},
                                                            {"wal_size", s.wal_size},
                                                            {"l0_count", s.l0_count},
                                                            {"total_written", s.total_written}};
    for (const auto& [key, value] : fields) {
      nb::object v = nb::steal(PyLong_FromUnsignedLongLong(value));
      // A null value is caught before it can reach the dict call. The dict takes its own
      // reference, so v still releases the one it holds.
      if (!v.is_valid() || PyDict_SetItemString(out.ptr(), key, v.ptr()) != 0) nb::raise_python_error();
    }
    return out;
  });
}

PyObject* ws_repr(PyObject* self) {
  const write::WriteStats& s = ws(self);
  // Shows four of the counters; total_written is read through its attribute or to_dict.
  const std::string text = "WriteStats(memtable_size=" + std::to_string(s.memtable_size) +
                           ", memtable_rows=" + std::to_string(s.memtable_rows) +
                           ", wal_size=" + std::to_string(s.wal_size) + ", l0_count=" + std::to_string(s.l0_count) +
                           ")";
  return PyUnicode_FromString(text.c_str());
}

constexpr const char* kWriteStatsDoc =
    "Write engine statistics.\n\n"
    "Exposes memtable occupancy, WAL size, and L0 SSTable count.\n"
    "Retrieve via the `db.write_stats` property.\n\n"
    "# Attributes\n\n"
    "* `memtable_size`  \u2013 Memtable size in bytes\n"
    "* `memtable_rows`  \u2013 Number of rows currently in the memtable\n"
    "* `wal_size`       \u2013 Write-ahead log size in bytes\n"
    "* `l0_count`       \u2013 Number of Level-0 SSTables (zero until tracking added)\n"
    "* `total_written`  \u2013 Rows written since engine was opened (equals `memtable_rows`\n"
    "                     until flushed-row tracking is implemented)\n\n"
    "# Example\n\n"
    "```python\n"
    "stats = db.write_stats\n"
    "print(f\"Memtable: {stats.memtable_size} bytes, {stats.memtable_rows} rows\")\n"
    "print(f\"WAL size: {stats.wal_size} bytes\")\n"
    "```";

// The null setters make the attributes read-only, so assigning to one raises AttributeError. The
// all-null row ends the table.
PyGetSetDef g_ws_getset[] = {
    {"memtable_size", ws_memtable_size, nullptr, "Current memtable size in bytes.", nullptr},
    {"memtable_rows", ws_memtable_rows, nullptr, "Current memtable row count.", nullptr},
    {"wal_size", ws_wal_size, nullptr, "WAL file size in bytes.", nullptr},
    {"l0_count", ws_l0_count, nullptr, "Number of L0 SSTables in the write directory.", nullptr},
    {"total_written", ws_total_written, nullptr, "Total rows written (memtable + flushed).", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};
// The text up to the "--" line becomes the method's signature for introspection, and only the rest
// shows as its docstring.
PyMethodDef g_ws_methods[] = {
    {"to_dict", ws_to_dict, METH_NOARGS,
     "to_dict($self)\n--\n\nConvert to a plain Python dict.\n\n"
     "Returns a dict with keys: `memtable_size`, `memtable_rows`, `wal_size`,\n`l0_count`, `total_written`."},
    {nullptr, nullptr, 0, nullptr},
};
// A call of the class from Python goes to refuse_construction; instances are made by
// new_write_stats instead. The deallocator is instantiated for this struct and must change with it
// if the struct is replaced. The zero slot ends the list.
PyType_Slot g_ws_slots[] = {
    {Py_tp_doc, const_cast<char*>(kWriteStatsDoc)},
    {Py_tp_new, reinterpret_cast<void*>(refuse_construction)},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_instance<WriteStatsObject>)},
    {Py_tp_repr, reinterpret_cast<void*>(ws_repr)},
    {Py_tp_getset, g_ws_getset},
    {Py_tp_methods, g_ws_methods},
    {0, nullptr},
};
// The part before the dot becomes __module__. Without the base-type flag Python code cannot
// subclass WriteStats, and the instance size must be that of the struct the casts assume.
PyType_Spec g_ws_spec = {"halvex.WriteStats", sizeof(WriteStatsObject), 0, Py_TPFLAGS_DEFAULT, g_ws_slots};
PyTypeObject* g_ws_type = nullptr;

}  // namespace

// The type is reached through this call and not through g_ws_type, which starts out null.
PyTypeObject* write_stats_type() { return cached_type(g_ws_type, &g_ws_spec); }

nb::object new_write_stats(const write::WriteStats& s) {
  PyObject* raw = new_instance<WriteStatsObject>(write_stats_type(), s);
  if (raw == nullptr) nb::raise_python_error();
  // Hands the one reference held in raw to the returned object, so no extra release is needed.
  return nb::steal(raw);
}

}  // namespace hx::py
