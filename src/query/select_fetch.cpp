#include "query/select_fetch.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <limits>
#include <span>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "base/interrupt.h"
#include "engine/table_scans.h"
#include "format/rows/column_value.h"
#include "format/rows/read_shadow.h"
#include "format/values/partition_key_codec.h"
#include "query/key_lookup.h"
#include "query/parallel_scan.h"
#include "query/row_eval.h"
#include "query/token_range.h"
#include "query/value_ops.h"

namespace hx::query {

namespace {

// Most result rows whose slots share one allocation.
constexpr size_t kRowsPerBlock = 64;

// The fewest rows room is made for at once in a partition read by key.
constexpr size_t kFirstRows = 8;

// Rows a one-thread scan hands its sink at a time: few enough that a batch
// made into Python objects is still in the cache that built it.
constexpr size_t kSinkBatch = 256;

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += names[i];
  }
  return out;
}

// The bound of one literal on a clustering column, as the column stores it.
std::optional<ClusteringBound> bound_of(const Value& literal, const ClusteringColumn& column, bool inclusive) {
  const CqlTypeRef type = hx::column_type(column);
  if (!type) return std::nullopt;
  Value value = literal;
  if (auto kind = literal_kind_for_type(type)) {
    auto coerced = coerce_literal(literal, *kind);
    if (!coerced) return std::nullopt;
    value = std::move(*coerced);
  }
  if (value.is_null()) return std::nullopt;
  auto bytes = encode_key_component(*type, value);
  if (!bytes) return std::nullopt;
  ClusteringBound bound;
  bound.values.emplace_back(std::move(*bytes));
  bound.inclusive = inclusive;
  return bound;
}

// How the rows of a partition are read for the ORDER BY. CQL orders a
// partition only by its clustering columns in their order (one fixed by =
// may be left out), all in their declared direction or all against it: the
// partition is read in that direction, last row first when against, and
// rows that tie on the ordered columns come as that read gives them, as
// Cassandra gives them, whatever the select list holds.
struct PartitionOrder {
  bool reversed = false;
  // The read gives the ORDER BY's order: every clustering column before an
  // ordered one is ordered too or fixed by =.
  bool satisfied = false;
};

// Whether a restriction fixes its column to one value.
bool fixes_column(const PushedRestriction& r, const std::string& column) {
  if (r.token_columns || r.target != column) return false;
  return r.op == RestrictionOp::Equal || (r.op == RestrictionOp::In && r.values.size() == 1);
}

// Nothing when there is no ORDER BY or it is not one of clustering columns
// in one direction (no read order gives it).
std::optional<PartitionOrder> partition_order(const std::optional<std::vector<cql::OrderByItem>>& order_by,
                                              const ColumnLayout& layout,
                                              const std::vector<PushedRestriction>& restrictions) {
  if (!order_by || order_by->empty()) return std::nullopt;
  PartitionOrder order;
  order.satisfied = true;
  // The columns a restriction fixes to one value.
  std::unordered_set<std::string_view> fixed;
  for (const PushedRestriction& r : restrictions) {
    if (fixes_column(r, r.target)) fixed.insert(r.target);
  }
  size_t next = 0;
  for (size_t i = 0; i < order_by->size(); ++i) {
    const cql::OrderByItem& item = (*order_by)[i];
    const auto* column = std::get_if<cql::ColumnRef>(&item.expression.node);
    if (column == nullptr) return std::nullopt;
    size_t at = next;
    while (at < layout.clustering.size() && layout.clustering[at].name != column->column) ++at;
    if (at == layout.clustering.size()) return std::nullopt;
    for (size_t skipped = next; skipped < at; ++skipped) {
      order.satisfied = order.satisfied && fixed.contains(layout.clustering[skipped].name);
    }
    const bool against = item.descending != layout.clustering[at].descending;
    if (i > 0 && against != order.reversed) return std::nullopt;
    order.reversed = against;
    next = at + 1;
  }
  return order;
}

