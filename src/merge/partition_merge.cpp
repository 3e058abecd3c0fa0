#include "merge/partition_merge.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>

#include "base/murmur3.h"
#include "format/rows/read_shadow.h"
#include "merge/partition_assembler.h"
#include "merge/reconcile.h"
#include "schema/clustering_comparison.h"
#include "types/grown_user_types.h"
#include "types/value_order.h"

namespace hx {

namespace {
int compare_value(const Value& a, const Value& b, const CqlType& type);
}  // namespace

Status PartitionSource::decode_deferred(Row& row) const {
  if (!row.cells_deferred) return {};
  return fail(Error::invalid_state("a merge input handed on a row whose cells it cannot decode"));
}

int compare_partition_keys(std::int64_t token_a, std::span<const std::uint8_t> key_a, std::int64_t token_b,
                           std::span<const std::uint8_t> key_b) {
  if (token_a != token_b) return token_a < token_b ? -1 : 1;
  const size_t n = std::min(key_a.size(), key_b.size());
  if (n > 0) {
    if (const int c = std::memcmp(key_a.data(), key_b.data(), n); c != 0) return c < 0 ? -1 : 1;
  }
  return key_a.size() == key_b.size() ? 0 : (key_a.size() < key_b.size() ? -1 : 1);
}

int compare_clustering(const std::vector<Value>& a, const std::vector<Value>& b, const ColumnLayout& layout) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    static const CqlType kBlob{};
    const ClusteringInfo* info = i < layout.clustering.size() ? &layout.clustering[i] : nullptr;
    int c = compare_value(a[i], b[i], info != nullptr ? info->type : kBlob);
    if (c != 0 && info != nullptr && info->descending && !a[i].is_null() && !b[i].is_null()) c = -c;
    if (c != 0) return c;
  }
  return 0;
}

