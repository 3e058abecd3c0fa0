// What every read of one table starts from: a snapshot of the table's
// generations taken from the SSTable set, with the schema the read decodes
// and merges them by. The snapshot holds shared references only, so a read
// keeps the generations it started with while a refresh swaps the set.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "merge/generation_producer.h"
#include "schema/table_schema.h"
#include "types/udt_registry.h"

namespace hx {

struct TableReadSet {
  // The key the table is filed under: "keyspace.table", or the bare table
  // name when the generations' paths name no keyspace.
  std::string table_key;
  // The schema every generation is decoded and merged by (registered, or
  // discovered from the generations' own headers).
  std::shared_ptr<const TableSchema> schema;
  // User types the schema refers to; may be null when it refers to none.
  std::shared_ptr<const UdtRegistry> udts;
  // One entry per generation, in the order the set holds them. Nothing
  // may depend on this order: reads across generations reconcile them.
  std::vector<GenerationInput> generations;
};

// Which rows of the set a read keeps: the schema's rule (see RowLiveness),
// the default where the set has no schema.
inline RowLiveness row_liveness_of(const TableReadSet& set) {
  return set.schema ? set.schema->row_liveness : RowLiveness::LiveDataUnlessViewShadowed;
}

// A partitioner's token of a partition key, as a merge orders partitions by.
using PartitionTokenFn = std::int64_t (*)(std::span<const std::uint8_t>);

// The partitioner the set's generations record when one of them records
// another than Murmur3 (the first such in set order); none when all were
// written under Murmur3. Tokens this system computes are Murmur3's, so a
// read that asks for tokens refuses such a table.
std::optional<std::string> non_murmur3_partitioner(const TableReadSet& set);

// The token partitions of the set are told apart by where any one order
// will do (the versions of one key): Murmur3's (null) when every generation
// was written under Murmur3, else a constant, which leaves the key bytes to
// decide. Also what says a table cannot be split by token ranges.
PartitionTokenFn merge_token(const TableReadSet& set);

// The token a scan or merge of the set orders partitions by, as its files
// do: Murmur3's (null) under Murmur3Partitioner, the key bytes alone under
// ByteOrderedPartitioner. Generations of another partitioner, or of two
// different ones, follow no order this system can merge or check: an
// UnsupportedFormat error naming the table and the partitioners.
Result<PartitionTokenFn> merge_order(const TableReadSet& set);

}  // namespace hx
