// Where a range of Murmur3 tokens lies in one generation's Data.db, found
// through its index: partitions are stored in token order, so the range is
// one run of them, from the first partition whose token reaches the range
// to the first one past it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "sstable/sstable_reader.h"

namespace hx {

// The token a partition is ordered by: Murmur3's, with the minimum token
// (which Cassandra never gives a key) taken as the maximum.
std::int64_t partition_order_token(std::span<const std::uint8_t> key);

// Data.db positions [from, upto) of the partitions whose tokens lie in
// [low, high] (from == upto when none does), or none when the generation's
// index lists no partitions to search (a walk of the whole file answers).
struct DataSpan {
  std::uint64_t from = 0;
  std::uint64_t upto = 0;
};
std::optional<DataSpan> token_span(const SSTableReader& reader, std::int64_t low, std::int64_t high);

}  // namespace hx
