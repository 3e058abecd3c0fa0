// Summary.db: the sampled keys and their Index.db positions.
#include "format/index/summary_reader.h"
#include "support/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  (void)hx::parse_summary(hxfuzz::bytes_of(data, size));
  return 0;
}
