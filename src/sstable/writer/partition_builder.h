// One partition's mutations turned into the partition Data.db holds, the
// way Cassandra builds a partition update and writes it out:
//
// - Every mutation of one clustering lands in one row. Cells reconcile as
//   Cassandra's do: the newer timestamp wins; on a tie a tombstone or
//   expiring cell beats a live one, a tombstone beats an expiring cell, the
//   later local deletion time wins, then the greater value bytes. Liveness
//   and deletions reconcile by timestamp, then by local time.
// - Data a deletion covers is not written: whatever is at or before the
//   partition deletion, the range deletion covering the row, the row's own
//   deletion, or (within a collection) the column's deletion. A row, range
//   or column deletion that an enclosing deletion supersedes is dropped.
// - Range deletions are normalised as Cassandra's RangeTombstoneList does:
//   inserted in mutation order into non-overlapping ranges, the newer one
//   winning where they overlap; a range the partition deletion supersedes
//   is dropped. Ranges that touch become one boundary marker, so a reader
//   tracking the open deletion never sees it end early; touching ranges of
//   one deletion become one range, as Cassandra writes them.
// - Expiry is the mutation's: an expiring cell keeps the local expiration
//   time its write fixed. Only a cell that arrives without one (a record of
//   an older log shape) takes the generation's clock plus its TTL; that
//   clock is read once, when the writer is set up.
// - A whole value written to a non-frozen collection or user type replaces
//   the column, as a CQL assignment does: a column deletion one microsecond
//   before the write, then one cell per element (list cells keyed by
//   version-1 time UUIDs taken from the write's timestamp).
// - Writing null into a column writes a tombstone for it, as an INSERT of
//   null does.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>

#include "base/error.h"
#include "format/rows/column_layout.h"
#include "format/rows/partition.h"
#include "format/values/cell_value.h"
#include "mutation/mutation.h"
#include "schema/table_schema.h"

namespace hx {

class PartitionBuilder {
 public:
  // `layout` is the table's column layout; both it and `schema` must outlive
  // the builder. `now_seconds` is the generation's clock.
  PartitionBuilder(const TableSchema& schema, const ColumnLayout& layout, ValueDecodeContext values,
                   std::uint32_t now_seconds);
  ~PartitionBuilder();
  PartitionBuilder(const PartitionBuilder&) = delete;
  PartitionBuilder& operator=(const PartitionBuilder&) = delete;

  // The partition `key` (serialised) holds after `mutations`, in the order
  // given (later ones win ties). InvalidInput for what cannot be written: an
  // unknown column, a value of the wrong kind, a TTL above Cassandra's
  // maximum, a counter, a clustering of the wrong length.
  Result<Partition> build(std::span<const std::uint8_t> key, std::span<const Mutation> mutations) const;
  // The same, moving the values out of `mutations` (left valid but
  // unspecified) rather than copying them.
  Result<Partition> build_from(std::span<const std::uint8_t> key, std::span<Mutation> mutations) const;
  // The same into `out`, whose rows' buffers are reused: a writer that keeps
  // one Partition for every append allocates little per row. A builder used
  // this way serves one thread at a time.
  Status build_into(std::span<const std::uint8_t> key, std::span<Mutation> mutations, Partition& out) const;

 private:
  template <typename M>
  Status build_impl(std::span<const std::uint8_t> key, std::span<M> mutations, Partition& out) const;

  struct ColumnRef {
    bool is_static = false;
    bool is_key = false;
    std::uint32_t index = 0;
  };

  const TableSchema& schema_;
  const ColumnLayout& layout_;
  ValueDecodeContext values_;
  std::uint32_t now_;
  std::unordered_map<std::string, ColumnRef> columns_;
  // Row states kept from one build to the next.
  struct Scratch;
  std::unique_ptr<Scratch> scratch_;
};

// A version-1 time UUID for the `index`-th element of a list written at
// `timestamp_micros`: element i of one write sorts before element i + 1.
Uuid list_cell_path(std::int64_t timestamp_micros, std::uint32_t index);

}  // namespace hx
