// Module initialisation: the entry point of `_halvex` and the registration of
// its attributes, in a fixed order that `__all__` mirrors.
#include <atomic>
#include <cstdint>
#include <vector>

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include "config.h"
#include "database.h"
#include "duration.h"
#include "error.h"
#include "result.h"
#include "streaming_config.h"
#include "value.h"

namespace nb = nanobind;

namespace hx::py {
namespace {

constexpr const char* kVersion = "0.13.0";
// Cannot collide with a real interpreter: PyInit__halvex rejects negative ids before it compares.
constexpr std::int64_t kNoInterpreter = -1;

// The "name(...)\n--\n\n" opening is the form CPython splits off as __text_signature__; changing
// it would leave the signature in the visible docstring.
constexpr const char* kVersionDoc = "version()\n--\n\nReturns the version of the halvex library.";
constexpr const char* kPanicAbortDoc =
    "_built_with_panic_abort()\n--\n\n"
    "Test-support introspection: reports whether this extension was built to abort the process on an internal "
    "fault instead of raising an exception. The value is fixed when the module is built and differs between test "
    "and release builds; a test harness keys an expected-failure marker on it. Not part of the stable public API "
    "(the leading underscore marks internal test support).";
constexpr const char* kDecimalDoc =
    "_decimal_from_parts(scale, unscaled)\n--\n\n"
    "Test support: renders a CQL DECIMAL from its raw parts (`scale` and the big-endian two's-complement "
    "`unscaled` magnitude) through the exact conversion used for query results, so that tests can show that "
    "a value of any size or scale renders as an exact `decimal.Decimal`, without an on-disk fixture. Not part of "
    "the stable public API.";

// Converts through __index__, so integers and integer-like objects pass and floats do not, then
// narrows to 32 bits.
std::int32_t scale_argument(nb::handle obj) {
  PyObject* index = PyNumber_Index(obj.ptr());
  if (index == nullptr) {
    // Only "not an integer" is ours to word; an error of __index__ itself
    // is passed on unchanged.
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) nb::raise_python_error();
    PyErr_Clear();
    throw nb::type_error("argument 'scale': an integer is required");
  }
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(index, &overflow);
  Py_DECREF(index);
  // Values too big for long long are reported through `overflow`, smaller ones fail the limits:
  // 2147483648 is refused by the second test.
  if (overflow != 0 || v < INT32_MIN || v > INT32_MAX) {
    throw PendingPyError{PyExc_OverflowError, "argument 'scale': out of range for a signed 32-bit integer"};
  }
  return static_cast<std::int32_t>(v);
}

// Copies the argument into a byte vector, keeping its order. An empty bytes object or sequence
// gives an empty vector; what that means is left to decimal_to_pydecimal.
std::vector<std::uint8_t> unscaled_argument(nb::handle obj) {
  // A str is itself a sequence, so it has to be refused before the general path; otherwise an
  // empty str would pass as no bytes at all.
  if (PyUnicode_Check(obj.ptr())) {
    throw nb::type_error("argument 'unscaled': a str cannot be read as a sequence of bytes");
  }
  if (PyBytes_Check(obj.ptr())) {
    const char* data = PyBytes_AsString(obj.ptr());
    const auto n = static_cast<size_t>(PyBytes_Size(obj.ptr()));
    // Converting char to uint8_t wraps modulo 256, so byte 0xff arrives as 255 even where char is
    // signed.
    return std::vector<std::uint8_t>(data, data + n);
  }
  if (!PySequence_Check(obj.ptr())) {
    throw nb::type_error("argument 'unscaled': a sequence of integers 0 to 255 is required");
  }
  const Py_ssize_t n = PySequence_Size(obj.ptr());
  if (n < 0) nb::raise_python_error();
  std::vector<std::uint8_t> out;
  out.reserve(static_cast<size_t>(n));
  // The length is read once, but items are fetched live. If the sequence shrinks because an
  // element's __index__ runs Python code, the fetch fails and its exception is passed on.
  for (Py_ssize_t i = 0; i < n; ++i) {
    nb::object item = nb::steal(PySequence_GetItem(obj.ptr(), i));
    if (!item.is_valid()) nb::raise_python_error();
    PyObject* index = PyNumber_Index(item.ptr());
    if (index == nullptr) {
      if (!PyErr_ExceptionMatches(PyExc_TypeError)) nb::raise_python_error();
      PyErr_Clear();
      throw nb::type_error("argument 'unscaled': every element must be an integer");
    }
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(index, &overflow);
    Py_DECREF(index);
    // Values are refused, not wrapped: 256 and -1 both raise OverflowError, so signed byte values
    // must be given as 0 to 255.
    if (overflow != 0 || v < 0 || v > 255) {
      throw PendingPyError{PyExc_OverflowError, "argument 'unscaled': element out of range 0 to 255"};
    }
    out.push_back(static_cast<std::uint8_t>(v));
  }
  return out;
}

PyObject* py_version(PyObject*, PyObject*) {
  return guarded_call([] { return nb::object(nb::str(kVersion)); });
}

PyObject* py_built_with_panic_abort(PyObject*, PyObject*) {
  return guarded_call([] { return nb::object(nb::bool_(false)); });
}

PyObject* py_decimal_from_parts(PyObject*, PyObject* args, PyObject* kwargs) {
  static const char* keywords[] = {"scale", "unscaled", nullptr};
  PyObject* scale = nullptr;
  PyObject* unscaled = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO:_decimal_from_parts", const_cast<char**>(keywords), &scale,
                                   &unscaled)) {
    return nullptr;
  }
  // The scale is converted first, so when both arguments are bad the error names the scale.
  return guarded_call([&] {
    const std::int32_t s = scale_argument(scale);
    const std::vector<std::uint8_t> bytes = unscaled_argument(unscaled);
    return decimal_to_pydecimal(s, bytes);
  });
}

