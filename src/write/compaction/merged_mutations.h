// A merged partition said as mutations: what the write path's own model
// holds, for a caller that must hand merged data on as mutations rather
// than as the partition (the compaction itself writes the partition as it
// is). Nothing is lost on the way: the writer's partition builder rebuilds
// the same partition from them. Every cell keeps its own timestamp, TTL and
// local expiration or deletion time (an expiring cell's expiry is never
// made again from a clock), the row liveness, the row and complex
// deletions, the range deletions between markers and the partition
// deletion each travel on their own.
#pragma once

#include <vector>

#include "base/error.h"
#include "format/rows/column_layout.h"
#include "format/rows/partition.h"
#include "format/values/cell_value.h"
#include "mutation/mutation.h"
#include "schema/table_schema.h"

namespace hx {

// The mutations of `partition`, whose rows use `layout`'s column numbers:
// the partition deletion, then in clustering order each row's liveness,
// deletion and cells (one mutation each, the static row's first) and each
// range deletion. InvalidInput for a schema without partition-key columns,
// an empty key and counter cells (a counter's shards are no value);
// key-decoding errors pass through.
Result<std::vector<Mutation>> merged_partition_to_mutations(const Partition& partition, const TableSchema& schema,
                                                            const ColumnLayout& layout,
                                                            const ValueDecodeContext& values);

}  // namespace hx
