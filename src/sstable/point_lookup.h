// Point reads of one generation, either format: a partition found by its
// key, and a clustering slice of it.
//
// The route: the bloom filter first (a key it rules out is absent without
// another read), then Index.db's map ("big") or the Partitions.db trie and
// Rows.db entry ("bti") for the partition's start, and the next partition's
// start for its end. A generation with neither (Index.db left out or
// dropped) is walked once, on the first read by key, for where each of its
// partitions lies: it never answers "not here" for a partition it holds. Only the Data.db bytes of that partition are read, so
// only the chunks that hold it are decompressed and checked, through the
// block cache.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/error.h"
#include "format/bti/trie_payload.h"
#include "format/rows/partition_reader.h"
#include "sstable/row_decoder.h"
#include "sstable/sstable_reader.h"
#include "types/value.h"

namespace hx {

// Where a partition lies in the uncompressed Data.db (absolute offsets).
struct PartitionExtent {
  std::uint64_t offset = 0;
  std::uint64_t end = 0;                   // the next partition's start, or the end of the data
  std::span<const std::uint8_t> promoted_index;  // "big": the Index.db entry's promoted index (empty: none)
  std::optional<bti::RowsEntry> rows;       // "bti": the Rows.db entry of a partition with a row index
};

// The extent of `key`'s partition, none when the generation does not have
// it. For "bti" the extent is a candidate whose key the read confirms. A
// generation with neither index is found through its walked partitions
// (walked_partitions.h), decoded with `decoder`.
Result<std::optional<PartitionExtent>> locate_partition(const SSTableReader& reader, const GenerationDecoder& decoder,
                                                        std::span<const std::uint8_t> key);

struct PointReadOptions {
  PartitionDecodeOptions decode;
  // Keeps each cell value's stored bytes beside its value.
  bool keep_raw_values = false;
};

// The partition of `key`, decoded whole (every row to its end), or none.
Result<std::optional<Partition>> find_partition(const SSTableReader& reader, const GenerationDecoder& decoder,
                                                std::span<const std::uint8_t> key, const PointReadOptions& options);

// The same into `out`, whose buffers (rows, values, vectors) are written
// over rather than allocated again: a caller reading partition after
// partition hands the same Partition back each time. True when found;
// when not, or on an error, `out` holds nothing of use.
Result<bool> find_partition_into(const SSTableReader& reader, const GenerationDecoder& decoder,
                                 std::span<const std::uint8_t> key, const PointReadOptions& options, Partition& out);

// The partition of `key` handed to `sink` as it is decoded (see
// stream_partition: the rows handed on are reused for the next ones); false,
// with nothing handed on, when the generation does not have it. An error
// may leave the sink with part of the partition.
Result<bool> stream_found_partition(const SSTableReader& reader, const GenerationDecoder& decoder,
                                    std::span<const std::uint8_t> key, const PointReadOptions& options,
                                    PartitionSink& sink);

// One end of a clustering slice: a prefix of the clustering columns' values
// as Cassandra serialises them (in the table's column order; nothing for a
// null), the end included or not.
struct ClusteringBound {
  std::vector<std::optional<Bytes>> values;
  bool inclusive = true;
};

// The clusterings from `start` to `end` in the table's clustering order
// (for a descending column, larger values come first); an absent end is
// unbounded. `reverse` hands the rows back last first.
struct ClusteringSlice {
  std::optional<ClusteringBound> start;
  std::optional<ClusteringBound> end;
  bool reverse = false;
};

// The partition of `key` with only the rows (and markers) of the slice,
// in slice order; none when the generation does not have the partition.
// The partition deletion and the static row are kept.
Result<std::optional<Partition>> read_clustering_slice(const SSTableReader& reader,
                                                       const GenerationDecoder& decoder,
                                                       std::span<const std::uint8_t> key,
                                                       const ClusteringSlice& slice,
                                                       const PointReadOptions& options);

// read_clustering_slice into `out`, reusing its buffers as
// find_partition_into does.
Result<bool> read_clustering_slice_into(const SSTableReader& reader, const GenerationDecoder& decoder,
                                        std::span<const std::uint8_t> key, const ClusteringSlice& slice,
                                        const PointReadOptions& options, Partition& out);

}  // namespace hx
