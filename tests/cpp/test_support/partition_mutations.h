// A decoded partition said again as mutations: what a compaction or a
// replay hands the writer for the same data. Each row becomes up to three
// mutations (its liveness, its deletion, its cells, every cell with its own
// time), the static row one, the partition deletion one and each range
// between two markers one range deletion.
#pragma once

#include <vector>

#include "format/rows/column_layout.h"
#include "format/rows/partition.h"
#include "format/values/value_encoder.h"
#include "mutation/mutation.h"
#include "schema/table_schema.h"

namespace hx::test {

// Pairs each value with the clustering column at the same position, so `values` may be shorter
// than the clustering key but never longer. With clustering columns (a, b), the values [1] give
// {a: 1}. No values give an empty result, which the callers below treat as "no clustering key" for
// a row and as an unbounded end for a range.
inline Clustering named(const std::vector<Value>& values, const ColumnLayout& layout) {
  Clustering out;
  for (size_t i = 0; i < values.size(); ++i) out.emplace_back(layout.clustering[i].name, values[i]);
  return out;
}

// Appends one operation per cell to `m`. The index in each ColumnCells counts within either the
// static or the regular columns, so the list has to be chosen by the row's kind before any lookup.
inline void add_cells(const Row& row, const ColumnLayout& layout, const ValueDecodeContext& values, Mutation& m) {
  const auto& columns = row.is_static ? layout.statics : layout.regular;
  // Set up front because the simple cells below dereference it. A row with only complex columns
  // leaves the map present but empty.
  m.column_write_timestamps.emplace();
  for (const ColumnCells& cc : row.columns) {
    const ColumnInfo& column = columns[cc.column];
    if (cc.complex_deletion) {
      m.operations.push_back({CellOperation::DeleteComplexColumn{
          column.name, cc.complex_deletion->marked_for_delete_at,
          static_cast<std::uint32_t>(cc.complex_deletion->local_deletion_time)}});
    }
    for (std::uint32_t i = 0; i < cc.count; ++i) {
      // A column owns a slice of the row's flat cell list: first 3 and count 2 read cells 3 and 4.
      const Cell& c = row.cells[cc.first + i];
      if (column.complex != ComplexKind::None) {
        CellOperation::WriteComplexElement e;
        e.column = column.name;
        e.cell_path = *encode_cassandra_value(column.path_type, c.path, values);
        // A tombstone or a null cell leaves the element's value unset; `deleted` below is what
        // tells the two apart.
        if (!c.is_tombstone() && !c.value.is_null()) e.value = c.value;
        e.timestamp = c.timestamp;
        // A tombstone passes on its deletion time without a TTL, an expiring element passes on
        // both, and a plain live element neither.
        if (c.is_tombstone() || c.ttl != 0) e.local_deletion_time = static_cast<std::uint32_t>(c.local_deletion_time);
        if (!c.is_tombstone() && c.ttl != 0) e.ttl = static_cast<std::uint32_t>(c.ttl);
        e.deleted = c.is_tombstone();
        m.operations.push_back({std::move(e)});
        // Elements carry their own timestamp, so they skip the map below, which has room for just
        // one time per column name.
        continue;
      }
      (*m.column_write_timestamps)[column.name] = c.timestamp;
      // Tested before the TTL, so that a tombstone becomes a deletion whatever its `ttl` field
      // holds.
      if (c.is_tombstone()) {
        m.operations.push_back({CellOperation::DeleteColumn{column.name, static_cast<std::uint32_t>(c.local_deletion_time)}});
      } else if (c.ttl != 0) {
        m.operations.push_back({CellOperation::WriteWithTtl{column.name, c.value, static_cast<std::uint32_t>(c.ttl),
                                                            static_cast<std::uint32_t>(c.local_deletion_time)}});
      } else {
        // A write of a column cannot carry its TTL-less liveness otherwise.
        m.operations.push_back({CellOperation::WriteWithTtl{column.name, c.value, 0, std::nullopt}});
      }
    }
  }
}

// Mutations come out in a fixed order: partition deletion, static row, then rows and ranges as
// they stand in the partition. A row with liveness, deletion and cells gives three in that order.
inline std::vector<Mutation> mutations_of(const Partition& p, const TableSchema& schema, const ColumnLayout& layout,
                                          const ValueDecodeContext& values) {
  std::vector<Mutation> out;
  // The reference points into `out`, and the next call may move the vector's storage, so each
  // mutation must be filled in before another is started.
  auto fresh = [&]() -> Mutation& {
    Mutation& m = out.emplace_back();
    m.keyspace = schema.keyspace;
    m.table = schema.table;
    return m;
  };
  if (p.deletion) {
    fresh().partition_deletion =
        MutationDeletion{p.deletion->marked_for_delete_at, static_cast<std::int32_t>(p.deletion->local_deletion_time)};
  }
  if (p.static_row && !p.static_row->columns.empty()) add_cells(*p.static_row, layout, values, fresh());
  std::optional<RangeTombstoneBound> open;
  DeletionTime open_deletion;
  // Builds one end of a range from a marker. A boundary marker is read twice, once for each side:
  // ExclEndInclStartBoundary at 5 gives an exclusive end for the range before it and an inclusive
  // start for the range after it.
  auto bound = [&](const RangeTombstoneMarker& m, bool start) {
    const Clustering c = named(m.clustering, layout);
    if (c.empty()) return start ? RangeTombstoneBound::bottom() : RangeTombstoneBound::top();
    const bool inclusive = start ? (m.kind == BoundKind::InclStartBound || m.kind == BoundKind::ExclEndInclStartBoundary)
                                 : (m.kind == BoundKind::InclEndBound || m.kind == BoundKind::InclEndExclStartBoundary);
    return inclusive ? RangeTombstoneBound::inclusive(c) : RangeTombstoneBound::exclusive(c);
  };
  for (const Unfiltered& u : p.unfiltereds) {
    if (const auto* m = std::get_if<RangeTombstoneMarker>(&u)) {
      // True for a closing marker or a boundary. Inclusive start 1, ExclEndInclStartBoundary 5 and
      // inclusive end 9 thus yield [1, 5) and [5, 9]. This has to run before the opening step
      // below, which overwrites the start and the deletion of the range being closed.
      if (open && !(m->opens() && !m->is_boundary())) {
        fresh().range_tombstones.push_back({*open, bound(*m, false), open_deletion.marked_for_delete_at,
                                            static_cast<std::int32_t>(open_deletion.local_deletion_time)});
        open.reset();
      }
      if (m->opens()) {
        open = bound(*m, true);
        // On a boundary `deletion` belongs to the side that closes, so the separate opening
        // deletion wins when there is one.
        open_deletion = m->open_deletion ? *m->open_deletion : m->deletion;
      }
      continue;
    }
    const Row& r = std::get<Row>(u);
    const Clustering c = named(r.clustering, layout);
    if (!r.liveness.empty()) {
      Mutation& m = fresh();
      if (!c.empty()) m.clustering_key = ClusteringKey{c};
      // The liveness travels on a write of a key column: the first clustering column with its
      // value, or, in a table without clustering keys, the first partition key column with null.
      const std::string key = schema.clustering_keys.empty() ? schema.partition_keys.front().name
                                                             : schema.clustering_keys.front().name;
      m.operations.push_back({CellOperation::Write{key, c.empty() ? Value::null() : c.front().second}});
      m.write_timestamp = r.liveness.timestamp;
      if (r.liveness.expiring()) {
        m.ttl = static_cast<std::uint32_t>(r.liveness.ttl);
        m.local_expiration_time = static_cast<std::uint32_t>(r.liveness.local_expiration_time);
      }
    }
    if (r.deletion) {
      Mutation& m = fresh();
      if (!c.empty()) m.clustering_key = ClusteringKey{c};
      m.row_tombstone = MutationDeletion{r.deletion->marked_for_delete_at,
                                         static_cast<std::int32_t>(r.deletion->local_deletion_time)};
    }
    if (!r.columns.empty()) {
      Mutation& m = fresh();
      if (!c.empty()) m.clustering_key = ClusteringKey{c};
      add_cells(r, layout, values, m);
    }
  }
  return out;
}

}  // namespace hx::test
