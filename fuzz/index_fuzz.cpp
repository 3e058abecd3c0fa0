// Index.db: partition entries, the promoted index of each and the key table over them.
#include <algorithm>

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
      if (!entry.promoted_index.empty()) (void)hx::decode_promoted_index(entry.promoted_index, improved, "Index.db");
    }
    // Every key is found by the key table, at its own entry or a later one of
    // the same key, and the next position follows it.
    const hx::IndexReader reader("Index.db", std::move(parsed->entries));
    const hx::IndexEntries& entries = reader.entries();
    for (const auto& entry : entries) {
      const auto found = reader.get(entry.key);
      if (!found || found->ordinal < entry.ordinal || !std::ranges::equal(found->key, entry.key)) __builtin_trap();
      const auto next = reader.next_position(*found);
      if (next.has_value() != (found->ordinal + 1 < entries.size())) __builtin_trap();
      if (next && *next <= found->position) __builtin_trap();
    }
  }
  (void)hx::decode_promoted_index(input, improved, "promoted index");
  return 0;
}
