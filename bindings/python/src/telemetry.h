// The telemetry settings of open(): defaults, then the HALVEX_OTEL_*
// environment, then the otel_config argument. Nothing exports telemetry, so
// the assembled record only proves the argument well-formed.
#pragma once

#include <nanobind/nanobind.h>

#include "query/telemetry.h"

namespace hx::py {

namespace nb = nanobind;

// Assembles the settings; a malformed `otel_config` throws ValueError with a
// fixed message. The environment never causes an error.
query::OtelConfig assemble_otel_config(nb::handle otel_config);

// Assembles, marks telemetry as initialised for the process, and discards.
void apply_telemetry_settings(nb::handle otel_config);

// numpy's bool scalar, which the boolean arguments accept beside bool.
bool is_numpy_bool(PyObject* value);

// Whether any open() has got past its telemetry step in this process.
bool telemetry_initialised();

}  // namespace hx::py