namespace {

constexpr std::int64_t kNotDropped = std::numeric_limits<std::int64_t>::min();

// How many rows ahead of the merge a version's clustering is prefetched.
constexpr size_t kClusteringLookahead = 4;

int compare_value(const Value& a, const Value& b, const CqlType& type) {
  if (a.is_null() || b.is_null()) return a.is_null() == b.is_null() ? 0 : (a.is_null() ? -1 : 1);
  // The commonest clustering kinds, settled without the general comparison
  // (every row of every input is compared a few times).
  if (a.kind() == b.kind()) {
    if (a.kind() == Value::Kind::Integer) {
      const auto x = a.get<Value::Kind::Integer>();
      const auto y = b.get<Value::Kind::Integer>();
      return x < y ? -1 : (x > y ? 1 : 0);
    }
    if (a.kind() == Value::Kind::BigInt) {
      const auto x = a.get<Value::Kind::BigInt>();
      const auto y = b.get<Value::Kind::BigInt>();
      return x < y ? -1 : (x > y ? 1 : 0);
    }
  }
  if (type.kind == CqlType::Kind::TimeUuid && a.kind() == Value::Kind::Uuid && b.kind() == Value::Kind::Uuid) {
    return compare_timeuuids(a.get<Value::Kind::Uuid>(), b.get<Value::Kind::Uuid>());
  }
  auto c = compare_clustering_values(a, b);
  return c ? *c : 0;
}

// One range tombstone of one input: from `start` to `end` (each a bound
// marker's kind and prefix), deleting at `deletion`.
struct RangeInterval {
  BoundKind start_kind = BoundKind::InclStartBound;
  std::vector<Value> start;
  BoundKind end_kind = BoundKind::InclEndBound;
  std::vector<Value> end;
  DeletionTime deletion;
};

bool start_inclusive(BoundKind k) {
  return k == BoundKind::InclStartBound || k == BoundKind::ExclEndInclStartBoundary;
}
bool end_inclusive(BoundKind k) {
  return k == BoundKind::InclEndBound || k == BoundKind::InclEndExclStartBoundary;
}

bool start_admits(const RangeInterval& r, const std::vector<Value>& clustering, const ColumnLayout& layout) {
  const int c = compare_clustering(clustering, r.start, layout);
  return start_inclusive(r.start_kind) ? c >= 0 : c > 0;
}

bool end_admits(const RangeInterval& r, const std::vector<Value>& clustering, const ColumnLayout& layout) {
  const int c = compare_clustering(clustering, r.end, layout);
  return end_inclusive(r.end_kind) ? c <= 0 : c < 0;
}

void ranges_of(const Partition& p, std::vector<RangeInterval>& out) {
  out.clear();
  std::optional<RangeInterval> open;
  for (const Unfiltered& u : p.unfiltereds) {
    const auto* m = std::get_if<RangeTombstoneMarker>(&u);
    if (m == nullptr) continue;
    if (open && !m->opens()) {
      open->end_kind = m->kind;
      open->end = m->clustering;
      out.push_back(std::move(*open));
      open.reset();
    } else if (m->is_boundary()) {
      if (open) {
        open->end_kind = m->kind;
        open->end = m->clustering;
        out.push_back(std::move(*open));
      }
      open = RangeInterval{m->kind, m->clustering, BoundKind::InclEndBound, {}, m->open_deletion.value_or(m->deletion)};
    } else if (m->opens()) {
      open = RangeInterval{m->kind, m->clustering, BoundKind::InclEndBound, {}, m->deletion};
    }
  }
  // A range still open at the end of the partition runs to its end.
  if (open) out.push_back(std::move(*open));
}

// How one kind of row (regular or static) of an input lands in the merge:
// each input column's index in the merge's layout (-1: not there) and its
// drop timestamp.
struct ColumnSide {
  std::vector<int> target;
  std::vector<std::int64_t> dropped_at;
  // Every column in the same place and none dropped: the input's rows are
  // the merge's rows as they stand.
  bool identity = true;
  // The input's columns keep their relative order in the merge's layout.
  bool monotonic = true;
  // The input stamps its rows (Row::stamp), its columns are the merge's as
  // they stand, and none of them is complex or a counter: a version that is
  // newer than every other in everything can be taken whole.
  bool settles_by_stamp = false;
  // The input stamps its rows.
  bool stamped = false;
};

ColumnSide column_side(const std::vector<ColumnInfo>& from, const std::vector<ColumnInfo>& to,
                       const MergeOptions& options, bool stamped) {
  ColumnSide side;
  side.target.assign(from.size(), -1);
  side.dropped_at.assign(from.size(), kNotDropped);
  side.identity = from.size() == to.size();
  int last = -1;
  for (size_t i = 0; i < from.size(); ++i) {
    for (size_t j = 0; j < to.size(); ++j) {
      if (to[j].name == from[i].name) {
        side.target[i] = static_cast<int>(j);
        break;
      }
    }
    if (auto d = options.dropped_columns.find(from[i].name); d != options.dropped_columns.end()) {
      side.dropped_at[i] = d->second;
    }
    if (side.target[i] != static_cast<int>(i) || side.dropped_at[i] != kNotDropped) side.identity = false;
    if (side.target[i] >= 0) {
      if (side.target[i] <= last) side.monotonic = false;
      last = side.target[i];
    }
  }
  side.stamped = stamped;
  side.settles_by_stamp = stamped && side.identity && std::all_of(to.begin(), to.end(), [](const ColumnInfo& c) {
    return c.complex == ComplexKind::None && c.type.kind != CqlType::Kind::Counter;
  });
  return side;
}

struct InputColumns {
  ColumnSide regular;
  ColumnSide statics;
  // The input that decodes its rows' deferred cells; null when it defers none.
  const PartitionSource* source = nullptr;
};

// Decodes a row's deferred cells, if it has any, on the merge's thread.
Status decode_deferred(Row& row, const InputColumns& columns) {
  if (!row.cells_deferred) return {};
  if (columns.source == nullptr) {
    return fail(Error::invalid_state("a merge input handed on a row whose cells it cannot decode"));
  }
  return columns.source->decode_deferred(row);
}

Status decode_deferred(Partition& p, const InputColumns& columns) {
  if (columns.source == nullptr) return {};
  if (p.static_row) HX_TRY(decode_deferred(*p.static_row, columns));
  for (Unfiltered& u : p.unfiltereds) {
    if (Row* r = std::get_if<Row>(&u)) HX_TRY(decode_deferred(*r, columns));
  }
  return {};
}

InputColumns input_columns(const ColumnLayout& from, const ColumnLayout& to, const MergeOptions& options,
                           bool stamped) {
  return InputColumns{column_side(from.regular, to.regular, options, stamped),
                      column_side(from.statics, to.statics, options, stamped)};
}

bool same_path(const Cell& a, const Cell& b, const ColumnInfo& column) {
  if (!a.raw_path.empty() || !b.raw_path.empty()) {
    if (a.raw_path == b.raw_path) return true;
    // A user-type value written before its type gained fields is shorter
    // than the same value written after; Cassandra's comparator finds the
    // two equal (the missing fields are null), so they are one element.
    if (!holds_user_type(column.path_type)) return false;
  }
  return compare_value(a.path, b.path, column.path_type) == 0 && a.path.kind() == b.path.kind();
}

int compare_path(const Cell& a, const Cell& b, const ColumnInfo& column) {
  if (column.complex == ComplexKind::List && a.path.kind() == Value::Kind::Uuid && b.path.kind() == Value::Kind::Uuid) {
    return compare_timeuuids(a.path.get<Value::Kind::Uuid>(), b.path.get<Value::Kind::Uuid>());
  }
  return compare_value(a.path, b.path, column.path_type);
}

// Reconciles `candidate` into `current`, one cell of one column.
Status reconcile_cell(Cell& current, Cell& candidate, bool counter) {
  if (counter) return reconcile_counter_cell(current, candidate);
  if (cell_supersedes(candidate, current)) std::swap(current, candidate);
  return {};
}

void merge_row_header(Row& out, const Row& row) {
  if (!row.liveness.empty() && (out.liveness.empty() || liveness_supersedes(row.liveness, out.liveness))) {
    out.liveness = row.liveness;
  }
  if (row.deletion && (!out.deletion || deletion_supersedes(*row.deletion, *out.deletion))) {
    out.deletion = row.deletion;
    out.shadowable_deletion = row.shadowable_deletion;
  }
}

// The rows of a group share one shape: the same simple columns, in the same
// places, from inputs whose columns are the merge's. Reconciled in place in
// the first, with no allocation; the common case of generations that
// rewrite the same rows.
bool same_simple_shape(const std::vector<Row*>& versions, const std::vector<const ColumnSide*>& sides,
                       const std::vector<ColumnInfo>& columns) {
  const Row& first = *versions.front();
  if (!sides.front()->identity || first.cells.size() != first.columns.size()) return false;
  for (size_t c = 0; c < first.columns.size(); ++c) {
    const ColumnCells& cc = first.columns[c];
    if (cc.count != 1 || cc.first != c || cc.complex_deletion || columns[cc.column].complex != ComplexKind::None) {
      return false;
    }
  }
  for (size_t v = 1; v < versions.size(); ++v) {
    if (!sides[v]->identity) return false;
    const Row& row = *versions[v];
    if (row.columns.size() != first.columns.size() || row.cells.size() != row.columns.size()) return false;
    for (size_t c = 0; c < row.columns.size(); ++c) {
      const ColumnCells& cc = row.columns[c];
      // Same column in the same place, one cell each: the first's checks
      // of the column hold.
      if (cc.column != first.columns[c].column || cc.first != c || cc.count != 1 || cc.complex_deletion) return false;
    }
  }
  return true;
}

// Each cell's winner is found before anything moves; the row that wins the
// first cell is taken whole and only the cells other rows win are moved in
// (none when one generation rewrote the whole row).
Result<Row> reconcile_same_shape(std::vector<Row*>& versions, const std::vector<ColumnInfo>& columns,
                                 std::vector<std::uint32_t>& winners, std::uint32_t& taken) {
  const size_t cells = versions.front()->cells.size();
  winners.assign(cells, 0);
  for (size_t c = 0; c < cells; ++c) {
    std::uint32_t w = 0;
    for (std::uint32_t v = 1; v < versions.size(); ++v) {
      const Cell& candidate = versions[v]->cells[c];
      const Cell& current = versions[w]->cells[c];
      // Most versions differ in their timestamps: settled without the call.
      if (candidate.timestamp != current.timestamp ? candidate.timestamp > current.timestamp
                                                   : cell_supersedes(candidate, current)) {
        w = v;
      }
    }
    winners[c] = w;
  }
  const std::uint32_t base = cells == 0 ? 0 : winners.front();
  Row out = std::move(*versions[base]);
  taken = base;
  for (std::uint32_t v = 0; v < versions.size(); ++v) {
    if (v != base) merge_row_header(out, *versions[v]);
  }
  for (size_t c = 0; c < cells; ++c) {
    if (columns[out.columns[c].column].type.kind == CqlType::Kind::Counter) {
      // Counters add up their contexts rather than pick one version.
      for (std::uint32_t v = 0; v < versions.size(); ++v) {
        if (v != base) HX_TRY(reconcile_counter_cell(out.cells[c], versions[v]->cells[c]));
      }
    } else if (winners[c] != base) {
      out.cells[c] = std::move(versions[winners[c]]->cells[c]);
    }
  }
  return out;
}

// The cells of one column of a row, gathered from every version.
struct ColumnVersions {
  std::optional<DeletionTime> complex_deletion;
  std::vector<Cell> cells;
};

// Reconciles the versions of one row (all of one clustering, or all static)
// whatever their shapes and layouts.
Result<Row> reconcile_any_shape(std::vector<Row*>& versions, const std::vector<const ColumnSide*>& sides,
                                const std::vector<ColumnInfo>& columns) {
  Row out;
  out.is_static = versions.front()->is_static;
  out.clustering = std::move(versions.front()->clustering);
  out.offset = versions.front()->offset;
  std::vector<ColumnVersions> gathered(columns.size());
  for (size_t v = 0; v < versions.size(); ++v) {
    Row& row = *versions[v];
    const ColumnSide& side = *sides[v];
    merge_row_header(out, row);
    for (const ColumnCells& cc : row.columns) {
      const int target = cc.column < side.target.size() ? side.target[cc.column] : -1;
      if (target < 0) continue;
      const std::int64_t dropped_at = side.dropped_at[cc.column];
      ColumnVersions& col = gathered[static_cast<size_t>(target)];
      if (cc.complex_deletion && cc.complex_deletion->marked_for_delete_at > dropped_at &&
          (!col.complex_deletion || deletion_supersedes(*cc.complex_deletion, *col.complex_deletion))) {
        col.complex_deletion = cc.complex_deletion;
      }
      const ColumnInfo& info = columns[static_cast<size_t>(target)];
      const bool counter = info.type.kind == CqlType::Kind::Counter;
      for (std::uint32_t i = 0; i < cc.count; ++i) {
        Cell& cell = row.cells[cc.first + i];
        if (cell.timestamp <= dropped_at) continue;
        Cell* same = nullptr;
        if (info.complex == ComplexKind::None) {
          if (!col.cells.empty()) same = &col.cells.front();
        } else {
          for (Cell& c : col.cells) {
            if (same_path(c, cell, info)) {
              same = &c;
              break;
            }
          }
        }
        if (same == nullptr) {
          col.cells.push_back(std::move(cell));
        } else {
          HX_TRY(reconcile_cell(*same, cell, counter));
        }
      }
    }
  }
  for (size_t c = 0; c < gathered.size(); ++c) {
    ColumnVersions& col = gathered[c];
    if (col.cells.empty() && !col.complex_deletion) continue;
    if (columns[c].complex != ComplexKind::None && col.cells.size() > 1) {
      const ColumnInfo& info = columns[c];
      std::stable_sort(col.cells.begin(), col.cells.end(),
                       [&](const Cell& a, const Cell& b) { return compare_path(a, b, info) < 0; });
    }
    const auto first = static_cast<std::uint32_t>(out.cells.size());
    for (Cell& cell : col.cells) out.cells.push_back(std::move(cell));
    out.columns.push_back(ColumnCells{static_cast<std::uint32_t>(c), first,
                                      static_cast<std::uint32_t>(out.cells.size()) - first, col.complex_deletion});
  }
  return out;
}

// The version of a group that is the reconciled row as it stands, settled
// on the rows' stamps without reading a cell; -1 when the group needs the
// cell by cell reconciliation. A lone version is the answer. Of several,
// one wins whole when every timestamp in it is newer than every timestamp
// in the others (so each of its cells, and its liveness, beats theirs), it
// has a cell in every column (so no other column is left to them), no
// other has a liveness it lacks, and nothing in the group deletes (a
// deletion a compaction keeps would be lost).
int settled_by_stamps(const std::vector<Row*>& versions, const std::vector<const ColumnSide*>& sides,
                      size_t columns) {
  size_t newest = 0;
  for (size_t v = 0; v < versions.size(); ++v) {
    if (!sides[v]->settles_by_stamp) return -1;
    if (versions[v]->stamp.max_timestamp > versions[newest]->stamp.max_timestamp) newest = v;
  }
  if (versions.size() == 1) return 0;
  const Row& win = *versions[newest];
  if (win.columns.size() != columns || win.deletion || win.stamp.complex_deletion) return -1;
  for (size_t v = 0; v < versions.size(); ++v) {
    if (v == newest) continue;
    const Row& row = *versions[v];
    if (row.stamp.max_timestamp >= win.stamp.min_timestamp || row.deletion || row.stamp.complex_deletion ||
        (win.liveness.empty() && !row.liveness.empty())) {
      return -1;
    }
  }
  return static_cast<int>(newest);
}


// The versions of one row have clusterings the table's order has equal,
// though their bytes may differ ([1.0] and [1] of a list of decimals): the
// row takes the first version's, from the first input that holds it (a read
// orders its inputs newest generation first), whichever version its cells
// were built in.
void take_first_clustering(Row& merged, std::uint32_t taken, std::vector<Row*>& versions) {
  if (taken != 0) merged.clustering.swap(versions.front()->clustering);
}

// Reconciles the versions of one row; `taken` is the one whose row the
// result was built in.
Result<Row> reconcile_row(std::vector<Row*>& versions, const std::vector<const ColumnSide*>& sides,
                          const std::vector<ColumnInfo>& columns, std::vector<std::uint32_t>& winners,
                          std::uint32_t& taken) {
  if (const int w = settled_by_stamps(versions, sides, columns.size()); w >= 0) {
    taken = static_cast<std::uint32_t>(w);
    Row out = std::move(*versions[taken]);
    take_first_clustering(out, taken, versions);
    return out;
  }
  if (same_simple_shape(versions, sides, columns)) {
    HX_ASSIGN_OR_RETURN(Row out, reconcile_same_shape(versions, columns, winners, taken));
    take_first_clustering(out, taken, versions);
    return out;
  }
  taken = 0;
  return reconcile_any_shape(versions, sides, columns);
}

// Compaction's view of deletions: whether `a` supersedes `b`, a missing
// deletion being older than any.
bool supersedes(const std::optional<DeletionTime>& a, const std::optional<DeletionTime>& b) {
  return a && (!b || deletion_supersedes(*a, *b));
}

// Where an unfiltered sits on the clustering axis relative to the others
// (Cassandra's ClusteringComparator over prefixes and bound kinds).
int compare_positions(const std::vector<Value>& a, BoundKind ka, const std::vector<Value>& b, BoundKind kb,
                      const ColumnLayout& layout) {
  if (const int c = compare_clustering(a, b, layout); c != 0) return c;
  if (a.size() == b.size()) {
    const int x = bound_kind_order(ka);
    const int y = bound_kind_order(kb);
    return x == y ? 0 : (x < y ? -1 : 1);
  }
  return a.size() < b.size() ? bound_kind_compared_to_clustering(ka) : -bound_kind_compared_to_clustering(kb);
}

struct Purger {
  std::optional<std::int64_t> gc_before;
  std::int64_t max_purgeable = 0;
  std::int64_t now = 0;
  RowLiveness rule = RowLiveness::LiveDataUnlessViewShadowed;

