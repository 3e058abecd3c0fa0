// A full scan's rows, read by token range on several threads at once and
// handed out in token order.
//
// The table's token ring (or the range token() restrictions leave) is cut
// into ranges of about equal width, one worker task each, and each range
// into many slices, which the workers take in token order. A worker merges
// its slice's partitions, builds their rows, keeps those that satisfy the
// restrictions and queues them in batches on the slice's bounded channel;
// the consumer drains the channels one slice after the other, so rows come
// out in the order one scan gives them. Workers take slices only a few
// ahead of the one the consumer drains, so memory stays bounded however
// large the table. A worker whose slice fails queues its error after its
// rows: the error ends the scan when the consumer reaches it, exactly where
// one scan would have met it. Dropping the scan stops every worker and
// waits for them to end.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "base/error.h"
#include "engine/table_read_set.h"
#include "engine/table_reads.h"
#include "engine/table_scans.h"
#include "query/result.h"
#include "query/select_fetch.h"
#include "query/select_plan.h"
#include "query/token_range.h"

namespace hx::query {

// `bounds` (the whole ring when absent) cut into `ways` ranges for a scan of
// `set`, in token order; one range when the table cannot be split: written
// under the byte-ordered partitioner (its order is not by token), or with
// an uncompressed generation (only a walk of the whole file checks its
// digest, where a compressed one checks every chunk it reads).
std::vector<std::optional<TokenBounds>> scan_ranges(const TableReadSet& set, const std::optional<TokenBounds>& bounds,
                                                    std::size_t ways);

class RowScan {
 public:
  struct Shared;

  // Starts the scan of `set` over `ranges` (scan_ranges): the rows that
  // `assembler` builds and that satisfy `restrictions`, their token()
  // comparisons selecting as `tokens` (made of them) does. The scan holds the
  // set, the layout and the assembler until it is dropped. Each range gets a
  // worker of its own; a scan of one range is better read on the caller's
  // thread (visit_scan), as the SELECT paths do.
  static Result<std::unique_ptr<RowScan>> start(TableReadSet set, std::shared_ptr<const ColumnLayout> layout,
                                                std::shared_ptr<const RowAssembler> assembler,
                                                std::vector<PushedRestriction> restrictions, TokenSelection tokens,
                                                std::vector<std::optional<TokenBounds>> ranges,
                                                const ReadOptions& options);

  explicit RowScan(std::shared_ptr<Shared> shared);
  RowScan(const RowScan&) = delete;
  RowScan& operator=(const RowScan&) = delete;
  // Stops the workers (their next send fails) and waits for them to end.
  ~RowScan();

  // Appends the next rows in scan order to `out` and returns true, or
  // returns false at the end; an error ends the scan (nothing follows). A
  // wait the caller stops (base/interrupt.h) fails Interrupted and takes
  // nothing.
  Result<bool> next(std::vector<ResultRow>& out);

 private:
  std::shared_ptr<Shared> shared_;
  std::size_t current_ = 0;
  bool over_ = false;
};

}  // namespace hx::query
