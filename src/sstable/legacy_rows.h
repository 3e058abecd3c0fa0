// Reads of the Data.db layouts behind our own fixed header, which are not
// Cassandra's row format: a Data.db that starts with our own header and
// carries version code 0 to 3 holds block entries, one with code 5 holds
// schema-driven partitions. Cassandra's own files (no header of ours, any
// "big" or "bti" generation) never come here: they are read by the row
// walk, whatever version code their format maps to. ("Legacy" in the names
// here is that of version code 0, which such a header may carry.)
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "format/legacy/schema_partition.h"
#include "schema/table_schema.h"
#include "sstable/scan.h"
#include "sstable/sstable_reader.h"
#include "types/value.h"

namespace hx {

enum class DataLayout : std::uint8_t {
  RowWalk,           // Cassandra's partition and row format
  LegacyEntries,     // our own header, version codes 0 to 3: block entries
  SchemaPartitions,  // our own header, version code 5
};

DataLayout data_layout_of(const SSTableReader& reader);

// Fails with UnsupportedFormat unless the generation is read by the row walk.
Status require_row_walk(const SSTableReader& reader);

// One row of a generation behind our own header: an entry (its table id,
// key and stored value, which names no column) or a schema-driven partition
// (its qualified table name, partition key (a single key column's bytes,
// else the key as stored) and cells sorted by column name).
struct LegacyRow {
  std::string table;
  Bytes key;
  std::vector<std::pair<std::string, Value>> cells;
  std::optional<Bytes> raw_value;
};

// The rows of one block (LegacyEntries) or of a run of whole partitions
// (SchemaPartitions) at Data.db offset `offset`; faults name the Data.db
// path and offset.
Result<std::vector<LegacyRow>> split_block_entries(const SSTableReader& reader, std::span<const std::uint8_t> bytes,
                                                   std::uint64_t offset, const TableSchema* schema);

// The Data.db blocks of a generation of block entries from the data start,
// each verified, with the Data.db offset of its first byte (after the
// block's own header); an error of `visit` ends the read. UnsupportedFormat
// for a generation of any other layout.
Status for_each_legacy_block(const SSTableReader& reader,
                             const std::function<Status(std::span<const std::uint8_t>, std::uint64_t)>& visit);

// Every partition of a generation of schema-driven partitions, in file
// order, with the Data.db offsets of its start and end. Partitions run
// across blocks: the data is read a piece at a time, and only what the
// partition being read spans is held. An error of `visit` ends the read.
// UnsupportedFormat for a generation of any other layout.
Status for_each_schema_partition(
    const SSTableReader& reader, const legacy::SchemaPartitionContext& context,
    const std::function<Status(legacy::ParsedPartition&, std::uint64_t offset, std::uint64_t end)>& visit);

// Every row of a generation behind our own header whose key lies in
// `range`, in file order, read block by block (entries) or partition by
// partition from the data start. A block or partition that does not decode
// ends the read with its error, after the rows before it.
// UnsupportedFormat for a generation of the row walk.
Status read_legacy_rows(const SSTableReader& reader, const TableSchema* schema, const KeyRange& range,
                        const std::function<Status(LegacyRow&)>& visit);

}  // namespace hx