  bool should_purge(std::int64_t timestamp, std::int64_t local_deletion_time) const {
    return gc_before && local_deletion_time < *gc_before && timestamp < max_purgeable;
  }
  bool should_purge(const DeletionTime& d) const {
    return should_purge(d.marked_for_delete_at, d.local_deletion_time);
  }
  bool liveness_is_live(const LivenessInfo& l) const {
    return !l.empty() && !l.expired_from_start() && (!l.expiring() || now < l.local_expiration_time);
  }

  // Whether anything in the row is deleted or expired at `now`
  // (Cassandra's Row.hasDeletion): its deletion, a column's, a tombstone,
  // or an expiring cell or liveness past its time.
  bool has_deletion(const Row& row) const {
    if (row.deletion || (row.liveness.expiring() && row.liveness.local_expiration_time <= now)) return true;
    for (const ColumnCells& cc : row.columns) {
      if (cc.complex_deletion) return true;
    }
    return std::any_of(row.cells.begin(), row.cells.end(), [&](const Cell& cell) {
      return cell.is_tombstone() || (cell.is_expiring() && cell.local_deletion_time <= now);
    });
  }

  // Purges one cell; false when it is gone. An expired value that stays
  // becomes a tombstone dated when the value was written.
  bool purge(Cell& cell) const {
    const bool expired = cell.is_expiring() && now >= cell.local_deletion_time;
    if (!cell.is_tombstone() && !expired) return true;
    if (should_purge(cell.timestamp, cell.local_deletion_time)) return false;
    if (expired) {
      cell.local_deletion_time -= cell.ttl;
      cell.ttl = 0;
      cell.flags = cell_flags::kIsDeleted | cell_flags::kHasEmptyValue;
      cell.value = Value{};
      cell.raw_value.clear();
      if (should_purge(cell.timestamp, cell.local_deletion_time)) return false;
    }
    return true;
  }

