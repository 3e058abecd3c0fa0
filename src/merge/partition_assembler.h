// Whole partitions assembled from a walk's rows in storage the merge hands
// back, so that a generation read for a merge allocates next to nothing once
// it runs: the rows the merge is done with come back with their buffers,
// and the walk decodes the next rows into them.
//
// A walk hands each row in a Row it reuses; the assembler swaps it with a
// row of a returned partition (whose buffers the walk then overwrites in
// place) instead of moving it out, which would leave the walk to allocate
// every buffer of the next row anew.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "base/error.h"
#include "format/rows/partition_reader.h"

namespace hx {

// Partitions handed back for reuse, shared by the thread that assembles
// partitions and the thread that hands them back.
class PartitionPool {
 public:
  explicit PartitionPool(size_t capacity) : capacity_(capacity) {}

  // Keeps `done` for reuse; past the pool's capacity it is freed here.
  void give(Partition&& done);
  // A partition to assemble into: a returned one when there is one.
  Partition take();

 private:
  std::mutex mutex_;
  std::vector<Partition> partitions_;
  size_t capacity_;
};

// The stamp of a row as it stands.
RowStamp stamp_row(const Row& row);

// Whether a stamped row is live as it stands under `covering` (the newest
// partition or range deletion over it) at any time: its stamp says nothing
// in it expires or deletes, and it is newer than the deletion. (Such a
// liveness has no TTL, so it is no view's expired one.)
inline bool live_as_it_stands(const Row& row, std::int64_t covering, RowLiveness rule) {
  return row.stamp.plain && !row.deletion && !row.stamp.complex_deletion && row.stamp.min_timestamp > covering &&
         (!row.liveness.empty() || (!row.cells.empty() && (row.is_static || rule != RowLiveness::PrimaryKeyLiveness)));
}

// The read shadow (apply_read_shadow) of a partition whose rows were
// stamped as they were assembled. A partition of rows that are all live as
// they stand, the common case, is left as it is without a look at a cell:
// the rows were built on another core, and reading their cells again is
// what the shadow cost.
void apply_stamped_read_shadow(Partition& partition, std::int64_t now, RowLiveness rule);

// Stamps every row it assembles (Row::stamp).
class PartitionAssembler final : public PartitionSink {
 public:
  // `emit` receives each partition once it is whole.
  PartitionAssembler(std::shared_ptr<PartitionPool> pool, std::function<Status(Partition&&)> emit);

  Status begin(const PartitionHeader& header, std::uint64_t offset) override;
  Status row(Row& row) override;
  Status marker(RangeTombstoneMarker& marker) override;
  Status end(std::uint64_t end_offset) override;

 private:
  Unfiltered& next_slot();

  std::shared_ptr<PartitionPool> pool_;
  std::function<Status(Partition&&)> emit_;
  Partition current_;
  size_t used_ = 0;
  bool has_static_ = false;
};

}  // namespace hx
