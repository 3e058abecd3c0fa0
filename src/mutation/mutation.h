// A mutation: one row-level change to one table. The write path builds it
// from a statement, logs it, keeps it in the memtable and hands it to the
// SSTable writer at flush; the merge turns merged rows back into mutations
// for the compaction write. Its byte form in the log is in wal_payload.h.
//
// A mutation owns everything it holds; copies are deep.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"
#include "schema/table_schema.h"
#include "types/clustering.h"
#include "types/range_tombstone_bound.h"
#include "types/value.h"

namespace hx {

// Cassandra's largest TTL (Attributes.MAX_TTL): twenty years of seconds.
inline constexpr std::uint32_t kMaxTtlSeconds = 630'720'000;
// The latest local expiration or deletion time a cell can hold
// (Cell.MAX_DELETION_TIME: 2^32 - 3, 2106-02-07T06:28:13Z); the two values
// above it are Cassandra's "invalid" and "no deletion" markers.
inline constexpr std::uint32_t kMaxLocalDeletionTime = 0xFFFF'FFFDu;

// A deletion as Cassandra's DeletionTime holds it: data written at or before
// `marked_for_delete_at` (µs) is deleted; `local_deletion_time` (s since the
// epoch) is when the deletion was made, which decides when it may be purged.
struct MutationDeletion {
  std::int64_t marked_for_delete_at = 0;
  std::int32_t local_deletion_time = 0;

  bool operator==(const MutationDeletion&) const = default;
};

// The partition's key values, in the order of the table's partition-key
// columns, each with its column name.
struct PartitionKey {
  std::vector<std::pair<std::string, Value>> values;
};

// The row's clustering values, in the order of the clustering columns. In a
// range bound it may be a prefix.
struct ClusteringKey {
  Clustering values;
};

// A deletion of the clustering range [start, end]; whether each end includes
// its prefix is the bound's kind (Bottom and Top leave that side open).
struct RangeTombstone {
  RangeTombstoneBound start;
  RangeTombstoneBound end;
  std::int64_t marked_for_delete_at = 0;
  std::int32_t local_deletion_time = 0;
};

// One cell change. The alternative's index is its variant number in the log,
// so the order of `Op` never changes.
struct CellOperation {
  // A live cell at the mutation's timestamp, expiring with the mutation's TTL
  // when it has one.
  struct Write {
    std::string column;
    Value value;
  };
  // A live cell with a TTL of its own (an expiring cell of a merged row). Its
  // expiry was fixed when the cell was first written and travels with it: a
  // rewrite must not restart the TTL. Absent only in a record of an older
  // log shape, which never kept it.
  struct WriteWithTtl {
    std::string column;
    Value value;
    std::uint32_t ttl = 0;
    std::optional<std::uint32_t> local_expiration_time;
  };
  // A tombstone for one column. A DELETE of named columns leaves the time
  // absent (the mutation's `local_deletion_time` applies); a merged
  // tombstone keeps its own.
  struct DeleteColumn {
    std::string column;
    std::optional<std::uint32_t> local_deletion_time;
  };
  // A deletion of the row the clustering key names, at the mutation's
  // timestamp and local deletion time.
  struct DeleteRow {};
  // One element of a collection or user-type column. A deleted or expiring
  // element needs its `local_deletion_time` (for an expiring one, the time it
  // expires).
  struct WriteComplexElement {
    std::string column;
    Bytes cell_path;             // map key, set element, list cell id or UDT field
    std::optional<Value> value;  // absent: an empty cell value (set elements, tombstones)
    std::int64_t timestamp = 0;  // µs
    std::optional<std::uint32_t> ttl;
    std::optional<std::uint32_t> local_deletion_time;
    bool deleted = false;
  };
  // A deletion of a whole collection or user-type column with its own time.
  struct DeleteComplexColumn {
    std::string column;
    std::int64_t marked_for_delete_at = 0;
    std::uint32_t local_deletion_time = 0;
  };

  using Op = std::variant<Write, WriteWithTtl, DeleteColumn, DeleteRow, WriteComplexElement, DeleteComplexColumn>;
  Op op;
};

// Fields in log order (the element numbers of the record layout).
struct Mutation {
  // 0
  std::string keyspace;
  std::string table;
  // 1
  PartitionKey partition_key;
  // 2: absent for a change to the partition only, or a table without
  // clustering columns.
  std::optional<ClusteringKey> clustering_key;
  // 3: in the order the statement lists them.
  std::vector<CellOperation> operations;
  // 4: µs; the time of every cell written or deleted, unless a column's own
  // time below or the operation's own time says otherwise.
  std::int64_t write_timestamp = 0;
  // 5: the TTL of the cells `Write` makes, and the second they expire. Both
  // are fixed when the write is made (the write's clock plus the TTL; see
  // `expiry_for_write`), so a replay or a flush much later cannot lengthen a
  // cell's life. Records of the older log shapes hold only the TTL.
  std::optional<std::uint32_t> ttl;
  std::optional<std::uint32_t> local_expiration_time;
  // 6
  std::optional<MutationDeletion> partition_deletion;
  // 7
  std::vector<RangeTombstone> range_tombstones;
  // 8: the second the mutation's deletions were made (DeleteColumn without a
  // time of its own, DeleteRow).
  std::optional<std::uint32_t> local_deletion_time;
  // 9: a merged row's own deletion; statements use DeleteRow instead.
  std::optional<MutationDeletion> row_tombstone;
  // 10: µs, for columns written at another time than `write_timestamp`.
  std::optional<std::map<std::string, std::int64_t>> column_write_timestamps;

  // The serialised partition key against the table's partition-key columns
  // (any order; they are taken by position): the bytes that key the memtable
  // and that Cassandra hashes. InvalidInput for an empty key, a count
  // mismatch, a component over 65535 bytes or a value of the wrong kind;
  // type-text errors pass through.
  Result<Bytes> partition_key_bytes(const std::vector<KeyColumn>& key_columns) const;
};

// The TTL and expiry of a cell written at `now_seconds`.
struct CellExpiry {
  std::uint32_t ttl = 0;
  std::uint32_t local_expiration_time = 0;
};

// A TTL Cassandra takes, in its words: refused below 0 ("A TTL must be
// greater or equal to 0, but was -1") or above kMaxTtlSeconds ("ttl is too
// large. requested (...) maximum (...)").
Status check_ttl_range(std::int64_t ttl_seconds);

// The expiry of cells a write made at `now_seconds` gives with a TTL of
// `ttl_seconds`, as Cassandra computes it: none for 0; InvalidInput for a
// negative TTL, one above kMaxTtlSeconds, or one that would expire after
// kMaxLocalDeletionTime (Cassandra's default overflow policy refuses too).
Result<std::optional<CellExpiry>> expiry_for_write(std::int64_t ttl_seconds, std::uint32_t now_seconds);

// One partition-key value serialised for a column of CQL type `type`: the
// bytes a single-column key is made of; a null is no bytes, whatever the
// type. InvalidInput when the value's kind does not fit the type.
Result<Bytes> check_value_type(const Value& value, const CqlType& type);

}  // namespace hx
