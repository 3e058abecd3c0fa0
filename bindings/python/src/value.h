// Conversion of core values to Python objects.
#pragma once

#include <cstdint>
#include <span>

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include "types/value.h"

namespace hx::py {

namespace nb = nanobind;

// An exact decimal.Decimal of unscaled * 10^-scale, for any size and scale
// (no int-to-text digit limit applies). Needs the interpreter lock.
nb::object decimal_to_pydecimal(std::int32_t scale, std::span<const std::uint8_t> unscaled);

// The Python object of one value: the one place that decides which Python
// type stands for each kind. Needs the interpreter lock; a Python exception
// met on the way is thrown unchanged (nb::python_error).
nb::object value_to_py(const Value& value);

// The form of a value that can be a set member or a dict key: lists, maps
// and tuples become tuples, sets frozensets and user-type values frozensets
// of (name, value) pairs, all the way down.
nb::object value_to_hashable_py(const Value& value);

// The Python object of a JSON document: objects keep their member order.
nb::object json_to_py(const JsonValue& json);

}  // namespace hx::py
