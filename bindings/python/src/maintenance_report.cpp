// MaintenanceReport: what one Database.maintenance_step call did.
#include <cstdio>
#include <string>

#include "database.h"
#include "error.h"
#include "py_type.h"

namespace hx::py {
namespace {

// Turns the outcome of one maintenance step into a read-only Python object. new_maintenance_report
// converts the core's step result into a MaintenanceReportData, with the duration in milliseconds
// and the paths as strings, and moves it into a new instance of a class created on first use. The
// getters, to_dict and the repr read that stored copy through mr(), so later steps do not change a
// report already handed out. Getters and methods that raise by throwing run inside guarded_call;
// the scalar getters return the C API result directly, null included.
struct MaintenanceReportObject {
  // The object header has to come first, because mr() casts the PyObject pointer straight to this
  // struct.
  PyObject_HEAD
  MaintenanceReportData native;
};

const MaintenanceReportData& mr(PyObject* self) { return reinterpret_cast<MaintenanceReportObject*>(self)->native; }

// Paths as a new list of str, invalid byte sequences replaced.
nb::object paths_list(const std::vector<std::string>& paths) {
  // PyList_New leaves the slots null until they are filled. If a later decode fails, unwinding
  // destroys the list, which copes with null slots and releases the strings stored so far.
  nb::object list = nb::steal(PyList_New(static_cast<Py_ssize_t>(paths.size())));
  if (!list.is_valid()) nb::raise_python_error();
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::string& p = paths[i];
    // With "replace", a bad byte becomes U+FFFD instead of an error: the bytes 'a', 0xFF, 'b' give
    // a string of three characters. A null result therefore means some other failure, such as lack
    // of memory.
    PyObject* s = PyUnicode_DecodeUTF8(p.data(), static_cast<Py_ssize_t>(p.size()), "replace");
    if (s == nullptr) nb::raise_python_error();
    // The list takes over the reference to s, so s must not be released here. The macro does no
    // bounds check; the list was created with exactly paths.size() slots.
    PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i), s);
  }
  return list;
}

PyObject* mr_time_spent_ms(PyObject* self, void*) { return PyFloat_FromDouble(mr(self).time_spent_ms); }
PyObject* mr_rows_merged(PyObject* self, void*) { return PyLong_FromUnsignedLongLong(mr(self).rows_merged); }
PyObject* mr_bytes_written(PyObject* self, void*) { return PyLong_FromUnsignedLongLong(mr(self).bytes_written); }
PyObject* mr_pending(PyObject* self, void*) { return PyBool_FromLong(mr(self).pending_compaction ? 1 : 0); }
// Each read builds a new list, so Python code that changes the returned list leaves the report as
// it was.
PyObject* mr_completed_merges(PyObject* self, void*) {
  return guarded_call([&] { return paths_list(mr(self).completed_merges); });
}
PyObject* mr_merged_inputs(PyObject* self, void*) {
  return guarded_call([&] { return paths_list(mr(self).merged_inputs); });
}

PyObject* mr_to_dict(PyObject* self, PyObject*) {
  return guarded_call([&] {
    const MaintenanceReportData& r = mr(self);
    nb::object out = nb::steal(PyDict_New());
    if (!out.is_valid()) nb::raise_python_error();
    // nb::steal accepts a null result, so validity has to be tested before value.ptr() reaches the
    // dict call. The dict takes its own reference, and value drops its one on return.
    auto put = [&](const char* key, nb::object value) {
      if (!value.is_valid() || PyDict_SetItemString(out.ptr(), key, value.ptr()) != 0) nb::raise_python_error();
    };
    put("time_spent_ms", nb::steal(PyFloat_FromDouble(r.time_spent_ms)));
    put("rows_merged", nb::steal(PyLong_FromUnsignedLongLong(r.rows_merged)));
    put("bytes_written", nb::steal(PyLong_FromUnsignedLongLong(r.bytes_written)));
    put("completed_merges", paths_list(r.completed_merges));
    put("pending_compaction", nb::steal(PyBool_FromLong(r.pending_compaction ? 1 : 0)));
    put("merged_inputs", paths_list(r.merged_inputs));
    return out;
  });
}

PyObject* mr_repr(PyObject* self) {
  const MaintenanceReportData& r = mr(self);
  // printf's %.1f rounds the double correctly (12.34 -> 12.3, 7 -> 7.0).
  char time[64];
  std::snprintf(time, sizeof time, "%.1f", r.time_spent_ms);
  // The flag appears as pending, in lower case: 12.34 ms, 5 rows and no work left give
  // "MaintenanceReport(time_spent_ms=12.3, rows_merged=5, pending=false)".
  const std::string text = std::string("MaintenanceReport(time_spent_ms=") + time +
                           ", rows_merged=" + std::to_string(r.rows_merged) +
                           ", pending=" + (r.pending_compaction ? "true" : "false") + ")";
  return PyUnicode_FromString(text.c_str());
}

