// Partitions.db: the footer, every entry of the trie and lookups of keys
// taken from the input's head and from its own entries.
#include <vector>

#include "format/bti/trie_walk.h"
#include "support/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  auto input = hxfuzz::bytes_of(data, size);
  const std::uint8_t key_size = hxfuzz::take_byte(input) % 16;
  std::vector<std::uint8_t> key(input.begin(), input.begin() + std::min<size_t>(key_size, input.size()));
  input = input.subspan(key.size());
  (void)hx::bti::read_partitions_footer(input);
  for (std::optional<std::uint8_t> hash : {std::optional<std::uint8_t>{}, std::optional<std::uint8_t>(0x5a)}) {
    (void)hx::bti::partitions_lookup(input, key, hash);
    hx::bti::PartitionsHit hit;
    (void)hx::bti::partitions_lookup_with_next(input, key, hash, hit);
  }
  auto entries = hx::bti::enumerate_partitions(input);
  if (entries && !entries->empty()) {
    hx::bti::PartitionsHit hit;
    (void)hx::bti::partitions_lookup_with_next(input, entries->back().key, std::nullopt, hit);
  }
  return 0;
}
