/*
 * Merges the mutations of one partition into the partition to be written: static row, rows in
 * clustering order and range tombstone markers. `build_impl` first folds the mutations into
 * `RowState` slots and a `RangeList`, where reconciliation rules choose between two writes of the
 * same thing. After the last mutation it applies the deletions through `settle_row`, turns the
 * ranges into markers and merges both in order. Row slots and clustering buffers live in `Scratch`
 * and are reused by the next build, so two builds on one `PartitionBuilder` must not overlap.
 */
#include "sstable/writer/partition_builder.h"

#include <algorithm>
#include <limits>
#include <map>
#include <numeric>
#include <optional>

#include <fmt/format.h>

#include "format/values/value_encoder.h"
#include "sstable/writer/clustering_position_order.h"
#include "types/value_text.h"

namespace hx {
namespace {

using VK = Value::Kind;

constexpr std::int64_t kNoExpiry = std::numeric_limits<std::int32_t>::max();
// 100-nanosecond intervals from 1582-10-15 (the UUID epoch) to 1970-01-01.
constexpr std::uint64_t kUuidEpochOffset = 0x01B21DD213814000ULL;

// Orders deletions by timestamp, then by local deletion time: {10, 5} supersedes {9, 8} and {10,
// 4}, but not another {10, 5}. Equal deletions do not supersede each other, and `settle_row`
// depends on that when it keeps or drops one.
bool deletion_supersedes(const DeletionTime& a, const DeletionTime& b) {
  return a.marked_for_delete_at > b.marked_for_delete_at ||
         (a.marked_for_delete_at == b.marked_for_delete_at && a.local_deletion_time > b.local_deletion_time);
}

void keep_newer(std::optional<DeletionTime>& held, const DeletionTime& d) {
  if (!held || deletion_supersedes(d, *held)) held = d;
}

// At equal timestamps an expiring liveness beats one without a TTL, and of two expiring ones the
// later expiration wins. On a full tie the answer is false, so the caller keeps what it holds.
bool liveness_supersedes(const LivenessInfo& a, const LivenessInfo& b) {
  if (a.timestamp != b.timestamp) return a.timestamp > b.timestamp;
  if (a.expiring() == b.expiring()) {
    const std::int64_t ea = a.expiring() ? a.local_expiration_time : kNoExpiry;
    const std::int64_t eb = b.expiring() ? b.local_expiration_time : kNoExpiry;
    return ea > eb;
  }
  return a.expiring();
}

bool is_deleted(const Cell& c) { return (c.flags & cell_flags::kIsDeleted) != 0; }

// Cassandra's Cells.reconcile: does `update` replace `existing`?
bool cell_wins(const Cell& update, const Cell& existing, const CqlType* value_type, const ValueDecodeContext& ctx) {
  if (update.timestamp != existing.timestamp) return update.timestamp > existing.timestamp;
  // An expiring cell counts with the tombstones here, so it beats a plain live cell of the same
  // timestamp even before it has expired.
  const bool u_dead = is_deleted(update) || update.ttl != 0;
  const bool e_dead = is_deleted(existing) || existing.ttl != 0;
  if (u_dead || e_dead) {
    if (u_dead != e_dead) return u_dead;
    // Both are tombstones or expiring now. A tombstone beats an expiring cell, and two of a kind
    // are settled by the later local deletion time.
    if (is_deleted(update) != is_deleted(existing)) return is_deleted(update);
    if (update.local_deletion_time != existing.local_deletion_time) {
      return update.local_deletion_time > existing.local_deletion_time;
    }
  }
  if (value_type == nullptr) return false;
  auto u = encode_cassandra_value(*value_type, update.value, ctx);
  auto e = encode_cassandra_value(*value_type, existing.value, ctx);
  if (!u || !e) return false;
  // The larger encoded value wins: int 2 (00 00 00 02) replaces int 1 (00 00 00 01). An equal
  // value leaves the existing cell in place.
  return std::lexicographical_compare(e->begin(), e->end(), u->begin(), u->end());
}

using Position = ClusteringPrefixPosition;
using Order = ClusteringPositionOrder;

// Gives the bound that touches this one from the other side, so that two neighbouring ranges share
// no row and leave no gap: a range cut before an inclusive start at 5 ends exclusively at 5.
BoundKind inverted(BoundKind k) {
  switch (k) {
    case BoundKind::InclStartBound: return BoundKind::ExclEndBound;
    case BoundKind::ExclEndBound: return BoundKind::InclStartBound;
    case BoundKind::ExclStartBound: return BoundKind::InclEndBound;
    case BoundKind::InclEndBound: return BoundKind::ExclStartBound;
    default: return k;
  }
}

bool is_exclusive(BoundKind k) { return k == BoundKind::ExclEndBound || k == BoundKind::ExclStartBound; }

// Cassandra's RangeTombstoneList: sorted, non-overlapping ranges.
class RangeList {
 public:
  struct Range {
    Position start;
    Position end;
    DeletionTime deletion;
  };

  explicit RangeList(const Order& order) : order_(order) {}

