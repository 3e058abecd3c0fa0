// StreamingConfig: the two settings of a streaming query.
#pragma once

#include <cstdint>

#include <nanobind/nanobind.h>

namespace hx::py {

namespace nb = nanobind;

// Rows in flight between a stream's producer and its iterator.
inline constexpr std::uint64_t kDefaultStreamBufferSize = 1024;
// Rows per fetch chunk; carried with a stream request, read by nothing.
inline constexpr std::uint64_t kDefaultStreamChunkSize = 10000;

struct StreamingConfig {
  std::uint64_t buffer_size = kDefaultStreamBufferSize;
  std::uint64_t chunk_size = kDefaultStreamChunkSize;
};

// Creates the class (qualified name "halvex.StreamingConfig") on `m`.
nb::object register_streaming_config(nb::module_& m);

}  // namespace hx::py
