// Rows.db: a partition's row index entry and trie, walked whole and searched
// for floors and successors of a key from the input's head. The input: a
// byte (the key's length, mod 16), the key, two bytes (the entry's offset),
// then Rows.db.
#include <vector>

#include "format/bti/trie_payload.h"
#include "format/bti/trie_walk.h"
#include "support/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  auto input = hxfuzz::bytes_of(data, size);
  const std::uint8_t key_size = hxfuzz::take_byte(input) % 16;
  std::vector<std::uint8_t> key(input.begin(), input.begin() + std::min<size_t>(key_size, input.size()));
  input = input.subspan(key.size());
  // The entry's offset, two bytes big-endian: a real file's entry follows
  // its trie, past the reach of one byte.
  const std::uint64_t high = hxfuzz::take_byte(input);
  const std::uint64_t low = hxfuzz::take_byte(input);
  const std::uint64_t start = ((high << 8) | low) % (input.size() + 1);
  const hx::bti::TrieImage image{input, "Rows.db"};
  std::vector<std::uint64_t> roots{start};
  if (auto entry = hx::bti::read_rows_entry(image, start)) roots.push_back(entry->trie_root);
  for (std::uint64_t root : roots) {
    (void)hx::bti::enumerate_row_index(image, root);
    (void)hx::bti::row_index_first(image, root);
    (void)hx::bti::row_index_last(image, root);
    (void)hx::bti::row_index_floor(image, root, key);
    (void)hx::bti::row_index_after(image, root, key);
  }
  return 0;
}