  // A range that starts at or after the end of the last one is appended without a search.
  // Otherwise `insert_from` takes over at the first range the new one can overlap.
  void add(Position start, Position end, const DeletionTime& d) {
    if (ranges_.empty() || order_(ranges_.back().end, start) <= 0) {
      if (!empty(start, end)) ranges_.push_back({std::move(start), std::move(end), d});
      return;
    }
    // The first range whose end is after the start.
    size_t lo = 0;
    size_t hi = ranges_.size();
    while (lo < hi) {
      const size_t mid = (lo + hi) / 2;
      const int c = order_(ranges_[mid].end, start);
      // An end that ties with the start only touches it from the other side, so that range is
      // passed over and the search can stop.
      if (c == 0) {
        lo = mid + 1;
        break;
      }
      if (c < 0) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    insert_from(lo, std::move(start), std::move(end), d);
  }

  const std::vector<Range>& ranges() const { return ranges_; }

 private:
  // A range is empty when its bounds are reversed, or when they tie and one of them is exclusive:
  // [5, 5] holds the row 5, but [5, 5) holds nothing.
  bool empty(const Position& start, const Position& end) const {
    const int c = order_(start, end);
    if (c < 0) return false;
    if (c > 0) return true;
    return is_exclusive(start.kind) || is_exclusive(end.kind);
  }

  static Position invert(const Position& p) { return {inverted(p.kind), p.values}; }

  // Walks the ranges from `i` on and lays the new one over them, keeping the list sorted and free
  // of overlap. Where the new deletion has the greater timestamp it replaces what is there;
  // elsewhere the held range stays and the new one fills the gaps around it. `start` moves along
  // to the first point not yet settled. Example: with [1, 9] at 10 held, adding [3, 5] at 20 gives
  // [1, 3) at 10, [3, 5] at 20 and (5, 9] at 10.
  void insert_from(size_t i, Position start, Position end, const DeletionTime& d) {
    while (i < ranges_.size()) {
      if (empty(start, end)) return;
      Range& r = ranges_[i];
      // The timestamp alone is compared, so at equal timestamps the held range keeps its place,
      // even if its local deletion time is earlier.
      if (d.marked_for_delete_at > r.deletion.marked_for_delete_at) {
        if (order_(r.start, start) < 0) {
          Position new_end = invert(start);
          if (!empty(r.start, new_end)) {
            Range before{r.start, std::move(new_end), r.deletion};
            ranges_[i].start = start;
            ranges_.insert(ranges_.begin() + static_cast<std::ptrdiff_t>(i), std::move(before));
            ++i;
          }
        }
        // Fetched again because the insertion above may have moved the vector's elements, after
        // which `r` no longer refers to a valid range.
        Range& cur = ranges_[i];
        if (order_(end, cur.start) < 0) {
          ranges_.insert(ranges_.begin() + static_cast<std::ptrdiff_t>(i), Range{std::move(start), std::move(end), d});
          return;
        }
        if (order_(cur.end, end) <= 0) {
          if (i == ranges_.size() - 1 || order_(end, ranges_[i + 1].start) <= 0) {
            cur = Range{std::move(start), std::move(end), d};
            return;
          }
          // The new range reaches into the next one, so this slot takes the part up to the next
          // start and the loop weighs the next range by itself. With [1, 3] and [5, 7] at 10 held,
          // adding [1, 9] at 20 gives [1, 5) and [5, 9], both at 20; `build_impl` joins such
          // neighbours again when it makes the markers.
          Position next_start = ranges_[i + 1].start;
          cur = Range{std::move(start), invert(next_start), d};
          start = std::move(next_start);
          ++i;
        } else {
          Position new_start = invert(end);
          ranges_.insert(ranges_.begin() + static_cast<std::ptrdiff_t>(i), Range{std::move(start), std::move(end), d});
          ++i;
          if (!empty(new_start, ranges_[i].end)) ranges_[i].start = std::move(new_start);
          return;
        }
      } else {
        // The held range wins here, so the new one survives outside it: the part before is
        // inserted now, the part after goes round the loop again. With [3, 5] at 20 held, adding
        // [1, 9] at 10 gives [1, 3) at 10, [3, 5] at 20 and (5, 9] at 10.
        if (order_(start, r.start) < 0) {
          if (order_(end, r.start) <= 0) {
            ranges_.insert(ranges_.begin() + static_cast<std::ptrdiff_t>(i), Range{std::move(start), std::move(end), d});
            return;
          }
          Position new_end = invert(r.start);
          if (!empty(start, new_end)) {
            ranges_.insert(ranges_.begin() + static_cast<std::ptrdiff_t>(i), Range{start, std::move(new_end), d});
            ++i;
          }
        }
        if (order_(end, ranges_[i].end) <= 0) return;
        start = invert(ranges_[i].end);
        ++i;
      }
    }
    if (!empty(start, end)) ranges_.push_back({std::move(start), std::move(end), d});
  }

  const Order& order_;
  std::vector<Range> ranges_;
};

struct ComplexState {
  std::optional<DeletionTime> deletion;
  std::vector<Cell> cells;
};

struct RowState {
  LivenessInfo liveness;
  std::optional<DeletionTime> deletion;
  // Cell i is column i's when has_simple[i] is set. The cells are kept, not
  // destroyed, between rows: a row whose columns all survive hands the
  // whole vector to the written row and takes that row's old one in return.
  std::vector<Cell> simple;
  std::vector<std::uint8_t> has_simple;
  // Empty when the layout has no multi-cell column among the row's columns (static or regular);
  // otherwise it has a slot per column and is indexed as `simple` is.
  std::vector<ComplexState> complex;
};

std::vector<Value> clustering_values(const Clustering& c) {
  std::vector<Value> out;
  out.reserve(c.size());
  for (const auto& [name, v] : c) out.push_back(v);
  return out;
}

// A value of a mutation the build may consume is moved, else copied.
Value take(const Value& v) { return v; }
// Chosen when the mutations are not const, as in `build_from` and `build_into`; the caller's value
// is left moved-from.
Value take(Value& v) { return std::move(v); }

Error column_error(std::string_view column, std::string_view problem) {
  return Error::invalid_input(fmt::format("column '{}': {}", column, problem));
}

}  // namespace

// Builds a version 1 UUID whose time is the write timestamp in 100-nanosecond steps plus the
// element's index, so elements sort in list order and the same write gives the same paths again.
// Timestamp 0 and index 2 give the time 0x01B21DD213814002 and the UUID
// 13814002-1dd2-11b2-8000-000000000000.
Uuid list_cell_path(std::int64_t timestamp_micros, std::uint32_t index) {
  const std::uint64_t t = static_cast<std::uint64_t>(timestamp_micros) * 10 + kUuidEpochOffset + index;
  Uuid u{};
  u[0] = static_cast<std::uint8_t>(t >> 24);
  u[1] = static_cast<std::uint8_t>(t >> 16);
  u[2] = static_cast<std::uint8_t>(t >> 8);
  u[3] = static_cast<std::uint8_t>(t);
  u[4] = static_cast<std::uint8_t>(t >> 40);
  u[5] = static_cast<std::uint8_t>(t >> 32);
  u[6] = static_cast<std::uint8_t>(((t >> 56) & 0x0F) | 0x10);
  u[7] = static_cast<std::uint8_t>(t >> 48);
  // Sets the variant bits; the clock sequence and node stay zero, so the path depends on the
  // timestamp and the index alone.
  u[8] = 0x80;
  return u;
}

PartitionBuilder::PartitionBuilder(const TableSchema& schema, const ColumnLayout& layout, ValueDecodeContext values,
                                   std::uint32_t now_seconds)
    : schema_(schema), layout_(layout), values_(values), now_(now_seconds), scratch_(std::make_unique<Scratch>()) {
  for (size_t i = 0; i < layout.regular.size(); ++i) {
    columns_[layout.regular[i].name] = ColumnRef{false, false, static_cast<std::uint32_t>(i)};
  }
  for (size_t i = 0; i < layout.statics.size(); ++i) {
    columns_[layout.statics[i].name] = ColumnRef{true, false, static_cast<std::uint32_t>(i)};
  }
  for (const KeyColumn& k : schema.partition_keys) columns_[k.name] = ColumnRef{false, true, 0};
  for (const ClusteringColumn& c : schema.clustering_keys) columns_[c.name] = ColumnRef{false, true, 0};
}

namespace {

// Everything one build needs while it walks the mutations.
class Build {
 public:
  Build(const ColumnLayout& layout, const ValueDecodeContext& values, std::uint32_t now)
      : layout_(layout), values_(values), now_(now) {}

