// The merge of several generations' partitions into one reconciled stream,
// in token order, as a reader at time `now` sees the table.
//
// Every input hands on its partitions whole and in its own token order
// (token, then key bytes unsigned). Partitions of one key from several
// inputs are reconciled: the newest partition deletion, every input's range
// tombstones over every input's rows, one row per clustering with its
// liveness, deletion and cells reconciled, then the read shadow at `now`.
// What leaves the merge is live: no deletion of any kind, no expired value,
// and no row that has neither a live liveness nor a live cell (a row whose
// data a deletion shadowed does not come back as a bare key).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/error.h"
#include "format/rows/column_layout.h"
#include "format/rows/partition.h"
#include "format/values/byte_comparable.h"

namespace hx {

// One input of a merge: its partitions in token order, then the end.
class PartitionSource {
 public:
  virtual ~PartitionSource() = default;
  // A partition, nullopt at the clean end of the input, or the error that
  // ended it. After an error or the end the merge does not call again.
  virtual Result<std::optional<Partition>> next() = 0;
  // The layout the input's rows were decoded with; its column indices are
  // mapped by name onto the merge's layout.
  virtual const ColumnLayout& layout() const = 0;
};

// The order of partitions in every input and in the merge's output.
int compare_partition_keys(std::int64_t token_a, std::span<const std::uint8_t> key_a, std::int64_t token_b,
                           std::span<const std::uint8_t> key_b);

// Compares two clusterings (or a clustering and a bound's prefix, over the
// shorter length) in the table's order: a null first, descending columns
// reversed.
int compare_clustering(const std::vector<Value>& a, const std::vector<Value>& b, const ColumnLayout& layout);

struct MergeOptions {
  // The reader's time, in seconds since the epoch: TTL data expired by
  // then is gone.
  std::int64_t now = 0;
  // The partitioner's token of a key; null for Murmur3, Cassandra's default
  // and what every generation here is ordered by.
  std::int64_t (*token)(std::span<const std::uint8_t> key) = nullptr;
};

// Reconciles the versions of one partition (same key), each given with the
// layout it was decoded with, into `layout`'s columns. The result has no
// partition deletion, markers or deleted data left; it may hold no row.
Result<Partition> merge_partition_versions(std::vector<Partition> versions,
                                           const std::vector<const ColumnLayout*>& version_layouts,
                                           const ColumnLayout& layout, const MergeOptions& options);

// The k-way merge over the inputs' partitions. Runs on the caller's thread.
class PartitionMerge {
 public:
  PartitionMerge(std::vector<std::unique_ptr<PartitionSource>> inputs, ColumnLayout layout, MergeOptions options);
  ~PartitionMerge();
  PartitionMerge(const PartitionMerge&) = delete;
  PartitionMerge& operator=(const PartitionMerge&) = delete;

  // The next merged partition, nullopt at the end, or the first input's
  // error (after which the merge is done: every later call repeats it).
  // A partition whose every row is deleted still comes back, with no rows.
  Result<std::optional<Partition>> next();

  const ColumnLayout& layout() const { return layout_; }

 private:
  struct Head {
    std::int64_t token = 0;
    size_t input = 0;
    Partition partition;
  };
  Status pull(size_t input);
  bool head_before(const Head& a, const Head& b) const;

  std::vector<std::unique_ptr<PartitionSource>> inputs_;
  std::vector<bool> done_;
  std::vector<Head> heap_;
  ColumnLayout layout_;
  MergeOptions options_;
  bool primed_ = false;
  std::optional<Error> failed_;
};

}  // namespace hx
