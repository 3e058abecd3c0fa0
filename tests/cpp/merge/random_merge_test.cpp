// The merge of N inputs against a reference that knows nothing of heaps or
// markers: it collects every version of every cell, deletion and range of a
// key, decides each by brute force, and sorts. Seeded random inputs with few
// timestamps (so ties are common), a token that collides for different
// keys, ascending and descending clustering, static rows, partition and row
// deletions, TTLs around `now`, and range tombstones that overlap across
// inputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "base/byte_writer.h"
#include "format/rows/partition_reader.h"
#include "format/rows/row_encoder.h"
#include "format/rows/unfiltered_reader.h"
#include "merge/generation_producer.h"
#include "format/rows/read_shadow.h"
#include "merge/partition_assembler.h"
#include "merge/partition_merge.h"

namespace hx {
namespace {

constexpr std::int64_t kNow = 100;

std::int64_t colliding_token(std::span<const std::uint8_t> key) { return key.size() > 1 ? key[1] % 3 : 0; }

struct GenCell {
  bool present = false;
  bool tombstone = false;
  std::int64_t ts = 0;
  std::int32_t ttl = 0;
  std::int64_t ldt = 0;
  std::uint8_t value = 0;
};

struct GenRow {
  int ck = 0;
  std::optional<std::tuple<std::int64_t, std::int32_t, std::int64_t>> liveness;  // ts, ttl, expires
  std::optional<std::int64_t> deletion;
  GenCell v;
  GenCell w;
};

struct GenRange {
  int lo = 0;
  int hi = 0;
  bool lo_inclusive = true;
  bool hi_inclusive = true;
  std::int64_t ts = 0;
};

struct GenPartition {
  std::uint8_t key = 0;
  std::optional<std::int64_t> deletion;
  GenCell s;  // the static cell
  std::vector<GenRow> rows;
  std::vector<GenRange> ranges;
};

using GenInput = std::vector<GenPartition>;

GenCell random_cell(std::mt19937& rng) {
  GenCell c;
  const int kind = std::uniform_int_distribution<int>(0, 9)(rng);
  if (kind < 3) return c;
  c.present = true;
  c.ts = std::uniform_int_distribution<int>(0, 12)(rng);
  c.value = static_cast<std::uint8_t>(std::uniform_int_distribution<int>(0, 3)(rng));
  if (kind == 3) {
    c.tombstone = true;
    c.ldt = std::uniform_int_distribution<int>(40, 42)(rng);
  } else if (kind == 4) {
    c.ttl = std::uniform_int_distribution<int>(1, 2)(rng);
    c.ldt = std::uniform_int_distribution<int>(kNow - 1, kNow + 1)(rng);
  }
  return c;
}

GenInput random_input(std::mt19937& rng) {
  GenInput out;
  for (std::uint8_t key = 0; key < 8; ++key) {
    if (std::uniform_int_distribution<int>(0, 2)(rng) == 0) continue;
    GenPartition p;
    p.key = key;
    if (std::uniform_int_distribution<int>(0, 5)(rng) == 0) p.deletion = std::uniform_int_distribution<int>(0, 12)(rng);
    p.s = random_cell(rng);
    for (int ck = 0; ck < 10; ++ck) {
      if (std::uniform_int_distribution<int>(0, 2)(rng) == 0) continue;
      GenRow r;
      r.ck = ck;
      if (std::uniform_int_distribution<int>(0, 2)(rng) == 0) {
        const int ts = std::uniform_int_distribution<int>(0, 12)(rng);
        const bool expiring = std::uniform_int_distribution<int>(0, 3)(rng) == 0;
        r.liveness = std::make_tuple(std::int64_t{ts}, expiring ? 5 : 0,
                                     expiring ? std::int64_t{std::uniform_int_distribution<int>(kNow - 1, kNow + 1)(rng)} : 0);
      }
      if (std::uniform_int_distribution<int>(0, 7)(rng) == 0) r.deletion = std::uniform_int_distribution<int>(0, 12)(rng);
      r.v = random_cell(rng);
      r.w = random_cell(rng);
      p.rows.push_back(r);
    }
    // Disjoint ranges of this input, with a gap between them.
    int at = std::uniform_int_distribution<int>(-1, 4)(rng);
    while (at < 10 && std::uniform_int_distribution<int>(0, 2)(rng) != 0) {
      GenRange g;
      g.lo = at;
      g.hi = at + std::uniform_int_distribution<int>(1, 4)(rng);
      g.lo_inclusive = std::uniform_int_distribution<int>(0, 1)(rng) == 0;
      g.hi_inclusive = std::uniform_int_distribution<int>(0, 1)(rng) == 0;
      g.ts = std::uniform_int_distribution<int>(0, 12)(rng);
      p.ranges.push_back(g);
      at = g.hi + 2 + std::uniform_int_distribution<int>(0, 2)(rng);
    }
    out.push_back(p);
  }
  return out;
}

// Moves every timestamp of an input (cells, liveness, deletions, ranges) by
// `by`: inputs written one after another, as generations that rewrite the
// same rows are, so that one version of a row is often newer in everything.
void shift_timestamps(GenInput& input, std::int64_t by) {
  auto cell = [by](GenCell& c) { c.ts += by; };
  for (GenPartition& p : input) {
    if (p.deletion) *p.deletion += by;
    cell(p.s);
    for (GenRow& r : p.rows) {
      if (r.liveness) std::get<0>(*r.liveness) += by;
      if (r.deletion) *r.deletion += by;
      cell(r.v);
      cell(r.w);
    }
    for (GenRange& r : p.ranges) r.ts += by;
  }
}

ColumnLayout layout_for(bool descending) {
  ColumnLayout layout;
  CqlType int_type;
  int_type.kind = CqlType::Kind::Int;
  CqlType blob_type;
  blob_type.kind = CqlType::Kind::Blob;
  layout.clustering.push_back(ClusteringInfo{"ck", int_type, 4, descending});
  ColumnInfo v;
  v.name = "v";
  v.type = blob_type;
  ColumnInfo w = v;
  w.name = "w";
  ColumnInfo s = v;
  s.name = "s";
  layout.regular = {v, w};
  layout.statics = {s};
  layout.partition_key_names = {"pk"};
  layout.partition_key_types = {blob_type};
  return layout;
}

Cell to_cell(const GenCell& g) {
  Cell c;
  c.timestamp = g.ts;
  if (g.tombstone) {
    c.flags = cell_flags::kIsDeleted;
    c.local_deletion_time = g.ldt;
    return c;
  }
  c.raw_value = {g.value};
  c.value = Value::blob(c.raw_value);
  if (g.ttl != 0) {
    c.flags = cell_flags::kIsExpiring;
    c.ttl = g.ttl;
    c.local_deletion_time = g.ldt;
  }
  return c;
}

void add_cell(Row& row, std::uint32_t column, const GenCell& g) {
  if (!g.present) return;
  row.columns.push_back(ColumnCells{column, static_cast<std::uint32_t>(row.cells.size()), 1, std::nullopt});
  row.cells.push_back(to_cell(g));
}

// The partitions of one input as a generation holds them: rows and range
// markers interleaved in the table's clustering order.
std::vector<Partition> to_partitions(const GenInput& input, bool descending, std::int64_t (*token)(std::span<const std::uint8_t>)) {
  std::vector<Partition> out;
  for (const GenPartition& g : input) {
    Partition p;
    p.key = {'k', g.key};
    if (g.deletion) p.deletion = DeletionTime{*g.deletion, 40};
    if (g.s.present) {
      Row s;
      s.is_static = true;
      add_cell(s, 0, g.s);
      p.static_row = s;
    }
    // Positions along the table's order: a row at 4x; a bound just before
    // or after it.
    const int sign = descending ? -1 : 1;
    std::vector<std::pair<int, Unfiltered>> items;
    for (const GenRow& r : g.rows) {
      Row row;
      row.clustering = {Value::integer(r.ck)};
      if (r.liveness) {
        row.liveness.timestamp = std::get<0>(*r.liveness);
        row.liveness.ttl = std::get<1>(*r.liveness);
        row.liveness.local_expiration_time = std::get<2>(*r.liveness);
      }
      if (r.deletion) row.deletion = DeletionTime{*r.deletion, 40};
      add_cell(row, 0, r.v);
      add_cell(row, 1, r.w);
      items.emplace_back(sign * r.ck * 4, std::move(row));
    }
    for (const GenRange& r : g.ranges) {
      const int first = descending ? r.hi : r.lo;
      const bool first_inclusive = descending ? r.hi_inclusive : r.lo_inclusive;
      const int last = descending ? r.lo : r.hi;
      const bool last_inclusive = descending ? r.lo_inclusive : r.hi_inclusive;
      RangeTombstoneMarker open;
      open.kind = first_inclusive ? BoundKind::InclStartBound : BoundKind::ExclStartBound;
      open.clustering = {Value::integer(first)};
      open.deletion = DeletionTime{r.ts, 40};
      RangeTombstoneMarker close;
      close.kind = last_inclusive ? BoundKind::InclEndBound : BoundKind::ExclEndBound;
      close.clustering = {Value::integer(last)};
      close.deletion = open.deletion;
      items.emplace_back(sign * first * 4 + (first_inclusive ? -1 : 1), open);
      items.emplace_back(sign * last * 4 + (last_inclusive ? 1 : -1), close);
    }
    std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [pos, u] : items) p.unfiltereds.push_back(std::move(u));
    out.push_back(std::move(p));
  }
  std::sort(out.begin(), out.end(), [&](const Partition& a, const Partition& b) {
    return compare_partition_keys(token(a.key), a.key, token(b.key), b.key) < 0;
  });
  return out;
}

// Cassandra's order of cell versions as one tuple: the greatest wins.
auto cell_rank(const GenCell& c) {
  const bool dead = c.tombstone || c.ttl != 0;
  return std::make_tuple(c.ts, dead, c.tombstone, dead ? c.ldt : 0, c.tombstone ? 0 : -c.ttl,
                         c.tombstone ? -1 : int{c.value});
}

std::string render_cell(const std::vector<const GenCell*>& versions, std::int64_t covering) {
  const GenCell* best = nullptr;
  for (const GenCell* c : versions) {
    if (c->present && (best == nullptr || cell_rank(*c) > cell_rank(*best))) best = c;
  }
  if (best == nullptr || best->tombstone || best->ts <= covering || (best->ttl != 0 && kNow >= best->ldt)) return "";
  return std::to_string(best->value);
}

bool contains(const GenRange& r, int ck) {
  return (r.lo_inclusive ? ck >= r.lo : ck > r.lo) && (r.hi_inclusive ? ck <= r.hi : ck < r.hi);
}

std::vector<std::string> reference(const std::vector<GenInput>& inputs, bool descending) {
  std::map<std::pair<std::int64_t, std::uint8_t>, std::vector<const GenPartition*>> by_key;
  for (const GenInput& in : inputs) {
    for (const GenPartition& p : in) {
      const std::uint8_t key[2] = {'k', p.key};
      by_key[{colliding_token(key), p.key}].push_back(&p);
    }
  }
  std::vector<std::string> out;
  for (const auto& [k, versions] : by_key) {
    std::int64_t pd = kLiveMarkedForDeleteAt;
    for (const GenPartition* p : versions) {
      if (p->deletion) pd = std::max(pd, *p->deletion);
    }
    std::vector<const GenCell*> statics;
    for (const GenPartition* p : versions) statics.push_back(&p->s);
    const std::string s = render_cell(statics, pd);
    std::vector<std::string> rows;
    for (int i = 0; i < 10; ++i) {
      const int ck = descending ? 9 - i : i;
      std::int64_t covering = pd;
      std::vector<const GenCell*> v;
      std::vector<const GenCell*> w;
      std::optional<std::tuple<std::int64_t, bool, std::int64_t, std::int32_t>> liveness;  // ts, expiring, expires, -ttl
      bool any = false;
      for (const GenPartition* p : versions) {
        for (const GenRange& r : p->ranges) {
          if (contains(r, ck)) covering = std::max(covering, r.ts);
        }
        for (const GenRow& r : p->rows) {
          if (r.ck != ck) continue;
          any = true;
          if (r.deletion) covering = std::max(covering, *r.deletion);
          if (r.liveness) {
            const auto [ts, ttl, expires] = *r.liveness;
            auto rank = std::make_tuple(ts, ttl != 0, expires, -ttl);
            if (!liveness || rank > *liveness) liveness = rank;
          }
          v.push_back(&r.v);
          w.push_back(&r.w);
        }
      }
      if (!any) continue;
      const bool live_liveness =
          liveness && std::get<0>(*liveness) > covering && (!std::get<1>(*liveness) || kNow < std::get<2>(*liveness));
      const std::string vs = render_cell(v, covering);
      const std::string ws = render_cell(w, covering);
      if (!live_liveness && vs.empty() && ws.empty()) continue;
      rows.push_back(std::to_string(ck) + ":" + vs + "," + ws);
    }
    if (rows.empty() && s.empty()) continue;
    std::string line = "k" + std::to_string(k.second) + " s=" + s;
    for (const std::string& r : rows) line += " " + r;
    out.push_back(line);
  }
  return out;
}

std::string render_value(const Row& row, std::uint32_t column) {
  for (const ColumnCells& cc : row.columns) {
    if (cc.column == column && cc.count > 0) return std::to_string(row.cells[cc.first].raw_value.at(0));
  }
  return "";
}

std::string render_partition(const Partition& p) {
  std::string line = "k" + std::to_string(p.key.at(1)) + " s=" + (p.static_row ? render_value(*p.static_row, 0) : "");
  for (const Unfiltered& u : p.unfiltereds) {
    const Row& r = std::get<Row>(u);
    line += " " + std::to_string(r.clustering.at(0).get<Value::Kind::Integer>()) + ":" + render_value(r, 0) + "," +
            render_value(r, 1);
  }
  return line;
}

// Hands on its partitions; a stamping one stamps their rows first, as the
// generation producers do, so the merge may settle rows by their stamps.
class VectorSource final : public PartitionSource {
 public:
  VectorSource(std::vector<Partition> partitions, const ColumnLayout& layout, bool stamping = false)
      : partitions_(std::move(partitions)), layout_(layout), stamping_(stamping) {}
  Result<std::optional<Partition>> next() override {
    if (at_ == partitions_.size()) return std::optional<Partition>();
    Partition& p = partitions_[at_++];
    if (stamping_) {
      if (p.static_row) p.static_row->stamp = stamp_row(*p.static_row);
      for (Unfiltered& u : p.unfiltereds) {
        if (Row* r = std::get_if<Row>(&u)) r->stamp = stamp_row(*r);
      }
    }
    return std::optional<Partition>(std::move(p));
  }
  const ColumnLayout& layout() const override { return layout_; }
  bool stamps_rows() const override { return stamping_; }

