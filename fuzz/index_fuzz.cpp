// Index.db: partition entries and the promoted index of each.
#include "format/index/index_reader.h"
#include "support/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  auto input = hxfuzz::bytes_of(data, size);
  const std::uint8_t mode = hxfuzz::take_byte(input);
  hx::IndexReadOptions options;
  options.allow_own_header = (mode & 1) != 0;
  if ((mode & 2) != 0) options.data_size = std::uint64_t{mode} << 4;
  const bool improved = (mode & 4) != 0;
  auto parsed = hx::parse_index_data(input, "Index.db", options);
  if (parsed) {
    for (const auto& entry : parsed->entries) {
      if (entry.promoted_index) (void)hx::decode_promoted_index(*entry.promoted_index, improved, "Index.db");
    }
  }
  (void)hx::decode_promoted_index(input, improved, "promoted index");
  return 0;
}
