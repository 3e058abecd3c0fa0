// The settings of one streamed query: how many rows may wait between the
// producer and the consumer, and the fetch chunk carried with the request.
#pragma once

#include <cstdint>

#include "base/error.h"

namespace hx {

// Rows in flight between a stream's producer and its consumer.
inline constexpr std::uint64_t kDefaultStreamBufferSize = 1024;
// Rows per fetch chunk; carried with a stream request, read by nothing.
inline constexpr std::uint64_t kDefaultStreamChunkSize = 10000;

struct StreamingConfig {
  std::uint64_t buffer_size = kDefaultStreamBufferSize;
  std::uint64_t chunk_size = kDefaultStreamChunkSize;

  // Configuration error "buffer_size must be greater than 0" for a buffer of
  // no rows: the producer could never hand over its first row, and the
  // consumer would wait for it for ever. A stream validates its settings
  // before it starts, whoever built them.
  Status validate() const;
};

}  // namespace hx
