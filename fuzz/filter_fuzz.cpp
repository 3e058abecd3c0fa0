// Filter.db: the bloom filter, then questions to it.
#include <array>

#include "format/filter/bloom_filter.h"
#include "support/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  auto input = hxfuzz::bytes_of(data, size);
  static const std::array<std::uint8_t, 4> kKey{0, 0, 0, 1};
  if (auto filter = hx::parse_bloom_filter(input)) (void)filter->might_contain(kKey);
  // Loading can succeed and still hold no filter, so both the result and what it holds are tested
  // before the double dereference.
  if (auto filter = hx::load_bloom_filter(input); filter && *filter) (void)(*filter)->might_contain(kKey);
  return 0;
}
