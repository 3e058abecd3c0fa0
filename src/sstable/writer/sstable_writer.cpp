/*
 * Writes one SSTable generation: partitions come in by token order and are encoded into Data.db,
 * while their positions, keys and statistics gather for the other components. A first pass may
 * collect the timestamp and TTL minima, which must be known before the writer is created because
 * rows are encoded against them. Appends take one of two routes, through the partition builder or
 * straight from plain mutations, and both end by updating the same index, summary, filter,
 * collector and last key. Finishing closes Data.db and the index, writes the components derived
 * from that shared state, then publishes the table of contents last.
 */
#include "sstable/writer/sstable_writer.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <numeric>
#include <unordered_map>

#include <fmt/format.h>

#include "base/murmur3.h"
#include "format/filter/filter_sizing.h"
#include "format/index/summary_writer.h"
#include "format/statistics/header_builder.h"
#include "format/statistics/metadata_collector.h"
#include "format/values/value_encoder.h"
#include "sstable/writer/clustering_position_order.h"
#include "sstable/writer/component_files.h"
#include "sstable/writer/data_sink.h"
#include "sstable/writer/index_file.h"

namespace hx {
namespace {

using C = SSTableComponent;

// Cassandra's EncodingStats epochs: what the minima are when nothing set them.
constexpr std::int64_t kTimestampEpoch = 1'442'880'000'000'000;
// The same instant as kTimestampEpoch, in seconds instead of microseconds.
constexpr std::int64_t kDeletionTimeEpoch = 1'442'880'000;

// Murmur3Partitioner never hands out the minimum token.
std::int64_t token_of(std::span<const std::uint8_t> key) {
  const std::int64_t t = murmur3_token(key);
  // A hash equal to the minimum is moved to the maximum, so its key sorts at the end of the token
  // order, not at its start. Every comparison of tokens here goes through this function to agree
  // on that.
  return t == std::numeric_limits<std::int64_t>::min() ? std::numeric_limits<std::int64_t>::max() : t;
}

// Saturates rather than wraps: a local time of 3'000'000'000 becomes 2'147'483'647, where a bare
// cast would turn it negative.
std::int32_t clamp32(std::int64_t v) {
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// Column names are short: compared eight bytes at a time, inline, rather
// than through a call to memcmp for each operation of each row.
bool same_name(const std::string& a, const std::string& b) {
  const size_t n = a.size();
  if (n != b.size()) return false;
  const char* x = a.data();
  const char* y = b.data();
  size_t i = 0;
  // An 11-byte name takes one eight-byte step here and three single bytes below. The memcpy lets
  // the strings start at any alignment.
  for (; i + 8 <= n; i += 8) {
    std::uint64_t u;
    std::uint64_t v;
    std::memcpy(&u, x + i, 8);
    std::memcpy(&v, y + i, 8);
    if (u != v) return false;
  }
  for (; i < n; ++i) {
    if (x[i] != y[i]) return false;
  }
  return true;
}

// Local deletion times are 64-bit in the built partition but 32-bit in the index entry and the
// statistics, hence the clamp; the deletion timestamp passes unchanged.
BigDeletionTime big(const DeletionTime& d) { return {clamp32(d.local_deletion_time), d.marked_for_delete_at}; }

std::uint32_t clock_seconds() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::seconds>(now).count());
}

}  // namespace