 private:
  std::vector<Partition> partitions_;
  size_t at_ = 0;
  const ColumnLayout& layout_;
  bool stamping_;
};

// A read of the inputs' merge at kNow, one rendered line a partition with
// something left; the merged partitions go back to the merge.
std::vector<std::string> merged_lines(std::vector<std::unique_ptr<PartitionSource>> sources,
                                      const ColumnLayout& layout) {
  MergeOptions options;
  options.now = kNow;
  options.token = &colliding_token;
  PartitionMerge merge(std::move(sources), layout, options);
  std::vector<std::string> lines;
  for (;;) {
    auto p = merge.next();
    if (!p) {
      ADD_FAILURE() << p.error().to_string();
      return lines;
    }
    if (!*p) break;
    if ((*p)->static_row || !(*p)->unfiltereds.empty()) lines.push_back(render_partition(**p));
    merge.recycle(std::move(**p));
  }
  return lines;
}

// Hands on its partitions as a generation producer told to defer cells
// does: written to Data.db bytes and read back with every row's cells left
// as stored, each stamped with the span it claims for the input. Counts
// the rows it defers and those the merge has it decode.
struct DeferralCounts {
  size_t deferred = 0;
  size_t decoded = 0;
};

class DeferringSource final : public PartitionSource {
 public:
  DeferringSource(const std::vector<Partition>& partitions, const ColumnLayout& layout, CellDeferral span,
                  DeferralCounts& counts)
      : layout_(layout), counts_(counts) {
    RowEncodeContext encode;
    encode.layout = &layout_;
    context_.layout = &layout_;
    context_.keep_raw_values = true;
    context_.defer_cells = span;
    for (const Partition& p : partitions) {
      ByteWriter out;
      auto encoded = encode_partition(p, encode, out);
      EXPECT_TRUE(encoded) << encoded.error().to_string();
      const Bytes bytes = out.take();
      ByteCursor in(bytes, "test");
      auto back = decode_partition(in, context_, {});
      EXPECT_TRUE(back) << back.error().to_string();
      if (!back) continue;
      if (back->static_row) back->static_row->stamp = stamp_row(*back->static_row);
      for (Unfiltered& u : back->unfiltereds) {
        Row* r = std::get_if<Row>(&u);
        if (r == nullptr) continue;
        if (r->cells_deferred) {
          ++counts_.deferred;
        } else {
          r->stamp = stamp_row(*r);
        }
      }
      partitions_.push_back(std::move(*back));
    }
  }
  Result<std::optional<Partition>> next() override {
    if (at_ == partitions_.size()) return std::optional<Partition>();
    return std::optional<Partition>(std::move(partitions_[at_++]));
  }
  const ColumnLayout& layout() const override { return layout_; }
  bool stamps_rows() const override { return true; }
  bool defers_cells() const override { return true; }
  Status decode_deferred(Row& row) const override {
    if (!row.cells_deferred) return {};
    ++counts_.decoded;
    HX_TRY(read_deferred_cells(context_, "test", row));
    row.stamp = stamp_row(row);
    return {};
  }

