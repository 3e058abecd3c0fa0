// The `config` argument of open() and the configuration functions of the
// module: the two presets as dicts and validate_config.
#pragma once

#include <Python.h>

#include <nanobind/nanobind.h>

#include "config/config.h"

namespace hx::py {

namespace nb = nanobind;

// None -> defaults; a preset name; JSON text; a dict (through json.dumps).
// Returns a validated Config or throws the Python exception to raise.
Config parse_config_arg(nb::handle config);

// A Config as a new dict, keys in field order (through json.loads).
nb::object config_to_pydict(const Config& config);

// memory_optimized, performance_optimized, validate_config, in that order.
extern PyMethodDef g_config_functions[];

}  // namespace hx::py