  // Purges a row's liveness, deletion, complex deletions and cells; false
  // when nothing is left.
  bool purge(Row& row) const {
    const bool had_deletion = has_deletion(row);
    const LivenessInfo standing = row.liveness;
    if (!row.liveness.empty() && !liveness_is_live(row.liveness) &&
        should_purge(row.liveness.timestamp, row.liveness.local_expiration_time)) {
      row.liveness = LivenessInfo{};
    }
    if (row.deletion && should_purge(*row.deletion)) {
      row.deletion.reset();
      row.shadowable_deletion = false;
    }
    if (rule == RowLiveness::LiveDataUnlessViewShadowed && !row.is_static && row.liveness.empty() &&
        !cells_keep_row(rule, standing)) {
      // The row's expired liveness, all that made it no row, is purged:
      // Cassandra drops the row with it, cells and all, unless a deletion
      // stays; then the liveness stays too, or the cells would come back.
      if (!row.deletion) return false;
      row.liveness = standing;
    }
    // A view that counts rows by their liveness alone (Cassandra's
    // BTreeRow.purge under enforceStrictLiveness): a row left with neither
    // a liveness nor a deletion, once anything in it was deleted, goes.
    if (rule == RowLiveness::PrimaryKeyLiveness && !row.is_static && had_deletion && row.liveness.empty() &&
        !row.deletion) {
      return false;
    }
    std::uint32_t kept_cells = 0;
    size_t kept_columns = 0;
    for (size_t c = 0; c < row.columns.size(); ++c) {
      ColumnCells cc = row.columns[c];
      if (cc.complex_deletion && should_purge(*cc.complex_deletion)) cc.complex_deletion.reset();
      const std::uint32_t first = kept_cells;
      for (std::uint32_t i = 0; i < cc.count; ++i) {
        Cell& cell = row.cells[cc.first + i];
        if (!purge(cell)) continue;
        if (kept_cells != cc.first + i) row.cells[kept_cells] = std::move(cell);
        ++kept_cells;
      }
      if (kept_cells > first || cc.complex_deletion) {
        row.columns[kept_columns++] = ColumnCells{cc.column, first, kept_cells - first, cc.complex_deletion};
      }
    }
    row.cells.resize(kept_cells);
    row.columns.resize(kept_columns);
    return !row.liveness.empty() || row.deletion || !row.columns.empty();
  }
};

// Removes from a merged row what `active` (the partition deletion or the
// open range tombstone) shadows, Cassandra's Row.Merger: the row deletion
// stays only when it supersedes `active` and then shadows the cells itself;
// a complex deletion likewise within its column. False when nothing is left.
bool shadow_for_compaction(Row& row, const std::optional<DeletionTime>& active_in) {
  std::optional<DeletionTime> active = active_in;
  if (row.deletion && row.shadowable_deletion && !row.liveness.empty() &&
      row.liveness.timestamp > row.deletion->marked_for_delete_at) {
    row.deletion.reset();
  }
  if (supersedes(row.deletion, active)) {
    active = row.deletion;
  } else {
    row.deletion.reset();
  }
  const std::int64_t covering = active ? active->marked_for_delete_at : kLiveMarkedForDeleteAt;
  if (!row.liveness.empty() && row.liveness.timestamp <= covering) row.liveness = LivenessInfo{};
  std::uint32_t kept_cells = 0;
  size_t kept_columns = 0;
  for (size_t c = 0; c < row.columns.size(); ++c) {
    ColumnCells cc = row.columns[c];
    std::int64_t column_covering = covering;
    if (supersedes(cc.complex_deletion, active)) {
      column_covering = cc.complex_deletion->marked_for_delete_at;
    } else {
      cc.complex_deletion.reset();
    }
    const std::uint32_t first = kept_cells;
    for (std::uint32_t i = 0; i < cc.count; ++i) {
      Cell& cell = row.cells[cc.first + i];
      if (cell.timestamp <= column_covering) continue;
      if (kept_cells != cc.first + i) row.cells[kept_cells] = std::move(cell);
      ++kept_cells;
    }
    if (kept_cells > first || cc.complex_deletion) {
      row.columns[kept_columns++] = ColumnCells{cc.column, first, kept_cells - first, cc.complex_deletion};
    }
  }
  row.cells.resize(kept_cells);
  row.columns.resize(kept_columns);
  return !row.liveness.empty() || row.deletion || !row.columns.empty();
}

// The merge of the versions of one partition, with the buffers it reuses.
class VersionMerger {
 public:
  Result<Partition> merge(std::vector<Partition>& versions, const std::vector<const InputColumns*>& columns,
                          const ColumnLayout& layout, const MergeOptions& options) {
    donated_.assign(versions.size(), 0);
    // Deferred cells are left undecoded only where a newer row replaces
    // theirs in a read's row by row walk; everywhere else they are needed.
    if (options.keep_tombstones || versions.size() == 1) {
      for (size_t v = 0; v < versions.size(); ++v) HX_TRY(decode_deferred(versions[v], *columns[v]));
    }
    if (options.keep_tombstones) return compact(versions, columns, layout, options);
    if (versions.size() == 1 && columns.front()->regular.identity && columns.front()->statics.identity) {
      // One input holds the key: its partition is the answer once the read
      // shadow has gone over it.
      Partition out = std::move(versions.front());
      if (columns.front()->regular.stamped) {
        apply_stamped_read_shadow(out, options.now, options.row_liveness);
      } else {
        apply_read_shadow(out, options.now, options.row_liveness);
      }
      out.deletion.reset();
      return out;
    }
    return read(versions, columns, layout, options);
  }