constexpr const char* kMaintenanceReportDoc =
    "Result returned by `Database.maintenance_step(budget_ms)`.\n\n"
    "# Attributes\n\n"
    "* `time_spent_ms`     \u2013 Actual time spent in the maintenance step (ms, float)\n"
    "* `rows_merged`       \u2013 Number of rows processed/merged, counted as Cassandra's\n"
    "  compaction counts them: one per partition, one per row and per range tombstone\n"
    "  marker, purged ones included\n"
    "* `bytes_written`     \u2013 Bytes written to output SSTable(s)\n"
    "* `completed_merges`  \u2013 List of output SSTable Data.db paths completed\n"
    "* `pending_compaction`\u2013 `True` if more compaction work remains\n"
    "* `merged_inputs`     \u2013 Data.db paths of the SSTables the merge completed in this\n"
    "  step took in and removed; a merge whose every row was purged lists them with no\n"
    "  completed_merges\n\n"
    "# Example\n\n"
    "```python\n"
    "report = db.maintenance_step(budget_ms=200)\n"
    "print(f\"Merged {report.rows_merged} rows in {report.time_spent_ms:.1f} ms\")\n"
    "if report.pending_compaction:\n"
    "    print(\"More compaction work remains\")\n"
    "```";

// The null setters make the attributes read-only from Python; the all-null entry ends the table.
PyGetSetDef g_mr_getset[] = {
    {"time_spent_ms", mr_time_spent_ms, nullptr, "Time spent in this maintenance step (milliseconds).", nullptr},
    {"rows_merged", mr_rows_merged, nullptr, "Number of rows merged in this step.", nullptr},
    {"bytes_written", mr_bytes_written, nullptr, "Bytes written to output SSTables.", nullptr},
    {"completed_merges", mr_completed_merges, nullptr, "Paths of SSTable Data.db files completed in this step.",
     nullptr},
    {"pending_compaction", mr_pending, nullptr, "Whether there is pending compaction work.", nullptr},
    {"merged_inputs", mr_merged_inputs, nullptr,
     "Paths of the SSTable Data.db files the merge completed in this step took in and removed.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};
PyMethodDef g_mr_methods[] = {
    {"to_dict", mr_to_dict, METH_NOARGS, "to_dict($self)\n--\n\nConvert to a plain Python dict."},
    {nullptr, nullptr, 0, nullptr},
};
// The tp_new slot stops only calls from Python, since new_instance allocates through tp_alloc. The
// dealloc slot must stay paired with new_instance: it runs the destructor of the native part built
// there by placement new.
PyType_Slot g_mr_slots[] = {
    {Py_tp_doc, const_cast<char*>(kMaintenanceReportDoc)},
    {Py_tp_new, reinterpret_cast<void*>(refuse_construction)},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_instance<MaintenanceReportObject>)},
    {Py_tp_repr, reinterpret_cast<void*>(mr_repr)},
    {Py_tp_getset, g_mr_getset},
    {Py_tp_methods, g_mr_methods},
    {0, nullptr},
};
PyType_Spec g_mr_spec = {"halvex.MaintenanceReport", sizeof(MaintenanceReportObject), 0, Py_TPFLAGS_DEFAULT,
                         g_mr_slots};
PyTypeObject* g_mr_type = nullptr;

}  // namespace

PyTypeObject* maintenance_report_type() { return cached_type(g_mr_type, &g_mr_spec); }

nb::object new_maintenance_report(const MaintenanceStepReport& step) {
  MaintenanceReportData data;
  // Whole seconds and leftover nanoseconds are converted apart, so each integer fits a double
  // exactly even when the full count would not. For 1'234'500'000 the parts are 1 and 0.2345,
  // which add up to 1.2345 and give 1234.5 ms.
  const auto nanos = step.time_spent.count();
  data.time_spent_ms = (static_cast<double>(nanos / 1'000'000'000) +
                        static_cast<double>(nanos % 1'000'000'000) / 1e9) * 1000.0;
  data.rows_merged = step.rows_merged;
  data.bytes_written = step.bytes_written;
  data.pending_compaction = step.pending_compaction;
  for (const auto& p : step.completed_merges) data.completed_merges.push_back(p.string());
  for (const auto& p : step.merged_inputs) data.merged_inputs.push_back(p.string());
  PyObject* raw = new_instance<MaintenanceReportObject>(maintenance_report_type(), std::move(data));
  if (raw == nullptr) nb::raise_python_error();
  return nb::steal(raw);
}

}  // namespace hx::py
