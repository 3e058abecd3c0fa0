// Whole partitions from decompressed Data.db bytes, materialised or
// streamed row by row.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "format/rows/decode_context.h"
#include "format/rows/partition.h"
#include "format/rows/unfiltered_reader.h"
#include "schema/table_schema.h"

namespace hx {

struct PartitionDecodeOptions {
  // Unset: every deletion and every expiring value is handed on as stored
  // (what a merge of several generations needs). Set: the read shadow is
  // applied at this time (seconds since the epoch): only live rows and
  // cells remain, without markers or tombstones.
  std::optional<std::int64_t> shadow_now;
  // The table's rule for which rows the shadow keeps.
  RowLiveness row_liveness = RowLiveness::LiveDataUnlessViewShadowed;
  // Set: a row live by its own liveness (a timestamp, no TTL, no deletion of
  // its own), met while no partition or range deletion is open, comes
  // without its cells, which are stepped over undecoded: no cell can make
  // such a row dead, so it is all a reader that only tells which rows are
  // live needs. Static rows and every other row come whole.
  bool skip_cells_of_live_rows = false;
};

// Receives one partition as it is decoded, in file order. The Row and the
// marker handed on are reused for the next ones: a sink keeps what it needs
// by moving or copying it out.
class PartitionSink {
 public:
  virtual ~PartitionSink() = default;
  virtual Status begin(const PartitionHeader& header, std::uint64_t offset) = 0;
  virtual Status row(Row& row) = 0;  // the static row too (row.is_static)
  virtual Status marker(RangeTombstoneMarker& marker) = 0;
  virtual Status end(std::uint64_t end_offset) = 0;
};

// Buffers reused from one partition to the next.
struct PartitionScratch {
  PartitionHeader header;
  RowScratch row_scratch;
  Row row;
};

// Decodes the partition whose header is at the cursor into `sink`; the
// cursor is left after its end-of-partition byte. A decoding fault is a
// Corruption error naming the partition (offset and key) and the cause;
// errors of the sink pass unchanged.
Status stream_partition(ByteCursor& in, const RowDecodeContext& context, const PartitionDecodeOptions& options,
                        PartitionSink& sink, PartitionScratch& scratch);

// The partition at the cursor, whole. Nothing is returned in part.
Result<Partition> decode_partition(ByteCursor& in, const RowDecodeContext& context,
                                   const PartitionDecodeOptions& options);

enum class PartitionFraming : std::uint8_t {
  Complete,   // the cursor is just after the partition
  Truncated,  // the bytes end before the partition does (it may go on past them)
};

// Steps over the partition at the cursor using only its framing (key,
// deletion, clustering prefixes, row and marker sizes), reading no cell:
// where a partition ends, known before it is decoded. Bytes that cannot
// start or continue a partition are a Corruption error.
Result<PartitionFraming> frame_partition(ByteCursor& in, const RowDecodeContext& context);

// Every partition of the cursor's bytes, which hold whole partitions back
// to back, in order. Stops at the first error or the first error `visit`
// returns.
Status for_each_partition(ByteCursor& in, const RowDecodeContext& context, const PartitionDecodeOptions& options,
                          const std::function<Status(Partition&)>& visit);

}  // namespace hx