 private:
  std::optional<DeletionTime> partition_deletion(const std::vector<Partition>& versions) {
    std::optional<DeletionTime> out;
    for (const Partition& p : versions) {
      if (supersedes(p.deletion, out)) out = p.deletion;
    }
    return out;
  }

  Result<std::optional<Row>> merge_static(std::vector<Partition>& versions,
                                          const std::vector<const InputColumns*>& columns, const ColumnLayout& layout) {
    group_.clear();
    sides_.clear();
    for (size_t v = 0; v < versions.size(); ++v) {
      if (versions[v].static_row) {
        HX_TRY(decode_deferred(*versions[v].static_row, *columns[v]));
        group_.push_back(&*versions[v].static_row);
        sides_.push_back(&columns[v]->statics);
      }
    }
    if (group_.empty()) return std::optional<Row>();
    HX_ASSIGN_OR_RETURN(Row merged, reconcile_row(group_, sides_, layout.statics, winners_, taken_));
    return std::optional<Row>(std::move(merged));
  }

  Result<Partition> read(std::vector<Partition>& versions, const std::vector<const InputColumns*>& columns,
                         const ColumnLayout& layout, const MergeOptions& options) {
    Partition out;
    out.key = std::move(versions.front().key);
    out.offset = versions.front().offset;
    const std::optional<DeletionTime> deletion = partition_deletion(versions);
    const std::int64_t partition_covering = deletion ? deletion->marked_for_delete_at : kLiveMarkedForDeleteAt;

    // The static row: covered by the partition deletion only.
    HX_ASSIGN_OR_RETURN(std::optional<Row> static_row, merge_static(versions, columns, layout));
    if (static_row) {
      ReadShadow shadow(deletion, options.now, options.row_liveness);
      if (shadow.apply_to_row(*static_row)) out.static_row = std::move(static_row);
    }

    // Rows: a k-way walk over the versions' rows in clustering order, every
    // input's range tombstones tested against every row.
    const size_t n = versions.size();
    if (ranges_.size() < n) ranges_.resize(n);
    if (rows_.size() < n) rows_.resize(n);
    range_at_.assign(n, 0);
    row_at_.assign(n, 0);
    size_t most_rows = 0;
    for (size_t v = 0; v < n; ++v) {
      ranges_of(versions[v], ranges_[v]);
      rows_[v].clear();
      for (Unfiltered& u : versions[v].unfiltereds) {
        if (Row* r = std::get_if<Row>(&u)) rows_[v].push_back(r);
      }
      most_rows = std::max(most_rows, rows_[v].size());
    }
    // While every row so far is one version's next row, taken whole and
    // live as it stands, the rows stay where they are: when that version's
    // rows turn out to be the answer, its list of rows is handed on as is.
    int kept_from = -1;
    size_t kept = 0;
    bool keeping = true;
    auto stop_keeping = [&] {
      if (!keeping) return;
      keeping = false;
      out.unfiltereds.reserve(most_rows);
      for (size_t i = 0; i < kept; ++i) out.unfiltereds.emplace_back(std::move(*rows_[kept_from][i]));
    };
    for (;;) {
      Row* least = nullptr;
      for (size_t v = 0; v < n; ++v) {
        if (row_at_[v] == rows_[v].size()) continue;
        // The rows were built on the producers' cores: their clusterings
        // are fetched a few rows ahead, or every comparison waits on one.
        if (row_at_[v] + kClusteringLookahead < rows_[v].size()) {
          __builtin_prefetch(rows_[v][row_at_[v] + kClusteringLookahead]->clustering.data());
        }
        Row* r = rows_[v][row_at_[v]];
        if (least == nullptr || compare_clustering(r->clustering, least->clustering, layout) < 0) least = r;
      }
      if (least == nullptr) break;
      group_.clear();
      group_versions_.clear();
      sides_.clear();
      for (size_t v = 0; v < n; ++v) {
        if (row_at_[v] == rows_[v].size()) continue;
        Row* r = rows_[v][row_at_[v]];
        if (r == least || (r->clustering.size() == least->clustering.size() &&
                           compare_clustering(r->clustering, least->clustering, layout) == 0)) {
          group_.push_back(r);
          group_versions_.push_back(v);
          sides_.push_back(&columns[v]->regular);
          ++row_at_[v];
        }
      }
      std::int64_t covering = kLiveMarkedForDeleteAt;
      for (size_t v = 0; v < n; ++v) {
        const std::vector<RangeInterval>& rs = ranges_[v];
        if (rs.empty()) continue;
        size_t& at = range_at_[v];
        const std::vector<Value>& clustering = least->clustering;
        while (at < rs.size() && !rs[at].end.empty() && !end_admits(rs[at], clustering, layout)) ++at;
        for (size_t k = at; k < rs.size(); ++k) {
          if (!start_admits(rs[k], clustering, layout)) break;
          if (rs[k].end.empty() || end_admits(rs[k], clustering, layout)) {
            covering = std::max(covering, rs[k].deletion.marked_for_delete_at);
          }
        }
      }
      // Only the winner's cells are read: a deferred row that loses stays
      // undecoded.
      if (const int w = settled_by_stamps(group_, sides_, layout.regular.size());
          w >= 0 && !group_[w]->cells_deferred && live_as_it_stands(*group_[w], std::max(covering, partition_covering), options.row_liveness)) {
        Row& row = *group_[w];
        take_first_clustering(row, static_cast<std::uint32_t>(w), group_);
        const size_t version = group_versions_[w];
        ++donated_[version];
        if (keeping && (kept_from < 0 || static_cast<size_t>(kept_from) == version) &&
            rows_[version][kept] == &row) {
          kept_from = static_cast<int>(version);
          ++kept;
          continue;
        }
        stop_keeping();
        out.unfiltereds.emplace_back(std::move(row));
        continue;
      }
      stop_keeping();
      for (size_t g = 0; g < group_.size(); ++g) HX_TRY(decode_deferred(*group_[g], *columns[group_versions_[g]]));
      // Reconciling moves from the group's rows (the clustering of the
      // first among them): the ranges are tested before.
      HX_ASSIGN_OR_RETURN(Row merged, reconcile_row(group_, sides_, layout.regular, winners_, taken_));
      ++donated_[group_versions_[taken_]];
      ReadShadow shadow(deletion, options.now, options.row_liveness);
      if (covering != kLiveMarkedForDeleteAt) {
        RangeTombstoneMarker open;
        open.kind = BoundKind::InclStartBound;
        open.deletion = DeletionTime{covering, 0};
        shadow.apply_marker(open);
      }
      if (shadow.apply_to_row(merged)) out.unfiltereds.emplace_back(std::move(merged));
    }
    if (keeping && kept_from >= 0 && kept == versions[static_cast<size_t>(kept_from)].unfiltereds.size()) {
      // Its every row and no marker: the version's list is the answer.
      out.unfiltereds = std::move(versions[static_cast<size_t>(kept_from)].unfiltereds);
      return out;
    }
    stop_keeping();
    return out;
  }

