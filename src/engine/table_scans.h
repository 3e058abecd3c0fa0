// Scans of a table across all of its generations: the merged scan (one list)
// and the streamed scan (a bounded stream), both in scan order (token, then
// key bytes) and both reconciled by the merge at `now`.
//
// The merge and one producer per generation run as tasks (the runtime's
// blocking pool unless the options say otherwise). A full scan merges every
// partition of every generation. A scan bounded to one key reads it through
// the generations' lookups; other key bounds are applied in each producer,
// so only the matching partitions of each generation reach the merge.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/error.h"
#include "engine/table_read_set.h"
#include "engine/table_reads.h"
#include "format/rows/column_layout.h"
#include "format/rows/partition.h"
#include "sstable/scan.h"

namespace hx {

// Murmur3 tokens from low to high, both inclusive, as partitions are
// ordered by them (see partition_order_token); low > high holds none.
struct TokenBounds {
  std::int64_t low = 0;
  std::int64_t high = 0;
};

struct ScanRequest {
  // Partition keys from start to end, both inclusive, as unsigned bytes.
  KeyRange range;
  // At most this many rows (a partition with only a static row counts as
  // one); the partition that reaches it is cut there.
  std::optional<std::uint64_t> limit;
  // Only the partitions of these tokens, each generation read from the
  // first of them its index knows to the last. Ignored for a table written
  // under the byte-ordered partitioner, whose order is not by token.
  std::optional<TokenBounds> tokens;
  // Only which rows are live is wanted, not their values: a table of one
  // generation may hand on rows live by their own liveness without cells
  // (see PartitionDecodeOptions::skip_cells_of_live_rows).
  bool rows_only = false;
};

// Every live partition of the request, in `layout`'s columns (see
// table_layout), in scan order.
Result<std::vector<Partition>> merged_scan(const TableReadSet& set, const ColumnLayout& layout,
                                           const ScanRequest& request, const ReadOptions& options);

// The scan on the calling thread (with several generations, their
// producers as tasks), each live partition handed to `visit` in scan order;
// an error of `visit` ends it. `visit` may move from the partition: what it
// leaves is decoded into again. For a consumer that works on each partition
// as it comes: with nothing queued between them, it finds the partition
// still in the cache of the core that decoded it.
Status visit_scan(const TableReadSet& set, const ColumnLayout& layout, const ScanRequest& request,
                  const ReadOptions& options, const std::function<Status(Partition&)>& visit);

// A running streamed scan. A task merges the generations into a bounded
// channel, so memory stays bounded however large the table is; a consumer
// that stops reading holds the merge back. A whole table of one generation
// in the table's own columns has nothing to merge: its partitions are
// decoded on the consumer's thread, in next(), from blocks a task reads
// ahead.
class TableStream {
 public:
  struct Shared;

  explicit TableStream(std::shared_ptr<Shared> shared);
  TableStream(const TableStream&) = delete;
  TableStream& operator=(const TableStream&) = delete;
  // Stops the merge (its next send fails) and waits for its task to end.
  ~TableStream();

  // The next partition in scan order, nullopt at the end, or the error
  // that ended the scan (after every partition before it; nothing follows).
  Result<std::optional<Partition>> next();

  // Hands back a partition next() returned once the caller is done with
  // it: the generations' readers decode later partitions into its rows
  // and their buffers instead of allocating them anew. Values moved out
  // of it are simply decoded afresh. Dropping a partition instead is
  // always allowed.
  void recycle(Partition&& done);

 private:
  std::shared_ptr<Shared> shared_;
  bool over_ = false;
};

// Starts a streamed scan; at most max(capacity, 1) partitions wait for the
// consumer, besides the few of the batch the scan is filling and of the one
// the consumer is taking. The stream keeps the generations it started with.
Result<std::unique_ptr<TableStream>> streamed_scan(const TableReadSet& set,
                                                   std::shared_ptr<const ColumnLayout> layout,
                                                   const ScanRequest& request, const ReadOptions& options,
                                                   size_t capacity);

}  // namespace hx