 private:
  const ColumnLayout& layout_;
  DeferralCounts& counts_;
  RowDecodeContext context_;
  std::vector<Partition> partitions_;
  size_t at_ = 0;
};

// How a case's inputs are made: unstamped, half of them through producer
// threads; or all stamped, with (for `shifted`) each input written after
// the one before it.
struct InputMode {
  bool stamped = false;
  bool shifted = false;
  // Every input after the one before it in all its timestamps, all but
  // the last leaving their rows' cells to be decoded when needed.
  bool deferred = false;
};
const std::vector<InputMode> kInputModes = {{false, false}, {true, false}, {true, true}};

std::string mode_name(const InputMode& m) {
  return std::string(m.stamped ? "stamped" : "unstamped") + (m.shifted ? ", shifted" : "") +
         (m.deferred ? ", deferred" : "");
}

// Apart enough that one input's timestamps (0 to 12 before the shift)
// never meet the next one's.
constexpr std::int64_t kApartShift = 20;

TEST(RandomMergeTest, MergeOfNInputsIsTheBruteForceReference) {
  std::vector<InputMode> modes = kInputModes;
  modes.push_back({true, true, true});
  for (const InputMode& mode : modes)
  for (std::uint32_t seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed) + ", " + mode_name(mode));
    std::mt19937 rng(seed);
    const bool descending = seed % 2 == 0;
    const ColumnLayout layout = layout_for(descending);
    const auto shared_layout = std::make_shared<const ColumnLayout>(layout);
    const int n = std::uniform_int_distribution<int>(1, 4)(rng);
    std::vector<GenInput> inputs;
    for (int i = 0; i < n; ++i) inputs.push_back(random_input(rng));
    if (mode.shifted) {
      for (int i = 0; i < n; ++i) shift_timestamps(inputs[i], (mode.deferred ? kApartShift : 10) * i);
    }
    const std::vector<std::string> expected = reference(inputs, descending);

