#include "error.h"

#include <cerrno>
#include <exception>
#include <mutex>

namespace hx::py {
namespace {

// Creates an exception class once; a class the interpreter refuses to
// create is a fault of the import.
PyObject* make_exception(const char* qualified_name, PyObject* base) {
  PyObject* cls = PyErr_NewException(qualified_name, base, nullptr);
  if (cls == nullptr) {
    PyErr_Clear();
    throw std::runtime_error("Failed to initialize new exception type.");
  }
  return cls;  // held for the life of the process
}

PyObject* cached(PyObject*& cell, const char* name, PyObject* (*base)()) {
  if (cell == nullptr) {
    // Creation happens with the interpreter lock held, so two threads can't
    // race here; the base is obtained first so it always exists.
    PyObject* b = base();
    cell = make_exception(name, b);
  }
  return cell;
}

PyObject* builtin_exception() { return PyExc_Exception; }
PyObject* builtin_base_exception() { return PyExc_BaseException; }

PyObject* g_halvex_error = nullptr;
PyObject* g_schema_error = nullptr;
PyObject* g_query_error = nullptr;
PyObject* g_parse_error = nullptr;
PyObject* g_fault_error = nullptr;

}  // namespace

PyObject* halvex_error() { return cached(g_halvex_error, "halvex.HalvexError", builtin_exception); }
PyObject* schema_error() { return cached(g_schema_error, "halvex.SchemaError", halvex_error); }
PyObject* query_error() { return cached(g_query_error, "halvex.QueryError", halvex_error); }
PyObject* parse_error() { return cached(g_parse_error, "halvex.ParseError", halvex_error); }
PyObject* fault_error() { return cached(g_fault_error, "halvex.InternalFault", builtin_base_exception); }

void adopt_exception_classes(PyObject* halvex, PyObject* schema, PyObject* query, PyObject* parse) {
  Py_INCREF(halvex);
  Py_INCREF(schema);
  Py_INCREF(query);
  Py_INCREF(parse);
  g_halvex_error = halvex;
  g_schema_error = schema;
  g_query_error = query;
  g_parse_error = parse;
}

PyObject* exception_class_for(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Io: return PyExc_OSError;
    case ErrorKind::Schema:
    case ErrorKind::Table: return schema_error();
    case ErrorKind::CqlParse: return parse_error();
    case ErrorKind::Timeout: return PyExc_TimeoutError;
    case ErrorKind::InvalidState: return PyExc_RuntimeError;
    case ErrorKind::QueryExecution:
    case ErrorKind::ResultTooLarge:
    case ErrorKind::UnsupportedQuery: return query_error();
    case ErrorKind::Configuration:
    case ErrorKind::InvalidInput: return PyExc_ValueError;
    case ErrorKind::Memory: return PyExc_MemoryError;
    case ErrorKind::Interrupted: return PyExc_KeyboardInterrupt;
    default: return halvex_error();
  }
}

namespace {

// An operating-system error raises the OSError subclass Python itself
// raises for its number, so `except FileNotFoundError` works as with open().
PyObject* os_error_class(int os_errno) {
  switch (os_errno) {
    case ENOENT: return PyExc_FileNotFoundError;
    case EACCES:
    case EPERM: return PyExc_PermissionError;
    case EISDIR: return PyExc_IsADirectoryError;
    case ENOTDIR: return PyExc_NotADirectoryError;
    case EEXIST: return PyExc_FileExistsError;
    default: return PyExc_OSError;
  }
}

// Raises `e`: an OSError with its number in `errno`, as open() gives it
// (its text stays the message alone, no "[Errno n]" before it).
void set_pending(const PendingPyError& e) {
  if (e.os_errno == 0) {
    PyErr_SetString(e.type, e.message.c_str());
    return;
  }
  PyObject* exception = PyObject_CallFunction(e.type, "s", e.message.c_str());
  if (exception == nullptr) return;  // the call's own error stands
  PyObject* number = PyLong_FromLong(e.os_errno);
  if (number == nullptr || PyObject_SetAttrString(exception, "errno", number) != 0) {
    Py_XDECREF(number);
    Py_DECREF(exception);
    return;
  }
  Py_DECREF(number);
  PyErr_SetObject(e.type, exception);
  Py_DECREF(exception);
}

}  // namespace

PendingPyError core_error_to_pyerr(const Error& error) {
  if (error.kind() == ErrorKind::Io && error.os_errno() != 0) {
    return PendingPyError{os_error_class(error.os_errno()), error.to_string(), error.os_errno()};
  }
  return PendingPyError{exception_class_for(error.kind()), error.to_string()};
}

void raise_core_error(const Error& error) { throw core_error_to_pyerr(error); }

PyObject* guarded_call(const std::function<nb::object()>& body) noexcept {
  try {
    return body().release().ptr();
  } catch (const PendingPyError& e) {
    set_pending(e);
  } catch (nb::python_error& e) {
    e.restore();
  } catch (const nb::builtin_exception& e) {
    PyObject* cls = PyExc_RuntimeError;
    switch (e.type()) {
      case nb::exception_type::type_error: cls = PyExc_TypeError; break;
      case nb::exception_type::value_error: cls = PyExc_ValueError; break;
      case nb::exception_type::index_error: cls = PyExc_IndexError; break;
      case nb::exception_type::key_error: cls = PyExc_KeyError; break;
      case nb::exception_type::stop_iteration: cls = PyExc_StopIteration; break;
      default: break;
    }
    PyErr_SetString(cls, e.what());
  } catch (const std::exception& e) {
    const char* what = e.what();
    PyErr_SetString(fault_error(), (what && *what) ? what : "a fault occurred in the module's native code");
  } catch (...) {
    PyErr_SetString(fault_error(), "a fault occurred in the module's native code");
  }
  return nullptr;
}

void register_exceptions(nb::module_& m, const std::function<void(const char*, nb::handle)>& add) {
  add("HalvexError", halvex_error());
  add("SchemaError", schema_error());
  add("QueryError", query_error());
  add("ParseError", parse_error());
  (void)fault_error();

  nb::register_exception_translator([](const std::exception_ptr& p, void*) {
    try {
      std::rethrow_exception(p);
    } catch (const PendingPyError& e) {
      set_pending(e);
    } catch (const nb::builtin_exception&) {
      throw;  // nanobind's own TypeError/ValueError/...: its translator handles them
    } catch (const std::exception& e) {
      // Anything else escaping the core is a broken invariant: raise it as a
      // fault that `except Exception` does not catch.
      const char* what = e.what();
      PyErr_SetString(fault_error(),
                      (what && *what) ? what : "a fault occurred in the module's native code");
    }
  });
}

}  // namespace hx::py