  // Cassandra's compaction of one partition: the merge of rows and range
  // tombstone markers in clustering order (UnfilteredRowIterators.merge),
  // then the purge (PurgeFunction).
  Result<Partition> compact(std::vector<Partition>& versions, const std::vector<const InputColumns*>& columns,
                            const ColumnLayout& layout, const MergeOptions& options) {
    const Purger purger{options.gc_before, options.max_purgeable_timestamp, options.now, options.row_liveness};
    Partition out;
    out.key = std::move(versions.front().key);
    out.offset = versions.front().offset;
    const std::optional<DeletionTime> deletion = partition_deletion(versions);

    // What the purge is handed counts as Cassandra's compaction counts its
    // rows (CompactionIterator's total of source CQL rows): the partition's
    // static row, one for every partition whether it has one or not, then
    // each row and range tombstone marker the merge hands on.
    compacted_rows_ += 1;
    HX_ASSIGN_OR_RETURN(std::optional<Row> static_row, merge_static(versions, columns, layout));
    if (static_row && shadow_for_compaction(*static_row, deletion) && purger.purge(*static_row)) {
      out.static_row = std::move(static_row);
    }

    const size_t n = versions.size();
    row_at_.assign(n, 0);
    open_.assign(n, std::nullopt);
    // The deletion the merged stream has open: the newest of the inputs'
    // open ranges, when it supersedes the partition deletion.
    auto open_in_merged = [&]() -> std::optional<DeletionTime> {
      std::optional<DeletionTime> best;
      for (const auto& o : open_) {
        if (supersedes(o, best)) best = o;
      }
      return supersedes(best, deletion) ? best : std::nullopt;
    };
    auto position = [](const Unfiltered& u) -> std::pair<const std::vector<Value>*, BoundKind> {
      if (const Row* r = std::get_if<Row>(&u)) return {&r->clustering, BoundKind::Clustering};
      const auto& m = std::get<RangeTombstoneMarker>(u);
      return {&m.clustering, m.kind};
    };
    for (;;) {
      const Unfiltered* least = nullptr;
      for (size_t v = 0; v < n; ++v) {
        if (row_at_[v] == versions[v].unfiltereds.size()) continue;
        const Unfiltered& u = versions[v].unfiltereds[row_at_[v]];
        if (least == nullptr) {
          least = &u;
          continue;
        }
        const auto [a, ka] = position(u);
        const auto [b, kb] = position(*least);
        if (compare_positions(*a, ka, *b, kb, layout) < 0) least = &u;
      }
      if (least == nullptr) break;
      const auto [at, at_kind] = position(*least);
      const std::vector<Value> where = *at;
      group_.clear();
      group_versions_.clear();
      sides_.clear();
      bool markers = false;
      const std::optional<DeletionTime> before = open_in_merged();
      for (size_t v = 0; v < n; ++v) {
        if (row_at_[v] == versions[v].unfiltereds.size()) continue;
        Unfiltered& u = versions[v].unfiltereds[row_at_[v]];
        const auto [p, k] = position(u);
        if (compare_positions(*p, k, where, at_kind, layout) != 0) continue;
        ++row_at_[v];
        if (Row* r = std::get_if<Row>(&u)) {
          group_.push_back(r);
          group_versions_.push_back(v);
          sides_.push_back(&columns[v]->regular);
        } else {
          const auto& m = std::get<RangeTombstoneMarker>(u);
          markers = true;
          if (m.is_boundary()) {
            open_[v] = m.open_deletion;
          } else if (m.opens()) {
            open_[v] = m.deletion;
          } else {
            open_[v].reset();
          }
        }
      }
      if (markers) {
        const std::optional<DeletionTime> after = open_in_merged();
        if (before != after) {
          ++compacted_rows_;
          emit_marker(out, where, at_kind, before, after, purger);
        }
        continue;
      }
      HX_ASSIGN_OR_RETURN(Row merged, reconcile_row(group_, sides_, layout.regular, winners_, taken_));
      ++donated_[group_versions_[taken_]];
      const std::optional<DeletionTime> open = open_in_merged();
      if (shadow_for_compaction(merged, open ? open : deletion)) {
        ++compacted_rows_;
        if (purger.purge(merged)) out.unfiltereds.emplace_back(std::move(merged));
      }
    }
    if (deletion && !purger.should_purge(*deletion)) out.deletion = deletion;
    return out;
  }

