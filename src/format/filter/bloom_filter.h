// The partition-key Bloom filter of a generation and its Filter.db form.
//
// Filter.db layout (the whole file):
//   hash count   i32 big-endian, 1 .. 1024
//   word count n i32 big-endian, > 0
//   words        n x u64 little-endian; bit i is bit (i % 64) of word i / 64
//
// Bit positions of a key: (h1, h2) = Murmur3 x64 128 of the key bytes;
// x = h2, then for each hash function |x mod num_bits| (signed), x += h1.
// This is Cassandra's filter whatever the partitioner: the legacy
// ByteOrdered tables hash their key bytes with Murmur3 too.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/error.h"
#include "base/murmur3.h"

namespace hx {

// Most hash functions a Filter.db may declare.
inline constexpr std::int32_t kMaxBloomHashCount = 1024;

class BloomFilter {
 public:
  // A cleared filter sized for `expected_items` at `false_positive_rate`;
  // Configuration error for a rate outside (0, 1).
  static Result<BloomFilter> create(std::uint64_t expected_items, double false_positive_rate);
  BloomFilter(std::vector<std::uint64_t> words, std::uint32_t hash_count);

  void add(std::span<const std::uint8_t> key);
  // The same for a key whose Murmur3 hash is known.
  void add(const Murmur3Hash& hash);
  // False only when the key was certainly never added. A filter without bits
  // carries no information and answers true.
  bool might_contain(std::span<const std::uint8_t> key) const;
  // The same for a key whose Murmur3 hash is known: a point read hashes the
  // key once for the filter, the token and Partitions.db's hash byte.
  bool might_contain(const Murmur3Hash& hash) const;

  const std::vector<std::uint64_t>& words() const { return words_; }
  std::uint64_t num_bits() const { return num_bits_; }
  std::uint32_t hash_count() const { return hash_count_; }
  // True when no bit is set.
  bool is_empty() const;

  // The Filter.db bytes of this filter.
  std::vector<std::uint8_t> serialize() const;

 private:
  std::vector<std::uint64_t> words_;
  std::uint64_t num_bits_ = 0;
  std::uint32_t hash_count_ = 0;
};

// Parses the whole content of a Filter.db.
Result<BloomFilter> parse_bloom_filter(std::span<const std::uint8_t> bytes);

// The filter of a generation from its Filter.db content. An empty file, or a
// filter with no bit set, is no filter at all: the generation may hold any
// key, so it must never be skipped on the filter's word.
Result<std::optional<BloomFilter>> load_bloom_filter(std::span<const std::uint8_t> bytes);

}  // namespace hx