// Partitions named by an IN list come back in the order of their key
// values under the key columns' types, component by component, as
// Cassandra answers them; keys that do not compare keep their byte order.
// `key_of(item)` is the serialised key of an item: a partition, or the rows
// of one.
template <typename Item, typename KeyOf>
void sort_by_key_values(std::vector<Item>& items, const std::vector<KeyColumn>& columns, KeyOf key_of) {
  if (items.size() < 2) return;
  struct Keyed {
    std::vector<Value> values;
    std::span<const std::uint8_t> key;
    Item* item;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(items.size());
  for (Item& item : items) {
    Keyed k{{}, key_of(item), &item};
    if (auto decoded = decode_partition_key(k.key, columns)) {
      for (auto& [name, value] : *decoded) k.values.push_back(std::move(value));
    }
    keyed.push_back(std::move(k));
  }
  std::stable_sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) {
    for (size_t i = 0; i < a.values.size() && i < b.values.size(); ++i) {
      auto order = compare_values(a.values[i], b.values[i], i < columns.size() ? columns[i].type.get() : nullptr);
      if (order && *order != 0) return *order < 0;
    }
    return std::lexicographical_compare(a.key.begin(), a.key.end(), b.key.begin(), b.key.end());
  });
  std::vector<Item> sorted;
  sorted.reserve(items.size());
  for (Keyed& k : keyed) sorted.push_back(std::move(*k.item));
  items = std::move(sorted);
}

void sort_by_key_values(std::vector<Partition>& partitions, const std::vector<KeyColumn>& columns) {
  sort_by_key_values(partitions, columns, [](const Partition& p) { return std::span<const std::uint8_t>(p.key); });
}

// The rows of partitions read in token order (each partition's rows
// together), put in the order of their partitions' keys.
void sort_rows_by_key_values(std::vector<ResultRow>& rows, const std::vector<KeyColumn>& columns) {
  std::vector<std::vector<ResultRow>> partitions;
  for (ResultRow& row : rows) {
    if (partitions.empty() || !(partitions.back().front().partition_key == row.partition_key)) {
      partitions.emplace_back();
    }
    partitions.back().push_back(std::move(row));
  }
  sort_by_key_values(partitions, columns,
                     [](const std::vector<ResultRow>& p) { return p.front().partition_key.span(); });
  rows.clear();
  for (std::vector<ResultRow>& p : partitions) std::move(p.begin(), p.end(), std::back_inserter(rows));
}

}  // namespace

Status check_token_restriction(const std::vector<PushedRestriction>& restrictions, const TableSchema* schema) {
  std::optional<std::vector<std::string>> key_names;
  for (const PushedRestriction& r : restrictions) {
    if (!r.token_columns) continue;
    if (schema == nullptr) {
      return fail(Error::query_execution(
          "token() restriction requires a known table schema to validate its argument against the partition key"));
    }
    if (!key_names) {
      std::vector<KeyColumn> keys = schema->partition_keys;
      std::stable_sort(keys.begin(), keys.end(),
                       [](const KeyColumn& a, const KeyColumn& b) { return a.position < b.position; });
      key_names.emplace();
      for (const KeyColumn& k : keys) key_names->push_back(k.name);
    }
    if (*r.token_columns != *key_names) {
      return fail(Error::query_execution("token() must be applied to the entire partition key in declared order (" +
                                         joined(*key_names) + "); got token(" + joined(*r.token_columns) + ")"));
    }
  }
  return {};
}

std::optional<ClusteringSlice> clustering_slice(const std::vector<PushedRestriction>& restrictions,
                                                const TableSchema& schema, const ColumnLayout& layout) {
  if (schema.clustering_keys.empty() || layout.clustering.empty()) return std::nullopt;
  const ClusteringColumn& first = schema.clustering_keys.front();
  ClusteringSlice slice;
  bool restricted = false;
  for (const PushedRestriction& r : restrictions) {
    if (r.token_columns) continue;
    if (r.target != first.name) {
      // A later clustering column restricted: no slice of the first alone.
      if (clustering_column_named(schema, r.target) != nullptr) return std::nullopt;
      continue;
    }
    restricted = true;
    const size_t needed = r.op == RestrictionOp::Between ? 2 : 1;
    if (r.op == RestrictionOp::In || r.values.size() < needed) return std::nullopt;
    const bool inclusive = r.op == RestrictionOp::Equal || r.op == RestrictionOp::Between ||
                           r.op == RestrictionOp::GreaterThanOrEqual || r.op == RestrictionOp::LessThanOrEqual;
    auto low = bound_of(r.values.front(), first, inclusive);
    if (!low) return std::nullopt;
    switch (r.op) {
      case RestrictionOp::Equal:
        slice.start = *low;
        slice.end = std::move(*low);
        break;
      case RestrictionOp::Between: {
        auto high = bound_of(r.values[1], first, true);
        if (!high) return std::nullopt;
        slice.start = std::move(*low);
        slice.end = std::move(*high);
        break;
      }
      case RestrictionOp::GreaterThan:
      case RestrictionOp::GreaterThanOrEqual: slice.start = std::move(*low); break;
      default: slice.end = std::move(*low); break;
    }
  }
  if (!restricted) return std::nullopt;
  // Bounds were set in value order; a descending column stores the larger
  // values first. The layout tells the stored order: it comes from the
  // generations themselves.
  if (layout.clustering.front().descending) std::swap(slice.start, slice.end);
  return slice;
}

