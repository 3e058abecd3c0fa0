// What every read of one table starts from: a snapshot of the table's
// generations taken from the SSTable set, with the schema the read decodes
// and merges them by. The snapshot holds shared references only, so a read
// keeps the generations it started with while a refresh swaps the set.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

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

// The token a merge of the set orders partitions by: Murmur3's (null) unless
// the generations were written under the byte-ordered partitioner, whose
// partitions follow their key bytes alone (one token for every key leaves
// the key bytes to decide).
inline std::int64_t (*merge_token(const TableReadSet& set))(std::span<const std::uint8_t>) {
  for (const GenerationInput& g : set.generations) {
    if (g.reader && g.reader->byte_ordered_partitioner()) {
      return [](std::span<const std::uint8_t>) -> std::int64_t { return 0; };
    }
  }
  return nullptr;
}

}  // namespace hx