    std::vector<std::unique_ptr<PartitionSource>> sources;
    DeferralCounts counts;
    for (size_t i = 0; i < inputs.size(); ++i) {
      std::vector<Partition> parts = to_partitions(inputs[i], descending, &colliding_token);
      // Half the unstamped inputs go through producer threads with a tiny
      // channel.
      if (mode.deferred && i + 1 < inputs.size()) {
        const std::int64_t from = kApartShift * static_cast<std::int64_t>(i);
        sources.push_back(std::make_unique<DeferringSource>(parts, layout, CellDeferral{from, from + 12}, counts));
      } else if (mode.stamped) {
        sources.push_back(std::make_unique<VectorSource>(std::move(parts), layout, true));
      } else if (i % 2 == 1) {
        sources.push_back(start_producer(
            shared_layout,
            [parts = std::move(parts)](const std::function<bool(Partition&&)>& send) mutable -> Status {
              for (Partition& p : parts) {
                if (!send(std::move(p))) return {};
              }
              return {};
            },
            1));
      } else {
        sources.push_back(std::make_unique<VectorSource>(std::move(parts), layout));
      }
    }
    ASSERT_EQ(merged_lines(std::move(sources), layout), expected);
  }
}

// A compaction keeps what a read needs to reach the same answer, whatever
// it purges when every input takes part: reading the compacted partitions
// at `now` gives the read merge's answer. Its markers alternate between
// opening and closing, in clustering order.
TEST(RandomMergeTest, ReadingTheCompactedPartitionsIsTheRead) {
  for (const InputMode& mode : kInputModes)
  for (std::uint32_t seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed) + ", " + mode_name(mode));
    std::mt19937 rng(seed);
    const bool descending = seed % 2 == 0;
    const ColumnLayout layout = layout_for(descending);
    const int n = std::uniform_int_distribution<int>(1, 4)(rng);
    std::vector<GenInput> inputs;
    for (int i = 0; i < n; ++i) inputs.push_back(random_input(rng));
    if (mode.shifted) {
      for (int i = 0; i < n; ++i) shift_timestamps(inputs[i], 10 * i);
    }
    const std::vector<std::string> expected = reference(inputs, descending);

    std::vector<std::unique_ptr<PartitionSource>> sources;
    for (const GenInput& input : inputs) {
      sources.push_back(
          std::make_unique<VectorSource>(to_partitions(input, descending, &colliding_token), layout, mode.stamped));
    }
    MergeOptions options;
    options.now = kNow;
    options.token = &colliding_token;
    options.keep_tombstones = true;
    // Deletions are made at 40 to 42, and expired values date from their
    // write: some are purged, some not, or nothing is.
    const int gc = std::uniform_int_distribution<int>(0, 3)(rng);
    if (gc > 0) options.gc_before = 39 + 2 * gc;
    PartitionMerge merge(std::move(sources), layout, options);
    std::vector<std::string> actual;
    for (;;) {
      auto p = merge.next();
      ASSERT_TRUE(p) << p.error().to_string();
      if (!*p) break;
      bool open = false;
      const std::vector<Value>* last = nullptr;
      for (const Unfiltered& u : (*p)->unfiltereds) {
        const std::vector<Value>& at =
            std::holds_alternative<Row>(u) ? std::get<Row>(u).clustering : std::get<RangeTombstoneMarker>(u).clustering;
        if (last != nullptr) ASSERT_LE(compare_clustering(*last, at, layout), 0);
        last = &at;
        if (const auto* m = std::get_if<RangeTombstoneMarker>(&u)) {
          ASSERT_EQ(open, !m->opens() || m->is_boundary());
          open = m->opens();
        }
      }
      ASSERT_FALSE(open);
      apply_read_shadow(**p, kNow);
      if ((*p)->static_row || !(*p)->unfiltereds.empty()) actual.push_back(render_partition(**p));
    }
    ASSERT_EQ(actual, expected);
  }
}