bool restrictions_match(const ResultRow& row, const std::vector<PushedRestriction>& restrictions,
                        const TokenSelection& tokens) {
  for (const PushedRestriction& r : restrictions) {
    if (!r.token_columns && !tokens.keys().answers(r) && !column_restriction_holds(row.find(r.target), r)) {
      return false;
    }
  }
  return tokens.holds(row.partition_key.span());
}

RowAssembler::RowAssembler(const TableSchema& schema, const ColumnLayout& layout,
                           const std::vector<std::string>& columns, bool with_metadata, const RowShapePtr& known,
                           const QueriedColumns* queried, std::int64_t now)
    : schema_(schema), layout_(layout), with_metadata_(with_metadata), now_(now) {
  if (queried != nullptr) take_queried(*queried);
  key_slots_.reserve(schema_.partition_keys.size());
  clustering_slots_.reserve(layout.clustering.size());
  static_slots_.reserve(layout.statics.size());
  regular_slots_.reserve(layout.regular.size());
  if (known && take_known_shape(known, columns)) return;
  // Built once per read: a wide table's column list is searched through a
  // set, never per cell.
  std::unordered_set<std::string_view> wanted(columns.begin(), columns.end());
  auto shape = std::make_shared<RowShape>();
  auto slot_of = [&](std::string_view name) {
    return columns.empty() || wanted.contains(name) ? shape->add(ColumnName(name)) : RowShape::npos;
  };
  for (const KeyColumn& k : schema_.partition_keys) key_slots_.push_back(slot_of(k.name));
  for (const ClusteringInfo& c : layout.clustering) clustering_slots_.push_back(slot_of(c.name));
  for (const ColumnInfo& c : layout.statics) static_slots_.push_back(c.in_schema ? slot_of(c.name) : RowShape::npos);
  for (const ColumnInfo& c : layout.regular) regular_slots_.push_back(c.in_schema ? slot_of(c.name) : RowShape::npos);
  shape_ = std::move(shape);
}

bool RowAssembler::take_known_shape(const RowShapePtr& known, const std::vector<std::string>& columns) {
  // The names a fresh shape would add, in the order it adds them, must sit
  // in the known shape's slots 0, 1, 2, ...: then every slot means what it
  // would have meant.
  // Only rows of every column take one: a column list would be searched
  // per name here.
  if (!columns.empty()) return false;
  std::size_t next = 0;
  bool same = true;
  auto slot_of = [&](std::string_view name) {
    const std::size_t slot = known->slot(name);
    if (slot == next) {
      ++next;
    } else if (slot == RowShape::npos || slot > next) {
      same = false;
    }
    return slot;
  };
  for (const KeyColumn& k : schema_.partition_keys) key_slots_.push_back(slot_of(k.name));
  for (const ClusteringInfo& c : layout_.clustering) clustering_slots_.push_back(slot_of(c.name));
  for (const ColumnInfo& c : layout_.statics) static_slots_.push_back(c.in_schema ? slot_of(c.name) : RowShape::npos);
  for (const ColumnInfo& c : layout_.regular) regular_slots_.push_back(c.in_schema ? slot_of(c.name) : RowShape::npos);
  if (same && next == known->size()) {
    shape_ = known;
    return true;
  }
  key_slots_.clear();
  clustering_slots_.clear();
  static_slots_.clear();
  regular_slots_.clear();
  return false;
}