  // The marker the merged stream needs where its open deletion changes from
  // `before` to `after` (RangeTombstoneMarker.Merger), less what is purged.
  static void emit_marker(Partition& out, const std::vector<Value>& where, BoundKind kind,
                          const std::optional<DeletionTime>& before, const std::optional<DeletionTime>& after,
                          const Purger& purger) {
    const bool before_clustering = bound_kind_compared_to_clustering(kind) < 0;
    const bool close = before && !purger.should_purge(*before);
    const bool open = after && !purger.should_purge(*after);
    RangeTombstoneMarker m;
    m.clustering = where;
    if (close && open) {
      m.kind = before_clustering ? BoundKind::ExclEndInclStartBoundary : BoundKind::InclEndExclStartBoundary;
      m.deletion = *before;
      m.open_deletion = *after;
    } else if (close) {
      m.kind = before_clustering ? BoundKind::ExclEndBound : BoundKind::InclEndBound;
      m.deletion = *before;
    } else if (open) {
      m.kind = before_clustering ? BoundKind::InclStartBound : BoundKind::ExclStartBound;
      m.deletion = *after;
    } else {
      return;
    }
    out.unfiltereds.emplace_back(std::move(m));
  }

  std::vector<std::vector<RangeInterval>> ranges_;
  std::vector<size_t> range_at_;
  std::vector<std::vector<Row*>> rows_;
  std::vector<size_t> row_at_;
  std::vector<Row*> group_;
  std::vector<const ColumnSide*> sides_;
  std::vector<std::optional<DeletionTime>> open_;
  std::vector<std::uint32_t> winners_;
  std::uint32_t taken_ = 0;
  // Per version, the rows of the last merged partition taken from it.
  std::vector<size_t> group_versions_;
  std::vector<size_t> donated_;
  std::uint64_t compacted_rows_ = 0;

