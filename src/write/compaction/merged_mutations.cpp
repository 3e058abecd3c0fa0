/*
 * Flattens one merged partition into a list of mutations that share its key. The entry function
 * decodes the key once, emits the partition deletion, then walks the static row and the clustered
 * rows and markers in order, passing rows to the converter and pairing range markers itself.
 * Everything is appended to the converter's one output vector, so output order is walk order.
 * Timestamps and deletion times are copied from the input, with no clock read. The first error
 * ends the walk and the mutations built so far are dropped.
 */
#include "write/compaction/merged_mutations.h"

#include <optional>
#include <string>

#include "format/values/partition_key_codec.h"
#include "format/values/value_encoder.h"

namespace hx {
namespace {

// Holds references only, so the schema, layout and decode context must outlive it. The key has to
// be filled in before the first mutation is made, because each one copies it.
struct Converter {
  const TableSchema& schema;
  const ColumnLayout& layout;
  const ValueDecodeContext& values;
  PartitionKey key;
  std::vector<Mutation> out;

  // The reference points into the output vector and the next call may reallocate it, so finish one
  // mutation before asking for another.
  Mutation& fresh(const std::optional<ClusteringKey>& clustering) {
    Mutation& m = out.emplace_back();
    m.keyspace = schema.keyspace;
    m.table = schema.table;
    m.partition_key = key;
    m.clustering_key = clustering;
    return m;
  }

  // Pairs values with column names by position and stops at the shorter list, so a marker's bound
  // may cover only the leading clustering columns.
  Clustering clustering_of(const std::vector<Value>& prefix) const {
    Clustering c;
    for (size_t i = 0; i < prefix.size() && i < layout.clustering.size(); ++i) {
      c.emplace_back(layout.clustering[i].name, prefix[i]);
    }
    return c;
  }

  // A boundary marker closes one range and opens the next at the same position, so its two sides
  // have opposite inclusiveness. An ExclEndInclStartBoundary at 5 gives an exclusive 5 as an end
  // and an inclusive 5 as a start. A marker without clustering values is unbounded on the side
  // asked for.
  RangeTombstoneBound bound(const RangeTombstoneMarker& m, bool start) const {
    if (m.clustering.empty()) return start ? RangeTombstoneBound::bottom() : RangeTombstoneBound::top();
    const bool inclusive = start ? (m.kind == BoundKind::InclStartBound || m.kind == BoundKind::ExclEndInclStartBoundary)
                                 : (m.kind == BoundKind::InclEndBound || m.kind == BoundKind::InclEndExclStartBoundary);
    Clustering c = clustering_of(m.clustering);
    return inclusive ? RangeTombstoneBound::inclusive(std::move(c)) : RangeTombstoneBound::exclusive(std::move(c));
  }

  Status cells(const Row& row, const std::optional<ClusteringKey>& clustering) {
    if (row.columns.empty()) return {};
    const std::vector<ColumnInfo>& columns = row.is_static ? layout.statics : layout.regular;
    Mutation& m = fresh(clustering);
    m.column_write_timestamps.emplace();
    std::int64_t newest = kNoTimestamp;
    for (const ColumnCells& cc : row.columns) {
      const ColumnInfo& column = columns.at(cc.column);
      if (cc.complex_deletion) {
        m.operations.push_back({CellOperation::DeleteComplexColumn{
            column.name, cc.complex_deletion->marked_for_delete_at,
            static_cast<std::uint32_t>(cc.complex_deletion->local_deletion_time)}});
      }
      // A column's cells are one run in the row's flat cell array: first 3 and count 2 means cells
      // 3 and 4. With count 0, a complex deletion still goes out alone.
      for (std::uint32_t i = 0; i < cc.count; ++i) {
        const Cell& c = row.cells[cc.first + i];
        if (column.type.kind == CqlType::Kind::Counter) {
          return fail(Error::invalid_input(column.name + ": counter cells cannot be said as mutations"));
        }
        if (column.complex != ComplexKind::None) {
          CellOperation::WriteComplexElement e;
          e.column = column.name;
          if (!c.raw_path.empty()) {
            e.cell_path = c.raw_path;
          } else {
            HX_ASSIGN_OR_RETURN(e.cell_path, encode_cassandra_value(column.path_type, c.path, values, column.name));
          }
          if (!c.is_tombstone() && !c.value.is_null()) e.value = c.value;
          e.timestamp = c.timestamp;
          // One field serves two meanings: the deletion time of a tombstone, or the expiry time of
          // an expiring element.
          if (c.is_tombstone() || c.is_expiring()) e.local_deletion_time = static_cast<std::uint32_t>(c.local_deletion_time);
          if (!c.is_tombstone() && c.is_expiring()) e.ttl = static_cast<std::uint32_t>(c.ttl);
          e.deleted = c.is_tombstone();
          m.operations.push_back({std::move(e)});
          continue;
        }
        // Only simple cells reach this point. Complex elements carry their own timestamp, while
        // the operations pushed below have none and rely on the per-column map.
        newest = std::max(newest, c.timestamp);
        (*m.column_write_timestamps)[column.name] = c.timestamp;
        if (c.is_tombstone()) {
          m.operations.push_back(
              {CellOperation::DeleteColumn{column.name, static_cast<std::uint32_t>(c.local_deletion_time)}});
        } else {
          // A TTL of 0 with no expiry: a live cell at its own time, which a
          // plain Write would give the mutation's TTL instead.
          std::optional<std::uint32_t> expires;
          if (c.is_expiring()) expires = static_cast<std::uint32_t>(c.local_deletion_time);
          m.operations.push_back({CellOperation::WriteWithTtl{column.name, c.value,
                                                              static_cast<std::uint32_t>(c.is_expiring() ? c.ttl : 0),
                                                              expires}});
        }
      }
    }
    // Simple cells written at 10 and 25 give 25. With only complex operations nothing raised the
    // value, so it becomes 0 and the empty map is dropped.
    m.write_timestamp = newest == kNoTimestamp ? 0 : newest;
    if (m.column_write_timestamps->empty()) m.column_write_timestamps.reset();
    return {};
  }

