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