void RowAssembler::take_queried(const QueriedColumns& queried) {
  reads_.assign(layout_.regular.size(), ColumnRead{});
  // A column of the schema's: a static one read makes the selection narrow
  // too, though its row (which has no liveness) is never dropped.
  // The first place of each such name, for a read of many columns.
  using Places = std::unordered_map<std::string_view, std::size_t>;
  auto places_of = [](const std::vector<ColumnInfo>& columns) {
    Places places;
    places.reserve(columns.size());
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (columns[i].in_schema) places.try_emplace(columns[i].name, i);
    }
    return places;
  };
  const Places regular = places_of(layout_.regular);
  const Places statics = places_of(layout_.statics);
  auto find = [](const Places& places, std::string_view name) -> std::optional<std::size_t> {
    const auto found = places.find(name);
    return found == places.end() ? std::nullopt : std::optional<std::size_t>(found->second);
  };
  for (const std::string& name : queried.whole) {
    if (const auto i = find(regular, name)) {
      reads_[*i].whole = true;
      narrowed_ = true;
    } else if (find(statics, name)) {
      narrowed_ = true;
    }
  }
  // Only a collection stored cell by cell is read in part; a frozen one is
  // one value, read whole.
  for (const QueriedColumns::Part& part : queried.parts) {
    if (const auto i = find(regular, part.column)) {
      const ComplexKind kind = layout_.regular[*i].complex;
      if (kind == ComplexKind::Map || kind == ComplexKind::Set) {
        reads_[*i].parts.push_back(part);
      } else {
        reads_[*i].whole = true;
      }
      narrowed_ = true;
    } else if (find(statics, part.column)) {
      narrowed_ = true;
    }
  }
}

bool RowAssembler::selects(const Row& row) const {
  if (!narrowed_) return true;
  return row_live_for(row, now_, [&](std::uint32_t column, const Cell& cell) {
    if (column >= reads_.size()) return false;
    const ColumnRead& read = reads_[column];
    if (read.whole) return true;
    const CqlType* key_type = &layout_.regular[column].path_type;
    return std::any_of(read.parts.begin(), read.parts.end(), [&](const QueriedColumns::Part& part) {
      return part.element ? collection_key_is(cell.path, *part.element)
                          : collection_key_within(cell.path, part.from, part.to, key_type);
    });
  });
}

void RowAssembler::add_cells(Row& row, const std::vector<ColumnInfo>& infos, const std::vector<std::size_t>& slots,
                             ResultRow& out) const {
  for (const ColumnCells& cc : row.columns) {
    if (cc.column >= infos.size() || slots[cc.column] == RowShape::npos) continue;
    const ColumnInfo& info = infos[cc.column];
    const std::span<Cell> cells = std::span<Cell>(row.cells).subspan(cc.first, cc.count);
    // A simple column's live cell is its value: taken, not copied (a
    // copy into the row costs the caller more than the reader's decoding
    // into a new buffer), and moved once on its way to the row.
    if (info.complex == ComplexKind::None && cells.size() == 1 && !cells.front().is_tombstone()) {
      if (cells.front().value.is_null()) continue;
      out.values.set(slots[cc.column], std::move(cells.front().value));
    } else {
      Value value = column_value(info, cells);
      if (value.is_null()) continue;
      out.values.set(slots[cc.column], std::move(value));
    }
    if (with_metadata_ && info.complex == ComplexKind::None && !cells.empty()) {
      const Cell& cell = cells.front();
      CellMetadata meta;
      meta.write_timestamp = cell.timestamp;
      if (cell.is_expiring()) meta.expires_at = cell.local_deletion_time;
      if (!out.cell_metadata) out.cell_metadata.emplace();
      out.cell_metadata->insert_or_assign(info.name, meta);
    } else if (with_metadata_ && info.complex != ComplexKind::None) {
      CellMetadata meta;
      meta.cells.emplace();
      for (const Cell& cell : cells) {
        if (cell.is_tombstone()) continue;
        std::optional<std::int64_t> expires;
        if (cell.is_expiring()) expires = cell.local_deletion_time;
        meta.cells->emplace_back(cell.timestamp, expires);
      }
      if (meta.cells->empty()) continue;
      meta.write_timestamp = meta.cells->front().first;
      meta.expires_at = meta.cells->front().second;
      if (!out.cell_metadata) out.cell_metadata.emplace();
      out.cell_metadata->insert_or_assign(info.name, std::move(meta));
    }
  }
}

