// The module's exception classes and the one conversion of a core Error into
// the Python exception a call raises.
#pragma once

#include <functional>
#include <string>

#include <nanobind/nanobind.h>

#include "halvex/error.h"

namespace hx::py {

namespace nb = nanobind;

// Process-wide exception classes, created on first use and kept for life.
PyObject* halvex_error();
PyObject* schema_error();
PyObject* query_error();
PyObject* parse_error();
// Derived from BaseException: what an internal fault inside a call becomes.
// Not a module attribute, so `except Exception` never swallows a fault.
PyObject* fault_error();
// Uses classes created by another extension (the test-support module
// shares the main module's classes).
void adopt_exception_classes(PyObject* halvex, PyObject* schema, PyObject* query, PyObject* parse);

// A Python exception decided on a thread that may not hold the interpreter
// lock: the class and message are fixed now, the exception object is built
// when the translator raises it. An operating-system error keeps its number,
// which the raised OSError carries as `errno`.
struct PendingPyError {
  PyObject* type;
  std::string message;
  int os_errno = 0;
};

// The class a core error kind raises.
PyObject* exception_class_for(ErrorKind kind);
PendingPyError core_error_to_pyerr(const Error& error);

// Throws the Python exception for `error` (translated at the call boundary).
[[noreturn]] void raise_core_error(const Error& error);

// Runs `body` at a raw C-API boundary: returns its new reference, or null
// with the Python exception set for whatever it threw (a fault for anything
// that is not a Python error).
PyObject* guarded_call(const std::function<nb::object()>& body) noexcept;

// Registers the exception classes on the module (in their fixed order) and
// the translator that turns PendingPyError and internal faults into Python
// exceptions.
void register_exceptions(nb::module_& m, const std::function<void(const char*, nb::handle)>& add);

}  // namespace hx::py
