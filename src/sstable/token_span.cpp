#include "sstable/token_span.h"

#include <algorithm>
#include <limits>

#include "base/murmur3.h"
#include "sstable/data_range.h"
#include "sstable/legacy_rows.h"

namespace hx {

std::int64_t partition_order_token(std::span<const std::uint8_t> key) {
  const std::int64_t token = murmur3_token(key);
  return token == std::numeric_limits<std::int64_t>::min() ? std::numeric_limits<std::int64_t>::max() : token;
}

std::optional<DataSpan> token_span(const SSTableReader& reader, std::int64_t low, std::int64_t high) {
  // A layout behind our own header is walked whole: its partitions are not
  // Cassandra's, wherever an index of ours places them.
  if (reader.index() == nullptr || reader.byte_ordered_partitioner() ||
      data_layout_of(reader) != DataLayout::RowWalk) {
    return std::nullopt;
  }
  const IndexEntries& entries = reader.index()->entries();
  if (entries.empty()) return std::nullopt;
  const std::uint64_t data_end = uncompressed_data_length(reader) - reader.data_offset();
  // The first entry in [from, n) for which `after` holds, `after` being
  // false and then true along the entries.
  auto first_where = [&](size_t from, auto&& after) {
    size_t lo = from;
    size_t hi = entries.size();
    while (lo < hi) {
      const size_t mid = lo + (hi - lo) / 2;
      if (after(partition_order_token(entries.key(mid)))) {
        hi = mid;
      } else {
        lo = mid + 1;
      }
    }
    return lo;
  };
  // Entries are in Data.db order, which is token order.
  const size_t first = first_where(0, [&](std::int64_t token) { return token >= low; });
  const size_t past = first_where(first, [&](std::int64_t token) { return token > high; });
  DataSpan span;
  span.from = first == entries.size() ? data_end : entries.position(first);
  span.upto = past == entries.size() ? data_end : entries.position(past);
  if (span.upto < span.from) span.upto = span.from;
  return span;
}

}  // namespace hx
