// Whole partitions from decompressed Data.db bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "format/rows/decode_context.h"
#include "format/rows/partition.h"

namespace hx {

struct PartitionDecodeOptions {
  // Unset: every deletion and every expiring value is handed on as stored
  // (what a merge of several generations needs). Set: the read shadow is
  // applied at this time (seconds since the epoch): only live rows and
  // cells remain, without markers or tombstones.
  std::optional<std::int64_t> shadow_now;
};

// The partition whose header is at the cursor; the cursor is left after
// its end-of-partition byte. Any fault is a Corruption error naming the
// partition (offset and key) and the cause; nothing is returned in part.
Result<Partition> decode_partition(ByteCursor& in, const RowDecodeContext& context,
                                   const PartitionDecodeOptions& options);

// Every partition of the cursor's bytes, which hold whole partitions back
// to back, in order. Stops at the first error or the first error `visit`
// returns.
Status for_each_partition(ByteCursor& in, const RowDecodeContext& context, const PartitionDecodeOptions& options,
                          const std::function<Status(Partition&)>& visit);

}  // namespace hx