// Stamped inputs where a later one rewrites rows: what its rows do not
// cover (a row, a column, a liveness only an older version has) still
// comes from the older one, and its own range tombstones stay out of a read.
TEST(StampedMergeTest, ARewrittenRowIsTakenWholeOnlyWhenNothingOfTheOlderOneIsLeft) {
  const ColumnLayout layout = layout_for(false);
  auto row = [](int ck, std::int64_t ts, bool v, bool w, bool liveness) {
    GenRow r;
    r.ck = ck;
    if (liveness) r.liveness = std::make_tuple(ts, 0, std::int64_t{0});
    if (v) r.v = GenCell{true, false, ts, 0, 0, static_cast<std::uint8_t>(ts)};
    if (w) r.w = GenCell{true, false, ts, 0, 0, static_cast<std::uint8_t>(ts + 1)};
    return r;
  };
  struct Case {
    std::string name;
    GenPartition older;
    GenPartition newer;
    std::string expected;
  };
  GenPartition older;
  older.key = 0;
  older.rows = {row(1, 10, true, true, false), row(2, 10, true, true, false)};
  std::vector<Case> cases;
  {
    GenPartition newer = older;
    newer.rows = {row(1, 20, true, true, false), row(2, 20, true, true, false)};
    // A range over no row, older than the rows: the newer rows are the
    // answer, its marker is not.
    newer.ranges = {GenRange{5, 6, true, true, 15}};
    cases.push_back({"whole rewrite with a range tombstone", older, newer, "k0 s= 1:20,21 2:20,21"});
  }
  {
    GenPartition newer = older;
    newer.rows = {row(1, 20, true, true, false)};
    cases.push_back({"a row only the older has", older, newer, "k0 s= 1:20,21 2:10,11"});
  }
  {
    GenPartition newer = older;
    newer.rows = {row(1, 20, true, true, false), row(2, 20, true, false, false)};
    cases.push_back({"a column only the older has", older, newer, "k0 s= 1:20,21 2:20,11"});
  }
  {
    GenPartition with_liveness = older;
    with_liveness.rows = {row(1, 10, false, false, true)};
    GenPartition newer = older;
    newer.rows = {row(1, 20, true, true, false)};
    cases.push_back({"a liveness only the older has", with_liveness, newer, "k0 s= 1:20,21"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<GenInput> inputs = {{c.older}, {c.newer}};
    ASSERT_EQ(reference(inputs, false), std::vector<std::string>{c.expected});
    std::vector<std::unique_ptr<PartitionSource>> sources;
    for (const GenInput& input : inputs) {
      sources.push_back(
          std::make_unique<VectorSource>(to_partitions(input, false, &colliding_token), layout, true));
    }
    MergeOptions options;
    options.now = kNow;
    options.token = &colliding_token;
    PartitionMerge merge(std::move(sources), layout, options);
    std::vector<std::string> actual;
    for (;;) {
      auto p = merge.next();
      ASSERT_TRUE(p) << p.error().to_string();
      if (!*p) break;
      for (const Unfiltered& u : (*p)->unfiltereds) ASSERT_TRUE(std::holds_alternative<Row>(u));
      actual.push_back(render_partition(**p));
    }
    EXPECT_EQ(actual, std::vector<std::string>{c.expected});
  }
}

// Older inputs whose rows' cells wait undecoded: a row is skipped only when
// the newest input's row at its clustering replaces it whole, and whatever
// is skipped or decoded, the merge is the brute-force reference's.
TEST(DeferredCellsTest, AnOlderRowIsDecodedUnlessANewerRowReplacesItWhole) {
  const ColumnLayout layout = layout_for(false);
  auto cell = [](std::int64_t ts, std::uint8_t value) { return GenCell{true, false, ts, 0, 0, value}; };
  auto row = [&](int ck, std::int64_t ts, bool v, bool w) {
    GenRow r;
    r.ck = ck;
    r.liveness = std::make_tuple(ts, 0, std::int64_t{0});
    if (v) r.v = cell(ts, static_cast<std::uint8_t>(ts));
    if (w) r.w = cell(ts, static_cast<std::uint8_t>(ts + 1));
    return r;
  };
  auto partition = [](std::uint8_t key, std::vector<GenRow> rows) {
    GenPartition p;
    p.key = key;
    p.rows = std::move(rows);
    return p;
  };
  struct Case {
    std::string name;
    // Oldest first; every input but the last defers, each claiming a span
    // below the newest input's unless `spans` says otherwise.
    std::vector<GenInput> inputs;
    size_t decoded;
    std::vector<CellDeferral> spans = {};
  };
  const GenInput older = {partition(1, {row(1, 10, true, true), row(2, 10, true, true)})};
  const GenInput newer = {partition(1, {row(1, 20, true, true), row(2, 20, true, true)})};
  std::vector<Case> cases;
  cases.push_back({"rewritten whole", {older, newer}, 0});
  cases.push_back({"timestamps that overlap", {older, newer}, 2, {CellDeferral{10, 20}}});
  {
    GenInput n = newer;
    n[0].rows[1].w = GenCell{};
    cases.push_back({"a column only the older row has", {older, n}, 1});
  }
  {
    GenInput n = newer;
    n[0].rows[0] = GenRow{};
    n[0].rows[0].ck = 1;
    n[0].rows[0].deletion = 20;
    cases.push_back({"a deleted newer row", {older, n}, 1});
  }
  {
    GenInput n = newer;
    n[0].rows[1].liveness.reset();
    cases.push_back({"a liveness only the older row has", {older, n}, 1});
  }
  {
    GenInput o = older;
    o[0].rows[0].liveness = std::make_tuple(std::int64_t{10}, 5, kNow + 1);
    o[0].rows[0].v = GenCell{true, false, 10, 5, kNow + 1, 3};
    o[0].rows[1].v = GenCell{true, true, 10, 0, 40, 0};
    cases.push_back({"an older row with a TTL and one with a tombstone", {o, newer}, 0});
    GenInput n = newer;
    n[0].rows[0].v = GenCell{true, false, 20, 1, kNow, 7};
    cases.push_back({"a newer cell that has expired", {o, n}, 1});
  }
  {
    GenInput o = older;
    o[0].rows[0].deletion = 9;
    cases.push_back({"an older row deletion", {o, newer}, 1});
  }
  {
    GenInput o = older;
    o[0].s = cell(10, 5);
    o[0].ranges = {GenRange{0, 5, true, true, 9}};
    GenInput n = newer;
    n[0].s = cell(20, 6);
    cases.push_back({"static rows and an older range tombstone", {o, n}, 0});
    GenInput only_older = newer;
    only_older[0].s = GenCell{};
    cases.push_back({"a static row only the older has", {o, only_older}, 0});
  }
  {
    GenInput o = older;
    o.push_back(partition(2, {row(1, 10, true, false)}));
    o.push_back(partition(3, {row(4, 10, false, true)}));
    cases.push_back({"partitions only an older input holds", {o, newer}, 2});
  }
  {
    // The middle input's deletion must reach the oldest input's column that
    // the newest row lacks.
    GenInput oldest = older;
    GenInput middle = {partition(1, {GenRow{}})};
    middle[0].rows[0].ck = 2;
    middle[0].rows[0].deletion = 15;
    GenInput n = newer;
    n[0].rows[1].w = GenCell{};
    cases.push_back({"a middle deletion over a column the newest row lacks", {oldest, middle, n}, 2});
    const GenInput rewritten = {partition(1, {row(1, 15, true, true)})};
    cases.push_back({"three inputs rewritten whole", {older, rewritten, newer}, 0});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::unique_ptr<PartitionSource>> sources;
    DeferralCounts counts;
    for (size_t i = 0; i < c.inputs.size(); ++i) {
      std::vector<Partition> partitions = to_partitions(c.inputs[i], false, &colliding_token);
      if (i + 1 == c.inputs.size()) {
        sources.push_back(std::make_unique<VectorSource>(std::move(partitions), layout, true));
        continue;
      }
      // Every older input's timestamps lie below the newest one's (20).
      const CellDeferral span = i < c.spans.size() ? c.spans[i] : CellDeferral{0, 19};
      sources.push_back(std::make_unique<DeferringSource>(partitions, layout, span, counts));
    }
    EXPECT_EQ(merged_lines(std::move(sources), layout), reference(c.inputs, false));
    EXPECT_GT(counts.deferred, 0u);
    EXPECT_EQ(counts.decoded, c.decoded);
  }
}

// A source that records what the merge hands back to it.
class RecordingSource final : public PartitionSource {
 public:
  RecordingSource(std::vector<Partition> partitions, const ColumnLayout& layout, std::vector<std::string>& log,
                  std::string name)
      : partitions_(std::move(partitions)), layout_(layout), log_(log), name_(std::move(name)) {}
  Result<std::optional<Partition>> next() override {
    if (at_ == partitions_.size()) return std::optional<Partition>();
    return std::optional<Partition>(std::move(partitions_[at_++]));
  }
  const ColumnLayout& layout() const override { return layout_; }
  void recycle(Partition&& done) override {
    size_t full_rows = 0;
    for (const Unfiltered& u : done.unfiltereds) {
      if (const Row* r = std::get_if<Row>(&u); r != nullptr && !r->cells.empty()) ++full_rows;
    }
    log_.push_back(name_ + " rows " + std::to_string(full_rows));
  }

 private:
  std::vector<Partition> partitions_;
  size_t at_ = 0;
  const ColumnLayout& layout_;
  std::vector<std::string>& log_;
  std::string name_;
};

TEST(RecycleTest, VersionsGoBackToTheirInputsAndTheMergedPartitionToTheInputItsRowsCameFrom) {
  const ColumnLayout layout = layout_for(false);
  auto input = [](std::int64_t ts, std::vector<std::uint8_t> keys) {
    GenInput out;
    for (std::uint8_t k : keys) {
      GenPartition p;
      p.key = k;
      for (int ck : {1, 2}) {
        GenRow r;
        r.ck = ck;
        r.v = GenCell{true, false, ts, 0, 0, 1};
        r.w = GenCell{true, false, ts, 0, 0, 2};
        p.rows.push_back(r);
      }
      out.push_back(p);
    }
    return out;
  };
  std::vector<std::string> log;
  std::vector<std::unique_ptr<PartitionSource>> sources;
  // Key 0 in both inputs, the second newer; key 1 in the first only.
  sources.push_back(std::make_unique<RecordingSource>(to_partitions(input(5, {0, 1}), false, &colliding_token),
                                                      layout, log, "old"));
  sources.push_back(
      std::make_unique<RecordingSource>(to_partitions(input(9, {0}), false, &colliding_token), layout, log, "new"));
  MergeOptions options;
  options.now = kNow;
  options.token = &colliding_token;
  PartitionMerge merge(std::move(sources), layout, options);
  std::vector<std::string> merged;
  for (;;) {
    auto p = merge.next();
    ASSERT_TRUE(p) << p.error().to_string();
    if (!*p) break;
    merged.push_back(render_partition(**p));
    merge.recycle(std::move(**p));
  }
  EXPECT_EQ(merged, (std::vector<std::string>{"k0 s= 1:1,2 2:1,2", "k1 s= 1:1,2 2:1,2"}));
  // Key 0: the old input's version comes back whole; the new input's rows
  // left with the merged partition, which goes back to it instead of its
  // emptied version. Key 1 was the old input's alone.
  EXPECT_EQ(log, (std::vector<std::string>{"old rows 2", "new rows 2", "old rows 2"}));
}

TEST(ProducerTest, AProducerErrorFailsTheMergeAfterThePartitionsBeforeIt) {
  const ColumnLayout layout = layout_for(false);
  const auto shared_layout = std::make_shared<const ColumnLayout>(layout);
  GenInput one;
  for (std::uint8_t k : {0, 1, 2}) {
    GenPartition p;
    p.key = k;
    p.s.present = true;
    p.s.ts = 1;
    one.push_back(p);
  }
  std::vector<Partition> parts = to_partitions(one, false, &colliding_token);
  std::vector<std::unique_ptr<PartitionSource>> sources;
  sources.push_back(start_producer(shared_layout, [parts](const std::function<bool(Partition&&)>& send) mutable -> Status {
    if (!send(std::move(parts[0]))) return {};
    return fail(Error::corruption("Data.db: bad row at offset 42"));
  }));
  MergeOptions options;
  options.now = kNow;
  options.token = &colliding_token;
  PartitionMerge merge(std::move(sources), layout, options);
  // The failing input holds the second partition back: the first is merged
  // only when its successor is known, so the error comes at once.
  auto first = merge.next();
  ASSERT_FALSE(first);
  // The generation's own error, kind and text as they are.
  EXPECT_EQ(first.error().kind(), ErrorKind::Corruption);
  EXPECT_EQ(first.error().to_string(), "Data corruption: Data.db: bad row at offset 42");
  // Never a clean end afterwards.
  EXPECT_FALSE(merge.next());
}

TEST(ProducerTest, AProducerThatStopsAbnormallyIsNeverACleanEnd) {
  const ColumnLayout layout = layout_for(false);
  std::vector<std::unique_ptr<PartitionSource>> sources;
  sources.push_back(start_producer(std::make_shared<const ColumnLayout>(layout),
                                   [](const std::function<bool(Partition&&)>&) -> Status {
                                     throw std::runtime_error("thread failure");
                                   }));
  PartitionMerge merge(std::move(sources), layout, MergeOptions{kNow});
  auto p = merge.next();
  ASSERT_FALSE(p);
  EXPECT_NE(p.error().to_string().find("stopped without finishing"), std::string::npos);
}

TEST(ProducerTest, DroppingTheMergeStopsAndJoinsABlockedProducer) {
  const ColumnLayout layout = layout_for(false);
  auto produced = std::make_shared<std::atomic<int>>(0);
  {
    std::vector<std::unique_ptr<PartitionSource>> sources;
    sources.push_back(start_producer(
        std::make_shared<const ColumnLayout>(layout),
        [produced](const std::function<bool(Partition&&)>& send) -> Status {
          for (std::uint8_t i = 0;; ++i) {
            Partition p;
            p.key = {'k', i};
            if (!send(std::move(p))) return {};
            ++*produced;
          }
        },
        1));
    PartitionMerge merge(std::move(sources), layout, MergeOptions{kNow});
    (void)merge.next();
  }
  // The producer was joined: nothing more is produced.
  const int after = produced->load();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(produced->load(), after);
}

}  // namespace
}  // namespace hx
