#include "merge/partition_merge.h"

#include <algorithm>
#include <limits>
#include <string_view>
#include <unordered_map>

#include "base/murmur3.h"
#include "format/rows/read_shadow.h"
#include "merge/reconcile.h"
#include "schema/clustering_comparison.h"
#include "types/value_order.h"

namespace hx {

namespace {

int compare_value(const Value& a, const Value& b, const CqlType& type) {
  if (a.is_null() || b.is_null()) return a.is_null() == b.is_null() ? 0 : (a.is_null() ? -1 : 1);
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

std::vector<RangeInterval> ranges_of(const Partition& p) {
  std::vector<RangeInterval> out;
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
  return out;
}

// Where a generation's column lands in the merge's layout: by name and kind.
std::vector<int> column_map(const std::vector<ColumnInfo>& from, const std::vector<ColumnInfo>& to) {
  std::vector<int> out(from.size(), -1);
  for (size_t i = 0; i < from.size(); ++i) {
    for (size_t j = 0; j < to.size(); ++j) {
      if (to[j].name == from[i].name) {
        out[i] = static_cast<int>(j);
        break;
      }
    }
  }
  return out;
}

bool same_path(const Cell& a, const Cell& b, const ColumnInfo& column) {
  if (!a.raw_path.empty() || !b.raw_path.empty()) return a.raw_path == b.raw_path;
  return compare_value(a.path, b.path, column.path_type) == 0 && a.path.kind() == b.path.kind();
}

int compare_path(const Cell& a, const Cell& b, const ColumnInfo& column) {
  if (column.complex == ComplexKind::List && a.path.kind() == Value::Kind::Uuid && b.path.kind() == Value::Kind::Uuid) {
    return compare_timeuuids(a.path.get<Value::Kind::Uuid>(), b.path.get<Value::Kind::Uuid>());
  }
  return compare_value(a.path, b.path, column.path_type);
}

// The cells of one column of a row, gathered from every version.
struct ColumnVersions {
  std::optional<DeletionTime> complex_deletion;
  std::vector<Cell> cells;
};

// Reconciles the versions of one row (all of one clustering, or all static).
Result<Row> reconcile_row(std::vector<Row*>& versions, const std::vector<const std::vector<int>*>& maps,
                          const std::vector<ColumnInfo>& columns) {
  Row out;
  out.is_static = versions.front()->is_static;
  out.clustering = std::move(versions.front()->clustering);
  out.offset = versions.front()->offset;
  std::vector<ColumnVersions> gathered(columns.size());
  for (size_t v = 0; v < versions.size(); ++v) {
    Row& row = *versions[v];
    if (!row.liveness.empty() && (out.liveness.empty() || liveness_supersedes(row.liveness, out.liveness))) {
      out.liveness = row.liveness;
    }
    if (row.deletion && (!out.deletion || deletion_supersedes(*row.deletion, *out.deletion))) {
      out.deletion = row.deletion;
    }
    for (const ColumnCells& cc : row.columns) {
      const int target = cc.column < maps[v]->size() ? (*maps[v])[cc.column] : -1;
      if (target < 0) continue;
      ColumnVersions& col = gathered[static_cast<size_t>(target)];
      if (cc.complex_deletion &&
          (!col.complex_deletion || deletion_supersedes(*cc.complex_deletion, *col.complex_deletion))) {
        col.complex_deletion = cc.complex_deletion;
      }
      const ColumnInfo& info = columns[static_cast<size_t>(target)];
      const bool counter = info.type.kind == CqlType::Kind::Counter;
      for (std::uint32_t i = 0; i < cc.count; ++i) {
        Cell& cell = row.cells[cc.first + i];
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
        } else if (counter) {
          HX_TRY(reconcile_counter_cell(*same, cell));
        } else if (cell_supersedes(cell, *same)) {
          *same = std::move(cell);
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

}  // namespace

int compare_partition_keys(std::int64_t token_a, std::span<const std::uint8_t> key_a, std::int64_t token_b,
                           std::span<const std::uint8_t> key_b) {
  if (token_a != token_b) return token_a < token_b ? -1 : 1;
  const size_t n = std::min(key_a.size(), key_b.size());
  for (size_t i = 0; i < n; ++i) {
    if (key_a[i] != key_b[i]) return key_a[i] < key_b[i] ? -1 : 1;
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

Result<Partition> merge_partition_versions(std::vector<Partition> versions,
                                           const std::vector<const ColumnLayout*>& version_layouts,
                                           const ColumnLayout& layout, const MergeOptions& options) {
  Partition out;
  out.key = std::move(versions.front().key);
  out.offset = versions.front().offset;
  std::optional<DeletionTime> partition_deletion;
  for (const Partition& p : versions) {
    if (p.deletion && (!partition_deletion || deletion_supersedes(*p.deletion, *partition_deletion))) {
      partition_deletion = p.deletion;
    }
  }
  std::vector<std::vector<int>> regular_maps;
  std::vector<std::vector<int>> static_maps;
  for (const ColumnLayout* l : version_layouts) {
    regular_maps.push_back(column_map(l->regular, layout.regular));
    static_maps.push_back(column_map(l->statics, layout.statics));
  }

  // The static row: covered by the partition deletion only.
  {
    std::vector<Row*> rows;
    std::vector<const std::vector<int>*> maps;
    for (size_t v = 0; v < versions.size(); ++v) {
      if (versions[v].static_row) {
        rows.push_back(&*versions[v].static_row);
        maps.push_back(&static_maps[v]);
      }
    }
    if (!rows.empty()) {
      HX_ASSIGN_OR_RETURN(Row merged, reconcile_row(rows, maps, layout.statics));
      ReadShadow shadow(partition_deletion, options.now);
      if (shadow.apply_to_row(merged)) out.static_row = std::move(merged);
    }
  }

  // Rows: a k-way walk over the versions' rows in clustering order, every
  // input's range tombstones tested against every row.
  std::vector<std::vector<RangeInterval>> ranges(versions.size());
  std::vector<size_t> range_at(versions.size(), 0);
  std::vector<std::vector<Row*>> rows(versions.size());
  std::vector<size_t> row_at(versions.size(), 0);
  for (size_t v = 0; v < versions.size(); ++v) {
    ranges[v] = ranges_of(versions[v]);
    for (Unfiltered& u : versions[v].unfiltereds) {
      if (Row* r = std::get_if<Row>(&u)) rows[v].push_back(r);
    }
  }
  std::vector<Row*> group;
  std::vector<const std::vector<int>*> group_maps;
  for (;;) {
    Row* least = nullptr;
    for (size_t v = 0; v < versions.size(); ++v) {
      if (row_at[v] == rows[v].size()) continue;
      Row* r = rows[v][row_at[v]];
      if (least == nullptr || compare_clustering(r->clustering, least->clustering, layout) < 0) least = r;
    }
    if (least == nullptr) break;
    // Read until the group's rows are reconciled (which moves from them).
    const std::vector<Value>& clustering = least->clustering;
    group.clear();
    group_maps.clear();
    for (size_t v = 0; v < versions.size(); ++v) {
      if (row_at[v] == rows[v].size()) continue;
      Row* r = rows[v][row_at[v]];
      if (r->clustering.size() == clustering.size() && compare_clustering(r->clustering, clustering, layout) == 0) {
        group.push_back(r);
        group_maps.push_back(&regular_maps[v]);
        ++row_at[v];
      }
    }
    std::int64_t covering = kLiveMarkedForDeleteAt;
    for (size_t v = 0; v < versions.size(); ++v) {
      const std::vector<RangeInterval>& rs = ranges[v];
      size_t& at = range_at[v];
      while (at < rs.size() && !rs[at].end.empty() && !end_admits(rs[at], clustering, layout)) ++at;
      for (size_t k = at; k < rs.size(); ++k) {
        if (!start_admits(rs[k], clustering, layout)) break;
        if (rs[k].end.empty() || end_admits(rs[k], clustering, layout)) {
          covering = std::max(covering, rs[k].deletion.marked_for_delete_at);
        }
      }
    }
    HX_ASSIGN_OR_RETURN(Row merged, reconcile_row(group, group_maps, layout.regular));
    ReadShadow shadow(partition_deletion, options.now);
    if (covering != kLiveMarkedForDeleteAt) {
      RangeTombstoneMarker open;
      open.kind = BoundKind::InclStartBound;
      open.deletion = DeletionTime{covering, 0};
      shadow.apply_marker(open);
    }
    if (shadow.apply_to_row(merged)) out.unfiltereds.emplace_back(std::move(merged));
  }
  return out;
}

PartitionMerge::PartitionMerge(std::vector<std::unique_ptr<PartitionSource>> inputs, ColumnLayout layout,
                               MergeOptions options)
    : inputs_(std::move(inputs)), done_(inputs_.size(), false), layout_(std::move(layout)), options_(options) {}

PartitionMerge::~PartitionMerge() = default;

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
  Head head{token, input, std::move(*p)};
  heap_.push_back(std::move(head));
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
  std::vector<Partition> versions;
  std::vector<const ColumnLayout*> layouts;
  const std::int64_t token = heap_.front().token;
  const Bytes key = heap_.front().partition.key;
  while (!heap_.empty() && heap_.front().token == token && heap_.front().partition.key == key) {
    std::pop_heap(heap_.begin(), heap_.end(), later);
    Head head = std::move(heap_.back());
    heap_.pop_back();
    layouts.push_back(&inputs_[head.input]->layout());
    versions.push_back(std::move(head.partition));
    // The input's next partition must come after this one; an input out of
    // order would otherwise split a partition silently.
    if (auto s = pull(head.input); !s) return failed(s.error());
    for (const Head& h : heap_) {
      if (h.input == head.input && compare_partition_keys(h.token, h.partition.key, token, key) < 0) {
        return failed(Error::corruption("merge input " + std::to_string(head.input) +
                                        " hands on partitions out of token order"));
      }
    }
  }
  auto merged = merge_partition_versions(std::move(versions), layouts, layout_, options_);
  if (!merged) return failed(merged.error());
  return std::optional<Partition>(std::move(*merged));
}

}  // namespace hx
