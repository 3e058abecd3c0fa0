// Test support: core values and results built from Python descriptions and
// handed to the module's own conversion code.
#pragma once

#include <nanobind/nanobind.h>

namespace hx::py::testing {

void register_value_functions(nanobind::module_& m);

}  // namespace hx::py::testing
