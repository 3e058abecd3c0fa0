// Budgeted maintenance steps over a write directory: selection, set-up,
// one partition per step at budget 0, completion, dropped expired inputs,
// failures that keep every input, and a seeded run of writes, flushes and
// steps whose reads never change.
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <limits>
#include <map>
#include <random>

#include "format/descriptor/transaction_log.h"
#include "os/fault.h"
#include "write/compaction/compaction_fixture.h"
#include "write/compaction/maintenance_step.h"

namespace hx::maintenance_step_test {
namespace {

using namespace compaction_test;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

constexpr nanoseconds kNoBudget{0};
constexpr nanoseconds kAmpleBudget = std::chrono::seconds(60);

struct Engine {
  WriteDir w;
  std::unique_ptr<STCSPolicy> policy;
  MaintenanceState state;

  explicit Engine(std::uint64_t min_threshold = 4) { policy = *STCSPolicy::create(min_threshold, 32); }

  MaintenanceTable table(bool with_policy = true) {
    MaintenanceTable t;
    t.data_dir = w.data_dir;
    t.schema = &w.schema;
    t.policy = with_policy ? policy.get() : nullptr;
    t.next_generation = &w.next_generation;
    t.wall_clock_seconds = [] { return kNow; };
    return t;
  }
  Result<MaintenanceStepReport> step(nanoseconds budget = kAmpleBudget) {
    return run_maintenance_step(table(), state, budget);
  }
};

// Four generations over partitions p0..p5 (each a partition of its own).
void four_generations(WriteDir& w) {
  for (int g = 0; g < 4; ++g) {
    std::vector<Mutation> ms;
    for (int p = 0; p < 6; ++p) {
      if ((p + g) % 2 == 0) ms.push_back(write_row("p" + std::to_string(p), g, "v", kTs + g));
    }
    w.flush(ms);
  }
}

bool temp_dirs_in(const fs::path& data_dir) {
  if (!fs::exists(data_dir)) return false;
  for (const auto& e : fs::directory_iterator(data_dir)) {
    if (e.path().filename().string().starts_with(kCompactionTempPrefix)) return true;
  }
  return false;
}

TEST(MaintenanceStepTest, DeadlineIsTheBudgetWithItsMargin) {
  struct Case {
    nanoseconds budget;
    nanoseconds low;
    nanoseconds high;
  };
  for (const Case& c : std::vector<Case>{{nanoseconds{0}, nanoseconds{0}, nanoseconds{0}},
                                         {milliseconds{100}, milliseconds{109}, milliseconds{111}},
                                         {milliseconds{1000}, milliseconds{1099}, milliseconds{1101}},
                                         {std::chrono::seconds{3600}, std::chrono::seconds{3959},
                                          std::chrono::seconds{3961}}}) {
    const nanoseconds d = step_deadline(c.budget);
    EXPECT_GE(d, c.low);
    EXPECT_LE(d, c.high);
  }
}

TEST(MaintenanceStepTest, NothingToDo) {
  {
    Engine e;
    four_generations(e.w);
    auto report = run_maintenance_step(e.table(false), e.state, kAmpleBudget);
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->completed_merges.empty());
    EXPECT_EQ(report->rows_merged, 0u);
    EXPECT_FALSE(report->pending_compaction);
    EXPECT_EQ(e.w.published().size(), 4u);
  }
  {
    Engine e(5);
    four_generations(e.w);
    const auto files = e.w.files();
    auto report = e.step();
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->completed_merges.empty());
    EXPECT_FALSE(report->pending_compaction);
    EXPECT_EQ(e.w.files(), files) << "no directory is created";
    EXPECT_EQ(e.w.next_generation, 5u);
  }
  {
    Engine e;  // no data directory at all
    auto report = e.step();
    ASSERT_TRUE(report);
    EXPECT_FALSE(report->pending_compaction);
  }
}

