// Partitions of the schema-driven format, the Data.db layout behind our own
// header with version code 5:
//
//   header      flags u8 (bit 0: TTL follows, bit 1: local deletion time
//               follows), timestamp u64, [TTL u32], [local deletion u32]
//   key         component count vint (<= 256), per component vint length
//               and bytes
//   parts       u8: bit 7 a partition deletion follows, bit 6 a static row
//               follows; any other bit set is corruption
//   [deletion]  markedForDeleteAt i64, localDeletionTime u32
//   [static]    column count vint (<= 1000), columns
//   rows        row count vint (<= 10000), rows
//   row         clustering key (vint length and bytes; byte-comparable for
//               V5_0NewBigFormat), timestamp u64, flags u8 (bit 7: a row
//               deletion follows; other bits corruption), [deletion],
//               column count vint (<= 1000), columns
//   column      name length vint, UTF-8 name, value length vint, value
//               (length 0: null)
//
// The optional parts are announced by a flag byte of their own rather than
// by the high bits of whatever byte comes next: a row or column count is a
// vint, and counts of 64 and more begin with exactly those bits.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/byte_cursor.h"
#include "base/error.h"
#include "schema/table_schema.h"
#include "types/named_enums.h"
#include "types/value.h"

namespace hx::legacy {

inline constexpr std::uint64_t kMaxKeyComponents = 256;
inline constexpr std::uint64_t kMaxColumns = 1000;
inline constexpr std::uint64_t kMaxRows = 10000;

struct SchemaDeletion {
  std::int64_t marked_for_delete_at = 0;
  std::uint32_t local_deletion_time = 0;
  bool operator==(const SchemaDeletion&) const = default;
};

struct ParsedRow {
  Bytes clustering;
  std::map<std::string, Value> cells;
  std::uint64_t timestamp = 0;
  std::optional<SchemaDeletion> deletion;
};

struct ParsedPartition {
  Bytes key;  // the key as stored, component lengths included
  std::vector<Bytes> components;
  std::uint8_t flags = 0;
  std::uint64_t timestamp = 0;
  std::optional<std::uint32_t> ttl;
  std::optional<std::uint32_t> local_deletion_time;
  std::optional<SchemaDeletion> deletion;
  std::optional<std::map<std::string, Value>> static_cells;
  std::vector<ParsedRow> rows;
};

// What decodes the cells of one generation's partitions. Version code
// `Legacy` may go without a schema (its values stay Blob); every other code
// needs one, and a modern code also refuses undeclared or undecodable
// columns where the others keep such values as Blob.
struct SchemaPartitionContext {
  const TableSchema* schema = nullptr;
  SSTableVersion version = SSTableVersion::Legacy;
};

// Reads one whole partition at the cursor and moves past it. A partition
// that is cut short or malformed is a Corruption error naming the cursor's
// file and the offset; nothing is allocated for a count or length before it
// is checked against the bytes that remain.
Result<ParsedPartition> read_schema_partition(ByteCursor& in, const SchemaPartitionContext& context);

}  // namespace hx::legacy
