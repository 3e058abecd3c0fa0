// Block entries (the Data.db layout behind our own header with version
// codes 0 to 3) and the rows of schema-driven partitions, decoded from bytes
// already read and verified.
//
// An entry is: table-id length vint (<= 256), table id, key length vint
// (<= 65536), key, value length vint (0: no value; <= 16 MiB), value.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/byte_cursor.h"
#include "base/error.h"
#include "format/legacy/key_parsing.h"
#include "format/legacy/schema_partition.h"
#include "schema/table_schema.h"
#include "types/named_enums.h"
#include "types/value.h"

namespace hx::legacy {

inline constexpr std::uint64_t kMaxTableIdLength = 256;
inline constexpr std::uint64_t kMaxEntryKeyLength = 65536;
inline constexpr std::uint64_t kMaxEntryValueLength = 16u << 20;

struct LegacyEntry {
  std::string table;  // UTF-8 table id, else "binary_" and its hex
  Bytes key;          // validated component bytes, concatenated
  EntryKey components;  // the same components one by one
  std::optional<Bytes> value;
  std::uint64_t offset = 0;  // of the entry, as `in` counts offsets
  std::uint64_t end = 0;     // just past its value
};

// Every entry of one block, in order. A value is kept as stored: the entry
// names no column, so no type can be applied to it here. Every fault is a
// Corruption error naming `in`'s file and the entry's offset.
Result<std::vector<LegacyEntry>> split_legacy_entries(ByteCursor in, const TableSchema* schema,
                                                      SSTableVersion version);

// One partition's cells as (column name, value) pairs: with a schema, the
// partition key components under their key column names, then every row's
// cells and the static cells, the ones of columns outside the schema left
// out; without one, every cell. Sorted by column name.
struct PartitionCells {
  Bytes key;  // the partition key as stored, component lengths included
  std::vector<Bytes> components;
  std::vector<std::pair<std::string, Value>> cells;
};

// Every partition of `in` back to back, to its end. A partition that does
// not decode fails the call; rows are never taken for keys.
Result<std::vector<PartitionCells>> parse_partition_rows(ByteCursor in, const SchemaPartitionContext& context);

// The cells of one partition read by read_schema_partition; `at` names the
// file and the partition's offset for messages.
Result<PartitionCells> partition_cells(ParsedPartition partition, const SchemaPartitionContext& context,
                                       const ByteCursor& at);

// Keyspace and table of an SSTable from its directories:
// .../<keyspace>/<table>-<id>/<file>. Schema errors when the path has no
// such shape.
Result<std::pair<std::string, std::string>> table_name_from_path(std::string_view path);

}  // namespace hx::legacy