TEST(MaintenanceStepTest, ABudgetOfZeroMergesOnePartitionAStep) {
  Engine e;
  four_generations(e.w);
  const std::string before = e.w.read_all();
  const std::uint64_t generation = e.w.next_generation;
  std::uint64_t rows = 0;
  int steps = 0;
  for (;;) {
    auto report = e.step(kNoBudget);
    ASSERT_TRUE(report) << report.error().to_string();
    ++steps;
    rows += report->rows_merged;
    // A partition and its two rows, counted as Cassandra counts them.
    EXPECT_LE(report->rows_merged, 3u);
    EXPECT_EQ(e.w.read_all(), before);
    if (!report->completed_merges.empty()) {
      EXPECT_FALSE(report->pending_compaction);
      EXPECT_EQ(report->completed_merges,
                std::vector<fs::path>{e.w.table_dir / ("nb-" + std::to_string(generation) + "-big-Data.db")});
      EXPECT_GT(report->bytes_written, 0u);
      break;
    }
    EXPECT_TRUE(report->pending_compaction);
    EXPECT_TRUE(temp_dirs_in(e.w.data_dir));
    ASSERT_LT(steps, 20);
  }
  // Six partitions, one a step, then the step that finds the merge done.
  EXPECT_EQ(steps, 7);
  EXPECT_EQ(rows, 6u + 12u);
  EXPECT_EQ(e.w.next_generation, generation + 1);
  EXPECT_EQ(e.w.published().size(), 1u);
  EXPECT_FALSE(temp_dirs_in(e.w.data_dir));
}