void RowAssembler::append(Partition& partition, std::vector<ResultRow>& out) const {
  size_t row_count = 0;
  for (const Unfiltered& u : partition.unfiltereds) {
    const Row* row = std::get_if<Row>(&u);
    row_count += row != nullptr && selects(*row) ? 1 : 0;
  }
  if (row_count == 0 && !partition.static_row) return;
  // Rows share blocks of slots, a few dozen rows each: a block stays whole
  // while any row of it is kept, so a filter that keeps one row of a wide
  // partition holds no more than that.
  std::optional<RowBatch> batch;
  size_t unmade = std::max<size_t>(row_count, 1);
  auto next_values = [&] {
    if (!batch || batch->full()) batch.emplace(shape_, std::min(unmade, kRowsPerBlock));
    --unmade;
    return batch->next();
  };
  // The partition's own values (key and statics), copied into each of its
  // rows but the last, which takes them; its key bytes are shared, not copied.
  ResultRow base;
  base.values = next_values();
  if (auto keys = decode_partition_key(partition.key, schema_.partition_keys, schema_.keyspace)) {
    for (size_t i = 0; i < keys->size() && i < key_slots_.size(); ++i) {
      if (key_slots_[i] != RowShape::npos && !(*keys)[i].second.is_null()) {
        base.values.set(key_slots_[i], std::move((*keys)[i].second));
      }
    }
  }
  base.partition_key = PartitionKeyRef(std::move(partition.key));
  if (partition.static_row) add_cells(*partition.static_row, layout_.statics, static_slots_, base);
  // A partition with static values and no row shows them once.
  if (row_count == 0) {
    out.push_back(std::move(base));
    return;
  }
  // The slots `base` holds, set in each row from it: a row starts empty
  // rather than as a copy of every slot.
  std::vector<std::size_t> base_slots;
  for (std::size_t slot = 0; slot < base.values.slot_count(); ++slot) {
    if (base.values.at_slot(slot) != nullptr) base_slots.push_back(slot);
  }
  for (Unfiltered& u : partition.unfiltereds) {
    Row* row = std::get_if<Row>(&u);
    if (row == nullptr || !selects(*row)) continue;
    const bool last = --row_count == 0;
    // A row is made in its place, never assigned over an empty one.
    ResultRow& r = last ? out.emplace_back(std::move(base))
                        : out.emplace_back(ResultRow{next_values(), base.partition_key, base.cell_metadata});
    if (!last) {
      for (const std::size_t slot : base_slots) r.values.set(slot, *base.values.at_slot(slot));
    }
    fill_row(*row, r);
  }
}

void RowAssembler::fill_row(Row& row, ResultRow& out) const {
  for (size_t i = 0; i < row.clustering.size() && i < clustering_slots_.size(); ++i) {
    if (clustering_slots_[i] != RowShape::npos && !row.clustering[i].is_null()) {
      out.values.set(clustering_slots_[i], std::move(row.clustering[i]));
    }
  }
  add_cells(row, layout_.regular, regular_slots_, out);
}

class RowAssembler::PartitionRows final : public PartitionSink {
 public:
  // `expected`: the rows the partition likely holds (0 when unknown).
  PartitionRows(const RowAssembler& assembler, std::vector<ResultRow>& out, std::size_t expected)
      : assembler_(assembler), out_(out), block_rows_(std::clamp<std::size_t>(expected, kFirstRows, kRowsPerBlock)) {
    out_.reserve(out_.size() + block_rows_);
  }

  Status begin(const PartitionHeader& header, std::uint64_t) override {
    key_values_.clear();
    statics_.reset();
    if (auto keys = decode_partition_key(header.key, assembler_.schema_.partition_keys, assembler_.schema_.keyspace)) {
      for (size_t i = 0; i < keys->size() && i < assembler_.key_slots_.size(); ++i) {
        if (assembler_.key_slots_[i] != RowShape::npos && !(*keys)[i].second.is_null()) {
          key_values_.emplace_back(assembler_.key_slots_[i], std::move((*keys)[i].second));
        }
      }
    }
    key_ = PartitionKeyRef(header.key);
    made_ = 0;
    return {};
  }