// Plain C-API functions so that the docstrings (with their text signatures)
// stand exactly as written.
PyMethodDef g_functions[] = {
    {"version", py_version, METH_NOARGS, kVersionDoc},
    {"_built_with_panic_abort", py_built_with_panic_abort, METH_NOARGS, kPanicAbortDoc},
    {"_decimal_from_parts", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(py_decimal_from_parts)),
     METH_VARARGS | METH_KEYWORDS, kDecimalDoc},
    {nullptr, nullptr, 0, nullptr},
};

// Runs the module body: every addition sets the attribute and appends its
// name to __all__.
void module_body(nb::module_& m) {
  // The module attribute and this local refer to the same list, so names appended later show up in
  // __all__ without setting it again.
  nb::list all;
  m.attr("__all__") = all;
  auto add = [&](const char* name, nb::handle value) {
    m.attr(name) = value;
    all.append(nb::str(name));
  };

  // Plain C-API functions, so the docstrings and text signatures stand as written.
  auto add_functions = [&](PyMethodDef* defs) {
    // Stops at the entry with a null name, so each table must end with one. The function objects
    // keep pointing at their table entries, which therefore need static storage.
    for (PyMethodDef* def = defs; def->ml_name != nullptr; ++def) {
      nb::object fn = nb::steal(PyCFunction_NewEx(def, m.ptr(), nb::str("_halvex").ptr()));
      if (!fn.is_valid()) nb::raise_python_error();
      add(def->ml_name, fn);
    }
  };

  // The sequence of calls from here on is the order of __all__; a new attribute's position is
  // visible to Python code.
  add("__version__", nb::str(kVersion));
  add_functions(g_functions);
  register_exceptions(m, add);
  add("StreamingConfig", register_streaming_config(m));
  add_functions(g_config_functions);
  auto add_type = [&](const char* name, PyTypeObject* type) { add(name, reinterpret_cast<PyObject*>(type)); };
  add_type("Database", database_type());
  add_functions(g_open_function);
  add_type("QueryResult", query_result_type());
  add_type("QueryResultIter", query_result_iter_type());
  add_type("Row", row_type());
  add_type("ColumnInfo", column_info_type());
  add_type("StreamingIterator", streaming_iterator_type());
  add_type("Duration", duration_type());
  add_type("PreparedStatement", prepared_statement_type());
  add_type("RefreshReport", refresh_report_type());
  add_type("DatabaseStats", database_stats_type());
  add_type("WriteStats", write_stats_type());
  add_type("MaintenanceReport", maintenance_report_type());
}

// Holds the id of the first interpreter to import the module. It is never reset, because the
// cached classes and module object are process-wide and belong to that interpreter.
std::atomic<std::int64_t> g_owner_interpreter{kNoInterpreter};
PyObject* g_module = nullptr;

PyModuleDef g_module_def = {
    PyModuleDef_HEAD_INIT,
    "_halvex",
    "Python module for Halvex.",
    0,  // no per-module state; 0 (not -1) so a re-import calls us again and gets the cached module
    nullptr,
};

}  // namespace
}  // namespace hx::py

// Claims the process for one interpreter, then builds the module once and hands the same object to
// later imports.
extern "C" NB_EXPORT PyObject* PyInit__halvex(void) {
  using namespace hx::py;
  const std::int64_t id = PyInterpreterState_GetID(PyInterpreterState_Get());
  if (id < 0) {
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
    return nullptr;
  }
  std::int64_t expected = kNoInterpreter;
  // A failed exchange writes the stored id into `expected`. With owner 0, a re-import from
  // interpreter 0 finds them equal and continues, while interpreter 1 gets ImportError.
  if (!g_owner_interpreter.compare_exchange_strong(expected, id) && expected != id) {
    PyErr_SetString(PyExc_ImportError, "_halvex does not support sub-interpreters: it is bound to the first "
                                       "interpreter that imported it");
    return nullptr;
  }
  // The import machinery receives a new reference each time, so the cached one stays alive.
  if (g_module != nullptr) {
    Py_INCREF(g_module);
    return g_module;
  }
  PyObject* raw = PyModule_Create(&g_module_def);
  if (raw == nullptr) return nullptr;
  if (!nb::register_module(raw)) {
    Py_DECREF(raw);
    return nullptr;
  }
  try {
    // Borrowing takes a separate reference that is released when the try block ends, leaving `raw`
    // to be dropped explicitly on failure.
    nb::module_ m = nb::borrow<nb::module_>(raw);
    module_body(m);
  } catch (nb::python_error& e) {
    e.restore();
    Py_DECREF(raw);
    return nullptr;
  } catch (const std::exception& e) {
    PyErr_SetString(fault_error(), e.what());
    Py_DECREF(raw);
    return nullptr;
  }
  // Cached only once the body has completed, so a failed import leaves g_module null and a retry
  // builds a fresh module. The creation reference stays with g_module and the added one goes to
  // the caller.
  g_module = raw;
  Py_INCREF(g_module);
  return g_module;
}
