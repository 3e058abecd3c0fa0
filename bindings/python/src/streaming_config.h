// StreamingConfig: the two settings of a streaming query.
#pragma once

#include <cstdint>

#include <nanobind/nanobind.h>

#include "config/streaming.h"

namespace hx::py {

namespace nb = nanobind;

// The record is the core's, so that the core validates what Python built
// before a stream starts.
using StreamingConfig = hx::StreamingConfig;
using hx::kDefaultStreamBufferSize;
using hx::kDefaultStreamChunkSize;

// Creates the class (qualified name "halvex.StreamingConfig") on `m`.
nb::object register_streaming_config(nb::module_& m);

}  // namespace hx::py