  Status row(Row& row) override {
    if (row.is_static) {
      // The partition's static values, copied into each of its rows.
      statics_.emplace();
      statics_->values = next_values();
      assembler_.add_cells(row, assembler_.layout_.statics, assembler_.static_slots_, *statics_);
      return {};
    }
    if (!assembler_.selects(row)) return {};
    // Made in its place: no row is moved into the vector.
    ResultRow& r = out_.emplace_back(next_values(), key_);
    if (statics_) r.cell_metadata = statics_->cell_metadata;
    set_partition_values(r);
    assembler_.fill_row(row, r);
    ++made_;
    return {};
  }

  Status marker(RangeTombstoneMarker&) override { return {}; }

  Status end(std::uint64_t) override {
    // A partition with static values and no row shows them once.
    if (made_ == 0 && statics_) {
      ResultRow& r = out_.emplace_back(std::move(*statics_));
      r.partition_key = key_;
      for (auto& [slot, value] : key_values_) r.values.set(slot, std::move(value));
    }
    statics_.reset();
    return {};
  }

 private:
  // The partition's row count is not known before its rows are: the first
  // block of slots holds the rows expected, and blocks grow from there to
  // kRowsPerBlock.
  RowValues next_values() {
    if (!batch_ || batch_->full()) {
      if (batch_) block_rows_ = std::min(kRowsPerBlock, block_rows_ * 2);
      batch_.emplace(assembler_.shape_, block_rows_);
    }
    return batch_->next();
  }

  void set_partition_values(ResultRow& r) const {
    for (const auto& [slot, value] : key_values_) r.values.set(slot, value);
    if (!statics_) return;
    const RowValues& statics = statics_->values;
    for (std::size_t slot = 0; slot < statics.slot_count(); ++slot) {
      if (const Value* v = statics.at_slot(slot)) r.values.set(slot, *v);
    }
  }

  const RowAssembler& assembler_;
  std::vector<ResultRow>& out_;
  std::vector<std::pair<std::size_t, Value>> key_values_;
  std::optional<ResultRow> statics_;
  PartitionKeyRef key_;
  std::optional<RowBatch> batch_;
  std::size_t block_rows_;
  std::size_t made_ = 0;
};

HeldRows::HeldRows(const SelectRunState& state)
    : max_bytes_(state.max_held_bytes), max_rows_(state.max_held_rows), streamable_(state.streamable) {}

Status HeldRows::add(const std::vector<ResultRow>& batch) {
  return add(batch.size(), counts_bytes() ? estimate_result_rows_size(batch) : 0);
}

Status HeldRows::add(std::uint64_t rows, std::uint64_t bytes) {
  rows_ += rows;
  if (max_rows_ && rows_ > *max_rows_) return fail(unless_interrupted(too_many_result_rows(*max_rows_, streamable_)));
  if (max_bytes_ == 0) return {};
  bytes_ = bytes > std::numeric_limits<std::uint64_t>::max() - bytes_ ? std::numeric_limits<std::uint64_t>::max()
                                                                     : bytes_ + bytes;
  if (bytes_ > max_bytes_) {
    return fail(unless_interrupted(Error::memory(fmt::format(
        "the query holds more than max_memory ({} bytes) in rows ({} rows so far): add a LIMIT, narrow the "
        "WHERE clause, stream the rows, or raise memory.max_memory",
        max_bytes_, rows_))));
  }
  return {};
}

