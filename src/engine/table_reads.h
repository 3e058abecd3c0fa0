// Reads of one partition of a table, across all of its generations: the
// point read (the whole partition) and the seek (a clustering slice of it).
//
// Only the generations that hold the key are read, each through its own
// lookup (bloom filter, then Index.db or the Partitions.db trie), so the
// cost grows with the generations that hold the partition and not with
// their size. Their copies are reconciled as the merge reconciles whole
// tables: the newest write of a cell wins, a deletion in any generation
// covers the older data of every other, and what comes back is what a
// reader sees at `now`. Each cell keeps its own write time and TTL.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "base/error.h"
#include "engine/table_read_set.h"
#include "format/rows/column_layout.h"
#include "format/rows/partition.h"
#include "format/rows/partition_reader.h"
#include "merge/generation_producer.h"
#include "sstable/point_lookup.h"

namespace hx {

struct ReadOptions {
  // The reader's time, in seconds since the epoch: data whose TTL has run
  // out by then is gone.
  std::int64_t now = 0;
  // Where the work of a cross-generation scan runs: its merge and its
  // producers. Tests inject failures here.
  TaskLauncher launch = launch_on_blocking_pool;
  // Where such a scan reads its generations (see GenerationReading).
  GenerationReading generations = GenerationReading::Caller;
};

// The columns every read of the set hands back its rows in (the schema's),
// whatever layout each generation was written with.
Result<std::shared_ptr<const ColumnLayout>> table_layout(const TableReadSet& set);

// The live content of one partition in `layout`'s columns: its static row
// and its rows in clustering order, without deletions. None when no
// generation holds anything live under the key.
Result<std::optional<Partition>> point_read(const TableReadSet& set, const ColumnLayout& layout,
                                            std::span<const std::uint8_t> key, const ReadOptions& options);

// The partition point_read returns, handed to `sink` instead: its header
// (the deletion as stored), then its live static row and rows in
// clustering order, never a marker, then its end. Where one generation
// holds the table in its own columns, the rows go to the sink as they are
// decoded, each reused for the next (see PartitionSink): nothing is held
// between them. False, with nothing handed on, when no generation holds the
// key; a partition with nothing live may be handed on without rows.
Result<bool> point_read_into(const TableReadSet& set, const ColumnLayout& layout, std::span<const std::uint8_t> key,
                             const ReadOptions& options, PartitionSink& sink);

// As point_read, with only the rows of `slice` (in slice order; last first
// when the slice is reversed); the static row is kept. No row outside the
// slice is returned, whichever route read it.
Result<std::optional<Partition>> seek_partition(const TableReadSet& set, const ColumnLayout& layout,
                                                std::span<const std::uint8_t> key,
                                                const std::optional<ClusteringSlice>& slice,
                                                const ReadOptions& options);

}  // namespace hx
