// How Cassandra sizes the Bloom filter of a new generation
// (FilterFactory.getFilter and BloomCalculations): the bits per key and the
// number of hash functions come from a table of false-positive rates, not
// from the textbook formula, so a filter of the same keys and chance has
// the same Filter.db bytes as Cassandra's.
#pragma once

#include <cstdint>
#include <optional>

#include "base/error.h"
#include "format/filter/bloom_filter.h"

namespace hx {

// Bits added to every filter beyond keys x bits-per-key (BITSET_EXCESS).
inline constexpr std::uint64_t kBloomBitsetExcess = 20;
// The chance Cassandra uses when a table sets none.
inline constexpr double kDefaultBloomFilterFpChance = 0.01;

struct BloomSpec {
  std::uint32_t hash_count = 0;
  std::uint32_t buckets_per_key = 0;
  bool operator==(const BloomSpec&) const = default;
};

// Cassandra's specification for `keys` keys at `fp_chance`; InvalidInput
// when the chance is below what its table can satisfy or not a number.
Result<BloomSpec> bloom_spec_for(std::uint64_t keys, double fp_chance);

// A cleared filter for `keys` keys at `fp_chance`; none for a chance of 1
// (Cassandra then writes no Filter.db). InvalidInput for a chance above 1,
// not above 0, or not a number.
Result<std::optional<BloomFilter>> bloom_filter_for_keys(std::uint64_t keys, double fp_chance);

}  // namespace hx

namespace hx {

struct TableSchema;

// The table's bloom_filter_fp_chance option, trimmed and read as a number:
// 1 means no filter; a value strictly between 0 and 1 is taken; anything
// else (missing, not a number, 0 or below, above 1) gives the default 0.01.
double table_bloom_filter_fp_chance(const TableSchema& schema);

}  // namespace hx
