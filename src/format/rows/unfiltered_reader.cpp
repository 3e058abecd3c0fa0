/*
 * Decodes the partition header, rows and range tombstone markers of a Data.db partition from a
 * byte cursor. Rows and markers share one shape: flags, clustering, a recorded size, then a body
 * read through its own sub-cursor that must end exactly at that size. A row's cells are decoded at
 * once into storage reused from the previous row, or kept as raw bytes that read_deferred_cells
 * decodes later against the same layout. Both routes finish by removing cells of dropped columns
 * when the layout has such columns.
 */
#include "format/rows/unfiltered_reader.h"

#include <fmt/format.h>

#include <bit>

#include "format/rows/cell_reader.h"
#include "format/rows/clustering_prefix.h"
#include "format/rows/column_subset.h"

namespace hx {

namespace {

// Reports the size before a sub-cursor is cut: taking more bytes than the span holds would be
// undefined behaviour.
Error oversized_body(const ByteCursor& in, std::uint64_t size, std::string_view what, std::uint64_t start) {
  return Error::corruption(fmt::format("{}: {} at offset {} claims {} bytes, only {} remain", in.what(), what, start,
                                       size, in.remaining()));
}

// A sub-cursor over the `size` bytes that follow, for a body that must end
// exactly there (the caller has checked that they remain). Built in the
// caller's frame: a cursor handed back inside a Result is written with
// narrow stores and read back wide, a stall that was the costliest spot of
// a row.
ByteCursor sized_body(ByteCursor& in, std::uint64_t size) {
  // The sub-cursor starts at the offset of `in`, so errors inside the body still give positions in
  // the whole input.
  ByteCursor body(in.rest().first(static_cast<size_t>(size)), in.what(), in.offset());
  (void)in.skip(size);
  // `in` already stands after the body here, so a caller may stop reading the body early and still
  // find the next unfiltered.
  return body;
}

// Kept out of line so that the message formatting doesn't weigh on the inlined check made for each
// row and marker.
[[gnu::noinline]] Error unconsumed_body(const ByteCursor& body, std::string_view what, std::uint64_t start) {
  return Error::corruption(fmt::format("{}: {} at offset {} ends {} bytes before its recorded size", body.what(), what,
                                       start, body.remaining()));
}

// Bytes left over mean the flags, layout and recorded size disagree, so the decoded values can't
// be relied on and the read fails as corruption.
inline Status expect_consumed(const ByteCursor& body, std::string_view what, std::uint64_t start) {
  if (body.at_end()) return {};
  return fail(unconsumed_body(body, what, start));
}

}  // namespace

// Reads a 16-bit key length, the key and the partition deletion, in stored order. On failure `out`
// may be partly written, for example with a new key and the old deletion.
Status read_partition_header(ByteCursor& in, const RowDecodeContext& context, PartitionHeader& out) {
  const std::uint64_t at = in.offset();
  HX_ASSIGN_OR_RETURN(const std::uint16_t key_length, in.u16_be());
  if (key_length == 0) {
    return fail(Error::corruption(fmt::format("{}: partition at offset {} has an empty key", in.what(), at)));
  }
  HX_ASSIGN_OR_RETURN(const auto key, in.bytes(key_length));
  // Assigning copies the key out of the input and reuses whatever capacity `out.key` already has.
  out.key.assign(key.begin(), key.end());
  HX_ASSIGN_OR_RETURN(out.deletion, read_partition_deletion(in, context.v5_partition_deletion));
  return {};
}

// Fills `out` over whatever the previous row left there, so optional fields are reset before their
// flags are tested. Errors return early and leave `out` partly overwritten.
Status read_row(ByteCursor& in, const RowDecodeContext& context, RowScratch& scratch, Row& out,
                bool skip_cells_if_live) {
  using namespace unfiltered_flags;
  const ColumnLayout& layout = *context.layout;
  out.offset = in.offset();
  HX_ASSIGN_OR_RETURN(const std::uint8_t flags, in.u8());
  std::uint8_t extended = 0;
  if (flags & kExtensionFlag) {
    HX_ASSIGN_OR_RETURN(extended, in.u8());
  }
  out.is_static = extended & kIsStatic;
  out.shadowable_deletion = extended & kHasShadowableDeletion;
  if (out.is_static) {
    out.clustering.clear();
  } else {
    HX_TRY(read_clustering_prefix(in, layout.clustering, layout.clustering.size(), context, out.clustering));
  }
  // The size counts the bytes after itself, including the previous unfiltered's size, which is
  // read and discarded because forward reading doesn't need it.
  HX_ASSIGN_OR_RETURN(const std::uint64_t row_size, in.unsigned_vint());
  if (row_size > in.remaining()) return fail(oversized_body(in, row_size, "row", out.offset));
  ByteCursor body = sized_body(in, row_size);
  HX_TRY(body.unsigned_vint());  // size of the previous unfiltered

  // Must be settled before the cells, whose readers take the row's liveness as an argument.
  out.liveness = LivenessInfo{};
  if (flags & kHasTimestamp) {
    HX_ASSIGN_OR_RETURN(out.liveness.timestamp, context.deltas.read_timestamp(body));
  }
  if (flags & kHasTtl) {
    HX_ASSIGN_OR_RETURN(out.liveness.ttl, context.deltas.read_ttl(body));
    HX_ASSIGN_OR_RETURN(out.liveness.local_expiration_time, context.deltas.read_local_deletion_time(body));
  }
  out.deletion.reset();
  if (flags & kHasDeletion) {
    HX_ASSIGN_OR_RETURN(const DeletionTime d, context.deltas.read_deletion(body));
    out.deletion = d;
  }
  // The mask accepts a timestamp with neither TTL nor deletion: a row that is live without looking
  // at its cells.
  if (skip_cells_if_live && !out.is_static && !out.shadowable_deletion &&
      (flags & (kHasTimestamp | kHasTtl | kHasDeletion)) == kHasTimestamp) {
    out.columns.clear();
    out.cells.clear();
    return {};
  }
  const std::vector<ColumnInfo>& columns = out.is_static ? layout.statics : layout.regular;
  const bool all = flags & kHasAllColumns;
  // Under 64 columns the bitmap of missing ones is tested as it is read.
  const bool small_subset = columns.size() < kLargeSubsetThreshold;
  std::uint64_t missing = 0;
  if (!all) {
    if (small_subset) {
      HX_ASSIGN_OR_RETURN(missing, read_missing_columns_bitmap(body, columns.size()));
    } else {
      // With a large column set a single word can't hold the bitmap, so presence goes to
      // `scratch.present`, where nonzero means present, the reverse of `missing`.
      HX_TRY(read_column_subset(body, columns.size(), scratch.present));
    }
  }

  out.columns.clear();
  out.cells_deferred = false;
  // Static rows and rows with complex deletions are decoded at once, because read_deferred_cells
  // assumes regular columns and passes false for complex deletions.
  if (context.defer_cells && !out.is_static && !(flags & kHasComplexDeletion)) {
    for (size_t i = 0; i < columns.size(); ++i) {
      if (!all && (small_subset ? ((missing >> i) & 1) != 0 : !scratch.present[i])) continue;
      // In place, as below: a copied ColumnCells stalls on its narrow stores.
      out.columns.emplace_back().column = static_cast<std::uint32_t>(i);
    }
    out.cells.clear();
    const std::span<const std::uint8_t> rest = body.rest();
    // The bytes are copied, so the row doesn't depend on the input buffer staying alive.
    out.deferred_cells.assign(rest.begin(), rest.end());
    // The timestamp bounds come from the context, since no cell has been decoded to supply them.
    out.stamp = RowStamp{context.defer_cells->min_timestamp, context.defer_cells->max_timestamp, false, false};
    out.cells_deferred = true;
    return {};
  }
  // A row moved out by the previous caller leaves empty lists behind: they
  // are sized once for the row's columns rather than grown cell by cell.
  if (out.columns.capacity() == 0 && (all || small_subset)) {
    // With 10 columns and `missing` = 0b101, two bits are set and room is made for 8. A complex
    // column may still grow the cell list.
    const size_t present = columns.size() - (all ? 0 : static_cast<size_t>(std::popcount(missing)));
    out.columns.reserve(present);
    if (out.cells.capacity() == 0) out.cells.reserve(present);
  }
  // Cells already in `out` are overwritten rather than rebuilt.
  size_t used = 0;
  // Inside the lambda HX_TRY returns only from the lambda, so the trimming of leftover cells below
  // runs on failure too.
  auto status = [&]() -> Status {
    const bool complex_deletion = flags & kHasComplexDeletion;
    for (size_t i = 0; i < columns.size(); ++i) {
      if (!all && (small_subset ? ((missing >> i) & 1) != 0 : !scratch.present[i])) continue;
      const ColumnInfo& column = columns[i];
      // Built in place: a copy of a just-written ColumnCells stalls on its
      // narrow stores, which showed as the hottest spot of a scan.
      ColumnCells& cc = out.columns.emplace_back();
      cc.column = static_cast<std::uint32_t>(i);
      cc.first = static_cast<std::uint32_t>(used);
      if (column.complex == ComplexKind::None) {
        if (used == out.cells.size()) out.cells.emplace_back();
        Cell& cell = out.cells[used];
        // A false result hands the same cell to the general reader, which continues from the same
        // cursor.
        if (!read_plain_cell(body, column, out.liveness, context, cell)) {
          HX_TRY(read_cell(body, column, out.liveness, context, cell));
        }
        ++used;
        cc.count = 1;
      } else {
        // Complex cells are appended, so leftovers from the previous row must go first or they
        // would sit between this row's cells.
        out.cells.resize(used);
        HX_TRY(read_complex_column(body, column, complex_deletion, out.liveness, context, cc, out.cells));
        used = out.cells.size();
      }
    }
    return {};
  }();
  // If the previous row left 5 cells and this one used 3, the last 2 are stale and are removed
  // here.
  if (out.cells.size() != used) out.cells.resize(used);
  HX_TRY(status);
  HX_TRY(expect_consumed(body, "row", out.offset));
  if (layout.drops_columns) [[unlikely]] forget_dropped_cells(layout, out);
  return {};
}

// Does nothing on a row already decoded, so repeated calls are harmless. `context` must carry the
// layout the row was read with, as the row keeps only column indexes.
Status read_deferred_cells(const RowDecodeContext& context, std::string_view what, Row& row) {
  if (!row.cells_deferred) return {};
  const std::vector<ColumnInfo>& columns = context.layout->regular;
  // The cells start where the row's stored bytes end less theirs; an
  // error names the row by its offset as a decoding in place would.
  ByteCursor body(row.deferred_cells, what, row.offset);
  row.cells.clear();
  for (ColumnCells& cc : row.columns) {
    // Guards the lookup below against a row paired with a narrower layout.
    if (cc.column >= columns.size()) {
      return fail(Error::corruption(fmt::format("{}: row at offset {} names column {} of {}", what, row.offset,
                                                cc.column, columns.size())));
    }
    const ColumnInfo& column = columns[cc.column];
    cc.first = static_cast<std::uint32_t>(row.cells.size());
    if (column.complex == ComplexKind::None) {
      Cell& cell = row.cells.emplace_back();
      if (!read_plain_cell(body, column, row.liveness, context, cell)) {
        HX_TRY(read_cell(body, column, row.liveness, context, cell));
      }
      cc.count = 1;
    } else {
      HX_TRY(read_complex_column(body, column, false, row.liveness, context, cc, row.cells));
    }
  }
  HX_TRY(expect_consumed(body, "row", row.offset));
  // Cleared before forget_dropped_cells, which returns at once while the flag is set. The raw
  // bytes are released only now because `body` was reading them.
  row.cells_deferred = false;
  row.deferred_cells.clear();
  if (context.layout->drops_columns) [[unlikely]] forget_dropped_cells(*context.layout, row);
  return {};
}

// Removes cells written no later than their column's drop time, and columns left with nothing. It
// relies on columns listing their cells in ascending order, so the write position never passes the
// read position.
void forget_dropped_cells(const ColumnLayout& layout, Row& row) {
  // Cells still as stored: read_deferred_cells takes them out once decoded.
  if (row.cells_deferred) return;
  const std::vector<ColumnInfo>& columns = row.is_static ? layout.statics : layout.regular;
  // Compacted in place, as the read shadow compacts a row.
  std::uint32_t kept_cells = 0;
  size_t kept_columns = 0;
  for (size_t c = 0; c < row.columns.size(); ++c) {
    // A copy, because the slot may be overwritten when the columns are compacted.
    ColumnCells cc = row.columns[c];
    const std::optional<std::int64_t> dropped_at =
        cc.column < columns.size() ? columns[cc.column].dropped_at : std::nullopt;
    const std::uint32_t first = kept_cells;
    for (std::uint32_t i = 0; i < cc.count; ++i) {
      Cell& cell = row.cells[cc.first + i];
      // The bound is inclusive: with a drop time of 100, a cell at 100 goes and one at 101 stays.
      if (dropped_at && cell.timestamp <= *dropped_at) continue;
      // If a first column loses both its cells, the next column's cells 2, 3 and 4 move to 0, 1
      // and 2. The test avoids moving a cell onto itself.
      if (kept_cells != cc.first + i) row.cells[kept_cells] = std::move(cell);
      ++kept_cells;
    }
    if (dropped_at) {
      if (cc.complex_deletion && cc.complex_deletion->marked_for_delete_at <= *dropped_at) cc.complex_deletion.reset();
      // A column without cells stays if its complex deletion is newer than the drop, since that
      // deletion still hides older data.
      if (kept_cells == first && !cc.complex_deletion) continue;
    }
    row.columns[kept_columns++] = ColumnCells{cc.column, first, kept_cells - first, cc.complex_deletion};
  }
  row.cells.resize(kept_cells);
  row.columns.resize(kept_columns);
}

// Reads one range tombstone bound, or a boundary that ends one range and starts another.
Result<RangeTombstoneMarker> read_marker(ByteCursor& in, const RowDecodeContext& context) {
  const ColumnLayout& layout = *context.layout;
  RangeTombstoneMarker marker;
  marker.offset = in.offset();
  HX_ASSIGN_OR_RETURN(const std::uint8_t flags, in.u8());
  if (flags & unfiltered_flags::kExtensionFlag) HX_TRY(in.u8());
  const std::uint64_t kind_at = in.offset();
  HX_ASSIGN_OR_RETURN(const std::uint8_t kind, in.u8());
  // The two excluded kinds are clusterings of rows, not bounds. Checking before the cast keeps
  // unknown numbers out of BoundKind.
  if (kind > 7 || kind == static_cast<std::uint8_t>(BoundKind::StaticClustering) ||
      kind == static_cast<std::uint8_t>(BoundKind::Clustering)) {
    return fail(Error::corruption(
        fmt::format("{}: range tombstone marker with bound kind {} at offset {}", in.what(), kind, kind_at)));
  }
  marker.kind = static_cast<BoundKind>(kind);
  // A bound stores its own value count because it may cover only a prefix of the clustering
  // columns, whereas a row passes the full count.
  HX_ASSIGN_OR_RETURN(const std::uint16_t size, in.u16_be());
  HX_TRY(read_clustering_prefix(in, layout.clustering, size, context, marker.clustering));
  HX_ASSIGN_OR_RETURN(const std::uint64_t marker_size, in.unsigned_vint());
  if (marker_size > in.remaining()) {
    return fail(oversized_body(in, marker_size, "range tombstone marker", marker.offset));
  }
  ByteCursor body = sized_body(in, marker_size);
  HX_TRY(body.unsigned_vint());  // size of the previous unfiltered
  HX_ASSIGN_OR_RETURN(marker.deletion, context.deltas.read_deletion(body));
  // A boundary stores two deletions in a fixed order, the second being the one that opens.
  if (marker.is_boundary()) {
    HX_ASSIGN_OR_RETURN(const DeletionTime open, context.deltas.read_deletion(body));
    marker.open_deletion = open;
  }
  HX_TRY(expect_consumed(body, "range tombstone marker", marker.offset));
  return marker;
}

}  // namespace hx