  bool has_complex(bool is_static) const {
    for (const ColumnInfo& c : is_static ? layout_.statics : layout_.regular) {
      if (c.complex != ComplexKind::None) return true;
    }
    return false;
  }

  void reset_row(RowState& r) const {
    r.liveness = LivenessInfo{};
    r.deletion.reset();
    // `settle_row` may have swapped this vector for a written row's cells of another size, so the
    // size is restored. Stale cells stay in it until `first_simple` or `put_simple` writes over
    // them.
    r.simple.resize(r.has_simple.size());
    std::fill(r.has_simple.begin(), r.has_simple.end(), 0);
    for (auto& c : r.complex) {
      c.deletion.reset();
      c.cells.clear();
    }
  }

  RowState fresh_row(bool is_static) const {
    const auto& columns = is_static ? layout_.statics : layout_.regular;
    RowState r;
    r.simple.resize(columns.size());
    r.has_simple.assign(columns.size(), 0);
    // Only tables with collections or user types need the complex slots.
    if (has_complex(is_static)) r.complex.resize(columns.size());
    return r;
  }

  // Gives the expiration time in 64 bits: the fixed one if there is one, else now plus the TTL.
  // The TTL limit is checked in both cases. With now at 1000, a TTL of 60 gives 1060.
  Result<std::int64_t> expiry(std::uint32_t ttl, std::optional<std::uint32_t> fixed, std::string_view column) const {
    if (ttl > kMaxTtlSeconds) {
      return fail(column_error(column, fmt::format("TTL {} is above the maximum of {} seconds", ttl, kMaxTtlSeconds)));
    }
    if (fixed) return std::int64_t{*fixed};
    return std::int64_t{now_} + ttl;
  }

  std::int64_t deletion_time(const Mutation& m) const {
    return m.local_deletion_time ? std::int64_t{*m.local_deletion_time} : std::int64_t{now_};
  }

  void put_simple(RowState& row, std::uint32_t index, Cell cell, const ColumnInfo& column) const {
    if (!row.has_simple[index] || cell_wins(cell, row.simple[index], &column.type, values_)) {
      row.simple[index] = std::move(cell);
      row.has_simple[index] = 1;
    }
  }

  // The slot of column `index` for its first write, cleared of what an
  // earlier row left in it.
  static Cell& first_simple(RowState& row, std::uint32_t index) {
    Cell& c = row.simple[index];
    // `timestamp` and `value` are not reset here: the caller must set both, or an earlier row's
    // would be written.
    c.flags = 0;
    c.local_deletion_time = 0;
    c.ttl = 0;
    if (!c.path.is_null()) c.path = Value::null();
    c.raw_value.clear();
    c.raw_path.clear();
    row.has_simple[index] = 1;
    return c;
  }

  // The type that breaks a tie between two cells of one path. For a user type the path is the
  // field's index, so field 1 compares by `field_types[1]`. A path of another kind or out of range
  // has no type, and on a tie the held cell then stays.
  const CqlType* complex_value_type(const ColumnInfo& column, const Value& path) const {
    switch (column.complex) {
      case ComplexKind::List:
      case ComplexKind::Map: return &column.value_type;
      case ComplexKind::Udt: {
        const auto i = path.kind() == VK::SmallInt ? path.get<VK::SmallInt>() : -1;
        return i >= 0 && static_cast<size_t>(i) < column.field_types.size() ? &column.field_types[i] : nullptr;
      }
      default: return nullptr;
    }
  }

