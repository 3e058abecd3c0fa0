/*
 * Refuses a stream buffer of zero rows; chunk_size goes unchecked.
 */
#include "config/streaming.h"

namespace hx {

Status StreamingConfig::validate() const {
  if (buffer_size == 0) return fail(Error::configuration("buffer_size must be greater than 0"));
  return {};
}

}  // namespace hx
