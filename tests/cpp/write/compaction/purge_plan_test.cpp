// What a compaction may purge and which selected generations it drops
// unread, from the table's gc_grace_seconds and the generations' statistics.
#include <gtest/gtest.h>

#include <limits>

#include "write/compaction/compaction_fixture.h"
#include "write/compaction/purge_plan.h"

namespace hx::purge_plan_test {
namespace {

using namespace compaction_test;

// Flushes small generations into a temporary write directory, asks plan_purge about a selection of
// them, and compares the plan with expected positions, flags and timestamps. Option parsing is
// checked first, since its result decides whether there is a purge horizon. The later tests share
// the Generations fixture, whose flush order fixes the generation numbers that the statistics
// removals rely on. Expired data may be dropped unread only when it is strictly older than the
// live data it could shadow, inside or outside the selection.
constexpr std::int64_t kLong = std::numeric_limits<std::int64_t>::max();

TEST(PurgePlanTest, GcGraceSecondsOption) {
  struct Case {
    std::optional<std::string> text;  // absent: no option
    // Empty means purging is off, as the "-1" case of the next test shows, whereas 0 is a valid
    // grace period and keeps purging on.
    std::optional<std::int64_t> expected;
  };
  // Malformed text yields no value instead of falling back to the default of 864000. The last text
  // exceeds the int64 maximum and is rejected, not clamped.
  const std::vector<Case> cases = {
      {std::nullopt, 864000}, {"300", 300},         {"  300  ", 300},      {"0", 0},
      {"+7", 7},              {"-1", std::nullopt}, {"ten", std::nullopt}, {"+", std::nullopt},
      {"", std::nullopt},     {"-", std::nullopt},  {"+-5", std::nullopt}, {"12s", std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.value_or("<absent>"));
    std::unordered_map<std::string, std::string> options;
    // An empty string must still be stored: it is expected to give no value, while a missing key
    // gives the default.
    if (c.text) options["gc_grace_seconds"] = *c.text;
    EXPECT_EQ(gc_grace_seconds(options), c.expected);
  }
}

// Generations of the fixture table: one whose only cells expired long before
// the horizon, and one of live data, written at the given timestamps.
struct Generations {
  WriteDir dir;
  fs::path expired(std::int64_t ts) {
    const std::int64_t made = kNow - 3 * kDefaultGcGraceSeconds;
    // The cell's 60-second TTL runs out at kNow - 2591940, well before the default horizon of kNow
    // - 864000. The key comes from the timestamp, so equal timestamps write the same partition.
    return dir.flush({write_row("e" + std::to_string(ts), 1, "x", ts, 60, made)});
  }
  fs::path live(std::int64_t ts) { return dir.flush({write_row("l" + std::to_string(ts), 1, "y", ts)}); }
};

TEST(PurgePlanTest, FullyExpiredGenerationsAndMergeInputs) {
  struct Case {
    std::string name;
    // Braced lists evaluate left to right, so position 0 is the generation flushed first.
    std::function<std::vector<fs::path>(Generations&)> l0;  // the L0 set
    std::vector<size_t> selection;                           // positions in the L0 set
    std::unordered_map<std::string, std::string> options;
    std::vector<size_t> fully_expired;
    // Not simply the complement of fully_expired: when the whole selection has expired, its first
    // generation is in both lists.
    std::vector<size_t> merge_inputs;
    bool covers_all;
    bool gc;  // purging enabled
  };
  const std::vector<Case> cases = {
      {"two expired generations covering the L0 set: the first is merged, both go",
       [](Generations& g) { return std::vector<fs::path>{g.expired(kTs), g.expired(kTs + 1)}; },
       {0, 1}, {}, {0, 1}, {0}, true, true},
      {"expired data older than every live timestamp is dropped",
       [](Generations& g) { return std::vector<fs::path>{g.expired(kTs), g.live(kTs + 100)}; },
       {0, 1}, {}, {0}, {1}, true, true},
      {"expired data not older than live data of the selection is merged",
       [](Generations& g) { return std::vector<fs::path>{g.expired(kTs + 100), g.live(kTs)}; },
       {0, 1}, {}, {}, {0, 1}, true, true},
      {"expired data not older than a generation outside the selection is merged",
       [](Generations& g) { return std::vector<fs::path>{g.expired(kTs + 100), g.expired(kTs + 200), g.live(kTs)}; },
       {0, 1}, {}, {}, {0, 1}, false, true},
      {"purging disabled: nothing is dropped",
       [](Generations& g) { return std::vector<fs::path>{g.expired(kTs), g.expired(kTs + 1)}; },
       {0, 1}, {{"gc_grace_seconds", "-1"}}, {}, {0, 1}, true, false},
      {"a selected generation without statistics: nothing is dropped",
       [](Generations& g) {
         const fs::path a = g.expired(kTs);
         const fs::path b = g.expired(kTs + 1);
         // The second flush of a fresh fixture is generation 2, so this removes the statistics of
         // b.
         fs::remove(fs::path(b).replace_filename("nb-2-big-Statistics.db"));
         return std::vector<fs::path>{a, b};
       },
       {0, 1}, {}, {}, {0, 1}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fixture per case restarts the generation numbers and keeps cases from seeing each other's
    // files.
    Generations g;
    const std::vector<fs::path> l0 = c.l0(g);
    std::vector<fs::path> selection;
    for (size_t i : c.selection) selection.push_back(l0[i]);
    const PurgePlan plan = plan_purge(l0, selection, c.options, kNow);
    auto at = [&](const std::vector<size_t>& positions) {
      std::vector<fs::path> out;
      for (size_t i : positions) out.push_back(l0[i]);
      return out;
    };
    // Vectors compare in order, so the plan must list generations in the order they were selected.
    EXPECT_EQ(plan.fully_expired, at(c.fully_expired));
    EXPECT_EQ(plan.merge_inputs, at(c.merge_inputs));
    EXPECT_EQ(plan.covers_all, c.covers_all);
    EXPECT_EQ(plan.gc_before.has_value(), c.gc);
    if (c.gc) EXPECT_EQ(*plan.gc_before, kNow - (c.options.empty() ? kDefaultGcGraceSeconds : 0));
    EXPECT_EQ(plan.now_seconds, kNow);
  }
}

TEST(PurgePlanTest, OverlapWithGenerationsOutsideTheSelection) {
  // Shared by all the blocks below, so the statistics removed in one stay missing in the next.
  Generations g;
  const fs::path a = g.live(kTs + 50);
  const fs::path b = g.live(kTs + 60);
  const fs::path other = g.live(kTs + 10);
  {
    const PurgePlan plan = plan_purge({a, b}, {a, b}, {}, kNow);
    EXPECT_TRUE(plan.covers_all);
    EXPECT_FALSE(plan.overlap_min_timestamp);
    EXPECT_EQ(plan.max_purgeable_timestamp, kLong);
  }
  {
    const PurgePlan plan = plan_purge({a, b, other}, {a, b}, {}, kNow);
    EXPECT_FALSE(plan.covers_all);
    EXPECT_EQ(plan.others, std::vector<fs::path>{other});
    EXPECT_EQ(plan.overlap_min_timestamp, kTs + 10);
    // The bound is the minimum over the outsiders alone: kTs + 10 from other, not kTs + 50 from a.
    EXPECT_EQ(plan.max_purgeable_timestamp, kTs + 10);
  }
  {
    // Another generation whose statistics cannot be read could hold data
    // of any age: no tombstone may go, no generation is dropped.
    const fs::path expired = g.expired(kTs);
    fs::remove(fs::path(other).replace_filename("nb-3-big-Statistics.db"));
    const PurgePlan plan = plan_purge({a, other, expired}, {a, expired}, {}, kNow);
    // Also empty when nothing lies outside the selection; max_purgeable_timestamp tells the two
    // apart, lowest value here and highest there.
    EXPECT_FALSE(plan.overlap_min_timestamp);
    EXPECT_EQ(plan.max_purgeable_timestamp, std::numeric_limits<std::int64_t>::min());
    EXPECT_TRUE(plan.fully_expired.empty());
  }
  {
    // Data not yet flushed counts as a generation outside the selection.
    const fs::path expired = g.expired(kTs);
    // The expired data at kTs is not older than the unflushed kTs - 1, so it must be merged; the
    // plan without that argument drops it.
    const PurgePlan plan = plan_purge({a, expired}, {a, expired}, {}, kNow, kTs - 1);
    EXPECT_EQ(plan.max_purgeable_timestamp, kTs - 1);
    EXPECT_TRUE(plan.fully_expired.empty());
    const PurgePlan without = plan_purge({a, expired}, {a, expired}, {}, kNow);
    EXPECT_EQ(without.fully_expired, std::vector<fs::path>{expired});
  }
  {
    // A clock before the epoch reads as 0.
    const PurgePlan plan = plan_purge({a}, {a}, {}, -5);
    EXPECT_EQ(plan.now_seconds, 0);
  }
}

}  // namespace
}  // namespace hx::purge_plan_test
