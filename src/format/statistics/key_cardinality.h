// The COMPACTION component's cardinality estimate: a HyperLogLog++ sketch
// (precision 13, sparse precision 25) of the partition keys, built the way
// Cassandra builds it (stream-lib's HyperLogLogPlus fed with Cassandra's
// MurmurHash.hash2_64 of each key), so a generation of the same keys carries
// the same bytes.
//
// Serialized form: i32 -2 (format version) | varint p | varint sp |
//   varint 1 (sparse) | varint n | n varint deltas of the sorted sparse set
// or, once the sparse set outgrows 3/4 of the 8192 registers:
//   ... | varint 0 (normal) | varint 5464 | 1366 x i32 BE register words
//   (six 5-bit registers per word)
// Varints here are stream-lib's: 7 bits per byte, least significant first.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace hx {

class KeyCardinality {
 public:
  KeyCardinality();

  void add_key(std::span<const std::uint8_t> key);
  // The sketch bytes; the sketch stays usable.
  std::vector<std::uint8_t> bytes();

 private:
  void offer(std::uint64_t hash);
  void merge_pending();
  void convert_to_normal();
  void update_register(std::uint32_t index, std::int32_t run_length);

  bool sparse_ = true;
  std::vector<std::int32_t> sparse_set_;
  std::vector<std::int32_t> pending_;
  std::vector<std::int32_t> registers_;
};

// Cassandra's MurmurHash.hash2_64 (MurmurHash64A, tail bytes sign-extended).
std::int64_t murmur_hash2_64(std::span<const std::uint8_t> key, std::int64_t seed = 0);

}  // namespace hx
