#include "sstable/token_span.h"

#include <algorithm>
#include <limits>

#include "base/murmur3.h"
#include "sstable/data_range.h"

namespace hx {

std::int64_t partition_order_token(std::span<const std::uint8_t> key) {
  const std::int64_t token = murmur3_token(key);
  return token == std::numeric_limits<std::int64_t>::min() ? std::numeric_limits<std::int64_t>::max() : token;
}

std::optional<DataSpan> token_span(const SSTableReader& reader, std::int64_t low, std::int64_t high) {
  if (reader.index() == nullptr || reader.byte_ordered_partitioner()) return std::nullopt;
  const std::vector<IndexEntry>& entries = reader.index()->entries();
  if (entries.empty()) return std::nullopt;
  const std::uint64_t data_end = uncompressed_data_length(reader) - reader.data_offset();
  auto token_of = [](const IndexEntry& e) {
    return e.key ? partition_order_token(*e.key) : std::numeric_limits<std::int64_t>::min();
  };
  // Entries are in Data.db order, which is token order.
  auto first = std::partition_point(entries.begin(), entries.end(),
                                    [&](const IndexEntry& e) { return token_of(e) < low; });
  auto past = std::partition_point(first, entries.end(), [&](const IndexEntry& e) { return token_of(e) <= high; });
  DataSpan span;
  span.from = first == entries.end() ? data_end : first->position;
  span.upto = past == entries.end() ? data_end : past->position;
  if (span.upto < span.from) span.upto = span.from;
  return span;
}

}  // namespace hx