TEST(MaintenanceStepTest, FullyExpiredGenerationsGoUnread) {
  Engine e(2);
  const std::int64_t long_ago = kNow - 3 * 864000;
  const fs::path expired = e.w.flush({write_row("x", 1, "old", kTs - 100, 60, long_ago)});
  e.w.flush({write_row("y", 1, "new", kTs)});
  const std::string before = e.w.read_all();
  // Reading it would fail the step: it must not be read.
  {
    std::fstream f(expired, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(3);
    f.write("\xff\xff\xff\xff", 4);
  }
  auto report = e.step();
  ASSERT_TRUE(report) << report.error().to_string();
  ASSERT_EQ(report->completed_merges.size(), 1u);
  EXPECT_FALSE(fs::exists(expired));
  EXPECT_EQ(e.w.published(), report->completed_merges);
  EXPECT_EQ(e.w.read_all(), before);
}

TEST(MaintenanceStepTest, ACorruptInputFailsTheStepAndKeepsEveryInput) {
  Engine e;
  four_generations(e.w);
  const std::vector<fs::path> inputs = e.w.published();
  {
    const fs::path victim = inputs[1];
    std::fstream f(victim, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(fs::file_size(victim) / 2));
    f.write("\x7f\x00\xff\x00\xff\x13", 6);
  }
  const auto files = e.w.files();
  auto report = e.step();
  ASSERT_FALSE(report);
  EXPECT_NE(report.error().to_string().find("orrupt"), std::string::npos) << report.error().to_string();
  EXPECT_EQ(e.state.in_flight, nullptr);
  EXPECT_FALSE(temp_dirs_in(e.w.data_dir));
  EXPECT_EQ(e.w.files(), files);
  // The next step starts afresh, and fails the same way.
  EXPECT_FALSE(e.step());
  EXPECT_EQ(e.w.files(), files);
}

TEST(MaintenanceStepTest, AStaleTemporaryDirectoryDoesNotStopTheSetUp) {
  Engine e;
  four_generations(e.w);
  fs::create_directories(e.w.data_dir / (std::string(kCompactionTempPrefix) + std::to_string(e.w.next_generation)) /
                         "ks" / "t");
  auto report = e.step();
  ASSERT_TRUE(report) << report.error().to_string();
  EXPECT_EQ(report->completed_merges.size(), 1u);
  EXPECT_FALSE(temp_dirs_in(e.w.data_dir));
}

// The compaction's output is numbered as a flush is: never as a file of
// the table directory or a record of a transaction log there names it (the
// walk would take a generation so named for the log's leftover).
TEST(MaintenanceStepTest, TheOutputPassesOverTheNumbersFilesAndTransactionLogsName) {
  Engine e;
  four_generations(e.w);
  ASSERT_EQ(e.w.next_generation, 5u);
  {
    std::ofstream log(e.w.table_dir / "nb_txn_compaction_0759c60a-1faa-11ef-0000-000000000001.log");
    log << transaction_record_text(TransactionRecordType::Add, "/elsewhere/ks/t/nb-5-big-", 0, 8) << "\n";
  }
  std::ofstream(e.w.table_dir / "nb-6-big-Index.db") << "someone else's";
  auto report = e.step();
  ASSERT_TRUE(report) << report.error().to_string();
  ASSERT_EQ(report->completed_merges.size(), 1u);
  EXPECT_EQ(report->completed_merges[0], e.w.table_dir / "nb-7-big-Data.db");
  EXPECT_EQ(e.w.next_generation, 8u);
}

// A node's directory of the table (<table>-<id>/) beside the writer's is
// the same table to reads: a step merges only the writer's generations,
// leaves the node's as they are, keeps a tombstone over their data, and
// numbers its output past every generation either directory holds, of any
// version, and every record of the node's log.
TEST(MaintenanceStepTest, TheNodesDirectoryOfTheTableBoundsWhatAStepPurgesAndNumbers) {
  Engine e(2);
  e.w.schema.options["gc_grace_seconds"] = "0";
  const fs::path node = e.w.data_dir / "ks" / "t-0123456789abcdef0123456789abcdef";
  e.w.flush({write_row("k", 1, "the node's", kTs)});
  fs::create_directories(node);
  for (const auto& f : fs::directory_iterator(e.w.table_dir)) fs::rename(f.path(), node / f.path().filename());
  {
    std::ofstream log(node / "oa_txn_compaction_0759c60a-1faa-11ef-0000-000000000001.log");
    log << transaction_record_text(TransactionRecordType::Add, "/var/lib/cassandra/data/ks/" +
                                       node.filename().string() + "/oa-4-big-", 0, 8)
        << "\n";
  }
  std::ofstream(node / "da-5-bti-Partitions.db") << "a node's";
  e.w.flush({delete_row("k", 1, kTs + 100, kNow - 500), write_row("a", 1, "x", kTs + 200)});
  e.w.flush({write_row("b", 1, "y", kTs + 300)});
  std::vector<std::string> node_files;
  for (const auto& f : fs::directory_iterator(node)) node_files.push_back(f.path().filename().string());
  std::sort(node_files.begin(), node_files.end());
  const std::vector<fs::path> node_generation = {node / "nb-1-big-Data.db"};
  const std::string before = e.w.read_all(kNow, node_generation);
  ASSERT_EQ(before.find("the node's"), std::string::npos) << before;
  auto report = e.step();
  ASSERT_TRUE(report) << report.error().to_string();
  ASSERT_EQ(report->completed_merges.size(), 1u);
  EXPECT_EQ(report->completed_merges[0], e.w.table_dir / "nb-6-big-Data.db");
  // The tombstone stays over the node's row.
  EXPECT_EQ(e.w.read_all(kNow, node_generation), before);
  std::vector<std::string> after;
  for (const auto& f : fs::directory_iterator(node)) after.push_back(f.path().filename().string());
  std::sort(after.begin(), after.end());
  EXPECT_EQ(after, node_files);
}

TEST(MaintenanceStepTest, InputsLeftBehindAreRemovedByTheNextStep) {
  Engine e;
  four_generations(e.w);
  const std::vector<fs::path> inputs = e.w.published();
  {
    ScopedFsFault fault({.op = FsOp::Remove, .path_suffix = "nb-2-big-Index.db", .os_errno = EIO, .times = -1});
    auto report = e.step();
    ASSERT_TRUE(report) << report.error().to_string();
    EXPECT_EQ(report->completed_merges.size(), 1u);
    EXPECT_EQ(report->retire_errors.size(), 1u);
  }
  const fs::path record = e.w.data_dir / ".compaction-retire-5";
  EXPECT_TRUE(fs::exists(record));
  EXPECT_TRUE(fs::exists(e.w.table_dir / "nb-2-big-Index.db"));
  auto report = e.step();
  ASSERT_TRUE(report) << report.error().to_string();
  EXPECT_TRUE(report->retire_errors.empty());
  EXPECT_FALSE(fs::exists(record));
  EXPECT_FALSE(fs::exists(e.w.table_dir / "nb-2-big-Index.db"));
}

// A process stopped between unpublishing two inputs: the record it wrote
// first lets the next open (or step) finish the retirement, so no input
// whose tombstones the output purged is left half-retired.
TEST(MaintenanceStepTest, AnInterruptedRetirementIsCompletedFromItsRecord) {
  WriteDir w;
  const fs::path a = w.flush({write_row("a", 1, "x", kTs)});
  const fs::path b = w.flush({write_row("b", 1, "y", kTs)});
  const fs::path record = w.data_dir / ".compaction-retire-9";
  test::TempDir outside;
  const fs::path stranger = outside.write("nb-1-big-Data.db", "keep");
  {
    std::ofstream f(record);
    f << a.string() << "\n" << b.string() << "\n" << stranger.string() << "\n";
  }
  fs::remove(fs::path(a).replace_filename("nb-1-big-TOC.txt"));  // as far as it got
  // A later record a crash stopped before it took its name never counted.
  const fs::path unfinished = w.data_dir / ".tmp-1-2-.compaction-retire-10";
  std::ofstream(unfinished) << b.string() << "\n";
  const RetiredInputs done = finish_interrupted_retirements(w.data_dir);
  EXPECT_FALSE(fs::exists(unfinished));
  EXPECT_TRUE(done.left.empty());
  // The stranger's path names a place below the data directory that holds
  // nothing: nothing there to remove, and nothing outside is touched.
  EXPECT_TRUE(done.errors.empty()) << done.errors[0];
  EXPECT_FALSE(fs::exists(a));
  EXPECT_FALSE(fs::exists(b));
  EXPECT_TRUE(fs::exists(stranger));
  EXPECT_FALSE(fs::exists(record));
  EXPECT_TRUE(w.published().empty());
}

// A record line that climbs out of the data directory, or whose input lies
// through a link: nothing outside the write directory is removed, and the
// record, whose work is not done, stays (and is told of at every attempt).
TEST(MaintenanceStepTest, ARetirementRecordNeverRemovesOutsideTheWriteDirectory) {
  WriteDir w;
  const fs::path a = w.flush({write_row("a", 1, "x", kTs)});
  test::TempDir outside;
  const fs::path climbed = outside.write("t/nb-1-big-Data.db", "keep");
  const fs::path linked = outside.write("ks/t/nb-7-big-Data.db", "keep");
  outside.write("ks/t/nb-7-big-TOC.txt", "keep");
  fs::create_directory_symlink(outside.path() / "ks", w.data_dir / "linked");
  const fs::path record = w.data_dir / ".compaction-retire-9";
  const std::string climbing = fs::relative(climbed, w.data_dir / "ks").string();  // "../../<tmp>/t/..."
  {
    std::ofstream f(record);
    f << "ks/t/nb-1-big-Data.db\n"
      << "ks/" << climbing << "\n"
      << (w.data_dir / "linked" / "t" / "nb-7-big-Data.db").string() << "\n";
  }
  for (int attempt = 0; attempt < 2; ++attempt) {
    const RetiredInputs done = finish_interrupted_retirements(w.data_dir);
    ASSERT_EQ(done.errors.size(), 2u);
    EXPECT_NE(done.errors[0].find("names no generation below the data directory"), std::string::npos) << done.errors[0];
    EXPECT_NE(done.errors[1].find("is not a directory of the write directory's own"), std::string::npos)
        << done.errors[1];
    EXPECT_FALSE(fs::exists(a));
    EXPECT_TRUE(fs::exists(climbed));
    EXPECT_TRUE(fs::exists(linked));
    EXPECT_TRUE(fs::exists(outside.path() / "ks/t/nb-7-big-TOC.txt"));
    EXPECT_TRUE(fs::exists(record));
  }
}

// A write made while a compaction is in flight, older than a tombstone the
// compaction would purge: the compaction starts over, and the write stays
// shadowed.
TEST(MaintenanceStepTest, OlderDataWrittenMidCompactionKeepsTheTombstonesOverIt) {
  Engine e(2);
  e.w.schema.options["gc_grace_seconds"] = "0";
  e.w.flush({delete_row("k", 1, kTs + 100, kNow - 500), write_row("a", 1, "x", kTs + 200)});
  e.w.flush({write_row("b", 1, "y", kTs + 300), write_row("c", 1, "z", kTs + 300)});
  auto first = e.step(kNoBudget);
  ASSERT_TRUE(first) << first.error().to_string();
  ASSERT_TRUE(first->pending_compaction);
  const std::uint64_t abandoned = e.w.next_generation - 1;
  e.w.flush({write_row("k", 1, "resurrected?", kTs + 50)});
  const std::string before = e.w.read_all();
  EXPECT_EQ(before.find("resurrected"), std::string::npos);
  for (int i = 0; i < 20; ++i) {
    auto report = e.step(kAmpleBudget);
    ASSERT_TRUE(report) << report.error().to_string();
    if (!report->pending_compaction) break;
  }
  EXPECT_EQ(e.w.read_all(), before);
  EXPECT_EQ(e.w.published().size(), 1u);
  EXPECT_FALSE(fs::exists(e.w.table_dir / ("nb-" + std::to_string(abandoned) + "-big-Data.db")));
}

// What the seeded run's writes leave, kept apart from any reader: per row
// the newest write and its expiry, the newest row and partition deletions.
struct Model {
  struct Written {
    std::int64_t ts = 0;
    std::string v;
    std::optional<std::int64_t> expires;
  };
  std::map<std::pair<std::string, int>, Written> writes;
  std::map<std::pair<std::string, int>, std::int64_t> row_deletions;
  std::map<std::string, std::int64_t> partition_deletions;

  std::vector<std::tuple<std::string, int, std::string>> live(std::int64_t now) const {
    std::vector<std::tuple<std::string, int, std::string>> out;
    for (const auto& [key, w] : writes) {
      std::int64_t shadow = std::numeric_limits<std::int64_t>::min();
      if (auto it = row_deletions.find(key); it != row_deletions.end()) shadow = it->second;
      if (auto it = partition_deletions.find(key.first); it != partition_deletions.end()) {
        shadow = std::max(shadow, it->second);
      }
      if (w.ts <= shadow || (w.expires && *w.expires <= now)) continue;
      out.emplace_back(key.first, key.second, w.v);
    }
    return out;
  }
};

// Writes, overwrites, deletions and TTLs flushed into generations,
// interleaved with steps of random budgets: after every step a read equals
// the model, every listed generation is whole, and no temporary directory
// outlives a step that leaves no compaction in flight. The purge horizon is
// the present (gc_grace_seconds 0), so tombstones do go.
TEST(MaintenanceStepTest, SeededRunOfWritesFlushesAndSteps) {
  Engine e(2);
  e.w.schema.options["gc_grace_seconds"] = "0";
  Model model;
  std::mt19937 rng(20240601);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
#ifdef HALVEX_SANITIZED
  constexpr int kRounds = 12;
#else
  constexpr int kRounds = 30;
#endif
  std::int64_t ts = kTs;
  int completed = 0;
  for (int round = 0; round < kRounds; ++round) {
    if (pick(3) != 0) {
      std::vector<Mutation> ms;
      const int n = 1 + pick(6);
      for (int i = 0; i < n; ++i) {
        const std::string pk = "k" + std::to_string(pick(8));
        const int ck = pick(4);
        ++ts;
        switch (pick(6)) {
          case 0:
            ms.push_back(delete_row(pk, ck, ts, kNow - pick(3) * 1000));
            model.row_deletions[{pk, ck}] = ts;
            break;
          case 1:
            ms.push_back(delete_partition(pk, ts, kNow - 10));
            model.partition_deletions[pk] = ts;
            break;
          case 2: {
            const std::uint32_t ttl = 30 + static_cast<std::uint32_t>(pick(3)) * 1000;
            const std::string v = "t" + std::to_string(ts);
            ms.push_back(write_row(pk, ck, v, ts, ttl, kNow - 1000));
            model.writes[{pk, ck}] = {ts, v, kNow - 1000 + ttl};
            break;
          }
          default: {
            const std::string v = "w" + std::to_string(ts);
            ms.push_back(write_row(pk, ck, v, ts));
            model.writes[{pk, ck}] = {ts, v, std::nullopt};
            break;
          }
        }
      }
      e.w.flush(ms);
    }
    const nanoseconds budget = pick(2) == 0 ? kNoBudget : kAmpleBudget;
    auto report = e.step(budget);
    ASSERT_TRUE(report) << report.error().to_string();
    completed += static_cast<int>(report->completed_merges.size());
    for (std::int64_t at : {kNow, kNow + 60}) {
      EXPECT_EQ(e.w.live_values(at), model.live(at)) << "round " << round << " at " << at;
    }
    for (const fs::path& p : e.w.published()) {
      for (const char* c : {"Data.db", "Index.db", "Statistics.db", "Summary.db", "Digest.crc32", "CRC.db"}) {
        const std::string name = p.filename().string();
        EXPECT_TRUE(fs::exists(p.parent_path() / (name.substr(0, name.size() - 7) + c))) << name << " " << c;
      }
    }
    EXPECT_EQ(temp_dirs_in(e.w.data_dir), report->pending_compaction) << "round " << round;
  }
  EXPECT_GT(completed, 0);
}

}  // namespace
}  // namespace hx::maintenance_step_test
