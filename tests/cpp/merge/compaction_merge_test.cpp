// The compaction side of the merge, case by case against Cassandra's rules
// (Row.Merger and RangeTombstoneMarker.Merger for the merge, PurgeFunction
// and Cell.purge for the purge). Each case is merged in both input orders:
// the answer must not depend on which generation was listed first. The
// result is rendered as text so that a difference shows whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "merge/partition_merge.h"
#include "merge/test_cells.h"

namespace hx {
namespace {

// Hand-built versions of one partition go through merge_partition_versions, and the result is
// flattened to a line of text and compared with the expected line. The row, marker and partition
// builders make the inputs, small option builders choose between a read and a compaction, and
// check() runs each case and renders the outcome. Builders and renderer share one column layout,
// so the column indexes put into a row must mean the same columns when it is printed. Times are
// small made-up numbers set against one fixed "now", which decides what has expired.
constexpr std::int64_t kMergeNow = 1000;

// A table (pk, ck int, v blob, w blob, s set<int>).
ColumnLayout layout_with(std::vector<std::string> simple) {
  // The set column goes in after the simple ones, so its index is the number of simple names: with
  // {"v", "w"} it is 2, the value kSet relies on.
  ColumnLayout layout;
  CqlType int_type;
  int_type.kind = CqlType::Kind::Int;
  CqlType blob_type;
  blob_type.kind = CqlType::Kind::Blob;
  layout.clustering.push_back(ClusteringInfo{"ck", int_type, 4, false});
  for (const std::string& name : simple) {
    ColumnInfo c;
    c.name = name;
    c.type = blob_type;
    layout.regular.push_back(c);
  }
  ColumnInfo s;
  s.name = "s";
  s.type.kind = CqlType::Kind::Set;
  s.type.args.push_back(int_type);
  s.complex = ComplexKind::Set;
  // A set's element lives in the cell's path, so the path type is the element type; element()
  // builds its paths to match this int.
  s.path_type = int_type;
  layout.regular.push_back(s);
  layout.partition_key_names = {"pk"};
  layout.partition_key_types = {blob_type};
  return layout;
}

// Built once on first use and returned by reference, so the merge and render_row read the same
// layout for the whole run.
const ColumnLayout& table() {
  static const ColumnLayout layout = layout_with({"v", "w"});
  return layout;
}

// Positions in the layout's regular columns, in the order layout_with appends them. Adding or
// reordering a name in table() means changing these too, or cells land in another column.
constexpr std::uint32_t kV = 0;
constexpr std::uint32_t kW = 1;
constexpr std::uint32_t kSet = 2;

// The value is a single byte, because the renderer prints only the first byte of a cell's value.
Cell live_cell(std::int64_t ts, std::uint8_t value) { return merge_test::live(ts, Bytes{value}); }

// `expires` is the absolute second at which the value dies, not a duration. Its write time is
// derived as expires minus ttl: 1000 with a ttl of 300 was written at 700, the date its tombstone
// gets.
Cell expiring_cell(std::int64_t ts, std::int32_t ttl, std::int64_t expires, std::uint8_t value) {
  return merge_test::expiring(ts, ttl, expires, Bytes{value});
}

using merge_test::tombstone;

// Sets the path both decoded and serialised, and the two must agree: path 3 gives {0, 0, 0, 3}, a
// big-endian int. Only the last byte is filled in, so paths must stay within 0 to 255.
Cell element(Cell c, int path) {
  c.path = Value::integer(path);
  c.raw_path = {0, 0, 0, static_cast<std::uint8_t>(path)};
  return c;
}

// Only the clustering is set. Without a liveness or deletion the row exists through its cells
// alone, and many cases depend on that.
Row row_of(int ck) {
  Row r;
  r.clustering = {Value::integer(ck)};
  return r;
}

// All cells of a row sit in one flat vector, and each column entry records where its run starts
// and how long it is. The entry must be pushed before the cells are appended, since its start is
// the vector's current size: after one cell for v, the entry for w starts at 1.
Row& add(Row& r, std::uint32_t column, std::vector<Cell> cells, std::optional<DeletionTime> complex_deletion = {}) {
  r.columns.push_back(ColumnCells{column, static_cast<std::uint32_t>(r.cells.size()),
                                  static_cast<std::uint32_t>(cells.size()), complex_deletion});
  for (Cell& c : cells) r.cells.push_back(std::move(c));
  return r;
}

// For a plain bound `d` is the deletion of its range. In a boundary, where one range ends and
// another begins at the same place, `d` belongs to the range that closes and `open` to the one
// that opens.
RangeTombstoneMarker marker(BoundKind kind, int ck, DeletionTime d, std::optional<DeletionTime> open = {}) {
  RangeTombstoneMarker m;
  m.kind = kind;
  m.clustering = {Value::integer(ck)};
  m.deletion = d;
  m.open_deletion = open;
  return m;
}

// The key is the same for every partition built here, so the inputs of a case are versions of one
// partition. Rows and markers must be listed in clustering order, as they are stored in the order
// given.
Partition partition(std::vector<Unfiltered> unfiltereds, std::optional<DeletionTime> deletion = {}) {
  Partition p;
  p.key = {'k'};
  p.deletion = deletion;
  p.unfiltereds = std::move(unfiltereds);
  return p;
}

// Write timestamp first, then local deletion time: 50/900. The first decides what the deletion
// shadows, the second when it may be purged.
std::string render_deletion(const DeletionTime& d) {
  return std::to_string(d.marked_for_delete_at) + "/" + std::to_string(d.local_deletion_time);
}

// A live value reads value@timestamp, with ~expiry if it has a TTL (2@100~1001); a tombstone reads
// T100/700. Set elements get their path in front, as in [2]0@60. An empty value prints as -1,
// which no byte can be, so it is not mistaken for a zero.
std::string render_merged_cell(const Cell& c) {
  std::string out;
  if (!c.path.is_null()) out += "[" + std::to_string(c.path.get<Value::Kind::Integer>()) + "]";
  if (c.is_tombstone()) return out + "T" + std::to_string(c.timestamp) + "/" + std::to_string(c.local_deletion_time);
  out += std::to_string(c.raw_value.empty() ? -1 : int{c.raw_value[0]}) + "@" + std::to_string(c.timestamp);
  if (c.is_expiring()) out += "~" + std::to_string(c.local_deletion_time);
  return out;
}

// A boundary prints the closing bracket before the opening one, so ")[" ends one range just before
// the clustering and starts the next at it. Any other kind prints "?", which shows up as a
// mismatch in the compared text.
std::string render_kind(BoundKind k) {
  switch (k) {
    case BoundKind::InclStartBound:
      return "[";
    case BoundKind::ExclStartBound:
      return "(";
    case BoundKind::InclEndBound:
      return "]";
    case BoundKind::ExclEndBound:
      return ")";
    case BoundKind::ExclEndInclStartBoundary:
      return ")[";
    case BoundKind::InclEndExclStartBoundary:
      return "](";
    default:
      return "?";
  }
}

// Column names are looked up in table(), so a row rendered here must use its column indexes. Of
// the liveness only the timestamp is shown, with an "x" if it was expired from the start; one
// whose ordinary TTL ran out looks like a live one.
std::string render_row(const Row& r) {
  std::string out = r.is_static ? "static" : "r" + std::to_string(r.clustering.at(0).get<Value::Kind::Integer>());
  if (!r.liveness.empty()) out += " L" + std::to_string(r.liveness.timestamp) + (r.liveness.expired_from_start() ? "x" : "");
  if (r.deletion) out += " D" + render_deletion(*r.deletion);
  for (const ColumnCells& cc : r.columns) {
    out += " " + table().regular.at(cc.column).name + "=";
    if (cc.complex_deletion) out += "CD" + render_deletion(*cc.complex_deletion);
    // The complex deletion is followed directly by the elements, with commas only between
    // elements: s=CD40/920[2]0@60.
    for (std::uint32_t i = 0; i < cc.count; ++i) out += (i > 0 ? "," : "") + render_merged_cell(r.cells[cc.first + i]);
  }
  return out;
}

// A partition without a deletion starts with "-", so one with nothing left in it renders as
// exactly "-" rather than as an empty string.
std::string render(const Partition& p) {
  std::string out = p.deletion ? "PD" + render_deletion(*p.deletion) : "-";
  if (p.static_row) out += " | " + render_row(*p.static_row);
  for (const Unfiltered& u : p.unfiltereds) {
    if (const Row* r = std::get_if<Row>(&u)) {
      out += " | " + render_row(*r);
    } else {
      const auto& m = std::get<RangeTombstoneMarker>(u);
      out += " | " + render_kind(m.kind) + std::to_string(m.clustering.at(0).get<Value::Kind::Integer>()) + " " +
             render_deletion(m.deletion);
      if (m.open_deletion) out += ">" + render_deletion(*m.open_deletion);
    }
  }
  return out;
}

// Left without a gc_before, the merge keeps tombstones of any age; a case that tests purging has
// to pass one.
MergeOptions compaction(std::optional<std::int64_t> gc_before = {}) {
  MergeOptions options;
  options.now = kMergeNow;
  options.keep_tombstones = true;
  options.gc_before = gc_before;
  return options;
}

struct Case {
  std::string name;
  std::vector<Partition> inputs;
  MergeOptions options;
  std::string expected;
};

// Cases with one input run the same merge twice, which is harmless. A failed ASSERT here returns
// from this helper only, so the caller goes on to its remaining cases.
void check(const Case& c, const ColumnLayout& layout = table()) {
  SCOPED_TRACE(c.name);
  for (bool reversed : {false, true}) {
    // Copied on each pass because the merge consumes its input, and the second pass needs the
    // case's partitions whole.
    std::vector<Partition> versions = c.inputs;
    if (reversed) std::reverse(versions.begin(), versions.end());
    // The merge takes one layout per version, in the same order as the versions. All are the same
    // layout here, so reversing the inputs needs no change to this list.
    const std::vector<const ColumnLayout*> layouts(versions.size(), &layout);
    auto merged = merge_partition_versions(std::move(versions), layouts, layout, c.options);
    ASSERT_TRUE(merged) << merged.error().to_string();
    EXPECT_EQ(render(*merged), c.expected) << (reversed ? "inputs reversed" : "inputs in order");
  }
}

TEST(CompactionMergeTest, DeletionsShadowOlderDataAndStayThemselves) {
  const DeletionTime pd{50, 900};
  std::vector<Case> cases;
  {
    // Row 1's liveness and cell are both at 40, not after the deletion at 50, so no trace of the
    // row remains. Row 2 has no liveness and stays through its cell at 60.
    Row old_row = row_of(1);
    old_row.liveness.timestamp = 40;
    add(old_row, kV, {live_cell(40, 1)});
    Row new_row = row_of(2);
    add(new_row, kV, {live_cell(60, 2)});
    add(new_row, kW, {live_cell(50, 3)});  // written at the deletion: shadowed
    cases.push_back({"a partition deletion removes what was written at or before it",
                     {partition({old_row, new_row}), partition({}, pd)},
                     compaction(),
                     "PD50/900 | r2 v=2@60"});
  }
  {
    // The row deletion at 70 takes the liveness and the v cell, both at 60, but not w at 80. It is
    // printed beside the partition deletion because it is newer than it.
    Row deleted = row_of(1);
    deleted.deletion = DeletionTime{70, 950};
    Row written = row_of(1);
    written.liveness.timestamp = 60;
    add(written, kV, {live_cell(60, 1)});
    add(written, kW, {live_cell(80, 2)});
    cases.push_back({"a row deletion newer than the partition deletion stays and shadows the row's older cells",
                     {partition({deleted}, pd), partition({written})},
                     compaction(),
                     "PD50/900 | r1 D70/950 w=2@80"});
  }
  {
    Row deleted = row_of(1);
    deleted.deletion = DeletionTime{40, 950};
    Row written = row_of(1);
    add(written, kV, {live_cell(45, 1)});
    cases.push_back({"a row deletion older than the partition deletion goes, and the row with it",
                     {partition({deleted}, pd), partition({written})},
                     compaction(),
                     "PD50/900"});
  }
  {
    Row dead = row_of(3);
    dead.deletion = DeletionTime{70, 950};
    add(dead, kV, {live_cell(65, 1)});
    cases.push_back({"a row left with only its deletion is kept as a deleted row",
                     {partition({dead})},
                     compaction(),
                     "- | r3 D70/950"});
  }
  {
    // The tombstone affects its own column only: w at 55 is older than it and still survives.
    Row tomb = row_of(1);
    add(tomb, kV, {tombstone(60, 940)});
    Row older = row_of(1);
    add(older, kV, {live_cell(55, 7)});
    add(older, kW, {live_cell(55, 8)});
    cases.push_back({"a cell tombstone beats older values and is kept, unlike on a read",
                     {partition({tomb}), partition({older})},
                     compaction(),
                     "- | r1 v=T60/940 w=8@55"});
  }
  {
    // The deletion at 40 also reaches into the other input: it removes element 1 at 30 and the
    // tombstone of element 3 at 35, and leaves element 2 at 60.
    Row a = row_of(1);
    add(a, kSet, {element(live_cell(30, 0), 1), element(live_cell(60, 0), 2)}, DeletionTime{40, 920});
    Row b = row_of(1);
    add(b, kSet, {element(tombstone(35, 910), 3)});
    cases.push_back({"a complex deletion stays and removes the elements written before it",
                     {partition({a}), partition({b})},
                     compaction(),
                     "- | r1 s=CD40/920[2]0@60"});
  }
  {
    Row a = row_of(1);
    add(a, kSet, {element(live_cell(60, 0), 2)}, DeletionTime{40, 920});
    cases.push_back({"a complex deletion older than the partition deletion goes",
                     {partition({a}), partition({}, pd)},
                     compaction(),
                     "PD50/900 | r1 s=[2]0@60"});
  }
  for (const Case& c : cases) check(c);
}

TEST(CompactionMergeTest, RangeTombstonesOfSeveralInputsBecomeOneDisjointSet) {
  const DeletionTime older{10, 900};
  const DeletionTime newer{20, 910};
  std::vector<Case> cases;
  {
    // Row 4, written at 15, is newer than the deletion at 10 but not the one at 20, so only the
    // second range shadows it. The older range's end at 5 leaves no marker, because the newer
    // range is still open there.
    Row covered = row_of(4);
    add(covered, kV, {live_cell(15, 1)});
    Row survives = row_of(6);
    add(survives, kV, {live_cell(25, 2)});
    cases.push_back({"overlapping ranges: the overlap takes the newer deletion",
                     {partition({marker(BoundKind::InclStartBound, 1, older), marker(BoundKind::InclEndBound, 5, older)}),
                      partition({marker(BoundKind::InclStartBound, 3, newer), covered, survives,
                                 marker(BoundKind::InclEndBound, 8, newer)})},
                     compaction(),
                     "- | [1 10/900 | )[3 10/900>20/910 | r6 v=2@25 | ]8 20/910"});
  }
  {
    // The newer range excludes 3 and 5, so the older one still covers both. That is why the
    // boundaries come out as "](3" and ")[5", with the older deletion taking over again at 5.
    cases.push_back({"a newer range inside an older one opens and closes within it",
                     {partition({marker(BoundKind::InclStartBound, 1, older), marker(BoundKind::InclEndBound, 9, older)}),
                      partition({marker(BoundKind::ExclStartBound, 3, newer), marker(BoundKind::ExclEndBound, 5, newer)})},
                     compaction(),
                     "- | [1 10/900 | ](3 10/900>20/910 | )[5 20/910>10/900 | ]9 10/900"});
  }
  {
    cases.push_back({"an older range inside a newer one leaves no marker",
                     {partition({marker(BoundKind::InclStartBound, 1, newer), marker(BoundKind::InclEndBound, 9, newer)}),
                      partition({marker(BoundKind::InclStartBound, 3, older), marker(BoundKind::InclEndBound, 5, older)})},
                     compaction(),
                     "- | [1 20/910 | ]9 20/910"});
  }
  {
    // The timestamps are equal at 10, and a tie goes to the partition deletion, as it does for
    // cells.
    cases.push_back({"a range not newer than the partition deletion disappears",
                     {partition({marker(BoundKind::InclStartBound, 1, older), marker(BoundKind::InclEndBound, 5, older)}),
                      partition({}, DeletionTime{10, 950})},
                     compaction(),
                     "PD10/950"});
  }
  for (const Case& c : cases) check(c);
}

TEST(CompactionMergeTest, ExpiredValuesBecomeTombstonesAndOldTombstonesArePurged) {
  std::vector<Case> cases;
  {
    // Expiry is inclusive: a value expiring at 1000 is already dead at now = 1000, while one
    // expiring at 1001 is live. The tombstone is dated 1000 - 300 = 700.
    Row r = row_of(1);
    add(r, kV, {expiring_cell(100, 300, kMergeNow, 1)});      // expired at now
    add(r, kW, {expiring_cell(100, 300, kMergeNow + 1, 2)});  // not yet
    cases.push_back({"an expired value becomes a tombstone dated when it was written",
                     {partition({r})},
                     compaction(),
                     "- | r1 v=T100/700 w=2@100~1001"});
  }
  {
    // The expired value's tombstone is dated 700 and the one in w 750, both before 760, so row 1
    // has nothing left and vanishes. Row 2's, at 800, stays.
    Row r = row_of(1);
    add(r, kV, {expiring_cell(100, 300, kMergeNow, 1)});
    add(r, kW, {tombstone(100, 750)});
    Row kept = row_of(2);
    add(kept, kV, {tombstone(100, 800)});
    cases.push_back({"tombstones older than gc_before are purged, the expired value's by its write time",
                     {partition({r, kept})},
                     compaction(std::int64_t{760}),
                     "- | r2 v=T100/800"});
  }
  {
    Row r = row_of(1);
    r.deletion = DeletionTime{100, 700};
    r.liveness = LivenessInfo{90, 10, 500};  // expired long ago
    cases.push_back({"a row whose deletion and expired liveness are purged is gone, and so is a purged partition deletion",
                     {partition({r}, DeletionTime{80, 600})},
                     compaction(std::int64_t{760}),
                     "-"});
  }
  {
    // Both deletions are old enough by gc_before, but their timestamp of 100 is not below the
    // limit of 100. What stays is the partition deletion; the cell tombstone, written at the same
    // time, is shadowed by it and so not printed.
    Row r = row_of(1);
    add(r, kV, {tombstone(100, 700)});
    MergeOptions options = compaction(std::int64_t{760});
    options.max_purgeable_timestamp = 100;
    cases.push_back({"a tombstone not older than the purgeable timestamp stays",
                     {partition({r}, DeletionTime{100, 600})},
                     options,
                     "PD100/600"});
  }
  {
    // With a limit of 905 the deletion dated 900 goes and the one dated 910 stays. The start at 1
    // disappears, and the boundary at 3 keeps only its opening half.
    MergeOptions options = compaction(std::int64_t{905});
    cases.push_back({"a boundary whose closing range is purged becomes an opening bound",
                     {partition({marker(BoundKind::InclStartBound, 1, DeletionTime{10, 900}),
                                 marker(BoundKind::InclEndBound, 5, DeletionTime{10, 900})}),
                      partition({marker(BoundKind::InclStartBound, 3, DeletionTime{20, 910}),
                                 marker(BoundKind::InclEndBound, 8, DeletionTime{20, 910})})},
                     options,
                     "- | [3 20/910 | ]8 20/910"});
  }
  for (const Case& c : cases) check(c);
}

TEST(CompactionMergeTest, NothingIsPurgedWithoutGcBefore) {
  // The dates of 1 are far before now, so age alone would allow a purge. The cell's timestamp of 5
  // is above the partition deletion's 1, which keeps it from being shadowed instead.
  Row r = row_of(1);
  add(r, kV, {tombstone(5, 1)});
  check({"no gc_before", {partition({r}, DeletionTime{1, 1})}, compaction(), "PD1/1 | r1 v=T5/1"});
}

// The liveness a view's update writes to a row it moves out of the view:
// written at `ts`, expired from the start (at 500, before any now here).
LivenessInfo expired_liveness(std::int64_t ts) { return LivenessInfo{ts, kExpiredLivenessTtl, 500}; }

Row row_with(int ck, std::optional<LivenessInfo> liveness, std::vector<Cell> v_cells,
             std::optional<DeletionTime> deletion = {}) {
  Row r = row_of(ck);
  if (liveness) r.liveness = *liveness;
  r.deletion = deletion;
  // Without cells no entry for v is added, so a row can consist of its liveness alone and renders
  // without an empty "v=".
  if (!v_cells.empty()) add(r, kV, std::move(v_cells));
  return r;
}

// Tombstones are not asked for, so deletions shape the result of a read but do not appear in it.
MergeOptions read_by(RowLiveness rule) {
  MergeOptions options;
  options.now = kMergeNow;
  options.row_liveness = rule;
  return options;
}

MergeOptions compaction_by(RowLiveness rule, std::int64_t gc_before) {
  MergeOptions options = compaction(gc_before);
  options.row_liveness = rule;
  return options;
}

// What a read keeps of a row under each rule (Cassandra's Row.hasLiveData):
// a view keyed by a non-key column of its base (PrimaryKeyLiveness) keeps a
// row only while its liveness is live; tables and views keyed by their
// base's key keep one with a live cell too; read without a view's
// definition, a row whose liveness is the expired one a view's update
// wrote is gone, unless a deletion newer than it covers it. A row its cells
// keep keeps an expired liveness no deletion covers, for its timestamp.
TEST(CompactionMergeTest, ReadsKeepTheRowsOfTheTablesRule) {
  // Row 5's deletion at 50 covers its expired liveness at 40, so that liveness no longer hides the
  // row and the cell at 60 shows under both rules that count cells.
  const std::vector<Partition> one = {partition({
      row_with(1, expired_liveness(40), {live_cell(40, 1)}),
      row_with(2, std::nullopt, {live_cell(40, 2)}),
      row_with(3, LivenessInfo{40, 10, 900}, {live_cell(40, 3)}),  // its TTL ran out at 900
      row_with(4, LivenessInfo{40, 0, 0}, {}),
      row_with(5, expired_liveness(40), {live_cell(60, 5)}, DeletionTime{50, 800}),
  })};
  // The expired liveness against a live one: the newer wins, at one time
  // the expired one (LivenessInfo.supersedes).
  const std::vector<Partition> two = {
      partition({row_with(6, expired_liveness(40), {live_cell(40, 6)}),
                 row_with(7, expired_liveness(50), {live_cell(40, 7)})}),
      partition({row_with(6, LivenessInfo{50, 0, 0}, {}), row_with(7, LivenessInfo{50, 0, 0}, {})}),
  };
  // For each rule, the first text is the result for `one` and the second for `two`.
  const std::vector<std::pair<RowLiveness, std::pair<std::string, std::string>>> expected = {
      {RowLiveness::LiveDataUnlessViewShadowed,
       {"- | r2 v=2@40 | r3 L40 v=3@40 | r4 L40 | r5 v=5@60", "- | r6 L50 v=6@40"}},
      {RowLiveness::LiveData,
       {"- | r1 L40x v=1@40 | r2 v=2@40 | r3 L40 v=3@40 | r4 L40 | r5 v=5@60", "- | r6 L50 v=6@40 | r7 L50x v=7@40"}},
      {RowLiveness::PrimaryKeyLiveness, {"- | r4 L40", "- | r6 L50 v=6@40"}},
  };
  for (const auto& [rule, rows] : expected) {
    check({"one generation", one, read_by(rule), rows.first});
    check({"two generations", two, read_by(rule), rows.second});
  }
}

// What a compaction keeps (Cassandra's PurgeFunction and BTreeRow.purge):
// the expired liveness stays until it is purged; purged, it takes its row
// with it where the rule counts rows by their liveness, and a view keyed by
// a non-key column of its base loses a row left with neither a liveness nor
// a deletion once anything in it was deleted.
TEST(CompactionMergeTest, ACompactionKeepsOrDropsRowsByTheTablesRule) {
  // One set of inputs with three expected texts, one per rule, so that the differences between the
  // rules can be read side by side.
  struct RuleCase {
    std::string name;
    std::vector<Partition> inputs;
    std::int64_t gc_before;
    std::string unless_view_shadowed;
    std::string live_data;
    std::string primary_key_liveness;
  };
  // The live cell in v is untouched by the tombstone in w, yet purging that tombstone counts as a
  // deletion in the row, which under PrimaryKeyLiveness costs the row its place.
  Row tombstoned = row_with(1, std::nullopt, {live_cell(40, 1)});
  add(tombstoned, kW, {tombstone(60, 700)});
  // expired_liveness() is dated 500, so a gc_before of 400 keeps it and 760 lets it be purged. In
  // the third case it is purgeable too, but LiveDataUnlessViewShadowed retains it: the row
  // deletion at 30 is older and does not cover it, and without it the cell at 45 would become
  // visible again.
  const std::vector<RuleCase> cases = {
      {"an expired liveness not yet purgeable stays with the row",
       {partition({row_with(1, expired_liveness(40), {live_cell(40, 1)})})}, 400, "- | r1 L40x v=1@40",
       "- | r1 L40x v=1@40", "- | r1 L40x v=1@40"},
      {"a purged expired liveness takes its row, or leaves the cells where cells count",
       {partition({row_with(1, expired_liveness(40), {live_cell(40, 1)})})}, 760, "-", "- | r1 v=1@40", "-"},
      {"a deletion that stays keeps the row, and the expired liveness that alone hides it",
       {partition({row_with(1, expired_liveness(40), {live_cell(45, 1)}, DeletionTime{30, 800})})}, 760,
       "- | r1 L40x D30/800 v=1@45", "- | r1 D30/800 v=1@45", "- | r1 D30/800 v=1@45"},
      {"a row without a liveness whose tombstone is purged",
       {partition({tombstoned})}, 760, "- | r1 v=1@40", "- | r1 v=1@40", "-"},
      {"a row without a liveness and nothing deleted is left as it is",
       {partition({row_with(1, std::nullopt, {live_cell(40, 1)})})}, 760, "- | r1 v=1@40", "- | r1 v=1@40",
       "- | r1 v=1@40"},
  };
  for (const RuleCase& c : cases) {
    check({c.name, c.inputs, compaction_by(RowLiveness::LiveDataUnlessViewShadowed, c.gc_before),
           c.unless_view_shadowed});
    check({c.name, c.inputs, compaction_by(RowLiveness::LiveData, c.gc_before), c.live_data});
    check({c.name, c.inputs, compaction_by(RowLiveness::PrimaryKeyLiveness, c.gc_before), c.primary_key_liveness});
  }
}

// With both columns dropped at 30, w loses its cells at 20 and 30, and s loses its element at 25
// and its complex deletion at 24, keeping the element at 35. No tombstone is left to tell the two
// modes apart, so one expected text serves both.
TEST(DroppedColumnTest, CellsWrittenAtOrBeforeTheDropAreGoneInReadsAndCompaction) {
  Row a = row_of(1);
  a.liveness.timestamp = 10;
  add(a, kV, {live_cell(10, 1)});
  add(a, kW, {live_cell(20, 2)});
  Row b = row_of(2);
  add(b, kW, {live_cell(30, 3)});
  Row c = row_of(3);
  add(c, kSet, {element(live_cell(25, 0), 1), element(live_cell(35, 0), 2)}, DeletionTime{24, 900});
  for (bool keep_tombstones : {false, true}) {
    MergeOptions options = keep_tombstones ? compaction() : MergeOptions{kMergeNow};
    options.dropped_columns = {{"w", 30}, {"s", 30}};
    // Row 2 held only a cell written at the drop: nothing of it is left.
    check({keep_tombstones ? "compaction" : "read", {partition({a, b}), partition({c})}, options,
           "- | r1 L10 v=1@10 | r3 s=[2]0@35"});
  }
}

}  // namespace
}  // namespace hx