  // Liveness, deletion and cells may each have a different time, and a mutation has one write
  // timestamp, so they are split. Liveness at 10, a deletion at 5 and a cell at 12 become three
  // mutations, in that order.
  Status row(const Row& r) {
    std::optional<ClusteringKey> clustering;
    if (!r.is_static && !r.clustering.empty()) clustering = ClusteringKey{clustering_of(r.clustering)};
    if (!r.liveness.empty()) {
      // A mutation with nothing but its time is a row's liveness.
      Mutation& m = fresh(clustering);
      m.write_timestamp = r.liveness.timestamp;
      if (r.liveness.expiring()) {
        m.ttl = static_cast<std::uint32_t>(r.liveness.ttl);
        m.local_expiration_time = static_cast<std::uint32_t>(r.liveness.local_expiration_time);
      }
    }
    if (r.deletion) {
      Mutation& m = fresh(clustering);
      m.write_timestamp = r.deletion->marked_for_delete_at;
      m.row_tombstone = MutationDeletion{r.deletion->marked_for_delete_at,
                                         static_cast<std::int32_t>(r.deletion->local_deletion_time)};
    }
    return cells(r, clustering);
  }
};

}  // namespace

Result<std::vector<Mutation>> merged_partition_to_mutations(const Partition& partition, const TableSchema& schema,
                                                            const ColumnLayout& layout,
                                                            const ValueDecodeContext& values) {
  if (schema.partition_keys.empty()) return fail(Error::invalid_input("Schema has no partition keys"));
  if (partition.key.empty()) return fail(Error::invalid_input("Empty partition key bytes"));
  Converter conv{schema, layout, values, {}, {}};
  HX_ASSIGN_OR_RETURN(conv.key.values, decode_partition_key(partition.key, schema.partition_keys));
  if (partition.deletion) {
    Mutation& m = conv.fresh(std::nullopt);
    m.write_timestamp = partition.deletion->marked_for_delete_at;
    m.partition_deletion = MutationDeletion{partition.deletion->marked_for_delete_at,
                                            static_cast<std::int32_t>(partition.deletion->local_deletion_time)};
  }
  if (partition.static_row) HX_TRY(conv.row(*partition.static_row));
  std::optional<RangeTombstoneBound> open;
  DeletionTime open_deletion;
  for (const Unfiltered& u : partition.unfiltereds) {
    if (const auto* marker = std::get_if<RangeTombstoneMarker>(&u)) {
      // Runs for an end marker or a boundary while a range is open. It must come before the block
      // that opens the next range, which overwrites both the start and its deletion. A start at 1,
      // an ExclEndInclStartBoundary at 5 and an inclusive end at 9 yield 1 up to but excluding 5,
      // then 5 through 9, each with its own deletion time.
      if (open && !(marker->opens() && !marker->is_boundary())) {
        Mutation& m = conv.fresh(std::nullopt);
        m.write_timestamp = open_deletion.marked_for_delete_at;
        m.range_tombstones.push_back(RangeTombstone{*open, conv.bound(*marker, false), open_deletion.marked_for_delete_at,
                                                    static_cast<std::int32_t>(open_deletion.local_deletion_time)});
        open.reset();
      }
      if (marker->opens()) {
        open = conv.bound(*marker, true);
        open_deletion = marker->open_deletion ? *marker->open_deletion : marker->deletion;
      }
      continue;
    }
    HX_TRY(conv.row(std::get<Row>(u)));
  }
  // A member is not moved implicitly on return, so without the move the whole vector would be
  // copied.
  return std::move(conv.out);
}

}  // namespace hx