  // Keeps one cell per path, with paths compared by the column's path type. The later sort in
  // `settle_row` does not merge duplicates, so uniqueness has to be kept here.
  void put_complex(RowState& row, std::uint32_t index, Cell cell, const ColumnInfo& column) const {
    auto& cells = row.complex[index].cells;
    for (Cell& held : cells) {
      if (compare_typed_values(column.path_type, held.path, cell.path, values_) == 0) {
        if (cell_wins(cell, held, complex_value_type(column, cell.path), values_)) held = std::move(cell);
        return;
      }
    }
    cells.push_back(std::move(cell));
  }

  // The cells of a whole value written to a multi-cell column.
  Status put_whole_value(RowState& row, std::uint32_t index, const ColumnInfo& column, const Value& value_in,
                         std::int64_t ts, std::uint32_t ttl, std::int64_t expiry, std::int64_t ldt) const {
    // The deletion is one step older than the write, so it removes the column's earlier content
    // but not the elements written below at `ts`: with `ts` 1000, cells up to 999 go and the new
    // ones at 1000 stay.
    keep_newer(row.complex[index].deletion, DeletionTime{ts - 1, ldt});
    const Value* vp = &value_in;
    while (vp->kind() == VK::Frozen) vp = &*vp->get<VK::Frozen>();
    const Value& value = *vp;
    // A null value writes no cells, so the deletion above is its whole effect.
    if (value.is_null()) return {};
    auto element = [&](Value path, Value v) {
      Cell c;
      c.timestamp = ts;
      c.ttl = static_cast<std::int32_t>(ttl);
      if (ttl != 0) {
        c.flags = cell_flags::kIsExpiring;
        c.local_deletion_time = expiry;
      }
      c.path = std::move(path);
      c.value = std::move(v);
      put_complex(row, index, std::move(c), column);
    };
    switch (column.complex) {
      case ComplexKind::List: {
        if (value.kind() != VK::List) break;
        const auto& items = value.get<VK::List>();
        for (size_t i = 0; i < items.size(); ++i) {
          if (items[i].is_null()) return fail(column_error(column.name, "list elements cannot be null"));
          element(Value::uuid(list_cell_path(ts, static_cast<std::uint32_t>(i))), items[i]);
        }
        return {};
      }
      case ComplexKind::Set: {
        // A list is accepted for a set column too; elements that repeat meet in `put_complex` and
        // leave one cell.
        if (value.kind() != VK::Set && value.kind() != VK::List) break;
        for (const Value& e : value.kind() == VK::Set ? value.get<VK::Set>() : value.get<VK::List>()) {
          if (e.is_null()) return fail(column_error(column.name, "set elements cannot be null"));
          element(e, Value::null());
        }
        return {};
      }
      case ComplexKind::Map: {
        if (value.kind() != VK::Map) break;
        for (const MapEntry& e : value.get<VK::Map>()) {
          if (e.key.is_null()) return fail(column_error(column.name, "map keys cannot be null"));
          element(e.key, e.value);
        }
        return {};
      }
      case ComplexKind::Udt: {
        if (value.kind() != VK::Udt) break;
        for (const UdtField& f : value.get<VK::Udt>().fields) {
          const auto it = std::find(column.field_names.begin(), column.field_names.end(), f.name);
          if (it == column.field_names.end()) {
            return fail(column_error(column.name, fmt::format("'{}' is not a field of its user type", f.name)));
          }
          // An unset field gets no cell and no tombstone of its own; the column deletion recorded
          // above already hides its earlier value.
          if (!f.value || f.value->is_null_unwrapped()) continue;
          element(Value::smallint(static_cast<std::int16_t>(it - column.field_names.begin())), *f.value);
        }
        return {};
      }
      case ComplexKind::None: break;
    }
    return fail(column_error(column.name, fmt::format("a {} value cannot be written to a column of type {}",
                                                      value_type_name(value.kind()), cql_type_debug(column.type))));
  }

