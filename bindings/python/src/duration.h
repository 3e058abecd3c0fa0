// `halvex.Duration`: a CQL duration held exactly as its three components.
#pragma once

#include <Python.h>

#include <cstdint>

#include "types/value.h"

namespace hx::py {

// The class, created on first use.
PyTypeObject* duration_type();
// Uses the class created by another extension (the test-support module
// builds values of the main module's class).
void adopt_duration_type(PyObject* type);

// A new Duration; null with the interpreter's exception set on failure.
PyObject* new_duration(const DurationValue& value);

}  // namespace hx::py
