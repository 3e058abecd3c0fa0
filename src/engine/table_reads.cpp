#include "engine/table_reads.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <vector>

#include "format/rows/read_shadow.h"
#include "format/values/cell_value.h"
#include "merge/generation_producer.h"
#include "merge/partition_merge.h"

namespace hx {

namespace {

Status require_schema(const TableReadSet& set) {
  if (!set.schema) {
    return fail(Error::schema(fmt::format(
        "{}: no schema to reconcile its generations by, so none of its partitions can be read", set.table_key)));
  }
  return {};
}

// A slice's bounds as values of the clustering columns, for comparing the
// rows the merge hands back (which carry values, not stored bytes).
struct SliceValues {
  std::optional<std::vector<Value>> start;
  bool start_inclusive = true;
  std::optional<std::vector<Value>> end;
  bool end_inclusive = true;
};

Result<std::optional<std::vector<Value>>> bound_values(const std::optional<ClusteringBound>& bound,
                                                       const ColumnLayout& layout, const ValueDecodeContext& context) {
  if (!bound || bound->values.empty()) return std::optional<std::vector<Value>>{};
  if (bound->values.size() > layout.clustering.size()) {
    return fail(Error::invalid_input(fmt::format("a clustering bound of {} values for a table of {} clustering columns",
                                                 bound->values.size(), layout.clustering.size())));
  }
  std::vector<Value> out;
  out.reserve(bound->values.size());
  for (size_t i = 0; i < bound->values.size(); ++i) {
    if (!bound->values[i]) {
      out.push_back(Value::null());
      continue;
    }
    HX_ASSIGN_OR_RETURN(Value v, decode_cassandra_value(layout.clustering[i].type, *bound->values[i], context,
                                                        layout.clustering[i].name));
    out.push_back(std::move(v));
  }
  return std::optional<std::vector<Value>>{std::move(out)};
}

Result<SliceValues> slice_values(const ClusteringSlice& slice, const ColumnLayout& layout,
                                 const ValueDecodeContext& context) {
  SliceValues out;
  HX_ASSIGN_OR_RETURN(out.start, bound_values(slice.start, layout, context));
  HX_ASSIGN_OR_RETURN(out.end, bound_values(slice.end, layout, context));
  out.start_inclusive = !slice.start || slice.start->inclusive;
  out.end_inclusive = !slice.end || slice.end->inclusive;
  return out;
}

// A bound is a prefix: a row that shares it is inside an inclusive bound
// and outside an exclusive one.
bool in_slice(const std::vector<Value>& clustering, const SliceValues& s, const ColumnLayout& layout) {
  if (s.start) {
    const int c = compare_clustering(clustering, *s.start, layout);
    if (c < 0 || (c == 0 && !s.start_inclusive)) return false;
  }
  if (s.end) {
    const int c = compare_clustering(clustering, *s.end, layout);
    if (c > 0 || (c == 0 && !s.end_inclusive)) return false;
  }
  return true;
}

// Whether rows decoded with `from` are already rows of `to`: the same
// columns at the same indices, none of them dropped from the table.
bool same_columns(const ColumnLayout& from, const ColumnLayout& to) {
  auto same = [](const std::vector<ColumnInfo>& a, const std::vector<ColumnInfo>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (a[i].name != b[i].name || !a[i].in_schema || !b[i].in_schema) return false;
    }
    return true;
  };
  return from.clustering.size() == to.clustering.size() && same(from.regular, to.regular) &&
         same(from.statics, to.statics);
}

std::optional<Partition> live_or_none(Partition p) {
  if (!p.static_row && p.unfiltereds.empty()) return std::nullopt;
  return std::optional<Partition>{std::move(p)};
}

}  // namespace

namespace {

// The layouts of the schemas read last. A layout follows from the schema
// and its user types alone, and both are immutable once shared, so a point
// read (where building it cost a tenth of the whole SELECT) takes the one a
// read of the same schema built. Entries hold their schema and types, so an
// address is never another schema's.
class LayoutCache {
 public:
  std::shared_ptr<const ColumnLayout> find(const TableReadSet& set) {
    std::lock_guard lock(mutex_);
    for (const Entry& e : entries_) {
      if (e.layout && e.schema == set.schema && e.udts == set.udts) return e.layout;
    }
    return nullptr;
  }
  void keep(const TableReadSet& set, std::shared_ptr<const ColumnLayout> layout) {
    std::lock_guard lock(mutex_);
    entries_[next_] = Entry{set.schema, set.udts, std::move(layout)};
    next_ = (next_ + 1) % entries_.size();
  }

 private:
  static constexpr size_t kEntries = 16;
  struct Entry {
    std::shared_ptr<const TableSchema> schema;
    std::shared_ptr<const UdtRegistry> udts;
    std::shared_ptr<const ColumnLayout> layout;
  };
  std::mutex mutex_;
  std::array<Entry, kEntries> entries_;
  size_t next_ = 0;
};

LayoutCache& layout_cache() {
  static auto* cache = new LayoutCache;  // never destroyed: reads may run at exit
  return *cache;
}

}  // namespace

Result<std::shared_ptr<const ColumnLayout>> table_layout(const TableReadSet& set) {
  HX_TRY(require_schema(set));
  if (auto known = layout_cache().find(set)) return known;
  HX_ASSIGN_OR_RETURN(ColumnLayout layout,
                      ColumnLayout::build(nullptr, set.schema.get(), set.udts.get(), set.schema->keyspace));
  auto built = std::shared_ptr<const ColumnLayout>(std::make_shared<ColumnLayout>(std::move(layout)));
  layout_cache().keep(set, built);
  return built;
}

