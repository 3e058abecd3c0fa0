// The partitions of a generation in one of this system's early layouts
// (legacy block entries, schema-driven partitions; see legacy_rows.h), in
// the row model every other generation decodes to, so that scans, point
// reads, slices and schema sampling read them as they read Cassandra's.
//
// What each layout becomes:
// - Schema-driven partitions: the key components are the partition key;
//   each stored row a row (its clustering key holds the clustering values:
//   the one column's bytes, or one vint-length-prefixed component a
//   column), live at its timestamp, with its row deletion and one cell a
//   named column (a collection value becomes the column's element cells);
//   the static cells the static row, at the partition's timestamp. A TTL
//   and expiration time in the partition's header make every cell and row
//   expiring. A cell stored empty is a deletion of its column at the row's
//   timestamp. Cells of columns outside the table are left out.
// - Legacy entries: each entry (of this table) a row, keyed by its key's
//   partition and clustering components; consecutive entries of one
//   partition key make one partition. An entry stores no write time: its
//   rows are live from timestamp 0, older than any write. Its value names no
//   column and is kept in the table's column "data" (the name the system
//   gives a row's undecoded bytes); a table without one cannot hold it, and
//   reading such an entry fails naming the file and offset.
//
// Partitions come in file order, the order no partitioner is assumed for;
// nothing is skipped over: a partition that does not decode or convert is
// an error naming the file and offset.
#pragma once

#include <functional>
#include <optional>
#include <span>

#include "base/error.h"
#include "format/rows/partition.h"
#include "format/rows/partition_reader.h"
#include "sstable/row_decoder.h"
#include "sstable/sstable_reader.h"

namespace hx {

// Every partition of a legacy generation in file order, deletions as
// stored unless `options.shadow_now` applies the read shadow (partitions
// left with nothing are then not handed on). The table schema is the
// reader's (registered, else the one its header gives); without one the
// read fails with the decoders' Schema error.
Status read_legacy_partitions(const SSTableReader& reader, const GenerationDecoder& decoder,
                              const PartitionDecodeOptions& options, const std::function<Status(Partition&)>& visit);

// The partition of exactly `key` (the serialised partition key), read as
// above, none when the generation does not hold it: a read of the whole
// generation, whatever order its partitions are in.
Result<std::optional<Partition>> find_legacy_partition(const SSTableReader& reader, const GenerationDecoder& decoder,
                                                       std::span<const std::uint8_t> key,
                                                       const PartitionDecodeOptions& options);

// Hands a whole partition to `sink`, as a decoding would: begin, the
// static row, its rows and markers, end.
Status replay_partition(Partition& partition, PartitionSink& sink);

}  // namespace hx
