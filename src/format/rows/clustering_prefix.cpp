/*
 * Decodes clustering values block by block into a vector that is reused from row to row. The
 * inline read_clustering_prefix moves the cursor back to the start before falling through to here,
 * so the first header is read again.
 */
#include "format/rows/clustering_prefix.h"

#include <fmt/format.h>

#include "format/rows/cell_reader.h"

namespace hx {

Status read_clustering_prefix_blocks(ByteCursor& in, std::span<const ClusteringInfo> columns, size_t count,
                                     const RowDecodeContext& context, std::vector<Value>& out) {
  if (count > columns.size()) {
    out.clear();
    return fail(in.corruption(
        fmt::format("clustering prefix of {} values for a table of {} clustering columns", count, columns.size())));
  }
  // The previous row's values are overwritten in place.
  out.resize(count);
  // Not reset per block: it indexes columns and output across the whole prefix.
  size_t i = 0;
  while (i < count) {
    const size_t limit = std::min(count, i + kClusteringBlockSize);
    HX_ASSIGN_OR_RETURN(const std::uint64_t header, in.unsigned_vint());
    for (; i < limit; ++i) {
      const unsigned shift = static_cast<unsigned>((i % kClusteringBlockSize) * 2);
      const ClusteringInfo& column = columns[i];
      // A null value has no bytes in the stream, and the slot must drop what the previous row left
      // there.
      if (header & (std::uint64_t{2} << shift)) {
        if (!out[i].is_null()) out[i].payload.emplace<0>();
        continue;
      }
      std::span<const std::uint8_t> bytes;
      // An empty value reads nothing, but its zero bytes still go through the decoders below.
      if ((header & (std::uint64_t{1} << shift)) == 0) {
        const std::uint64_t at = in.offset();
        auto read = read_value_bytes(in, column.fixed_length);
        if (!read) {
          return fail(Error::corruption(
              fmt::format("{}: clustering '{}' at offset {}: {}", in.what(), column.name, at, read.error().message())));
        }
        bytes = *read;
      }
      if (scalar_in_place::decode(column.type, bytes, out[i])) continue;
      auto value = decode_cassandra_value(column.type, bytes, context.values, column.name);
      if (!value) {
        // Keeps the decoder's error kind, and says "before" because the cursor has already passed
        // the value.
        return fail(Error::make(value.error().kind(), fmt::format("{}: clustering '{}' before offset {}: {}", in.what(),
                                                                   column.name, in.offset(), value.error().message())));
      }
      out[i] = std::move(*value);
    }
  }
  return {};
}

}  // namespace hx
