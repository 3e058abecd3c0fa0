// Reconciliation of cell versions, counters and rows: every case is checked
// in both input orders, since the answer must not depend on which
// generation was listed first.
#include "merge/reconcile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "merge/partition_merge.h"
#include "merge/test_cells.h"

namespace hx {
namespace {

using merge_test::expiring;
using merge_test::live;
using merge_test::tombstone;

// Cassandra's Cells.reconcile, case by case; `expected` is 0 for the first
// cell and 1 for the second.
struct TieCase {
  std::string name;
  Cell first;
  Cell second;
  // The case table puts the winner first throughout, so this is 0 in each entry; the order is
  // varied by swapping the arguments of cell_supersedes.
  int expected;
};

TEST(CellReconcileTest, EqualTimestampConflictsFollowCassandrasOrderInEitherInputOrder) {
  // Where a rule other than the value decides, the loser mostly carries the greater value, 9
  // against 1, so a comparison that looked at values too early would pick the wrong cell.
  const std::vector<TieCase> cases = {
      {"newer timestamp beats a tombstone", live(11, {1}), tombstone(10, 50), 0},
      {"newer live beats older live with a greater value", live(11, {1}), live(10, {9}), 0},
      {"tombstone beats live", tombstone(10, 50), live(10, {9}), 0},
      {"expiring beats live", expiring(10, 60, 100, {1}), live(10, {9}), 0},
      {"tombstone beats expiring with a later local time", tombstone(10, 50), expiring(10, 60, 900, {9}), 0},
      {"later expiration wins", expiring(10, 60, 200, {1}), expiring(10, 60, 100, {9}), 0},
      {"same expiration: the shorter ttl wins", expiring(10, 10, 100, {1}), expiring(10, 20, 100, {9}), 0},
      {"same expiration and ttl: the greater value", expiring(10, 10, 100, {2}), expiring(10, 10, 100, {1}), 0},
      {"later tombstone wins", tombstone(10, 51), tombstone(10, 50), 0},
      {"greater value wins", live(10, {'b'}), live(10, {'a'}), 0},
      {"values compare as unsigned bytes", live(10, {0xff}), live(10, {0x01}), 0},
      {"a longer value of the same prefix is greater", live(10, {'a', 'b'}), live(10, {'a'}), 0},
      {"an empty value is the least", live(10, {0x00}), live(10, {}), 0},
  };
  for (const TieCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Cell& winner = c.expected == 0 ? c.first : c.second;
    const Cell& loser = c.expected == 0 ? c.second : c.first;
    // Both directions are needed: a function that returned true for any pair would pass the first
    // check and fail the second.
    EXPECT_TRUE(cell_supersedes(winner, loser));
    EXPECT_FALSE(cell_supersedes(loser, winner));
  }
  // Equal in every respect: neither replaces the other.
  EXPECT_FALSE(cell_supersedes(live(10, {1}), live(10, {1})));
}

// Ids differ only in their last byte, so they sort bytewise in the order of the node numbers.
Bytes counter_id(std::uint8_t node) {
  Bytes id(16, 0);
  id[15] = node;
  return id;
}

// A context of global shards (what Cassandra writes since 2.1).
Bytes global_context(const std::vector<std::tuple<std::uint8_t, std::int64_t, std::int64_t>>& shards) {
  Bytes out;
  // Both writers put the high byte first: 0x0102 becomes 01 02.
  auto u16 = [&](std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
  };
  auto u64 = [&](std::uint64_t v) {
    for (int i = 7; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (i * 8)));
  };
  // The layout is a two-byte count, one two-byte index per shard, then 32 bytes per shard for id,
  // clock and count. Two shards take 2 + 4 + 64 = 70 bytes.
  u16(static_cast<std::uint16_t>(shards.size()));
  // Subtracting 32768 sets the top bit, which marks the shard as global: index 0 is written as
  // 0x8000 and index 1 as 0x8001.
  for (size_t i = 0; i < shards.size(); ++i) u16(static_cast<std::uint16_t>(static_cast<int>(i) - 32768));
  // Shards are written in the order given, without sorting. Callers list them by ascending node,
  // because the merge test compares whole contexts byte for byte.
  for (const auto& [node, clock, count] : shards) {
    const Bytes id = counter_id(node);
    out.insert(out.end(), id.begin(), id.end());
    u64(static_cast<std::uint64_t>(clock));
    u64(static_cast<std::uint64_t>(count));
  }
  return out;
}

// The total is stored as passed and not derived from the context, so a caller with a well-formed
// context must add up the counts: 5 and 2 give 7.
Cell counter(std::int64_t ts, Bytes context, std::int64_t total) {
  Cell c;
  c.timestamp = ts;
  c.raw_value = std::move(context);
  c.value = Value::counter(total);
  return c;
}

TEST(CounterReconcileTest, ShardsOfOneIdKeepTheHigherClockAndOthersAreKept) {
  const Cell a = counter(100, global_context({{1, 10, 5}, {2, 3, 2}}), 7);
  const Cell b = counter(200, global_context({{1, 12, 7}, {3, 1, 1}}), 8);
  for (bool swap : {false, true}) {
    // The merge writes its result into this cell, so each pass works on a fresh copy and leaves a
    // and b intact for the other order.
    Cell into = swap ? b : a;
    ASSERT_TRUE(reconcile_counter_cell(into, swap ? a : b));
    // Shard 1 is taken whole from the side with clock 12, so its count is 7 and not 5 + 7. Shards
    // 2 and 3 each occur on one side only and are carried over, which makes the total 7 + 2 + 1 =
    // 10.
    EXPECT_EQ(into.raw_value, global_context({{1, 12, 7}, {2, 3, 2}, {3, 1, 1}}));
    EXPECT_TRUE(values_equal(into.value, Value::counter(10)));
    EXPECT_EQ(into.timestamp, 200);
  }
  // Equal clocks: the higher count heals the shard.
  Cell into = counter(1, global_context({{1, 5, 3}}), 3);
  ASSERT_TRUE(reconcile_counter_cell(into, counter(1, global_context({{1, 5, 4}}), 4)));
  EXPECT_TRUE(values_equal(into.value, Value::counter(4)));
}

TEST(CounterReconcileTest, ATombstoneWinsWhateverItsTimestamp) {
  for (bool swap : {false, true}) {
    // The live counter is the newer one, 500 against 100, so ordinary timestamp order would keep
    // it; the deletion must win all the same.
    const Cell live_counter = counter(500, global_context({{1, 500, 5}}), 5);
    const Cell deleted = tombstone(100, 50);
    Cell into = swap ? deleted : live_counter;
    ASSERT_TRUE(reconcile_counter_cell(into, swap ? live_counter : deleted));
    EXPECT_TRUE(into.is_tombstone());
  }
}

TEST(CounterReconcileTest, AContextThatDoesNotParseIsCorruption) {
  Cell into = counter(1, global_context({{1, 1, 1}}), 1);
  Cell bad = counter(2, Bytes{0x00, 0x01, 0x80}, 0);  // header names a shard, no shard follows
  auto merged = reconcile_counter_cell(into, bad);
  ASSERT_FALSE(merged);
  EXPECT_EQ(merged.error().kind(), ErrorKind::Corruption);
  // One byte is too short even for the two-byte count.
  EXPECT_FALSE(merge_counter_contexts(Bytes{0x00}, global_context({{1, 1, 1}})));
  // A count of zero must end the context, so the one byte left over is an error too.
  EXPECT_FALSE(merge_counter_contexts(Bytes{0x00, 0x00, 0x01}, global_context({{1, 1, 1}})));
}

// A table (pk, ck int, v blob, s set<int>) for row-level cases.
ColumnLayout small_layout() {
  ColumnLayout layout;
  CqlType int_type;
  int_type.kind = CqlType::Kind::Int;
  CqlType blob_type;
  blob_type.kind = CqlType::Kind::Blob;
  layout.clustering.push_back(ClusteringInfo{"ck", int_type, 4, false});
  ColumnInfo v;
  v.name = "v";
  v.type = blob_type;
  ColumnInfo s;
  s.name = "s";
  s.type.kind = CqlType::Kind::Set;
  s.type.args.push_back(int_type);
  s.complex = ComplexKind::Set;
  s.path_type = int_type;
  // The position here is the column number that add_cells takes: 0 is the blob v, 1 is the set s.
  layout.regular = {v, s};
  layout.partition_key_names = {"pk"};
  layout.partition_key_types = {blob_type};
  return layout;
}

Row row_at(int ck) {
  Row r;
  r.clustering = {Value::integer(ck)};
  return r;
}

void add_cells(Row& r, std::uint32_t column, std::vector<Cell> cells) {
  // The cells of all columns share one flat vector, so the start offset has to be read before the
  // loop appends. After a first call with one cell, the next column starts at 1.
  r.columns.push_back(ColumnCells{column, static_cast<std::uint32_t>(r.cells.size()),
                                  static_cast<std::uint32_t>(cells.size()), std::nullopt});
  for (Cell& c : cells) r.cells.push_back(std::move(c));
}

// The key is fixed so that the versions built here count as the same partition. Unfiltereds are
// kept in the order given, so list them in clustering order.
Partition partition_of(std::vector<Unfiltered> unfiltereds) {
  Partition p;
  p.key = {'k'};
  p.unfiltereds = std::move(unfiltereds);
  return p;
}

Result<Partition> merge_both_ways(const Partition& a, const Partition& b, const ColumnLayout& layout, bool swap) {
  std::vector<Partition> versions = swap ? std::vector<Partition>{b, a} : std::vector<Partition>{a, b};
  // Layouts pair up with versions by position; both are the same here, so swapping the versions
  // needs no matching swap. The 1000 is the time against which the expiration of 999 used below
  // has passed.
  return merge_partition_versions(std::move(versions), {&layout, &layout}, layout, MergeOptions{1000});
}

TEST(RowMergeTest, ARowWhoseDataADeletionShadowsLeavesNoKeyOnlyRow) {
  const ColumnLayout layout = small_layout();
  Row written = row_at(1);
  // The row's own liveness has the same timestamp, 5, as the deletion, and a tie goes to the
  // deletion. If only the cell were dropped, this liveness would leave a row with just its key.
  written.liveness.timestamp = 5;
  add_cells(written, 0, {live(5, {1})});
  Row deleted = row_at(1);
  deleted.deletion = DeletionTime{5, 100};
  for (bool swap : {false, true}) {
    auto merged = merge_both_ways(partition_of({written}), partition_of({deleted}), layout, swap);
    ASSERT_TRUE(merged) << merged.error().to_string();
    EXPECT_TRUE(merged->unfiltereds.empty());
  }
  // The same row deleted by another generation's range tombstone.
  RangeTombstoneMarker open;
  open.kind = BoundKind::InclStartBound;
  open.clustering = {Value::integer(0)};
  open.deletion = DeletionTime{6, 100};
  // Copying the open marker gives both ends the same deletion; only the bound differs. Its
  // timestamp, 6, is newer than the row's 5, so coverage alone decides the outcome.
  RangeTombstoneMarker close = open;
  close.kind = BoundKind::ExclEndBound;
  close.clustering = {Value::integer(1)};
  for (bool swap : {false, true}) {
    // [0, 1) leaves row 1 alone; [0, 1] covers it.
    auto kept = merge_both_ways(partition_of({written}), partition_of({open, close}), layout, swap);
    ASSERT_TRUE(kept);
    // A size of 1 also shows that the two range markers are not passed on to the result.
    EXPECT_EQ(kept->unfiltereds.size(), 1u);
    RangeTombstoneMarker inclusive_close = close;
    inclusive_close.kind = BoundKind::InclEndBound;
    auto gone = merge_both_ways(partition_of({written}), partition_of({open, inclusive_close}), layout, swap);
    ASSERT_TRUE(gone);
    EXPECT_TRUE(gone->unfiltereds.empty());
  }
}

TEST(RowMergeTest, ADeletedSetElementStaysDeletedAndExpiredValuesDoNotComeBack) {
  const ColumnLayout layout = small_layout();
  // A set element is held in the cell's path, with an empty value. The tombstone needs the same
  // path, 7, to meet it, and wins the tie at timestamp 5.
  Cell element = live(5, {});
  element.path = Value::integer(7);
  Cell element_tombstone = tombstone(5, 100);
  element_tombstone.path = Value::integer(7);
  Row a = row_at(1);
  add_cells(a, 1, {element});
  add_cells(a, 0, {expiring(9, 60, 999, {1})});  // expired at 1000
  Row b = row_at(1);
  add_cells(b, 1, {element_tombstone});
  // This cell must lose to the one at timestamp 9 even though that one has expired. Dropping
  // expired cells before reconciling would bring the value 2 back.
  add_cells(b, 0, {live(8, {2})});
  for (bool swap : {false, true}) {
    auto merged = merge_both_ways(partition_of({a}), partition_of({b}), layout, swap);
    ASSERT_TRUE(merged) << merged.error().to_string();
    // The expiring cell wins over the older value, and has expired: the row
    // has nothing live left.
    EXPECT_TRUE(merged->unfiltereds.empty());
  }
}

TEST(RowMergeTest, ANewerWriteSurvivesAnOlderPartitionDeletion) {
  const ColumnLayout layout = small_layout();
  Row newer = row_at(2);
  add_cells(newer, 0, {live(20, {3})});
  Row older = row_at(1);
  add_cells(older, 0, {live(10, {4})});
  Partition deleted = partition_of({});
  // The deletion at 15 lies between the two writes: the cell at 10 is shadowed, the one at 20 is
  // not, so only row 2 remains.
  deleted.deletion = DeletionTime{15, 100};
  for (bool swap : {false, true}) {
    auto merged = merge_both_ways(partition_of({older, newer}), deleted, layout, swap);
    ASSERT_TRUE(merged) << merged.error().to_string();
    ASSERT_EQ(merged->unfiltereds.size(), 1u);
    EXPECT_EQ(std::get<Row>(merged->unfiltereds[0]).clustering.at(0).get<Value::Kind::Integer>(), 2);
  }
}

}  // namespace
}  // namespace hx
