/*
 * Decodes one IndexInfo record strictly, from front to back with a single cursor, because each
 * field's start is known only when the one before it has been read. decode_index_info takes both
 * names through read_name and then the numbers and the optional deletion. The names keep views
 * into the record, so its bytes must outlive the result.
 */
#include "format/index/index_info.h"

#include <fmt/format.h>

#include "base/byte_cursor.h"
#include "format/rows/clustering_prefix.h"
#include "format/rows/column_layout.h"

namespace hx {

namespace {

// Cassandra stores width - 65536 so that typical widths fit a short vint.
constexpr std::int64_t kWidthBase = 65536;

Result<IndexInfoName> read_name(ByteCursor& in, const RowDecodeContext& context) {
  const std::uint64_t at = in.offset();
  const std::span<const std::uint8_t> from = in.rest();
  HX_ASSIGN_OR_RETURN(const std::uint8_t kind, in.u8());
  // The raw number is tested before the cast, so the code below sees no static clustering and no
  // kind past the last bound.
  if (kind > static_cast<std::uint8_t>(BoundKind::ExclStartBound) ||
      kind == static_cast<std::uint8_t>(BoundKind::StaticClustering)) {
    return fail(Error::corruption(
        fmt::format("{}: IndexInfo clustering kind {} at offset {} is no row or bound", in.what(), kind, at)));
  }
  IndexInfoName out;
  out.kind = static_cast<BoundKind>(kind);
  const auto& columns = context.layout->clustering;
  // A row stores no count and has a value for each clustering column. A bound states its own
  // count, which may be smaller: 1 of 3 columns reads just the first.
  size_t count = columns.size();
  if (out.kind != BoundKind::Clustering) {
    HX_ASSIGN_OR_RETURN(const std::uint16_t size, in.u16_be());
    if (size > columns.size()) {
      return fail(Error::corruption(fmt::format("{}: IndexInfo bound of {} values at offset {} for {} clustering columns",
                                                in.what(), size, at, columns.size())));
    }
    count = size;
  }
  // The same bytes are read twice: the copied cursor collects the stored form, then `in` decodes
  // the values and is the one that moves on to the next field.
  ByteCursor stored = in;
  HX_TRY(read_clustering_prefix_bytes(stored, columns, count, out.stored));
  HX_TRY(read_clustering_prefix(in, columns, count, context, out.values));
  // The name's length is what `in` has consumed: 40 bytes before and 28 now make a name of 12.
  out.bytes = from.first(from.size() - in.rest().size());
  return out;
}

}  // namespace

Result<IndexInfo> decode_index_info(std::span<const std::uint8_t> record, const RowDecodeContext& context,
                                    std::string_view what, std::uint64_t base_offset) {
  ByteCursor in(record, what, base_offset);
  IndexInfo out;
  HX_ASSIGN_OR_RETURN(out.first, read_name(in, context));
  HX_ASSIGN_OR_RETURN(out.last, read_name(in, context));
  HX_ASSIGN_OR_RETURN(out.offset, in.unsigned_vint());
  const std::uint64_t width_at = in.offset();
  HX_ASSIGN_OR_RETURN(const std::int64_t width, in.signed_vint());
  // A stored -65536 is a width of 0 and passes; anything lower would turn into a huge number in
  // the unsigned cast below.
  if (width < -kWidthBase) {
    return fail(Error::corruption(fmt::format("{}: IndexInfo width {} at offset {} is negative", what,
                                              width + kWidthBase, width_at)));
  }
  out.width = static_cast<std::uint64_t>(width + kWidthBase);
  const std::uint64_t marker_at = in.offset();
  HX_ASSIGN_OR_RETURN(const std::uint8_t has_marker, in.u8());
  if (has_marker > 1) {
    return fail(Error::corruption(
        fmt::format("{}: IndexInfo end-open-marker flag {} at offset {} is not 0 or 1", what, has_marker, marker_at)));
  }
  if (has_marker == 1) {
    HX_ASSIGN_OR_RETURN(const std::optional<DeletionTime> marker,
                        read_partition_deletion(in, context.v5_partition_deletion));
    // A flag of 1 promises an open deletion, so one that decodes as live contradicts the flag.
    if (!marker) {
      return fail(Error::corruption(
          fmt::format("{}: IndexInfo end-open marker at offset {} is a live deletion", what, marker_at)));
    }
    out.end_open_marker = *marker;
  }
  if (in.remaining() != 0) {
    return fail(Error::corruption(fmt::format("{}: {} bytes after the IndexInfo record ending at offset {}", what,
                                              in.remaining(), in.offset())));
  }
  return out;
}

}  // namespace hx