 public:
  // The version most rows of the last merged partition came from.
  size_t donor() const {
    return static_cast<size_t>(std::max_element(donated_.begin(), donated_.end()) - donated_.begin());
  }
  // The rows compaction merges have handed to their purge so far, counted
  // as Cassandra counts them (see compact()).
  std::uint64_t compacted_rows() const { return compacted_rows_; }
};

}  // namespace

Result<Partition> merge_partition_versions(std::vector<Partition> versions,
                                           const std::vector<const ColumnLayout*>& version_layouts,
                                           const ColumnLayout& layout, const MergeOptions& options) {
  std::vector<InputColumns> columns;
  std::vector<const InputColumns*> column_ptrs;
  columns.reserve(version_layouts.size());
  for (const ColumnLayout* l : version_layouts) columns.push_back(input_columns(*l, layout, options, false));
  for (const InputColumns& c : columns) column_ptrs.push_back(&c);
  VersionMerger merger;
  return merger.merge(versions, column_ptrs, layout, options);
}

struct PartitionMerge::State {
  std::vector<InputColumns> columns;  // per input
  VersionMerger merger;
  std::vector<Partition> versions;
  std::vector<const InputColumns*> version_columns;
  std::vector<size_t> version_inputs;
};

PartitionMerge::PartitionMerge(std::vector<std::unique_ptr<PartitionSource>> inputs, ColumnLayout layout,
                               MergeOptions options)
    : inputs_(std::move(inputs)),
      state_(std::make_unique<State>()),
      done_(inputs_.size(), false),
      layout_(std::move(layout)),
      options_(std::move(options)) {
  for (const auto& input : inputs_) {
    state_->columns.push_back(input_columns(input->layout(), layout_, options_, input->stamps_rows()));
    if (input->defers_cells()) state_->columns.back().source = input.get();
  }
}

PartitionMerge::~PartitionMerge() = default;

void PartitionMerge::recycle(Partition&& done) {
  // The rows go back to the input most of the last partition's rows came
  // from: the one whose own partitions came back without them.
  if (recycle_to_ < inputs_.size()) inputs_[recycle_to_]->recycle(std::move(done));
}

std::uint64_t PartitionMerge::compacted_rows() const { return state_->merger.compacted_rows(); }

bool PartitionMerge::head_before(const Head& a, const Head& b) const {
  const int c = compare_partition_keys(a.token, a.partition.key, b.token, b.partition.key);
  return c != 0 ? c < 0 : a.input < b.input;
}

Status PartitionMerge::pull(size_t input) {
  if (done_[input]) return {};
  HX_ASSIGN_OR_RETURN(std::optional<Partition> p, inputs_[input]->next());
  if (!p) {
    done_[input] = true;
    return {};
  }
  const std::int64_t token = options_.token != nullptr ? options_.token(p->key) : partition_token(p->key);
  heap_.push_back(Head{token, input, std::move(*p)});
  std::push_heap(heap_.begin(), heap_.end(), [this](const Head& a, const Head& b) { return head_before(b, a); });
  return {};
}

Result<std::optional<Partition>> PartitionMerge::next() {
  if (failed_) return fail(*failed_);
  auto later = [this](const Head& a, const Head& b) { return head_before(b, a); };
  auto failed = [this](Error e) -> Result<std::optional<Partition>> {
    failed_ = e;
    return fail(std::move(e));
  };
  if (!primed_) {
    primed_ = true;
    for (size_t i = 0; i < inputs_.size(); ++i) {
      if (auto s = pull(i); !s) return failed(s.error());
    }
  }
  if (heap_.empty()) return std::optional<Partition>();
  std::vector<Partition>& versions = state_->versions;
  std::vector<const InputColumns*>& version_columns = state_->version_columns;
  versions.clear();
  version_columns.clear();
  state_->version_inputs.clear();
  const std::int64_t token = heap_.front().token;
  while (!heap_.empty() && heap_.front().token == token &&
         (versions.empty() || heap_.front().partition.key == versions.front().key)) {
    std::pop_heap(heap_.begin(), heap_.end(), later);
    const size_t input = heap_.back().input;
    version_columns.push_back(&state_->columns[input]);
    state_->version_inputs.push_back(input);
    versions.push_back(std::move(heap_.back().partition));
    heap_.pop_back();
    // The input's next partition must come after this one; an input out of
    // order would otherwise split a partition silently.
    if (auto s = pull(input); !s) return failed(s.error());
    for (const Head& h : heap_) {
      if (h.input == input && compare_partition_keys(h.token, h.partition.key, token, versions.front().key) < 0) {
        return failed(Error::corruption("merge input " + std::to_string(input) +
                                        " hands on partitions out of token order"));
      }
    }
  }
  auto merged = state_->merger.merge(versions, version_columns, layout_, options_);
  if (!merged) return failed(merged.error());
  recycle_to_ = state_->version_inputs[state_->merger.donor()];
  // What is left of the versions goes back to the inputs that built them,
  // but for the donor's: its rows left with the merged partition, which goes
  // back to it in their place.
  const size_t donor = state_->merger.donor();
  for (size_t v = 0; v < versions.size(); ++v) {
    if (v != donor) inputs_[state_->version_inputs[v]]->recycle(std::move(versions[v]));
  }
  return std::optional<Partition>(std::move(*merged));
}

}  // namespace hx
