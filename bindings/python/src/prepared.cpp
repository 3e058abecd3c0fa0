// PreparedStatement: a read-only view of the core's prepared statement.
#include <memory>
#include <string>
#include <utility>

#include "base/debug_quote.h"
#include "database.h"
#include "error.h"
#include "py_type.h"
#include "query/prepared_query.h"

namespace hx::py {
namespace {

// Gives Python a read-only view of a prepared query. new_prepared_statement moves a shared pointer
// into a new instance, and the getters, stats() and the repr read the query through prepared(), so
// the plan is shared rather than copied and lives at least as long as the Python object. Failures
// of the C API become C++ exceptions in check(), which is why its callers among the Python entry
// points run inside guarded_call.
struct PreparedData {
  // Shared with the core's cache; no link to the Database, so the statement
  // stays readable after the database is closed.
  std::shared_ptr<const query::PreparedQuery> prepared;
};
struct PreparedObject {
  PyObject_HEAD
  PreparedData native;
};

// Dereferences without a null test, so the pointer given to new_prepared_statement must not be
// null. The reference is valid only while self is alive.
const query::PreparedQuery& prepared(PyObject* self) {
  return *reinterpret_cast<PreparedObject*>(self)->native.prepared;
}

// Takes ownership of raw, so it must be given a new reference, never a borrowed one. Null means a
// Python exception is already set, and that one is raised.
nb::object check(PyObject* raw) {
  if (raw == nullptr) nb::raise_python_error();
  return nb::steal(raw);
}

// The length is passed along, so the view needs no terminator and may contain NUL bytes. Decoding
// is strict: text that is not valid UTF-8 raises UnicodeDecodeError.
nb::object str_object(std::string_view s) {
  return check(PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size())));
}

PyObject* prepared_query(PyObject* self, void*) {
  return guarded_call([&] { return str_object(prepared(self).query); });
}

PyObject* prepared_parameter_count(PyObject* self, void*) {
  return PyLong_FromUnsignedLongLong(prepared(self).parameter_count());
}

PyObject* prepared_stats(PyObject* self, PyObject*) {
  return guarded_call([&] {
    const query::PreparedQuery& p = prepared(self);
    nb::object out = check(PyDict_New());
    // Values arrive already checked, so only the insertion can fail here. The dict adds its own
    // reference.
    auto put = [&](const char* key, nb::object value) {
      if (PyDict_SetItemString(out.ptr(), key, value.ptr()) != 0) nb::raise_python_error();
    };
    put("parameter_count", check(PyLong_FromUnsignedLongLong(p.parameter_count())));
    put("plan_type", str_object(query::plan_type_name(p.plan.plan_type)));
    put("estimated_cost", check(PyFloat_FromDouble(p.plan.estimated_cost)));
    put("estimated_rows", check(PyLong_FromUnsignedLongLong(p.plan.estimated_rows)));
    put("cache_friendly", nb::bool_(query::is_cache_friendly(p.plan.plan_type)));
    return out;
  });
}

PyObject* prepared_repr(PyObject* self) {
  return guarded_call([&] { return str_object("PreparedStatement(" + debug_quote(prepared(self).query) + ")"); });
}

constexpr const char* kPreparedDoc =
    "A prepared CQL statement.\n\n"
    "Holds a pre-parsed and planned query that can be inspected for metadata and statistics. Made by "
    "`Database.prepare()`.\n\n"
    "# Example\n\n"
    "```python\n"
    "stmt = db.prepare(\"SELECT * FROM ks.users WHERE id = ?\")\n"
    "print(stmt.query, stmt.parameter_count)\n"
    "print(stmt.stats())\n"
    "```";

PyGetSetDef g_prepared_getset[] = {
    {"query", prepared_query, nullptr, "The original CQL query text.", nullptr},
    {"parameter_count", prepared_parameter_count, nullptr, "Number of parameters in the query.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};
PyMethodDef g_prepared_methods[] = {
    {"stats", prepared_stats, METH_NOARGS,
     "stats($self)\n--\n\nGet statistics about this prepared statement.\n\n"
     "Returns a dict with `parameter_count`, `plan_type`, `estimated_cost`, `estimated_rows` and "
     "`cache_friendly`."},
    {nullptr, nullptr, 0, nullptr},
};
PyType_Slot g_prepared_slots[] = {
    {Py_tp_doc, const_cast<char*>(kPreparedDoc)},
    {Py_tp_new, reinterpret_cast<void*>(refuse_construction)},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_instance<PreparedObject>)},
    {Py_tp_repr, reinterpret_cast<void*>(prepared_repr)},
    {Py_tp_getset, g_prepared_getset},
    {Py_tp_methods, g_prepared_methods},
    {0, nullptr},
};
PyType_Spec g_prepared_spec = {"halvex.PreparedStatement", sizeof(PreparedObject), 0, Py_TPFLAGS_DEFAULT,
                               g_prepared_slots};
PyTypeObject* g_prepared_type = nullptr;

}  // namespace

PyTypeObject* prepared_statement_type() { return cached_type(g_prepared_type, &g_prepared_spec); }

// The shared pointer is moved into the instance. If allocation fails, it is still in p and is
// released when the exception leaves this function.
nb::object new_prepared_statement(std::shared_ptr<const query::PreparedQuery> p) {
  return check(new_instance<PreparedObject>(prepared_statement_type(), std::move(p)));
}

}  // namespace hx::py
