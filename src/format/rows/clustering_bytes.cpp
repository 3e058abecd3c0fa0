/*
 * Reads the flags, bound kind and clustering values at the head of a row or marker, keeping the
 * values as undecoded byte views. read_unfiltered_head settles how many values follow and
 * read_clustering_prefix_bytes collects them. The views point into the cursor's bytes, so they
 * must not outlive them.
 */
#include "format/rows/clustering_bytes.h"

#include <fmt/format.h>

#include "format/rows/clustering_prefix.h"
#include "format/rows/decode_context.h"

namespace hx {

Status read_clustering_prefix_bytes(ByteCursor& in, std::span<const ClusteringInfo> columns, size_t count,
                                    StoredClusteringValues& out) {
  out.clear();
  // A marker's count comes from the stream, so it is checked before it is used to index the
  // columns.
  if (count > columns.size()) {
    return fail(in.corruption(
        fmt::format("clustering prefix of {} values for a table of {} clustering columns", count, columns.size())));
  }
  size_t i = 0;
  while (i < count) {
    // A count of 40 makes one block of 32 values and one of 8, each behind its own header.
    const size_t limit = std::min(count, i + kClusteringBlockSize);
    HX_ASSIGN_OR_RETURN(const std::uint64_t header, in.unsigned_vint());
    for (; i < limit; ++i) {
      const unsigned shift = static_cast<unsigned>((i % kClusteringBlockSize) * 2);
      // Value 33 is index 1 of its block, so shift is 2 and its null bit is bit 3. Null is tested
      // first and wins if both bits are set.
      if (header & (std::uint64_t{2} << shift)) {
        out.emplace_back(std::nullopt);
        continue;
      }
      if (header & (std::uint64_t{1} << shift)) {
        out.emplace_back(std::span<const std::uint8_t>{});
        continue;
      }
      HX_ASSIGN_OR_RETURN(const std::span<const std::uint8_t> bytes, read_value_bytes(in, columns[i].fixed_length));
      out.emplace_back(bytes);
    }
  }
  return {};
}

Result<UnfilteredHead> read_unfiltered_head(ByteCursor& in, const ColumnLayout& layout,
                                            StoredClusteringValues& values) {
  UnfilteredHead head;
  values.clear();
  HX_ASSIGN_OR_RETURN(head.flags, in.u8());
  // Compares the whole byte, and returns with `values` empty.
  if (head.flags == unfiltered_flags::kEndOfPartition) return head;
  std::uint8_t extended = 0;
  if (head.flags & unfiltered_flags::kExtensionFlag) {
    HX_ASSIGN_OR_RETURN(extended, in.u8());
  }
  // A row has a value for every clustering column; a marker replaces this with its own count,
  // which may be shorter.
  size_t count = layout.clustering.size();
  if (head.flags & unfiltered_flags::kIsMarker) {
    const std::uint64_t kind_at = in.offset();
    HX_ASSIGN_OR_RETURN(const std::uint8_t kind, in.u8());
    // The range is checked before the cast, and the two kinds that denote rows are refused for a
    // marker.
    if (kind > static_cast<std::uint8_t>(BoundKind::ExclStartBound) ||
        kind == static_cast<std::uint8_t>(BoundKind::StaticClustering) ||
        kind == static_cast<std::uint8_t>(BoundKind::Clustering)) {
      return fail(Error::corruption(fmt::format("{}: marker bound kind {} at offset {}", in.what(), kind, kind_at)));
    }
    head.kind = static_cast<BoundKind>(kind);
    HX_ASSIGN_OR_RETURN(count, in.u16_be());
  } else if (extended & unfiltered_flags::kIsStatic) {
    head.kind = BoundKind::StaticClustering;
    return head;
  }
  HX_TRY(read_clustering_prefix_bytes(in, layout.clustering, count, values));
  return head;
}

}  // namespace hx
