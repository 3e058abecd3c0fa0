// Data.db partitions, rows, markers and cells from their decoded form: the
// encoding twin of partition_reader.h and unfiltered_reader.h, for the "nb"
// layout (the 12-byte partition deletion). What it writes, the readers read
// back to the same Partition.
//
// The partition is written as Cassandra's ColumnIndex writes one: header,
// static row when the layout has static columns (an empty one too), rows and
// markers, the end byte; every unfiltered carries the size of the one before
// it (the first one the header's size). It is cut into promoted-index
// blocks: a block closes after the unfiltered that takes it to
// `column_index_size` bytes or more, and the last block runs to the end of
// the partition, end byte included. A block records the deletion a marker
// left open at its end.
//
// Times are written as deltas against the encoding minima, which must be the
// ones the serialization header carries. A local deletion time outside the
// signed 32-bit range of "nb" is refused.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/byte_writer.h"
#include "base/error.h"
#include "format/rows/column_layout.h"
#include "format/rows/index_block.h"
#include "format/rows/partition.h"
#include "format/values/cell_value.h"
#include "types/clustering.h"

namespace hx {

// The latest local deletion or expiration time "nb" stores (a signed 32-bit
// second: 2038-01-19T03:14:07Z).
inline constexpr std::int64_t kNbMaxLocalTime = std::numeric_limits<std::int32_t>::max();

// `t` as "nb" stores it: InvalidInput "<what>: local deletion time ... is
// past 2038-01-19 ..." for a time it cannot hold. Every time the encoder
// writes passes here; the write path asks it before a write is logged.
Result<std::int32_t> nb_local_time(std::int64_t t, std::string_view what);

// Cassandra's default column_index_size: 64 KiB.
inline constexpr std::uint64_t kDefaultColumnIndexSize = 64 * 1024;

// The minima Data.db's deltas are taken against (Cassandra's EncodingStats).
struct EncodingMinima {
  std::int64_t min_timestamp = 0;
  std::int32_t min_local_deletion_time = 0;
  std::int32_t min_ttl = 0;
};

struct RowEncodeContext {
  const ColumnLayout* layout = nullptr;
  EncodingMinima minima;
  ValueDecodeContext values;
  std::uint64_t column_index_size = kDefaultColumnIndexSize;
};

// Row, cell and marker counts of one encoded partition, and its index.
struct EncodedPartition {
  // Key length, key, deletion and static row: what Index.db calls the header.
  std::uint64_t header_length = 0;
  std::vector<IndexInfoRecord> blocks;  // empty without rows and markers
  std::uint64_t rows = 0;               // the static row counts when it holds a column
  std::uint64_t cells = 0;
};

// Appends `partition` (its key, deletion, static row and unfiltereds; the
// offsets are ignored) to `out`. The rows' columns must be in layout order.
// InvalidInput for what the layout cannot hold (a key over 65535 bytes, a
// value of the wrong kind, a column index past the layout, a time out of
// range); `out` may then hold part of the partition.
Result<EncodedPartition> encode_partition(const Partition& partition, const RowEncodeContext& context,
                                          ByteWriter& out);

// A live cell of a simple regular column as a write gives it: no TTL, no
// deletion, its value not copied.
struct LiveCellRef {
  std::uint32_t column = 0;  // index in the layout's regular columns
  std::int64_t timestamp = 0;
  const Value* value = nullptr;
};

// A partition written one unfiltered at a time, cut into index blocks as
// `encode_partition` cuts it. A flush of plain writes hands its rows over as
// they come (`add_live_row`) instead of building a Partition first; the
// bytes are those of the Partition holding the same rows. What `add` and
// `add_live_row` are given must stay alive until `finish`: the last of a
// block names it.
class PartitionEncoder {
 public:
  PartitionEncoder(const RowEncodeContext& context, ByteWriter& out);

  // Key, deletion and static row (an empty one when the layout has static
  // columns and `static_row` is null).
  Status begin(std::span<const std::uint8_t> key, const std::optional<DeletionTime>& deletion, const Row* static_row);
  Status add(const Unfiltered& u);
  // A clustering row of live simple cells (in layout order) and, unless
  // `liveness_timestamp` is kNoTimestamp, a primary-key liveness without TTL.
  Status add_live_row(const Clustering& clustering, std::int64_t liveness_timestamp, std::span<const LiveCellRef> cells);
  // The end byte and the last block.
  Result<EncodedPartition> finish();

 private:
  Result<std::vector<std::uint8_t>> index_name(const Unfiltered* u, const Clustering* clustering);
  Status opening(const Unfiltered* u, const Clustering* clustering, std::uint64_t position);
  Status added(const Unfiltered* u, const Clustering* clustering, std::uint64_t position);
  Status close_block(std::uint64_t position);

  const RowEncodeContext& context_;
  ByteWriter& out_;
  ByteWriter body_;
  EncodedPartition result_;
  size_t start_ = 0;
  std::uint64_t previous_start_ = 0;
  std::optional<std::uint64_t> block_start_;
  std::optional<DeletionTime> open_marker_;
  IndexInfoRecord block_;
  const Unfiltered* last_unfiltered_ = nullptr;
  const Clustering* last_clustering_ = nullptr;
};

// The pieces, for tests and for writers of single unfiltereds. Each returns
// the bytes it appended (the next unfiltered's previous size).
Result<std::uint64_t> encode_row(const Row& row, const RowEncodeContext& context, std::uint64_t previous_size,
                                 ByteWriter& out);
Result<std::uint64_t> encode_marker(const RangeTombstoneMarker& marker, const RowEncodeContext& context,
                                    std::uint64_t previous_size, ByteWriter& out);
// The values of a clustering or bound, in blocks of 32 with their null/empty
// header words; nothing for no values.
Status encode_clustering_values(std::span<const Value> values, const RowEncodeContext& context, ByteWriter& out);
Status encode_clustering_values(const Clustering& values, const RowEncodeContext& context, ByteWriter& out);
// The row `PartitionEncoder::add_live_row` writes; `body` is scratch space.
Result<std::uint64_t> encode_live_row(const Clustering& clustering, std::int64_t liveness_timestamp,
                                      std::span<const LiveCellRef> cells, const RowEncodeContext& context,
                                      std::uint64_t previous_size, ByteWriter& body, ByteWriter& out);
// Bit i of `present` set: column i of the `superset` is in the row.
void encode_column_subset(std::span<const std::uint8_t> present, ByteWriter& out);

}  // namespace hx