Status fetch_rows_into(const TableReadSet& set, const ScanStep& scan,
                       const std::optional<std::vector<cql::OrderByItem>>& order_by, const ReadOptions& read_options,
                       SelectRunState& state, const RowSink& sink) {
  const TableSchema* schema = set.schema.get();
  HX_TRY(check_token_restriction(scan.restrictions, schema));
  if (schema == nullptr) return fail(Error::query_execution("No schema for table " + set.table_key));
  HX_ASSIGN_OR_RETURN(std::shared_ptr<const ColumnLayout> layout, table_layout(set));
  const RowAssembler assembler(*schema, *layout, scan.columns, state.needs_cell_metadata, state.row_shape,
                               scan.queried ? &*scan.queried : nullptr, read_options.now);
  state.row_shape = assembler.shape();

  state.full_scan = false;
  const PartitionKeyLookup lookup = lookup_partitions(scan.restrictions, schema);
  // Rows are checked against every restriction but those whose values the
  // key lookup read its partitions by: each row read satisfies them.
  const bool by_key = !std::holds_alternative<NoLookup>(lookup);
  // The token() comparisons select partitions together (see TokenSelection);
  // a scan in place of a lookup selects the keys named by their bytes too.
  const TokenSelection tokens(scan.restrictions, scan.keys_named, by_key ? nullptr : schema);
  std::vector<const PushedRestriction*> unanswered;
  const std::vector<bool> answered =
      by_key ? lookup_restrictions(scan.restrictions, *schema) : std::vector<bool>(scan.restrictions.size(), false);
  for (size_t i = 0; i < scan.restrictions.size(); ++i) {
    const PushedRestriction& r = scan.restrictions[i];
    if (!r.token_columns && !answered[i] && !tokens.keys().answers(r)) unanswered.push_back(&r);
  }

  // Every route reads each partition in the ORDER BY's direction.
  const std::optional<PartitionOrder> order = partition_order(order_by, *layout, scan.restrictions);
  const bool reversed = order && order->reversed;

  std::vector<ResultRow> rows;
  // Drops the rows from `first` on that fail a restriction left to check.
  auto check_from = [&](size_t first) {
    if (unanswered.empty() && !tokens.restricts()) return;
    auto kept = std::remove_if(rows.begin() + static_cast<std::ptrdiff_t>(first), rows.end(), [&](const ResultRow& r) {
      return !tokens.holds(r.partition_key.span()) ||
             !std::all_of(unanswered.begin(), unanswered.end(), [&](const PushedRestriction* restriction) {
               return column_restriction_holds(r.find(restriction->target), *restriction);
             });
    });
    rows.erase(kept, rows.end());
  };
  auto keep = [&](Partition& p) {
    const size_t first = rows.size();
    assembler.append(p, rows);
    check_from(first);
  };

  if (const auto* single = std::get_if<SingleKey>(&lookup)) {
    std::optional<ClusteringSlice> slice;
    if (state.needs_cell_metadata) {
      state.access_path = AccessPath::MetadataPartitionLookup;
    } else {
      slice = clustering_slice(scan.restrictions, *schema, *layout);
      state.access_path = slice ? AccessPath::ClusteringSlice : AccessPath::PartitionLookup;
    }
    state.order_satisfied = order && order->satisfied;
    if (reversed) {
      if (!slice) slice.emplace();
      slice->reverse = true;
      if (!state.needs_cell_metadata) state.access_path = AccessPath::PartitionLookup;
    }
    if (!slice) {
      // The rows are made as the read decodes them: no partition is held.
      RowAssembler::PartitionRows made(assembler, rows, state.partition_rows);
      HX_TRY(point_read_into(set, *layout, single->key, read_options, made));
      state.partition_rows = rows.size();
      check_from(0);
      if (!rows.empty()) HX_TRY(sink(rows));
      return {};
    }
    HX_ASSIGN_OR_RETURN(std::optional<Partition> partition,
                        seek_partition(set, *layout, single->key, slice, read_options));
    if (partition) {
      // One row a clustering row (one for a partition of static values
      // only): the rows vector is sized once.
      rows.reserve(std::max<size_t>(1, static_cast<size_t>(std::count_if(
                                            partition->unfiltereds.begin(), partition->unfiltereds.end(),
                                            [](const Unfiltered& u) { return std::holds_alternative<Row>(u); }))));
      keep(*partition);
    }
    if (!rows.empty()) HX_TRY(sink(rows));
    return {};
  }
  if (const auto* multiple = std::get_if<MultipleKeys>(&lookup)) {
    state.access_path =
        state.needs_cell_metadata ? AccessPath::FallbackMetadataScan : AccessPath::MultiPartitionLookup;
    // The Sort step orders across partitions, keeping ties as read.
    // Each partition read, and each made into rows, is a point where the
    // caller may stop the read, as between the partitions of a scan.
    std::vector<Partition> partitions;
    for (const Bytes& key : multiple->keys) {
      HX_TRY(check_interrupt());
      HX_ASSIGN_OR_RETURN(std::optional<Partition> partition, point_read(set, *layout, key, read_options));
      if (!partition) continue;
      if (reversed) std::reverse(partition->unfiltereds.begin(), partition->unfiltereds.end());
      partitions.push_back(std::move(*partition));
    }
    sort_by_key_values(partitions, schema->partition_keys);
    for (Partition& p : partitions) {
      HX_TRY(check_interrupt());
      keep(p);
    }
    if (!rows.empty()) HX_TRY(sink(rows));
    return {};
  }

  state.access_path = state.needs_cell_metadata ? AccessPath::FallbackMetadataScan
                                                : static_cast<AccessPath>(std::get<NoLookup>(lookup).reason);
  state.full_scan = true;
  // Partitions that = and IN name by their keys, more of them than are
  // looked up one by one, come in the order of their keys as those looked
  // up do: the scan reads them in token order, so their rows are held and
  // handed on once sorted, before a limit or an aggregate takes them.
  const bool key_order = tokens.keys().names_keys();
  const std::optional<TokenBounds> bounds = tokens.scan_bounds();
  // A scan meets an ORDER BY only where the partition key is fixed by values
  // no lookup reads by (collection literals): it is read on one thread.
  std::vector<std::optional<TokenBounds>> ranges = scan_ranges(set, bounds, reversed ? 1 : state.resolved_scan_ways());
  if (ranges.size() < 2) {
    // One range is read on this thread: each partition's rows are made as
    // the scan assembles it, while it is still in the cache of the core that
    // decoded it; what the rows did not take goes back to the readers to
    // decode into.
    ScanRequest request;
    request.tokens = bounds;
    const size_t batch = state.row_budget ? std::clamp<size_t>(*state.row_budget, 1, kSinkBatch) : kSinkBatch;
    bool stopped = false;
    const Status scanned = visit_scan(set, *layout, request, read_options, [&](Partition& partition) -> Status {
      // Every partition, kept or filtered out, is a point where the caller
      // may stop the scan.
      HX_TRY(check_interrupt());
      if (reversed) std::reverse(partition.unfiltereds.begin(), partition.unfiltereds.end());
      keep(partition);
      if (key_order || rows.size() < batch) return {};
      HX_ASSIGN_OR_RETURN(const bool wanted, sink(rows));
      rows.clear();
      if (wanted) return {};
      stopped = true;
      return fail(Error::invalid_state("the rows reached their budget"));
    });
    if (stopped) return {};
    if (!scanned) return fail(scanned.error());
    if (key_order) sort_rows_by_key_values(rows, schema->partition_keys);
    if (!rows.empty()) HX_TRY(sink(rows));
    return {};
  }

  // No key was looked up: the rows are checked against every restriction.
  std::vector<PushedRestriction> checked = scan.restrictions;
  HX_ASSIGN_OR_RETURN(std::unique_ptr<RowScan> rows_scan,
                      RowScan::start(set, layout, std::make_shared<const RowAssembler>(assembler), std::move(checked), tokens,
                                     std::move(ranges),
                                     read_options));
  // Dropping the scan stops its readers.
  std::vector<ResultRow> held;
  while (true) {
    rows.clear();
    HX_ASSIGN_OR_RETURN(const bool more, rows_scan->next(rows));
    if (!more) break;
    if (key_order) {
      std::move(rows.begin(), rows.end(), std::back_inserter(held));
      continue;
    }
    HX_ASSIGN_OR_RETURN(const bool wanted, sink(rows));
    if (!wanted) return {};
  }
  if (!key_order || held.empty()) return {};
  sort_rows_by_key_values(held, schema->partition_keys);
  HX_TRY(sink(held));
  return {};
}

Result<std::vector<ResultRow>> fetch_rows(const TableReadSet& set, const ScanStep& scan,
                                          const std::optional<std::vector<cql::OrderByItem>>& order_by,
                                          const ReadOptions& read_options, SelectRunState& state) {
  std::vector<ResultRow> rows;
  HeldRows held(state);
  HX_TRY(fetch_rows_into(set, scan, order_by, read_options, state, [&](std::vector<ResultRow>& batch) -> Result<bool> {
    if (state.full_scan) HX_TRY(held.add(batch));
    if (rows.empty()) {
      rows = std::move(batch);
    } else {
      rows.insert(rows.end(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
    }
    if (!state.full_scan) return true;
    return !(state.row_budget && rows.size() >= *state.row_budget);
  }));
  return rows;
}

}  // namespace hx::query
