// Partition headers, rows and range tombstone markers.
//
// Partition: [u16 BE key length, not 0][key][partition deletion]
//            [static row, if any][rows and markers in clustering order][0x01]
// Row:    [flags][extended flags, when flags has 0x80]
//         [clustering prefix of every clustering column, unless static]
//         [unsigned vint row size: the bytes from after this field to the row's end]
//         [unsigned vint size of the previous unfiltered (unused)]
//         [liveness timestamp delta, HAS_TIMESTAMP]
//         [liveness TTL and expiration time deltas, HAS_TTL]
//         [row deletion deltas, HAS_DELETION]
//         [column subset, unless HAS_ALL_COLUMNS]
//         [one cell per present simple column, one complex column per present
//          complex column, in layout order]
// Marker: [flags with IS_MARKER][bound kind u8][u16 BE prefix size][prefix]
//         [unsigned vint marker size][previous size]
//         [deletion deltas; a boundary: the closing then the opening deletion]
// A row or marker must use exactly the bytes its size gives; anything else
// means the bytes are not what the layout says, and is refused.
#pragma once

#include <string_view>
#include <vector>

#include "format/rows/decode_context.h"
#include "format/rows/partition.h"

namespace hx {

// Reused buffers of one decode.
struct RowScratch {
  std::vector<std::uint8_t> present;
};

struct PartitionHeader {
  Bytes key;
  std::optional<DeletionTime> deletion;
};

// Reads into `out`, reusing its key's buffer.
Status read_partition_header(ByteCursor& in, const RowDecodeContext& context, PartitionHeader& out);

// The row whose flags byte is at the cursor; `out` is replaced. With
// `skip_cells_if_live`, a non-static row with a liveness timestamp, no TTL
// and no deletion of its own is left without cells, its body stepped over
// unread.
Status read_row(ByteCursor& in, const RowDecodeContext& context, RowScratch& scratch, Row& out,
                bool skip_cells_if_live = false);

// Decodes the cells a read_row with RowDecodeContext::defer_cells left as
// stored (nothing when the row has none waiting); `what` names the file in
// an error. The row's stamp is left as it was.
Status read_deferred_cells(const RowDecodeContext& context, std::string_view what, Row& row);

// Takes out of a decoded row what its dropped columns (ColumnInfo::dropped_at)
// hold from before their drop: every cell and column deletion whose
// timestamp is not after the drop time, as Cassandra's reader skips them. A
// column left with nothing leaves the row's columns; a row left with no
// cell and no liveness then reads as no row. read_row and
// read_deferred_cells apply it to every row they decode; a row built
// otherwise from a generation's bytes must go through it too.
void forget_dropped_cells(const ColumnLayout& layout, Row& row);

// The marker whose flags byte is at the cursor.
Result<RangeTombstoneMarker> read_marker(ByteCursor& in, const RowDecodeContext& context);

}  // namespace hx
