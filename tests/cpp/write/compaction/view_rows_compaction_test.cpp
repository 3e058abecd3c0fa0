// A view's row moved out of it, through a compaction: the generations a
// view's update leaves (the row as written, then the row with the expired
// primary-key liveness the update writes, TTL 2147483647, and no cell)
// merged into one. The expired liveness is written out with its row until it
// may be purged; then the row goes whole where the table's rule counts rows
// by it, and only the liveness goes where cells count (a view keyed by its
// base's key), as Cassandra's compaction does.
#include <gtest/gtest.h>

#include "write/compaction/compaction_fixture.h"

namespace hx::compaction_test {
namespace {

// When the view's update wrote the expired liveness.
constexpr std::int64_t kMovedAt = kNow - 100;

// Writes `partition` as a new published generation of `w`.
void write_partition(WriteDir& w, const Partition& partition) {
  EncodingMinimaCollector minima;
  minima.add(partition);
  SSTableWriterOptions options;
  options.now_seconds = static_cast<std::uint32_t>(kNow);
  auto writer = SSTableWriter::create(w.table_dir, w.next_generation++, w.schema, minima.minima(), options);
  ASSERT_TRUE(writer) << writer.error().to_string();
  ASSERT_TRUE((*writer)->append_partition(partition));
  auto finished = (*writer)->finish();
  ASSERT_TRUE(finished) << finished.error().to_string();
}

// INSERT (pk, ck, v): the row with its primary-key liveness, as a view's
// update writes every row of the view.
Mutation insert_row(const std::string& pk, int ck, const std::string& v) {
  Mutation m = write_row(pk, ck, v, kTs);
  m.operations.insert(m.operations.begin(), {CellOperation{CellOperation::Write{"pk", Value::text(pk)}},
                                             CellOperation{CellOperation::Write{"ck", Value::integer(ck)}}});
  return m;
}

// ks.t's partition "a": row 1 (v "c1") moved out of the view at kTs, row 2
// live; the first generation as written, the second with the moved row's
// expired liveness.
void write_moved_row(WriteDir& w) {
  w.flush({insert_row("a", 1, "c1"), insert_row("a", 2, "c2")});
  Partition moved;
  moved.key = key("a");
  Row r;
  r.clustering = {Value::integer(1)};
  r.liveness = LivenessInfo{kTs, kExpiredLivenessTtl, kMovedAt};
  moved.unfiltereds.emplace_back(std::move(r));
  write_partition(w, moved);
}

struct Case {
  std::string name;
  RowLiveness rule;
  std::int64_t gc_before;
  // What the output holds of row 1: its cell, and its expired liveness.
  bool keeps_cell;
  bool keeps_expired_liveness;
  // What a read finds, before the compaction and after.
  std::vector<std::tuple<std::string, int, std::string>> live;
};

TEST(ViewRowsCompactionTest, TheExpiredLivenessStaysWithItsRowUntilPurgedAndThenTakesItOrNot) {
  const std::vector<Case> cases = {
      {"not yet purgeable", RowLiveness::LiveDataUnlessViewShadowed, kMovedAt, true, true, {{"a", 2, "c2"}}},
      {"purgeable: the row goes whole", RowLiveness::LiveDataUnlessViewShadowed, kNow, false, false,
       {{"a", 2, "c2"}}},
      {"a view keyed by a non-key column of its base, not yet purgeable", RowLiveness::PrimaryKeyLiveness, kMovedAt,
       true, true, {{"a", 2, "c2"}}},
      {"a view keyed by a non-key column of its base, purgeable: the row goes whole", RowLiveness::PrimaryKeyLiveness,
       kNow, false, false, {{"a", 2, "c2"}}},
      {"a view keyed by its base's key, purgeable: the liveness goes, the cell stays", RowLiveness::LiveData, kNow,
       true, false, {{"a", 1, "c1"}, {"a", 2, "c2"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteDir w;
    w.schema.row_liveness = c.rule;
    write_moved_row(w);
    EXPECT_EQ(w.live_values(), c.live);
    auto compacted = compact_generations(compaction_spec(w, 10, c.gc_before));
    ASSERT_TRUE(compacted) << compacted.error().to_string();
    ASSERT_EQ(w.published().size(), 1u);
    const std::string text = w.stored_text();
    EXPECT_EQ(text.find("Text(\"c1\")") != std::string::npos, c.keeps_cell) << text;
    EXPECT_EQ(text.find(fmt::format("live({}, ttl 2147483647, exp {})", kTs, kMovedAt)) != std::string::npos,
              c.keeps_expired_liveness)
        << text;
    EXPECT_NE(text.find("Text(\"c2\")"), std::string::npos) << text;
    EXPECT_EQ(w.live_values(), c.live);
  }
}

}  // namespace
}  // namespace hx::compaction_test
