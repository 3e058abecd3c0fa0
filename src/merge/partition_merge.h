// The merge of several generations' partitions into one reconciled stream,
// in token order, as a reader at time `now` sees the table.
//
// Every input hands on its partitions whole and in its own token order
// (token, then key bytes unsigned). Partitions of one key from several
// inputs are reconciled: the newest partition deletion, every input's range
// tombstones over every input's rows, one row per clustering with its
// liveness, deletion and cells reconciled, then the read shadow at `now`.
// What leaves a read merge is live: no deletion of any kind, no expired
// value, and no row that has neither a live liveness nor a live cell (a row
// whose data a deletion shadowed does not come back as a bare key). A row
// its cells keep keeps a liveness that expired where no deletion covers it,
// for its timestamp (see read_shadow.h).
//
// A compaction merge (MergeOptions::keep_tombstones) hands on what a new
// generation must hold instead: the partition deletion, one disjoint set of
// range tombstone markers, and rows with their deletions and tombstones,
// less what a newer deletion shadows and what is old enough to purge.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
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
  // Takes back a partition (or what is left of it) the merge is done with.
  // A source fed by a thread of its own should free it on that thread:
  // memory freed by a thread other than the one that allocated it contends
  // for that thread's allocator, which held the merge back more than
  // anything else.
  virtual void recycle(Partition&& done) { Partition dropped(std::move(done)); }
  // Whether every row (static rows too) comes with a true Row::stamp.
  virtual bool stamps_rows() const { return false; }
  // Whether rows may come with their cells undecoded (Row::cells_deferred);
  // the merge has them decoded here, and stamped, before it reads a cell.
  virtual bool defers_cells() const { return false; }
  virtual Status decode_deferred(Row& row) const;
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
  // The table's rule for which rows are live: what a read keeps, and in a
  // compaction which rows go with their primary-key liveness when it is
  // purged.
  RowLiveness row_liveness = RowLiveness::LiveDataUnlessViewShadowed;

  // A compaction merge: deletions, tombstones and range tombstone markers
  // are handed on (less what a newer deletion shadows); a value expired at
  // `now` becomes a tombstone written when the value was.
  bool keep_tombstones = false;
  // Compaction only: a tombstone (or expired value) whose local deletion
  // time is before `gc_before` (seconds) and whose timestamp is before
  // `max_purgeable_timestamp` is dropped. Unset: nothing is purged.
  std::optional<std::int64_t> gc_before;
  std::int64_t max_purgeable_timestamp = std::numeric_limits<std::int64_t>::max();
  // Columns dropped from the table, by name, with the drop's timestamp: a
  // cell (or complex deletion) of that name written at or before it is
  // gone, in reads and in compaction; one written after it stays.
  std::unordered_map<std::string, std::int64_t> dropped_columns;
};

// Reconciles the versions of one partition (same key), each given with the
// layout it was decoded with, into `layout`'s columns. A read merge's result
// has no partition deletion, markers or deleted data left; it may hold no
// row. A compaction merge's result may hold only a deletion, or nothing.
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

  // Takes back the last merged partition once the caller is done with it:
  // its rows were built by the inputs, which free or reuse them where they
  // were allocated.
  void recycle(Partition&& done);

  const ColumnLayout& layout() const { return layout_; }

  // A compaction merge's count of the rows it has merged so far, as
  // Cassandra's compaction counts them (CompactionIterator's total of source
  // CQL rows): one for each partition (its static row, there or not), one
  // for each row and each range tombstone marker the merge of the inputs
  // hands on, before anything is purged. Rows a newer deletion shadows
  // whole are not handed on, and not counted. 0 for a read merge.
  std::uint64_t compacted_rows() const;

 private:
  struct Head {
    std::int64_t token = 0;
    size_t input = 0;
    Partition partition;
  };
  struct State;
  Status pull(size_t input);
  bool head_before(const Head& a, const Head& b) const;

  std::vector<std::unique_ptr<PartitionSource>> inputs_;
  // How each input's columns land in the merge, and buffers kept from one
  // partition to the next.
  std::unique_ptr<State> state_;
  std::vector<bool> done_;
  std::vector<Head> heap_;
  ColumnLayout layout_;
  MergeOptions options_;
  bool primed_ = false;
  size_t recycle_to_ = 0;
  std::optional<Error> failed_;
};

}  // namespace hx