  const ColumnLayout& layout_;
  const ValueDecodeContext& values_;
  std::uint32_t now_;
};

// What is left of a row once the deletions over it are applied; false when
// nothing is.
bool settle_row(RowState& row, const std::optional<DeletionTime>& active, bool is_static, const ColumnLayout& layout,
                const ValueDecodeContext& values, Row& out) {
  std::optional<DeletionTime> effective = active;
  // A row deletion is written only when it supersedes the deletion over the
  // row; a collection's deletion only when that deletion does not supersede
  // it (an equal one stays), as Cassandra's rows filter them.
  if (row.deletion && active && !deletion_supersedes(*row.deletion, *active)) row.deletion.reset();
  if (row.deletion) keep_newer(effective, *row.deletion);
  const std::int64_t shadow = effective ? effective->marked_for_delete_at : kLiveMarkedForDeleteAt;
  // Kept apart from `shadow`: with no deletion over the row, `shadow` is merely a placeholder and
  // must not hide a cell with a very low timestamp.
  const bool shadowed = effective.has_value();
  // Cleared, not replaced: a reused row keeps its buffers.
  out.is_static = is_static;
  out.clustering.clear();
  out.liveness = LivenessInfo{};
  out.shadowable_deletion = false;
  out.columns.clear();
  out.offset = 0;
  const size_t column_count = (is_static ? layout.statics : layout.regular).size();
  out.columns.reserve(column_count);
  out.deletion = row.deletion;
  // A deletion also hides writes of its own timestamp, hence `<=`: with a shadow of 10, liveness
  // at 10 goes and at 11 stays. The cells below follow the same rule.
  if (!row.liveness.empty() && !(shadowed && row.liveness.timestamp <= shadow)) out.liveness = row.liveness;
  const auto& columns = is_static ? layout.statics : layout.regular;

  // Every column simple, written and outliving the deletions: the row's
  // cells are the written row's, in column order, with no move of a cell.
  bool whole = column_count > 0 && row.complex.empty() && row.simple.size() == column_count;
  for (size_t i = 0; whole && i < column_count; ++i) {
    whole = row.has_simple[i] != 0 && !(shadowed && row.simple[i].timestamp <= shadow);
  }
  if (whole) {
    std::swap(out.cells, row.simple);
    for (size_t i = 0; i < column_count; ++i) {
      ColumnCells cc;
      cc.column = static_cast<std::uint32_t>(i);
      cc.first = static_cast<std::uint32_t>(i);
      cc.count = 1;
      out.columns.push_back(cc);
    }
    return true;
  }
  out.cells.clear();
  out.cells.reserve(column_count);
  for (size_t i = 0; i < columns.size(); ++i) {
    if (columns[i].complex == ComplexKind::None) {
      if (!row.has_simple[i]) continue;
      Cell& cell = row.simple[i];
      if (shadowed && cell.timestamp <= shadow) continue;
      ColumnCells cc;
      cc.column = static_cast<std::uint32_t>(i);
      cc.first = static_cast<std::uint32_t>(out.cells.size());
      cc.count = 1;
      out.cells.push_back(std::move(cell));
      out.columns.push_back(cc);
      continue;
    }
    if (row.complex.empty()) continue;
    ComplexState& state = row.complex[i];
    if (state.deletion && effective && deletion_supersedes(*effective, *state.deletion)) state.deletion.reset();
    std::int64_t column_shadow = shadow;
    bool column_shadowed = shadowed;
    // A collection's cells answer to the newer of two deletions, the one over the row and the
    // column's own. With a row shadow of 10 and a column deletion at 999, cells at 999 or below
    // go.
    if (state.deletion) {
      column_shadow = std::max(column_shadow, state.deletion->marked_for_delete_at);
      column_shadowed = true;
    }
    ColumnCells cc;
    cc.column = static_cast<std::uint32_t>(i);
    cc.first = static_cast<std::uint32_t>(out.cells.size());
    cc.complex_deletion = state.deletion;
    // Cells of a collection are in the order of their paths' type.
    std::stable_sort(state.cells.begin(), state.cells.end(), [&](const Cell& x, const Cell& y) {
      return compare_typed_values(columns[i].path_type, x.path, y.path, values) < 0;
    });
    for (Cell& c : state.cells) {
      if (column_shadowed && c.timestamp <= column_shadow) continue;
      out.cells.push_back(std::move(c));
      ++cc.count;
    }
    // A column left without cells is still written when it has a deletion, because that deletion
    // has to hide older data in other generations.
    if (cc.count == 0 && !cc.complex_deletion) continue;
    out.columns.push_back(cc);
  }
  return !out.liveness.empty() || out.deletion || !out.columns.empty();
}

}  // namespace

// Buffers that outlive one build. Entries past the current `row_count` are left over from earlier
// partitions and are reset before use.
struct PartitionBuilder::Scratch {
  std::vector<RowState> rows;
  std::vector<std::vector<Value>> clusterings;
};

PartitionBuilder::~PartitionBuilder() = default;

Result<Partition> PartitionBuilder::build(std::span<const std::uint8_t> key, std::span<const Mutation> mutations) const {
  Partition out;
  HX_TRY(build_impl(key, mutations, out));
  return out;
}

Result<Partition> PartitionBuilder::build_from(std::span<const std::uint8_t> key, std::span<Mutation> mutations) const {
  Partition out;
  HX_TRY(build_impl(key, mutations, out));
  return out;
}

// Fills the caller's `Partition`, whose rows from the previous call give up their buffers. After
// an error it is only partly overwritten and must not be used as a result.
Status PartitionBuilder::build_into(std::span<const std::uint8_t> key, std::span<Mutation> mutations,
                                    Partition& out) const {
  return build_impl(key, mutations, out);
}

// `M` is `const Mutation` for `build` and `Mutation` for the other two; its constness picks the
// copying or the moving `take`.
template <typename M>
Status PartitionBuilder::build_impl(std::span<const std::uint8_t> key, std::span<M> mutations, Partition& out) const {
  const Order order(layout_, values_);
  Build b(layout_, values_, now_);
  // The rows of the last partition built give their buffers to this one.
  std::vector<Unfiltered> spent = std::move(out.unfiltereds);
  out.unfiltereds.clear();
  size_t next_spent = 0;
  auto spent_row = [&]() -> Row {
    while (next_spent < spent.size()) {
      if (Row* r = std::get_if<Row>(&spent[next_spent++])) return std::move(*r);
    }
    return Row{};
  };
  out.key.assign(key.begin(), key.end());
  out.deletion.reset();
  out.offset = 0;
  out.end_offset = 0;
  const bool has_clustering = !layout_.clustering.empty();

  // Clustering rows by first appearance; the static row apart.
  std::optional<RowState> static_row;
  // Row clusterings by row number; kept from one build to the next, so a
  // row's values land in a buffer an earlier partition already grew.
  std::vector<std::vector<Value>>& clusterings = scratch_->clusterings;
  std::vector<RowState>& pool = scratch_->rows;
  size_t row_count = 0;
  auto new_row = [&]() -> size_t {
    if (row_count == pool.size()) {
      pool.push_back(b.fresh_row(false));
    } else {
      b.reset_row(pool[row_count]);
    }
    return row_count++;
  };
  RangeList ranges(order);

  // Mutations usually come in clustering order: while they do, a row is
  // found or added by looking at the last one; the first one out of order
  // builds an index of every row.
  const size_t width = layout_.clustering.size();
  auto less = [&](const std::vector<Value>& x, const std::vector<Value>& y) { return order.values(x, y, width) < 0; };
  std::map<std::vector<Value>, size_t, decltype(less)> index(less);
  bool indexed = false;
  // The clustering of a mutation is put in the slot of the next row; it
  // becomes that row when no earlier row has it.
  auto next_slot = [&]() -> std::vector<Value>& {
    if (row_count == clusterings.size()) clusterings.emplace_back();
    std::vector<Value>& slot = clusterings[row_count];
    slot.clear();
    return slot;
  };
  // Returns the row number of clustering `c`, adding a row if there is none. For clusterings 1, 2,
  // 2, 5 the last row is enough to answer 0, 1, 1, 2. A following 3 sorts before 5, so rows 0 to 2
  // go into the index and 3 becomes row 3; from then on the index answers.
  auto find_row = [&](const std::vector<Value>& c) -> size_t {
    if (!indexed) {
      const int cmp = row_count == 0 ? -1 : order.values(clusterings[row_count - 1], c, width);
      if (cmp == 0) return row_count - 1;
      if (cmp < 0) return new_row();
      for (size_t i = 0; i < row_count; ++i) index.emplace(clusterings[i], i);
      indexed = true;
    }
    const auto [it, inserted] = index.emplace(c, row_count);
    if (inserted) new_row();
    return it->second;
  };

  std::vector<std::pair<const std::string*, ColumnRef>> recent;
  std::optional<DeletionTime> partition_deletion;
  for (M& m : mutations) {
    if (m.partition_deletion) {
      keep_newer(partition_deletion,
                 {m.partition_deletion->marked_for_delete_at, m.partition_deletion->local_deletion_time});
    }
    for (const RangeTombstone& rt : m.range_tombstones) {
      // A range that starts at the top or ends at the bottom covers nothing.
      if (rt.start.kind == RangeTombstoneBound::Kind::Top || rt.end.kind == RangeTombstoneBound::Kind::Bottom) continue;
      Position start;
      Position end;
      start.values = clustering_values(rt.start.clustering);
      end.values = clustering_values(rt.end.clustering);
      if (start.values.size() > layout_.clustering.size() || end.values.size() > layout_.clustering.size()) {
        return fail(Error::invalid_input("a range deletion bound has more values than the table has clustering columns"));
      }
      // A start at the bottom and an end at the top become inclusive bounds. With no values they
      // are a prefix of every clustering, so they sort before or after all rows.
      start.kind = rt.start.kind == RangeTombstoneBound::Kind::Exclusive ? BoundKind::ExclStartBound
                                                                           : BoundKind::InclStartBound;
      end.kind = rt.end.kind == RangeTombstoneBound::Kind::Exclusive ? BoundKind::ExclEndBound
                                                                       : BoundKind::InclEndBound;
      ranges.add(std::move(start), std::move(end), {rt.marked_for_delete_at, rt.local_deletion_time});
    }

    // Points into `pool`, which can grow when a later mutation adds a row, so it must not be kept
    // beyond this mutation.
    RowState* regular = nullptr;
    // Without a clustering key, a mutation of a table with clustering columns reaches the
    // partition deletion, the ranges and the static row, but no regular row. A table without
    // clustering columns has one row, whose clustering is empty.
    const bool has_key = m.clustering_key.has_value() && !m.clustering_key->values.empty();
    if (has_key || !has_clustering) {
      std::vector<Value>& c = next_slot();
      if (has_key) {
        for (auto& [name, v] : m.clustering_key->values) c.push_back(take(v));
      }
      if (c.size() != layout_.clustering.size()) {
        return fail(Error::invalid_input(fmt::format("a row clustering of {} values for a table of {} clustering columns",
                                                     c.size(), layout_.clustering.size())));
      }
      regular = &pool[find_row(c)];
    }
    auto static_state = [&]() -> RowState& {
      if (!static_row) static_row = b.fresh_row(true);
      return *static_row;
    };

    const std::uint32_t mutation_ttl = m.ttl.value_or(0);
    std::int64_t mutation_expiry = 0;
    if (mutation_ttl != 0) {
      HX_ASSIGN_OR_RETURN(mutation_expiry, b.expiry(mutation_ttl, m.local_expiration_time, "*"));
    }
    auto column_ts = [&](const std::string& name) {
      if (m.column_write_timestamps) {
        const auto it = m.column_write_timestamps->find(name);
        if (it != m.column_write_timestamps->end()) return it->second;
      }
      return m.write_timestamp;
    };
    bool key_write = false;
    std::int64_t key_ts = std::numeric_limits<std::int64_t>::min();
    if (regular != nullptr && m.row_tombstone) {
      keep_newer(regular->deletion, {m.row_tombstone->marked_for_delete_at, m.row_tombstone->local_deletion_time});
    }

    size_t op_index = 0;
    for (auto& op : m.operations) {
      const size_t at = op_index++;
      if (std::holds_alternative<CellOperation::DeleteRow>(op.op)) {
        if (regular != nullptr) keep_newer(regular->deletion, {m.write_timestamp, b.deletion_time(m)});
        continue;
      }
      const std::string& name = std::visit(
          [](const auto& o) -> const std::string& {
            if constexpr (std::is_same_v<std::decay_t<decltype(o)>, CellOperation::DeleteRow>) {
              static const std::string kNone;
              return kNone;
            } else {
              return o.column;
            }
          },
          op.op);
      // The mutations of one partition mostly name the same columns in the
      // same places: the previous lookup at this place is tried first.
      if (at >= recent.size()) recent.resize(at + 1);
      if (recent[at].first == nullptr || *recent[at].first != name) {
        const auto it = columns_.find(name);
        if (it == columns_.end()) {
          return fail(
              Error::invalid_input(fmt::format("table {}.{} has no column '{}'", schema_.keyspace, schema_.table, name)));
        }
        recent[at] = {&it->first, it->second};
      }
      const ColumnRef ref = recent[at].second;
      // A write to a key column makes no cell. It marks the row itself as written, at the newest
      // timestamp among the key writes, and becomes the row's liveness after the loop. Without a
      // regular row it has no effect.
      if (ref.is_key) {
        if (const auto* w = std::get_if<CellOperation::Write>(&op.op); w != nullptr && regular != nullptr) {
          key_write = true;
          key_ts = std::max(key_ts, column_ts(name));
        } else if (const auto* wt = std::get_if<CellOperation::WriteWithTtl>(&op.op); wt != nullptr && regular) {
          key_write = true;
          key_ts = std::max(key_ts, column_ts(name));
        }
        continue;
      }
      if (!ref.is_static && regular == nullptr) {
        return fail(column_error(name, "a regular column needs the row's whole clustering"));
      }
      RowState& row = ref.is_static ? static_state() : *regular;
      const ColumnInfo& column = (ref.is_static ? layout_.statics : layout_.regular)[ref.index];
      const bool complex = column.complex != ComplexKind::None;
      const std::int64_t ts = column_ts(name);

      if (auto* w = std::get_if<CellOperation::Write>(&op.op)) {
        if (complex) {
          HX_TRY(b.put_whole_value(row, ref.index, column, w->value, ts, mutation_ttl, mutation_expiry, b.deletion_time(m)));
          continue;
        }
        auto fill = [&](Cell& c) {
          c.timestamp = ts;
          // A null is stored as a tombstone and takes no TTL, so it hides older values of the
          // column.
          if (w->value.is_null()) {
            c.flags = cell_flags::kIsDeleted;
            c.local_deletion_time = b.deletion_time(m);
            c.value = Value::null();
          } else {
            c.value = take(w->value);
            if (mutation_ttl != 0) {
              c.flags = cell_flags::kIsExpiring;
              c.ttl = static_cast<std::int32_t>(mutation_ttl);
              c.local_deletion_time = mutation_expiry;
            }
          }
        };
        // The first write of a column in a row (the usual case) has nothing
        // to reconcile with: it is built where it is kept.
        if (!row.has_simple[ref.index]) {
          fill(b.first_simple(row, ref.index));
          continue;
        }
        // Built apart because it may lose: filling the slot directly would destroy the held cell
        // before `cell_wins` has compared the two.
        Cell c;
        fill(c);
        b.put_simple(row, ref.index, std::move(c), column);
      } else if (auto* wt = std::get_if<CellOperation::WriteWithTtl>(&op.op)) {
        std::int64_t expiry = 0;
        if (wt->ttl != 0) {
      HX_ASSIGN_OR_RETURN(expiry, b.expiry(wt->ttl, wt->local_expiration_time, name));
    }
        if (complex) {
          HX_TRY(b.put_whole_value(row, ref.index, column, wt->value, ts, wt->ttl, expiry, b.deletion_time(m)));
          continue;
        }
        Cell c;
        c.timestamp = ts;
        if (wt->value.is_null()) {
          c.flags = cell_flags::kIsDeleted;
          c.local_deletion_time = b.deletion_time(m);
        } else {
          c.value = take(wt->value);
          if (wt->ttl != 0) {
            c.flags = cell_flags::kIsExpiring;
            c.ttl = static_cast<std::int32_t>(wt->ttl);
            c.local_deletion_time = expiry;
          }
        }
        b.put_simple(row, ref.index, std::move(c), column);
      } else if (const auto* dc = std::get_if<CellOperation::DeleteColumn>(&op.op)) {
        const std::int64_t ldt = dc->local_deletion_time ? std::int64_t{*dc->local_deletion_time} : b.deletion_time(m);
        if (complex) {
          // Unlike a whole-value write, a delete uses `ts` itself, since no element of the same
          // operation has to survive it.
          keep_newer(row.complex[ref.index].deletion, {ts, ldt});
          continue;
        }
        Cell c;
        c.timestamp = ts;
        c.flags = cell_flags::kIsDeleted;
        c.local_deletion_time = ldt;
        b.put_simple(row, ref.index, std::move(c), column);
      } else if (auto* e = std::get_if<CellOperation::WriteComplexElement>(&op.op)) {
        if (!complex) return fail(column_error(name, "an element written to a column that holds one value"));
        Cell c;
        c.timestamp = e->timestamp;
        HX_ASSIGN_OR_RETURN(c.path, decode_cassandra_value(column.path_type, e->cell_path, values_, name));
        if (e->deleted) {
          c.flags = cell_flags::kIsDeleted;
          c.local_deletion_time = e->local_deletion_time ? std::int64_t{*e->local_deletion_time} : b.deletion_time(m);
        } else {
          if (e->value) c.value = take(*e->value);
          const std::uint32_t ttl = e->ttl.value_or(0);
          if (ttl != 0) {
            // For an element with a TTL, its local deletion time is the moment it expires and is
            // used as given; without one, it is now plus the TTL.
            HX_ASSIGN_OR_RETURN(c.local_deletion_time, b.expiry(ttl, e->local_deletion_time, name));
            c.flags = cell_flags::kIsExpiring;
            c.ttl = static_cast<std::int32_t>(ttl);
          }
        }
        b.put_complex(row, ref.index, std::move(c), column);
      } else if (const auto* d = std::get_if<CellOperation::DeleteComplexColumn>(&op.op)) {
        if (!complex) return fail(column_error(name, "a collection deletion for a column that holds one value"));
        keep_newer(row.complex[ref.index].deletion, {d->marked_for_delete_at, d->local_deletion_time});
      }
    }

    if (regular != nullptr) {
      // A mutation that names a row and does nothing else counts as an insert of the bare row and
      // gives it liveness at the write timestamp. One that writes just non-key columns gives none,
      // so its row exists through its cells alone.
      const bool bare = m.operations.empty() && !m.partition_deletion && m.range_tombstones.empty() && !m.row_tombstone;
      if (key_write || bare) {
        LivenessInfo l;
        l.timestamp = key_write ? key_ts : m.write_timestamp;
        if (mutation_ttl != 0) {
          l.ttl = static_cast<std::int32_t>(mutation_ttl);
          l.local_expiration_time = mutation_expiry;
        }
        if (regular->liveness.empty() || liveness_supersedes(l, regular->liveness)) regular->liveness = l;
      }
    }
  }

  out.deletion = partition_deletion;
  out.static_row.reset();
  if (static_row) {
    Row r;
    // The static row answers to the partition deletion alone; range tombstones cover clustering
    // positions and do not reach it.
    if (settle_row(*static_row, partition_deletion, true, layout_, values_, r)) out.static_row = std::move(r);
  }

  // Rows in clustering order.
  std::vector<size_t> by_order(row_count);
  std::iota(by_order.begin(), by_order.end(), 0);
  // Rows met in clustering order (the usual case) need no sort.
  if (indexed) {
    std::stable_sort(by_order.begin(), by_order.end(), [&](size_t x, size_t y) {
      return order.values(clusterings[x], clusterings[y], layout_.clustering.size()) < 0;
    });
  }

  // Ranges the partition deletion supersedes are not written.
  std::vector<const RangeList::Range*> kept;
  for (const auto& r : ranges.ranges()) {
    if (!partition_deletion || deletion_supersedes(r.deletion, *partition_deletion)) kept.push_back(&r);
  }
  // A range that stands apart gives an opening and a closing marker, while touching ranges share
  // one boundary. [1, 5) at 10 and [5, 9] at 20 give an open at 1, a boundary at 5 and a close at
  // 9.
  std::vector<RangeTombstoneMarker> markers;
  for (size_t i = 0; i < kept.size(); ++i) {
    const auto& r = *kept[i];
    // Ranges touch when one's end and the next one's start name the same point from both sides,
    // such as 5) and [5. `RangeList` makes such pairs when it splits a range.
    const bool joins_previous = i > 0 && order(kept[i - 1]->end, r.start) == 0;
    if (joins_previous && kept[i - 1]->deletion == r.deletion) {
      // The same deletion on both sides is one range: the previous one's
      // close moves to this one's end, as Cassandra writes it.
      RangeTombstoneMarker& close = markers.back();
      close.kind = r.end.kind;
      close.clustering = r.end.values;
      continue;
    }
    if (joins_previous) {
      RangeTombstoneMarker& last = markers.back();
      // The previous close turns into a boundary: its `deletion` still belongs to the range that
      // ends, and `open_deletion` to the one that starts.
      last.kind = last.kind == BoundKind::InclEndBound ? BoundKind::InclEndExclStartBoundary
                                                       : BoundKind::ExclEndInclStartBoundary;
      last.open_deletion = r.deletion;
    } else {
      RangeTombstoneMarker open;
      open.kind = r.start.kind;
      open.clustering = r.start.values;
      open.deletion = r.deletion;
      markers.push_back(std::move(open));
    }
    RangeTombstoneMarker close;
    close.kind = r.end.kind;
    close.clustering = r.end.values;
    close.deletion = r.deletion;
    markers.push_back(std::move(close));
  }

  // Rows and markers merged in order; each row under the range covering it.
  out.unfiltereds.reserve(row_count + markers.size());
  size_t next_marker = 0;
  std::optional<DeletionTime> open_range;
  for (size_t idx : by_order) {
    std::optional<Position> row_position;
    // Markers that sort before the row are written first and set `open_range`, the deletion in
    // force at the row. That state carries over from row to row, which works because rows and
    // markers are both sorted.
    while (next_marker < markers.size()) {
      const RangeTombstoneMarker& mk = markers[next_marker];
      if (!row_position) row_position.emplace(Position{BoundKind::Clustering, clusterings[idx]});
      if (order(Position{mk.kind, mk.clustering}, *row_position) > 0) break;
      if (mk.opens()) {
        open_range = mk.open_deletion ? *mk.open_deletion : mk.deletion;
      } else {
        open_range.reset();
      }
      out.unfiltereds.emplace_back(markers[next_marker]);
      ++next_marker;
    }
    std::optional<DeletionTime> active = partition_deletion;
    if (open_range) keep_newer(active, *open_range);
    Row r = spent_row();
    if (settle_row(pool[idx], active, false, layout_, values_, r)) {
      r.clustering.assign(std::make_move_iterator(clusterings[idx].begin()),
                          std::make_move_iterator(clusterings[idx].end()));
      out.unfiltereds.emplace_back(std::move(r));
    }
  }
  // Markers after the last row still have to be written, among them the close of a range that is
  // open there; without it the range would have no end in the partition.
  for (; next_marker < markers.size(); ++next_marker) out.unfiltereds.emplace_back(markers[next_marker]);
  return {};
}

}  // namespace hx