Result<std::optional<Partition>> point_read(const TableReadSet& set, const ColumnLayout& layout,
                                            std::span<const std::uint8_t> key, const ReadOptions& options) {
  return seek_partition(set, layout, key, std::nullopt, options);
}

Result<bool> point_read_into(const TableReadSet& set, const ColumnLayout& layout, std::span<const std::uint8_t> key,
                             const ReadOptions& options, PartitionSink& sink) {
  HX_TRY(require_schema(set));
  if (set.generations.size() == 1 && same_columns(set.generations.front().decoder->layout(), layout)) {
    // One copy in the table's columns: its rows go to the sink as they are
    // decoded, under the read shadow, as point_read would return them.
    const GenerationInput& g = set.generations.front();
    PointReadOptions read;
    read.decode.shadow_now = options.now;
    read.decode.row_liveness = row_liveness_of(set);
    return stream_found_partition(*g.reader, *g.decoder, key, read, sink);
  }
  HX_ASSIGN_OR_RETURN(std::optional<Partition> partition, point_read(set, layout, key, options));
  if (!partition) return false;
  PartitionHeader header;
  header.key = std::move(partition->key);
  HX_TRY(sink.begin(header, partition->offset));
  if (partition->static_row) HX_TRY(sink.row(*partition->static_row));
  for (Unfiltered& u : partition->unfiltereds) {
    if (Row* row = std::get_if<Row>(&u)) HX_TRY(sink.row(*row));
  }
  HX_TRY(sink.end(partition->end_offset));
  return true;
}

Result<std::optional<Partition>> seek_partition(const TableReadSet& set, const ColumnLayout& layout,
                                                std::span<const std::uint8_t> key,
                                                const std::optional<ClusteringSlice>& slice,
                                                const ReadOptions& options) {
  HX_TRY(require_schema(set));
  MergeOptions merge_options;
  merge_options.now = options.now;
  merge_options.row_liveness = row_liveness_of(set);
  merge_options.token = merge_token(set);

  std::vector<Partition> versions;
  std::vector<const ColumnLayout*> layouts;
  if (slice) {
    // Which generations hold the key: each lookup answers without reading
    // Data.db when its generation does not (bloom filter, index).
    std::vector<size_t> holders;
    for (size_t g = 0; g < set.generations.size(); ++g) {
      HX_ASSIGN_OR_RETURN(std::optional<PartitionExtent> extent, locate_partition(*set.generations[g].reader, *set.generations[g].decoder, key));
      if (extent) holders.push_back(g);
    }
    if (holders.empty()) return std::optional<Partition>{};
    if (holders.size() == 1) {
      // One copy: nothing to reconcile it with, so its own deletions are
      // applied while reading, and the slice narrows the read to the index
      // blocks that can hold it. No tie between two copies is settled, so
      // no stored bytes are copied.
      const GenerationInput& g = set.generations[holders.front()];
      PointReadOptions read;
      read.decode.shadow_now = options.now;
      read.decode.row_liveness = merge_options.row_liveness;
      // Read in clustering order, the order the merge takes rows in; the
      // slice's direction is applied to what it returns.
      ClusteringSlice forward = *slice;
      forward.reverse = false;
      HX_ASSIGN_OR_RETURN(std::optional<Partition> copy,
                          read_clustering_slice(*g.reader, *g.decoder, key, forward, read));
      if (!copy) return std::optional<Partition>{};
      Partition merged;
      if (same_columns(g.decoder->layout(), layout)) {
        merged = std::move(*copy);
        merged.deletion.reset();
      } else {
        // Through the merge, which maps the generation's columns onto the
        // table's.
        versions.push_back(std::move(*copy));
        HX_ASSIGN_OR_RETURN(merged, merge_partition_versions(std::move(versions), {&g.decoder->layout()}, layout,
                                                             merge_options));
      }
      if (slice->reverse) std::reverse(merged.unfiltereds.begin(), merged.unfiltereds.end());
      return live_or_none(std::move(merged));
    }
  }

  // Every copy is read whole and with its deletions as stored: a range
  // deletion that starts before a slice in one generation still covers the
  // slice's rows in another. A slice is cut after the merge. Stored bytes
  // settle ties between equal cells of two copies; where no two copies can
  // meet (one generation, or timestamps apart) they are not copied.
  PointReadOptions read;
  read.keep_raw_values = stored_bytes_for(set.generations) == StoredBytes::Keep;
  for (const GenerationInput& input : set.generations) {
    HX_ASSIGN_OR_RETURN(std::optional<Partition> copy, find_partition(*input.reader, *input.decoder, key, read));
    if (!copy) continue;
    versions.push_back(std::move(*copy));
    layouts.push_back(&input.decoder->layout());
  }
  if (versions.empty()) return std::optional<Partition>{};
  Partition merged;
  if (versions.size() == 1 && same_columns(*layouts.front(), layout)) {
    // One copy in the table's own columns: nothing to reconcile, only its
    // own deletions and expired data to take out.
    merged = std::move(versions.front());
    apply_read_shadow(merged, options.now, merge_options.row_liveness);
    merged.deletion.reset();
  } else {
    HX_ASSIGN_OR_RETURN(merged, merge_partition_versions(std::move(versions), layouts, layout, merge_options));
  }
  if (slice) {
    const ValueDecodeContext context{set.udts.get(), set.schema->keyspace};
    HX_ASSIGN_OR_RETURN(const SliceValues bounds, slice_values(*slice, layout, context));
    std::erase_if(merged.unfiltereds, [&](const Unfiltered& u) {
      const Row* row = std::get_if<Row>(&u);
      return row == nullptr || !in_slice(row->clustering, bounds, layout);
    });
    if (slice->reverse) std::reverse(merged.unfiltereds.begin(), merged.unfiltereds.end());
  }
  return live_or_none(std::move(merged));
}

}  // namespace hx
