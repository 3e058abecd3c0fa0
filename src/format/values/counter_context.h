// A counter cell's value as Cassandra stores it: a counter context, not a
// number. Layout (big-endian):
//   [i16 header count n; |n| is used, a negative n marks local shards to clear]
//   [n x i16 shard index]
//   shards to the end: [counter id 16 bytes][clock i64][count i64] each
// The header lists only the global and local shards; remote shards follow
// without an entry, so the shard count is what the bytes after the header
// hold, and those bytes must be a whole number of shards.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "base/error.h"

namespace hx {

inline constexpr size_t kCounterIdBytes = 16;
inline constexpr size_t kCounterShardBytes = kCounterIdBytes + 8 + 8;  // id, clock, count

// The counter's value: the sum of every shard's count, wrapping as
// Cassandra's 64-bit sum does. A context that does not parse is Corruption
// naming `what`.
Result<std::int64_t> counter_context_total(std::span<const std::uint8_t> context, std::string_view what);

}  // namespace hx