// Token order, with the unsigned key bytes deciding between keys whose tokens collide. It is a
// strict order: equal keys compare false both ways, which is how the append checks reject a key
// written twice in a row and how write_generation gets equal keys side by side.
bool partition_key_less(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  const std::int64_t ta = token_of(a);
  const std::int64_t tb = token_of(b);
  if (ta != tb) return ta < tb;
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

void EncodingMinimaCollector::deletion(const DeletionTime& d) {
  timestamp(d.marked_for_delete_at);
  local_time(d.local_deletion_time);
}

// Takes in each time the row carries. The cells are walked as one flat array, since the minima do
// not depend on which column a cell belongs to.
void EncodingMinimaCollector::row(const Row& r) {
  if (!r.liveness.empty()) {
    timestamp(r.liveness.timestamp);
    if (r.liveness.expiring()) {
      ttl(r.liveness.ttl);
      local_time(r.liveness.local_expiration_time);
    }
  }
  if (r.deletion) deletion(*r.deletion);
  for (const ColumnCells& cc : r.columns) {
    if (cc.complex_deletion) deletion(*cc.complex_deletion);
  }
  for (const Cell& c : r.cells) {
    timestamp(c.timestamp);
    // A tombstone gives its local deletion time but no TTL; an expiring cell gives both. A live
    // cell without TTL gives its timestamp alone, so its unset local time cannot disturb the
    // minimum.
    if (c.is_tombstone()) {
      local_time(c.local_deletion_time);
    } else if (c.ttl != 0) {
      ttl(c.ttl);
      local_time(c.local_deletion_time);
    }
  }
}

void EncodingMinimaCollector::add(const Partition& p) {
  if (p.deletion) deletion(*p.deletion);
  if (p.static_row) row(*p.static_row);
  for (const Unfiltered& u : p.unfiltereds) {
    if (const Row* r = std::get_if<Row>(&u)) {
      row(*r);
    } else {
      const auto& m = std::get<RangeTombstoneMarker>(u);
      deletion(m.deletion);
      // A boundary marker closes one deletion and opens another, and both sets of times count.
      if (m.open_deletion) deletion(*m.open_deletion);
    }
  }
}

// A minimum still at the 64-bit maximum was never set, so it falls back to Cassandra's default:
// the epoch for the two times and 0 for the TTL. Passing the sentinel on would make it the base of
// the encoding.
EncodingMinima EncodingMinimaCollector::minima() const {
  EncodingMinima m;
  m.min_timestamp = min_ts_ == std::numeric_limits<std::int64_t>::max() ? kTimestampEpoch : min_ts_;
  m.min_local_deletion_time =
      min_ldt_ == std::numeric_limits<std::int64_t>::max() ? clamp32(kDeletionTimeEpoch) : clamp32(min_ldt_);
  m.min_ttl = min_ttl_ == std::numeric_limits<std::int64_t>::max() ? 0 : clamp32(min_ttl_);
  return m;
}

// Lives on the heap and must stay at one address: the encode context points at `layout`, the
// builder refers to `schema` and `layout`, and the collector's comparator holds a raw pointer to
// the whole State. Moving the unique_ptr that owns it is fine; copying or moving the State itself
// would leave those pointing at the old object.
struct SSTableWriter::State {
  std::filesystem::path directory;
  const DirHandle* dir() const { return options.directory_handle.get(); }
  std::uint64_t generation = 0;
  TableSchema schema;
  SSTableWriterOptions options;
  ColumnLayout layout;
  std::string keyspace;
  RowEncodeContext context;
  std::unique_ptr<PartitionBuilder> builder;
  // Doubles as the open flag: finish_unpublished empties it, and from then on appends and a second
  // finish fail with an invalid-state error.
  std::optional<DataSink> data;
  std::optional<IndexFile> index;
  SummaryBuilder summary;
  std::optional<BloomFilter> filter;
  // Hashes of the keys written, when the filter is built at finish.
  bool filter_at_finish = false;
  // Hashes rather than keys are kept, which is enough to fill a filter whose size is settled once
  // the real partition count is known.
  std::vector<Murmur3Hash> key_hashes;
  // Does nothing when the table has no filter: `filter` is then empty and `filter_at_finish` stays
  // false.
  void add_to_filter(std::span<const std::uint8_t> key) {
    if (filter_at_finish) {
      key_hashes.push_back(murmur3_hash(key));
    } else if (filter) {
      filter->add(key);
    }
  }
  double fp_chance = kDefaultBloomFilterFpChance;
  std::unique_ptr<MetadataCollector> collector;
  // An owned copy, since the caller's key span need not live past the append. Empty until the
  // first partition is written.
  std::optional<Bytes> last_key;
  // The partition append_consuming builds into, its buffers reused.
  Partition partition;
  std::uint64_t partitions = 0;

  // Plain writes (an INSERT or UPDATE of simple columns per row, rows in
  // clustering order, no deletion, TTL or column time) need no reconciling:
  // their rows are encoded straight from the mutations, with the bytes and
  // statistics the built partition would give.
  struct PlainColumn {
    bool is_key = false;
    // True for a regular column holding a single cell, that is, one that is no collection or other
    // complex kind. Static columns have both flags false, which sends a write to them to the
    // builder.
    bool simple_regular = false;
    std::uint32_t index = 0;
  };
  // One planned row. `clustering` points into the caller's mutations, and `first` and `count` mark
  // its slice of plain_cells, whose values point there too, so a plan is good only while those
  // mutations stay in place.
  struct PlainRow {
    const Clustering* clustering = nullptr;
    std::int64_t liveness_timestamp = kNoTimestamp;
    size_t first = 0;
    size_t count = 0;
  };
  std::unordered_map<std::string, PlainColumn> plain_columns;
  // The last column found at each operation position. The name pointers refer to keys inside
  // plain_columns; they hold because an unordered_map keeps its nodes in place and the map is not
  // changed after create.
  std::vector<std::pair<const std::string*, PlainColumn>> plain_recent;
  std::vector<PlainRow> plain_rows;
  std::vector<LiveCellRef> plain_cells;

  // The clustering values the collector keeps min and max of, in table order.
  int order(const ClusteringValues& a, const ClusteringValues& b) const {
    // Decodes both sides on each call, so the collector's comparisons follow the clustering types
    // and directions of the table and not raw byte order.
    return ClusteringPositionOrder(layout, context.values)(position_of(a), position_of(b));
  }

  ClusteringPrefixPosition position_of(const ClusteringValues& c) const {
    ClusteringPrefixPosition out;
    out.kind = static_cast<BoundKind>(c.bound_kind);
    for (size_t i = 0; i < c.values.size() && i < layout.clustering.size(); ++i) {
      auto v = decode_cassandra_value(layout.clustering[i].type, c.values[i], context.values);
      out.values.push_back(v ? std::move(*v) : Value{});
    }
    return out;
  }

  // A row's clustering or a marker's bound as the collector takes it; none
  // for a boundary, which is never the first or last clustering covered.
  std::optional<ClusteringValues> clustering_of(const Unfiltered& u) const {
    ClusteringValues out;
    const std::vector<Value>* values = nullptr;
    if (const Row* r = std::get_if<Row>(&u)) {
      values = &r->clustering;
      out.bound_kind = static_cast<int>(BoundKind::Clustering);
    } else {
      const auto& m = std::get<RangeTombstoneMarker>(u);
      switch (m.kind) {
        case BoundKind::InclStartBound:
        case BoundKind::ExclStartBound: out.role = ClusteringRole::Start; break;
        case BoundKind::InclEndBound:
        case BoundKind::ExclEndBound: out.role = ClusteringRole::End; break;
        default: return std::nullopt;
      }
      values = &m.clustering;
      out.bound_kind = static_cast<int>(m.kind);
    }
    // A marker's bound may be a prefix with fewer values than the table has clustering columns;
    // just the values present are encoded.
    for (size_t i = 0; i < values->size() && i < layout.clustering.size(); ++i) {
      auto bytes = encode_cassandra_value(layout.clustering[i].type, (*values)[i], context.values);
      out.values.push_back(bytes ? std::move(*bytes) : Bytes{});
    }
    return out;
  }

  // Table order of two row clusterings of full width, nulls first.
  int compare_clusterings(const Clustering& a, const Clustering& b) const {
    // Indexes both clusterings by the layout's width without checking their size, so callers must
    // have done so, as plan_plain does.
    for (size_t i = 0; i < layout.clustering.size(); ++i) {
      const Value& x = a[i].second;
      const Value& y = b[i].second;
      if (x.is_null() || y.is_null()) {
        // Decided before the descending flip below, so a null comes first in a descending column
        // as well.
        if (x.is_null() != y.is_null()) return x.is_null() ? -1 : 1;
        continue;
      }
      const ClusteringInfo& info = layout.clustering[i];
      int c = compare_typed_values(info.type, x, y, context.values);
      // With a descending int column, 5 against 3 compares as positive and is turned negative: 5
      // sorts before 3.
      if (info.descending) c = -c;
      if (c != 0) return c;
    }
    return 0;
  }

  // Whether `mutations` are plain writes; if so their rows and cells are in
  // plain_rows and plain_cells (cells in layout order).
  bool plan_plain(std::span<const Mutation> mutations) {
    // A refusal can come halfway and leave a partial plan behind. That does no harm: the caller
    // then ignores both vectors, the next call clears them, and the mutations themselves are not
    // touched, so the builder still sees them whole.
    plain_rows.clear();
    plain_cells.clear();
    const size_t width = layout.clustering.size();
    // Tables without clustering columns or with static columns go to the builder even when the
    // mutations are simple.
    if (mutations.empty() || width == 0 || !layout.statics.empty()) return false;
    for (const Mutation& m : mutations) {
      if (m.partition_deletion || !m.range_tombstones.empty() || m.row_tombstone || m.column_write_timestamps ||
          m.ttl.value_or(0) != 0) {
        return false;
      }
      // Must come before the comparison below, which reads the full width of both clusterings.
      if (!m.clustering_key || m.clustering_key->values.size() != width) return false;
      // Rows must strictly ascend. An equal clustering means two mutations of one row, which have
      // to be reconciled, and a smaller one means the rows need sorting.
      if (!plain_rows.empty() && compare_clusterings(*plain_rows.back().clustering, m.clustering_key->values) >= 0) {
        return false;
      }
      PlainRow row;
      row.clustering = &m.clustering_key->values;
      row.first = plain_cells.size();
      bool key_write = false;
      for (size_t at = 0; at < m.operations.size(); ++at) {
        const auto* w = std::get_if<CellOperation::Write>(&m.operations[at].op);
        if (w == nullptr) return false;
        // The mutations of one partition mostly name the same columns in the
        // same places: the previous lookup at this place is tried first.
        if (at >= plain_recent.size()) plain_recent.resize(at + 1);
        auto& recent = plain_recent[at];
        if (recent.first == nullptr || !same_name(*recent.first, w->column)) {
          const auto it = plain_columns.find(w->column);
          // An unknown column is not reported here: refusing the plan lets the builder return its
          // InvalidInput.
          if (it == plain_columns.end()) return false;
          recent = {&it->first, it->second};
        }
        const PlainColumn column = recent.second;
        // A key column yields no cell, but naming one gives the row liveness, as set below.
        if (column.is_key) {
          key_write = true;
          continue;
        }
        // Writing null makes a tombstone and a complex column needs a column deletion and one cell
        // per element, so both are left to the builder.
        if (!column.simple_regular || w->value.is_null()) return false;
        LiveCellRef cell{column.index, m.write_timestamp, &w->value};
        // Cells in layout order; a column written twice needs reconciling.
        size_t i = plain_cells.size();
        plain_cells.push_back(cell);
        // Insertion from the back, stopping at this row's first cell so earlier rows stay as they
        // are. With columns 0 and 2 in place and 1 arriving, 2 moves up a slot, 0 ends the loop
        // and 1 lands between them. Operations already in layout order move nothing.
        while (i > row.first && plain_cells[i - 1].column >= cell.column) {
          if (plain_cells[i - 1].column == cell.column) return false;
          plain_cells[i] = plain_cells[i - 1];
          --i;
        }
        plain_cells[i] = cell;
      }
      row.count = plain_cells.size() - row.first;
      // A mutation that names a key column, or has no operations at all, marks the row itself as
      // live. One that writes just regular columns leaves kNoTimestamp, so the row exists through
      // its cells alone.
      if (key_write || m.operations.empty()) row.liveness_timestamp = m.write_timestamp;
      plain_rows.push_back(row);
    }
    return true;
  }

  // Gives a planned row the same form as the overload above gives a built one, so both routes
  // report equal clustering bounds.
  ClusteringValues clustering_of(const Clustering& c) const {
    ClusteringValues out;
    out.bound_kind = static_cast<int>(BoundKind::Clustering);
    for (size_t i = 0; i < c.size() && i < layout.clustering.size(); ++i) {
      auto bytes = encode_cassandra_value(layout.clustering[i].type, c[i].second, context.values);
      out.values.push_back(bytes ? std::move(*bytes) : Bytes{});
    }
    return out;
  }

  // The counterpart of report for the plain route; the two must feed the collector alike. A plan
  // holds no TTLs or deletions, hence the fixed 0 and kNoDeletionTime.
  void report_plain(std::span<const std::uint8_t> key, std::uint64_t size, std::uint64_t cells) {
    for (const PlainRow& r : plain_rows) {
      if (r.liveness_timestamp != kNoTimestamp) collector->update_liveness(r.liveness_timestamp, 0, kNoDeletionTime);
      // The collector keeps only the extremes of what live cells give it:
      // the row's oldest and newest cell say as much as all of them.
      if (r.count != 0) {
        std::int64_t oldest = plain_cells[r.first].timestamp;
        std::int64_t newest = oldest;
        for (size_t i = 1; i < r.count; ++i) {
          oldest = std::min(oldest, plain_cells[r.first + i].timestamp);
          newest = std::max(newest, plain_cells[r.first + i].timestamp);
        }
        collector->update_cell(oldest, 0, kNoDeletionTime);
        if (newest != oldest) collector->update_cell(newest, 0, kNoDeletionTime);
      }
      // Simple columns have one cell each, so the cell count equals the column count that
      // report_row passes.
      collector->update_row(static_cast<std::int64_t>(r.count));
    }
    // plan_plain refuses empty input and makes one row per mutation, so there is a front row. Its
    // strict ordering makes the front and back rows the extremes.
    collector->update_clustering_values(clustering_of(*plain_rows.front().clustering));
    if (plain_rows.size() > 1) collector->update_clustering_values(clustering_of(*plain_rows.back().clustering));
    collector->add_partition(size, cells);
    collector->add_key(key);
  }

  void report_row(const Row& r) {
    if (!r.liveness.empty()) {
      collector->update_liveness(r.liveness.timestamp, r.liveness.ttl,
                                 r.liveness.expiring() ? clamp32(r.liveness.local_expiration_time) : kNoDeletionTime);
    }
    if (r.deletion) collector->update_deletion(big(*r.deletion));
    for (const ColumnCells& cc : r.columns) {
      if (cc.complex_deletion) collector->update_deletion(big(*cc.complex_deletion));
      for (std::uint32_t i = 0; i < cc.count; ++i) {
        const Cell& c = r.cells[cc.first + i];
        // An expiring cell counts as dead too, because it carries a local deletion time: the
        // moment it expires. Just cells with neither a tombstone nor a TTL report kNoDeletionTime.
        const bool dead = c.is_tombstone() || c.ttl != 0;
        collector->update_cell(c.timestamp, c.is_tombstone() ? 0 : c.ttl,
                               dead ? clamp32(c.local_deletion_time) : kNoDeletionTime);
      }
    }
    // Columns are counted, not cells: a collection with three elements adds one.
    collector->update_row(static_cast<std::int64_t>(r.columns.size()));
  }

  void report(const Partition& p, std::uint64_t size, std::uint64_t cells) {
    if (p.deletion) collector->update_deletion(big(*p.deletion));
    if (p.static_row && !p.static_row->columns.empty()) report_row(*p.static_row);
    for (const Unfiltered& u : p.unfiltereds) {
      if (const Row* r = std::get_if<Row>(&u)) {
        report_row(*r);
      } else {
        const auto& m = std::get<RangeTombstoneMarker>(u);
        collector->update_deletion(big(m.deletion));
        if (m.open_deletion) collector->update_deletion(big(*m.open_deletion));
      }
    }
    // Rows and markers are in clustering order: the first and the last are
    // the partition's extremes.
    if (!p.unfiltereds.empty()) {
      if (auto first = clustering_of(p.unfiltereds.front())) collector->update_clustering_values(*first);
      // With a single row or marker, front and back are the same and one report is enough.
      if (p.unfiltereds.size() > 1) {
        if (auto last = clustering_of(p.unfiltereds.back())) collector->update_clustering_values(*last);
      }
    }
    collector->add_partition(size, cells);
    collector->add_key(p.key);
  }
};

SSTableWriter::SSTableWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defined here, where State is a complete type, as the unique_ptr needs in order to destroy it.
SSTableWriter::~SSTableWriter() = default;

const PartitionBuilder& SSTableWriter::builder() const { return *state_->builder; }
const ColumnLayout& SSTableWriter::layout() const { return state_->layout; }

// Builds the State in dependency order. `minima` must be no greater than the times the appended
// partitions carry, since it is the base they are encoded against and goes into the statistics
// unchanged.
Result<std::unique_ptr<SSTableWriter>> SSTableWriter::create(std::filesystem::path directory, std::uint64_t generation,
                                                             const TableSchema& schema, const EncodingMinima& minima,
                                                             SSTableWriterOptions options) {
  auto s = std::make_unique<State>();
  s->directory = std::move(directory);
  s->generation = generation;
  // Copied before the layout and the builder are made, as both are built from this copy and not
  // from the caller's schema, which may go away.
  s->schema = schema;
  s->options = options;
  s->keyspace = schema.keyspace;
  HX_ASSIGN_OR_RETURN(s->layout, ColumnLayout::build(nullptr, &s->schema, options.udts, s->keyspace));
  s->context.layout = &s->layout;
  s->context.minima = minima;
  s->context.values = ValueDecodeContext{options.udts, s->keyspace};
  s->context.column_index_size = options.column_index_size;
  s->builder = std::make_unique<PartitionBuilder>(s->schema, s->layout, s->context.values,
                                                  options.now_seconds ? *options.now_seconds : clock_seconds());
  s->fp_chance = table_bloom_filter_fp_chance(s->schema);
  // Sized for at least one key, so an expected count of 0 still gives a usable size.
  HX_ASSIGN_OR_RETURN(s->filter, bloom_filter_for_keys(std::max<std::uint64_t>(options.expected_partitions, 1),
                                                       s->fp_chance));
  // The filter made above shows whether the table has one at all. If so it is dropped and rebuilt
  // at finish for the real count; if not, the flag stays off and no hashes are collected.
  if (options.size_filter_at_finish && s->filter) {
    s->filter.reset();
    s->filter_at_finish = true;
  }
  // Taken before the unique_ptr moves into the writer; the State's address stays the same through
  // that move.
  State* raw = s.get();
  s->collector = std::make_unique<MetadataCollector>(
      [raw](const ClusteringValues& a, const ClusteringValues& b) { return raw->order(a, b); });
  HX_ASSIGN_OR_RETURN(DataSink data, DataSink::create(component_path(s->directory, generation, C::Data), s->dir()));
  s->data.emplace(std::move(data));
  for (size_t i = 0; i < s->layout.regular.size(); ++i) {
    s->plain_columns[s->layout.regular[i].name] =
        State::PlainColumn{false, s->layout.regular[i].complex == ComplexKind::None, static_cast<std::uint32_t>(i)};
  }
  for (size_t i = 0; i < s->layout.statics.size(); ++i) {
    s->plain_columns[s->layout.statics[i].name] = State::PlainColumn{false, false, static_cast<std::uint32_t>(i)};
  }
  for (const KeyColumn& k : s->schema.partition_keys) s->plain_columns[k.name] = State::PlainColumn{true, false, 0};
  for (const ClusteringColumn& c : s->schema.clustering_keys) s->plain_columns[c.name] = State::PlainColumn{true, false, 0};
  HX_ASSIGN_OR_RETURN(IndexFile index, IndexFile::create(component_path(s->directory, generation, C::Index), s->dir()));
  s->index.emplace(std::move(index));
  return std::unique_ptr<SSTableWriter>(new SSTableWriter(std::move(s)));
}

// Leaves the mutations as they were, at the price of copying their values into a partition made
// for this call.
Status SSTableWriter::append(std::span<const std::uint8_t> key, std::span<const Mutation> mutations) {
  HX_ASSIGN_OR_RETURN(const Partition p, state_->builder->build(key, mutations));
  return append_partition(p);
}

Status SSTableWriter::append_consuming(std::span<const std::uint8_t> key, std::span<Mutation> mutations) {
  State& s = *state_;
  // After finishing, `data` is empty and the call falls through to append_partition, which reports
  // the error.
  if (s.data && s.plan_plain(mutations)) {
    if (s.last_key && !partition_key_less(*s.last_key, key)) {
      return fail(Error::invalid_input(fmt::format("Partitions must be written in token order: got token {} after {}",
                                                   token_of(key), token_of(*s.last_key))));
    }
    // Read before encoding starts: this is where the partition begins in Data.db, and the index
    // entry needs it.
    const std::uint64_t position = s.data->position();
    ByteWriter out = s.data->lend();
    const size_t mark = out.size();
    PartitionEncoder encoder(s.context, out);
    // Gathers encoding errors into one result instead of returning from the append, because the
    // lent buffer has to go back to the sink on failure too.
    auto encode = [&]() -> Result<EncodedPartition> {
      // A plain plan has no partition deletion and no static row.
      HX_TRY(encoder.begin(key, std::nullopt, nullptr));
      for (const State::PlainRow& r : s.plain_rows) {
        HX_TRY(encoder.add_live_row(*r.clustering, r.liveness_timestamp,
                                    std::span<const LiveCellRef>(s.plain_cells).subspan(r.first, r.count)));
      }
      return encoder.finish();
    };
    const Result<EncodedPartition> result = encode();
    // Measured from `mark`, as the buffer may still hold earlier partitions, and before the buffer
    // is moved away.
    const std::uint64_t size = out.size() - mark;
    // `mark` and the success flag tell the sink where this partition starts and whether it was
    // completed.
    HX_TRY(s.data->take_back(std::move(out), mark, result.has_value()));
    if (!result) return fail(result.error());
    const EncodedPartition& encoded = *result;
    IndexEntryFields entry;
    entry.key = key;
    entry.position = position;
    entry.header_length = encoded.header_length;
    entry.blocks = encoded.blocks;
    HX_ASSIGN_OR_RETURN(const std::uint64_t index_position, s.index->append(entry));
    s.summary.add(key, index_position);
    s.add_to_filter(key);
    s.report_plain(key, size, encoded.cells);
    if (!s.last_key) s.last_key.emplace();
    // Assigned into the existing buffer, so keys of similar length need no new allocation.
    s.last_key->assign(key.begin(), key.end());
    ++s.partitions;
    return {};
  }
  // Moves the values out of `mutations` and reuses the rows' buffers of the kept partition.
  HX_TRY(s.builder->build_into(key, mutations, s.partition));
  return append_partition(s.partition);
}

Status SSTableWriter::append_partition(const Partition& p) {
  State& s = *state_;
  if (!s.data) return fail(Error::invalid_state("the generation is already finished"));
  // Checked before anything is encoded, so a key out of order, or equal to the last one, leaves
  // the files as they were.
  if (s.last_key && !partition_key_less(*s.last_key, p.key)) {
    return fail(Error::invalid_input(fmt::format("Partitions must be written in token order: got token {} after {}",
                                                 token_of(p.key), token_of(*s.last_key))));
  }
  // Encoded in place after the bytes not yet written out: a compaction
  // appends every partition it merges here, and a copy of each through a
  // buffer of its own was a measurable share of its time.
  const std::uint64_t position = s.data->position();
  ByteWriter out = s.data->lend();
  const size_t mark = out.size();
  Result<EncodedPartition> result = encode_partition(p, s.context, out);
  const std::uint64_t size = out.size() - mark;
  HX_TRY(s.data->take_back(std::move(out), mark, result.has_value()));
  if (!result) return fail(result.error());
  const EncodedPartition& encoded = *result;
  IndexEntryFields entry;
  entry.key = p.key;
  entry.position = position;
  entry.header_length = encoded.header_length;
  if (p.deletion) entry.partition_deletion = big(*p.deletion);
  entry.blocks = encoded.blocks;
  // The index comes after the data has been handed back, and the summary after the index, since it
  // records where in the index file the entry starts.
  HX_ASSIGN_OR_RETURN(const std::uint64_t index_position, s.index->append(entry));
  s.summary.add(p.key, index_position);
  s.add_to_filter(p.key);
  // Reached once data and index have both accepted the partition, so one that failed to encode
  // adds nothing to the statistics or the filter.
  s.report(p, size, encoded.cells);
  s.last_key = p.key;
  ++s.partitions;
  return {};
}

Result<FinishedGeneration> SSTableWriter::finish() {
  HX_ASSIGN_OR_RETURN(FinishedGeneration out, finish_unpublished());
  HX_TRY(publish(out));
  return out;
}

// Writes the table of contents from the finished component list. Keeping it apart from
// finish_unpublished lets a caller do other work between the complete files and their listing.
Status SSTableWriter::publish(const FinishedGeneration& finished) {
  const State& s = *state_;
  return write_toc_component(component_path(s.directory, s.generation, C::Toc), finished.components, s.dir());
}

Result<FinishedGeneration> SSTableWriter::finish_unpublished() {
  State& s = *state_;
  if (!s.data) return fail(Error::invalid_state("the generation is already finished"));
  FinishedGeneration out;
  out.data_path = component_path(s.directory, s.generation, C::Data);
  HX_ASSIGN_OR_RETURN(const FinishedData data, s.data->finish());
  // Emptied before the remaining steps, so if one of them fails, neither an append nor another
  // finish can run on the half-finished generation.
  s.data.reset();
  HX_TRY(s.index->finish());
  // These must be the minima the rows were encoded with, not what the collector saw: a reader adds
  // them back to the stored deltas to recover the times.
  const EncodingStats stats{s.context.minima.min_timestamp, s.context.minima.min_local_deletion_time,
                            s.context.minima.min_ttl};
  HX_ASSIGN_OR_RETURN(const StatisticsImage image, statistics_image_for(*s.collector, s.schema, stats, s.options.repair,
                                                                        s.fp_chance, s.options.udts));
  HX_TRY(write_statistics_component(component_path(s.directory, s.generation, C::Statistics), image, s.dir()));
  if (s.filter_at_finish) {
    // Sized by the partitions really written: if 1000 were expected and 10 came, the filter is
    // made for 10.
    HX_ASSIGN_OR_RETURN(s.filter, bloom_filter_for_keys(std::max<std::uint64_t>(s.partitions, 1), s.fp_chance));
    if (s.filter) {
      for (const Murmur3Hash& h : s.key_hashes) s.filter->add(h);
    }
    s.key_hashes = {};
  }
  HX_TRY(write_filter_component(component_path(s.directory, s.generation, C::Filter), s.filter, s.dir()));
  HX_TRY(write_summary_component(component_path(s.directory, s.generation, C::Summary), s.summary.build(), s.dir()));
  HX_TRY(write_digest_component(component_path(s.directory, s.generation, C::Digest), data.crc, s.dir()));
  HX_TRY(write_crc_component(component_path(s.directory, s.generation, C::Crc), data.chunks, false, s.dir()));
  // Lists Toc as well, though publish is what writes it. Filter appears only when the table has
  // one.
  out.components = {C::Data, C::Index, C::Statistics};
  if (s.filter) out.components.push_back(C::Filter);
  out.components.insert(out.components.end(), {C::Summary, C::Digest, C::Crc, C::Toc});
  out.partitions = s.partitions;
  out.data_length = data.length;
  return out;
}

Result<FinishedGeneration> write_generation(const std::filesystem::path& directory, std::uint64_t generation,
                                            const TableSchema& schema, std::span<const PartitionMutations> partitions,
                                            SSTableWriterOptions options) {
  // Fixed once here, so the builder below and the one inside the writer work from the same clock.
  if (!options.now_seconds) options.now_seconds = clock_seconds();
  // The entry count is an upper bound for the partitions, as entries that share a key are merged.
  if (options.expected_partitions < partitions.size()) options.expected_partitions = partitions.size();
  HX_ASSIGN_OR_RETURN(const ColumnLayout layout,
                      ColumnLayout::build(nullptr, &schema, options.udts, schema.keyspace));
  const PartitionBuilder builder(schema, layout, ValueDecodeContext{options.udts, schema.keyspace},
                                 *options.now_seconds);
  // Indices are sorted in place of the entries, which are the caller's and const; the stable sort
  // keeps equal keys in input order.
  std::vector<size_t> order(partitions.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return partition_key_less(partitions[a].key, partitions[b].key); });
  // All partitions are held in memory before the first is written, because the writer needs the
  // minima over all of them at creation.
  std::vector<Partition> built;
  built.reserve(partitions.size());
  EncodingMinimaCollector minima;
  for (size_t i = 0; i < order.size();) {
    // Entries of one key are one partition, their mutations in input order.
    size_t j = i + 1;
    while (j < order.size() && partitions[order[j]].key == partitions[order[i]].key) ++j;
    // A key with one entry is built straight from the caller's span. For a group this is an empty
    // placeholder, replaced below.
    Result<Partition> p = j == i + 1 ? builder.build(partitions[order[i]].key, partitions[order[i]].mutations)
                                     : Result<Partition>(Partition{});
    if (j > i + 1) {
      std::vector<size_t> same(order.begin() + static_cast<std::ptrdiff_t>(i), order.begin() + static_cast<std::ptrdiff_t>(j));
      // Ascending indices are input order, which the builder relies on when later mutations win
      // ties. For entries A, B, A with A sorting first, `order` is 0, 2, 1 and the group is 0, 2.
      std::sort(same.begin(), same.end());
      std::vector<Mutation> all;
      for (size_t k : same) all.insert(all.end(), partitions[k].mutations.begin(), partitions[k].mutations.end());
      p = builder.build(partitions[order[i]].key, all);
    }
    if (!p) return fail(p.error());
    minima.add(*p);
    built.push_back(std::move(*p));
    i = j;
  }
  // Created after the loop, so a partition that cannot be built fails the call before any file is
  // opened.
  HX_ASSIGN_OR_RETURN(auto writer, SSTableWriter::create(directory, generation, schema, minima.minima(), options));
  for (const Partition& p : built) HX_TRY(writer->append_partition(p));
  return writer->finish();
}

}  // namespace hx
