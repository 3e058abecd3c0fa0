// Maintenance steps through the write engine: generations the engine
// flushed merged one partition a step at budget 0; a seeded run of
// statements, flushes and steps read against a model after every step;
// a process killed inside a step; and the statement corpus Cassandra
// applied, written through engines and compacted step by step, whose live
// rows stay Cassandra's.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <set>
#include <thread>

#include "config/config.h"
#include "engine/table_read_set.h"
#include "engine/table_reads.h"
#include "engine/table_scans.h"
#include "format/rows/column_layout.h"
#include "merge/generation_producer.h"
#include "os/fault.h"
#include "schema/files/cql_loader.h"
#include "sstable/row_decoder.h"
#include "sstable/sstable_reader.h"
#include "test_support/cassandra_rows_json.h"
#include "test_support/stop_after.h"
#include "sstable/fixture_paths.h"
#include "test_support/temp_dir.h"
#include "write/compaction/l0_listing.h"
#include "write/write_engine.h"
#include "../write_test_support.h"

namespace hx::engine_maintenance_test {
namespace {

namespace fs = std::filesystem;
using std::chrono::nanoseconds;

constexpr std::int64_t kStartSeconds = 1'750'000'000;
constexpr std::int64_t kMicros = 1'000'000;
constexpr nanoseconds kAmple = std::chrono::seconds(60);

bool sanitized() { return std::getenv("HALVEX_SANITIZED") != nullptr; }

// ks.t (pk int, ck int, v text, PRIMARY KEY (pk, ck)), as the write path's other tests use it.
TableSchema table_schema() { return write::test::table(); }

// An engine over a write directory with a clock the test moves.
struct Harness {
  test::TempDir dir;
  std::shared_ptr<std::atomic<std::int64_t>> now_micros =
      std::make_shared<std::atomic<std::int64_t>>(kStartSeconds * kMicros);
  std::unique_ptr<write::WriteEngine> engine;
  TableSchema schema = table_schema();
  // The log is not what these tests are about: most skip its syncs.
  bool skip_wal = true;

  write::WriteEngineConfig config(std::uint64_t min_threshold) const {
    write::WriteEngineConfig c;
    c.data_dir = dir.path() / "data";
    c.wal_dir = dir.path() / "wal";
    c.schema = schema;
    c.merge_policy_enabled = true;
    c.min_threshold = min_threshold;
    c.flush_threshold = 1u << 30;
    c.skip_wal = skip_wal;
    auto now = now_micros;
    c.clock = write::WriteClock{[now] { return now->load(); }};
    return c;
  }
  void open(std::uint64_t min_threshold = 4) {
    engine.reset();
    auto opened = write::WriteEngine::open(config(min_threshold));
    ASSERT_TRUE(opened) << opened.error().to_string();
    engine = std::move(*opened);
  }
  fs::path data_dir() const { return dir.path() / "data"; }
  fs::path table_dir() const { return data_dir() / "ks" / "t"; }
  std::int64_t now_seconds() const { return now_micros->load() / kMicros; }

  void exec(const std::string& statement) {
    auto applied = engine->execute(statement);
    ASSERT_TRUE(applied) << statement << ": " << applied.error().to_string();
  }

  std::vector<fs::path> published() const {
    std::vector<fs::path> out;
    EXPECT_TRUE(list_l0_data_files(data_dir(), kL0ListingDepth, out));
    std::erase_if(out, [&](const fs::path& p) { return p.parent_path() != table_dir(); });
    std::sort(out.begin(), out.end());
    return out;
  }

  // (pk, ck) -> v of every live row a reader of the published generations
  // sees at `now`.
  std::map<std::pair<int, int>, std::string> read(std::int64_t now) const {
    std::map<std::pair<int, int>, std::string> out;
    std::vector<GenerationInput> inputs;
    for (const fs::path& p : published()) {
      auto reader = SSTableReader::open(p.string(), Config::default_config(), nullptr);
      EXPECT_TRUE(reader) << reader.error().to_string();
      if (!reader) return out;
      auto decoder = GenerationDecoder::create(**reader, &schema, nullptr);
      EXPECT_TRUE(decoder) << decoder.error().to_string();
      if (!decoder) return out;
      inputs.push_back(GenerationInput{*reader, *decoder});
    }
    auto layout = ColumnLayout::build(nullptr, &schema, nullptr, schema.keyspace);
    EXPECT_TRUE(layout);
    MergeOptions options;
    options.now = now;
    auto merged = merge_generations(inputs, *layout, options, [&](Partition& p) -> Status {
      const int pk = static_cast<int>((static_cast<std::uint32_t>(p.key[0]) << 24) |
                                      (static_cast<std::uint32_t>(p.key[1]) << 16) |
                                      (static_cast<std::uint32_t>(p.key[2]) << 8) | p.key[3]);
      for (const Unfiltered& u : p.unfiltereds) {
        const Row* r = std::get_if<Row>(&u);
        if (r == nullptr) continue;
        std::string v = "<none>";
        for (const ColumnCells& cc : r->columns) {
          if (layout->regular[cc.column].name == "v") v = r->cells[cc.first].value.get<Value::Kind::Text>();
        }
        out[{pk, r->clustering.at(0).get<Value::Kind::Integer>()}] = v;
      }
      return {};
    });
    EXPECT_TRUE(merged) << merged.error().to_string();
    return out;
  }

  // `generations` flushes of one row (ck = the flush's number, v 'g<n>')
  // in each of `partitions` partitions.
  void flush_rows_of_generations(int generations, int partitions) {
    for (int g = 0; g < generations; ++g) {
      for (int pk = 0; pk < partitions; ++pk) {
        exec("INSERT INTO ks.t (pk, ck, v) VALUES (" + std::to_string(pk) + ", " + std::to_string(g) + ", 'g" +
             std::to_string(g) + "')");
      }
      ASSERT_TRUE(engine->flush_run());
    }
  }

  bool temp_dir_present() const {
    for (const auto& e : fs::directory_iterator(data_dir())) {
      if (e.path().filename().string().starts_with(kCompactionTempPrefix)) return true;
    }
    return false;
  }
};

TEST(EngineMaintenance, ABudgetOfZeroMergesOnePartitionAStep) {
  Harness h;
  h.open(4);
  constexpr int kPartitions = 5;
  h.flush_rows_of_generations(4, kPartitions);
  const auto before = h.read(h.now_seconds());
  ASSERT_EQ(before.size(), 4u * kPartitions);
  const std::vector<fs::path> inputs = h.published();
  const std::uint64_t generation = h.engine->next_generation();
  std::uint64_t rows = 0;
  for (int step = 0; step < kPartitions; ++step) {
    auto report = h.engine->maintenance_step(nanoseconds{0});
    ASSERT_TRUE(report) << report.error().to_string();
    // The partition and its four rows, as Cassandra's compaction counts them.
    EXPECT_EQ(report->rows_merged, 1u + 4u) << "step " << step;
    EXPECT_TRUE(report->pending_compaction);
    EXPECT_TRUE(report->completed_merges.empty());
    rows += report->rows_merged;
    EXPECT_EQ(h.read(h.now_seconds()), before);
    EXPECT_EQ(h.published(), inputs);
  }
  // A flush between steps takes the number after the compaction's; its
  // data is newer than anything merged, so the merge goes on.
  h.now_micros->fetch_add(kMicros);
  h.exec("INSERT INTO ks.t (pk, ck, v) VALUES (9, 9, 'late')");
  auto flushed = h.engine->flush_run();
  ASSERT_TRUE(flushed && *flushed);
  EXPECT_EQ(fs::path(**flushed).filename(), "nb-" + std::to_string(generation + 1) + "-big-Data.db");

  auto report = h.engine->maintenance_step(nanoseconds{0});
  ASSERT_TRUE(report) << report.error().to_string();
  EXPECT_EQ(rows, (1u + 4u) * kPartitions);
  EXPECT_FALSE(report->pending_compaction);
  ASSERT_EQ(report->completed_merges.size(), 1u);
  EXPECT_EQ(report->completed_merges[0], h.table_dir() / ("nb-" + std::to_string(generation) + "-big-Data.db"));
  EXPECT_GT(report->bytes_written, 0u);
  for (const fs::path& p : inputs) EXPECT_FALSE(fs::exists(p)) << p;
  EXPECT_FALSE(h.temp_dir_present());
  auto after = before;
  after[{9, 9}] = "late";
  EXPECT_EQ(h.read(h.now_seconds()), after);
  // Two generations are fewer than the policy merges.
  report = h.engine->maintenance_step(kAmple);
  ASSERT_TRUE(report);
  EXPECT_TRUE(report->completed_merges.empty());
  EXPECT_FALSE(report->pending_compaction);
}

// The caller stops a step between partitions, as the budget does: the step
// fails Interrupted, nothing is published, the compaction stays in flight
// (its merged partitions kept), and the next step finishes it.
TEST(EngineMaintenance, AStepTheCallerStopsLeavesItsMergeForTheNext) {
  Harness h;
  h.open(4);
  constexpr int kPartitions = 50;
  h.flush_rows_of_generations(4, kPartitions);
  const auto before = h.read(h.now_seconds());
  const std::vector<fs::path> inputs = h.published();
  std::uint64_t merged = 0;
  for (const int asks : {0, 10}) {
    hx::test::StopAfter stop(asks);
    const ScopedInterruptCheck installed(stop);
    auto stopped = h.engine->maintenance_step(kAmple);
    ASSERT_FALSE(stopped) << asks;
    EXPECT_EQ(stopped.error().kind(), ErrorKind::Interrupted);
    EXPECT_EQ(h.published(), inputs);
    EXPECT_TRUE(h.temp_dir_present());
    EXPECT_EQ(h.read(h.now_seconds()), before);
  }
  auto report = h.engine->maintenance_step(kAmple);
  ASSERT_TRUE(report) << report.error().to_string();
  EXPECT_FALSE(report->pending_compaction);
  ASSERT_EQ(report->completed_merges.size(), 1u);
  // The stopped steps merged 1 and 11 partitions of 4 rows; this one the
  // rest, each counted as Cassandra counts it: its rows and its static row.
  merged += report->rows_merged;
  EXPECT_EQ(merged, 5u * (kPartitions - 12));
  for (const fs::path& p : inputs) EXPECT_FALSE(fs::exists(p)) << p;
  EXPECT_FALSE(h.temp_dir_present());
  EXPECT_EQ(h.read(h.now_seconds()), before);
}

TEST(EngineMaintenance, ClosedOrWithoutPolicyTheStepDoesNothing) {
  Harness h;
  auto config = h.config(2);
  config.merge_policy_enabled = false;
  auto opened = write::WriteEngine::open(config);
  ASSERT_TRUE(opened);
  for (int g = 0; g < 3; ++g) {
    ASSERT_TRUE((*opened)->execute("INSERT INTO ks.t (pk, ck, v) VALUES (1, " + std::to_string(g) + ", 'x')"));
    ASSERT_TRUE((*opened)->flush_run());
  }
  auto report = (*opened)->maintenance_step(nanoseconds{0});
  ASSERT_TRUE(report);
  EXPECT_TRUE(report->completed_merges.empty());
  EXPECT_FALSE(report->pending_compaction);
  EXPECT_EQ(report->rows_merged, 0u);
  EXPECT_EQ(h.published().size(), 3u);
  ASSERT_TRUE((*opened)->close());
  auto refused = (*opened)->maintenance_step(nanoseconds{0});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "WriteEngine has been closed");
}

// What the statements did: per row its writes and deletions, per partition
// its deletions. Timestamps are distinct, so no tie is ever reconciled.
struct Model {
  struct Write {
    std::int64_t ts;
    std::string v;
    std::int64_t made;                    // seconds
    std::optional<std::int64_t> expires;  // seconds
  };
  struct Deletion {
    std::int64_t ts;
    std::int64_t made;
  };
  std::map<std::pair<int, int>, std::vector<Write>> writes;
  std::map<std::pair<int, int>, std::vector<Deletion>> row_deletions;
  std::map<int, std::vector<Deletion>> partition_deletions;

  std::map<std::pair<int, int>, std::string> live(std::int64_t now) const {
    std::map<std::pair<int, int>, std::string> out;
    for (const auto& [key, ws] : writes) {
      const Write* last = nullptr;
      for (const Write& w : ws) {
        if (last == nullptr || w.ts > last->ts) last = &w;
      }
      std::int64_t deleted = std::numeric_limits<std::int64_t>::min();
      if (auto r = row_deletions.find(key); r != row_deletions.end()) {
        for (const Deletion& d : r->second) deleted = std::max(deleted, d.ts);
      }
      if (auto p = partition_deletions.find(key.first); p != partition_deletions.end()) {
        for (const Deletion& d : p->second) deleted = std::max(deleted, d.ts);
      }
      // An expired cell stays as a tombstone of its own time: the older
      // writes it overwrote do not come back.
      if (last->ts <= deleted || (last->expires && *last->expires <= now)) continue;
      out[key] = last->v;
    }
    return out;
  }

  // Whether a write at `ts` to `key` made at `now` has one outcome whatever
  // the steps so far purged: every newer tombstone (or expired cell) over
  // it was not yet purgeable at any earlier step. Once past gc grace a
  // tombstone may be gone, and then an older write lives, in Cassandra as
  // here; the model cannot tell which, so such writes are not made.
  bool decided(std::pair<int, int> key, std::int64_t ts, std::int64_t now, std::int64_t grace) const {
    auto purgeable_by_now = [&](std::int64_t made) { return made + grace < now + 1; };
    if (auto r = row_deletions.find(key); r != row_deletions.end()) {
      for (const Deletion& d : r->second) {
        if (d.ts >= ts && purgeable_by_now(d.made)) return false;
      }
    }
    if (auto p = partition_deletions.find(key.first); p != partition_deletions.end()) {
      for (const Deletion& d : p->second) {
        if (d.ts >= ts && purgeable_by_now(d.made)) return false;
      }
    }
    if (auto w = writes.find(key); w != writes.end()) {
      for (const Write& x : w->second) {
        if (x.ts >= ts && x.expires && *x.expires <= now + 1 && purgeable_by_now(x.made)) return false;
      }
    }
    return true;
  }
};

TEST(EngineMaintenance, SeededRunOfStatementsFlushesAndSteps) {
  constexpr std::int64_t kGrace = 60;
  Harness h;
  h.schema.options["gc_grace_seconds"] = std::to_string(kGrace);
  h.open(2);
  Model model;
  Model flushed;  // what the published generations hold
  std::mt19937 rng(20261214);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const int rounds = sanitized() ? 30 : 100;
  std::set<std::int64_t> used;
  auto fresh_ts = [&] {
    // Anywhere in the last two minutes of the clock: writes arrive out of
    // timestamp order, older than tombstones already flushed.
    for (;;) {
      const std::int64_t ts = h.now_micros->load() - static_cast<std::int64_t>(rng() % (120 * kMicros));
      if (used.insert(ts).second) return ts;
    }
  };
  auto newest_ts = [&] {
    std::int64_t ts = std::max(h.now_micros->load(), used.empty() ? 0 : *used.rbegin() + 1);
    used.insert(ts);
    return ts;
  };
  int completed = 0;
  int reopened = 0;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE(round);
    h.now_micros->fetch_add(static_cast<std::int64_t>(pick(20)) * kMicros);
    const std::int64_t now = h.now_seconds();
    const int statements = pick(6);
    for (int i = 0; i < statements; ++i) {
      const int pk = pick(6);
      const int ck = pick(4);
      std::int64_t ts = fresh_ts();
      const std::string key = "pk = " + std::to_string(pk);
      const int kind = pick(7);
      if (kind >= 2 && !model.decided({pk, ck}, ts, now, kGrace)) ts = newest_ts();
      const std::string using_ts = " USING TIMESTAMP " + std::to_string(ts);
      switch (kind) {
        case 0:
          h.exec("DELETE FROM ks.t" + using_ts + " WHERE " + key + " AND ck = " + std::to_string(ck));
          model.row_deletions[{pk, ck}].push_back({ts, now});
          break;
        case 1:
          h.exec("DELETE FROM ks.t" + using_ts + " WHERE " + key);
          model.partition_deletions[pk].push_back({ts, now});
          break;
        case 2:
        case 3: {
          const int ttl = 1 + pick(40);
          const std::string v = "t" + std::to_string(round) + "_" + std::to_string(i);
          h.exec("INSERT INTO ks.t (pk, ck, v) VALUES (" + std::to_string(pk) + ", " + std::to_string(ck) + ", '" + v +
                 "')" + using_ts + " AND TTL " + std::to_string(ttl));
          model.writes[{pk, ck}].push_back({ts, v, now, now + ttl});
          break;
        }
        default: {
          const std::string v = "w" + std::to_string(round) + "_" + std::to_string(i);
          h.exec("INSERT INTO ks.t (pk, ck, v) VALUES (" + std::to_string(pk) + ", " + std::to_string(ck) + ", '" + v +
                 "')" + using_ts);
          model.writes[{pk, ck}].push_back({ts, v, now, std::nullopt});
          break;
        }
      }
    }
    if (pick(3) == 0) {
      ASSERT_TRUE(h.engine->flush_run());
      flushed = model;
    }
    // Now and then the engine is closed (its memtable flushed) and opened
    // again; a compaction in flight is dropped with it.
    if (pick(15) == 0) {
      ASSERT_TRUE(h.engine->close());
      flushed = model;
      h.open(2);
      EXPECT_FALSE(h.temp_dir_present());
      ++reopened;
    }
    static constexpr nanoseconds kBudgets[] = {nanoseconds{0}, std::chrono::microseconds(200), kAmple};
    auto report = h.engine->maintenance_step(kBudgets[pick(3)]);
    ASSERT_TRUE(report) << report.error().to_string();
    completed += static_cast<int>(report->completed_merges.size());
    EXPECT_EQ(h.temp_dir_present(), report->pending_compaction);
    for (std::int64_t at : {now, now + 30}) {
      EXPECT_EQ(h.read(at), flushed.live(at)) << "at " << at;
    }
    for (const fs::path& p : h.published()) {
      const std::string name = p.filename().string();
      for (const char* c : {"Data.db", "Index.db", "Statistics.db", "Summary.db", "Digest.crc32", "TOC.txt"}) {
        EXPECT_TRUE(fs::exists(p.parent_path() / (name.substr(0, name.size() - 7) + c))) << name << " " << c;
      }
    }
  }
  // Everything flushed, then merged to the end, well past the grace period.
  ASSERT_TRUE(h.engine->flush_run());
  h.now_micros->fetch_add(10 * kGrace * kMicros);
  for (int i = 0; i < 10000; ++i) {
    auto report = h.engine->maintenance_step(nanoseconds{0});
    ASSERT_TRUE(report) << report.error().to_string();
    completed += static_cast<int>(report->completed_merges.size());
    if (!report->pending_compaction && report->completed_merges.empty()) break;
  }
  EXPECT_EQ(h.published().size(), 1u);
  EXPECT_EQ(h.read(h.now_seconds()), model.live(h.now_seconds()));
  EXPECT_GT(completed, 2);
  RecordProperty("reopened", reopened);
}

// The child has only the thread that forked: the merge's producers get
// threads of their own instead of the parent's pool.
Status own_thread(std::function<void()> job) {
  std::thread(std::move(job)).detach();
  return {};
}

TEST(EngineMaintenance, KilledInsideAStepTheReopenedEngineReadsAsBefore) {
  std::mt19937 rng(36);
  const int runs = sanitized() ? 4 : 16;
  int completed_before_kill = 0;
  for (int run = 0; run < runs; ++run) {
    SCOPED_TRACE(run);
    Harness h;
    h.schema.options["gc_grace_seconds"] = "0";
    h.open(4);
    for (int g = 0; g < 4; ++g) {
      for (int pk = 0; pk < 40; ++pk) {
        const std::string ts = std::to_string(kStartSeconds * kMicros - 1000 + g * 10 + pk % 3);
        if ((pk + g) % 3 == 0) {
          h.exec("DELETE FROM ks.t USING TIMESTAMP " + ts + " WHERE pk = " + std::to_string(pk) +
                 " AND ck = " + std::to_string(g - 1));
        } else {
          h.exec("INSERT INTO ks.t (pk, ck, v) VALUES (" + std::to_string(pk) + ", " + std::to_string(g) + ", 'v" +
                 std::to_string(g) + "') USING TIMESTAMP " + ts);
        }
      }
      ASSERT_TRUE(h.engine->flush_run());
    }
    // Data still in the log when the step runs: the reopen replays it.
    h.skip_wal = false;
    h.open(4);
    h.exec("INSERT INTO ks.t (pk, ck, v) VALUES (99, 0, 'logged')");
    h.engine.reset();  // the lock goes with it; the log keeps the write
    const auto before = h.read(h.now_seconds());

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto opened = write::WriteEngine::open(h.config(4));
      if (!opened) ::_exit(2);
      auto report = (*opened)->maintenance_step(kAmple, own_thread);
      ::_exit(report && !report->completed_merges.empty() ? 0 : 1);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 25000));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (WIFEXITED(status)) {
      EXPECT_EQ(WEXITSTATUS(status), 0);
      ++completed_before_kill;
    }
    h.open(4);
    EXPECT_FALSE(h.temp_dir_present());
    EXPECT_EQ(h.read(h.now_seconds()), before);
    // The reopened engine merges what is left to the end, the logged write
    // flushed in between.
    ASSERT_TRUE(h.engine->flush_run());
    auto expected = before;
    expected[{99, 0}] = "logged";
    for (int i = 0; i < 1000; ++i) {
      auto report = h.engine->maintenance_step(kAmple);
      ASSERT_TRUE(report) << report.error().to_string();
      if (!report->pending_compaction && report->completed_merges.empty()) break;
    }
    EXPECT_EQ(h.read(h.now_seconds()), expected);
    for (const fs::path& p : h.published()) {
      const std::string name = p.filename().string();
      for (const char* c : {"Data.db", "Index.db", "Statistics.db", "Summary.db", "Digest.crc32", "CRC.db"}) {
        EXPECT_TRUE(fs::exists(p.parent_path() / (name.substr(0, name.size() - 7) + c))) << name << " " << c;
      }
    }
  }
  RecordProperty("completed_before_the_kill", completed_before_kill);
}

// A step killed as its inputs' files go (every input's TOC.txt removed, the
// retirement record in place), then a writable open of the same directory
// spelled another way: by a relative path, through a link, after the
// directory moved; with the record as this version writes it, and as
// earlier versions wrote it (the inputs' absolute paths as that process
// spelled them). The open finishes the retirement: only the output is left.
TEST(EngineMaintenance, AnOpenOfAnySpellingOfTheDirectoryFinishesAStoppedRetirement) {
  test::TempDir root;
  const fs::path killed = root.path() / "killed";
  auto config_at = [](const fs::path& write_dir) {
    write::WriteEngineConfig c = write::test::config_for(write_dir);
    c.merge_policy_enabled = true;
    c.skip_wal = true;
    return c;
  };
  {
    auto e = write::WriteEngine::open(config_at(killed));
    ASSERT_TRUE(e) << e.error().to_string();
    for (int g = 0; g < 4; ++g) {
      ASSERT_TRUE((*e)->apply({write::test::row(g, g, "v" + std::to_string(g))}));
      ASSERT_TRUE((*e)->flush_run());
    }
  }
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ScopedFsFault kill({.op = FsOp::Remove, .path_suffix = "nb-1-big-Data.db", .kill = FsFault::Kill::Before});
    auto e = write::WriteEngine::open(config_at(killed));
    if (e) (void)(*e)->maintenance_step(kAmple, own_thread);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  ASSERT_TRUE(fs::exists(killed / "data" / ".compaction-retire-5"));
  ASSERT_FALSE(fs::exists(killed / "data" / "ks" / "t" / "nb-1-big-TOC.txt"));

  enum class Spelling { Relative, Link, Moved };
  struct Case {
    const char* what;
    Spelling spelling;
    bool old_record;
  };
  const std::vector<Case> cases = {
      {"a relative path", Spelling::Relative, false},
      {"through a link", Spelling::Link, false},
      {"after a move", Spelling::Moved, false},
      {"a relative path, the record of an earlier version", Spelling::Relative, true},
      {"through a link, the record of an earlier version", Spelling::Link, true},
      {"after a move, the record of an earlier version", Spelling::Moved, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path place = root.path() / ("case" + std::to_string(n++));
    fs::create_directories(place);
    const fs::path w = place / "w";
    fs::copy(killed, w, fs::copy_options::recursive);
    if (c.old_record) {
      std::ofstream record(w / "data" / ".compaction-retire-5", std::ios::trunc);
      for (int g = 1; g <= 4; ++g) record << (w / "data" / "ks" / "t").string() << "/nb-" << g << "-big-Data.db\n";
    }
    fs::path real = w;
    fs::path opened_as = w;
    const fs::path cwd = fs::current_path();
    switch (c.spelling) {
      case Spelling::Relative:
        fs::current_path(place);
        opened_as = "w";
        break;
      case Spelling::Link:
        fs::create_directory_symlink(w, place / "link");
        opened_as = place / "link";
        break;
      case Spelling::Moved:
        real = place / "moved";
        fs::rename(w, real);
        opened_as = real;
        break;
    }
    std::vector<std::string> warnings;
    {
      auto e = write::WriteEngine::open(config_at(opened_as));
      ASSERT_TRUE(e) << e.error().to_string();
      warnings = (*e)->unpublished_warnings();
    }
    fs::current_path(cwd);
    EXPECT_TRUE(warnings.empty()) << warnings[0];
    EXPECT_FALSE(fs::exists(real / "data" / ".compaction-retire-5"));
    std::vector<std::string> left;
    for (const auto& f : fs::directory_iterator(real / "data" / "ks" / "t")) {
      const std::string name = f.path().filename().string();
      if (!name.starts_with("nb-5-big-")) left.push_back(name);
    }
    EXPECT_TRUE(left.empty()) << left[0];
    const write::test::ReadRows rows = write::test::read_rows(real);
    EXPECT_EQ(rows.generations, 1);
    EXPECT_EQ(rows.rows.size(), 4u);
  }
  // Each open removed files of its own directory only.
  for (int g = 1; g <= 4; ++g) {
    EXPECT_TRUE(fs::exists(killed / "data" / "ks" / "t" / ("nb-" + std::to_string(g) + "-big-Data.db")));
  }
}

// ------------------------------------------------------------ the corpus

// The clock Cassandra applied the corpus at, and the reference time of its
// live rows.
constexpr std::int64_t kApplySeconds = 1'717'200'000;
constexpr std::int64_t kReferenceNow = 1'735'689'600;
// The table of statements refused here on purpose; its data is not compared.
constexpr std::string_view kUncomparedTable = "diffs";

std::string corpus_table_of(const std::string& statement) {
  static const std::regex name(R"((?:INTO|UPDATE|FROM)\s+stmts\.(\w+))", std::regex::icase);
  std::smatch m;
  if (!std::regex_search(statement, m, name)) return "nocl";
  std::string t = m[1].str();
  for (char& ch : t) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return t;
}

// Cassandra's live rows of one table against a read of the engine's
// published generations.
void expect_cassandra_live_rows(const fs::path& corpus_dir, const std::string& table, const TableSchema& schema,
                                const UdtRegistry& udts, const fs::path& table_dir) {
  std::vector<fs::path> data;
  for (const auto& e : fs::directory_iterator(table_dir)) {
    if (e.path().filename().string().ends_with("-TOC.txt")) {
      const std::string name = e.path().string();
      data.push_back(name.substr(0, name.size() - std::string("TOC.txt").size()) + "Data.db");
    }
  }
  TableReadSet set;
  set.table_key = "stmts." + table;
  set.schema = std::make_shared<const TableSchema>(schema);
  set.udts = std::shared_ptr<const UdtRegistry>(std::shared_ptr<void>(), &udts);
  std::shared_ptr<const GenerationDecoder> first;
  for (const fs::path& p : data) {
    auto reader = SSTableReader::open(p.string(), Config::default_config(), nullptr);
    ASSERT_TRUE(reader) << reader.error().to_string();
    auto decoder = GenerationDecoder::create(**reader, &schema, &udts);
    ASSERT_TRUE(decoder) << decoder.error().to_string();
    if (!first) first = *decoder;
    set.generations.push_back(GenerationInput{*reader, *decoder});
  }
  fs::path dump;
  for (const auto& e : fs::directory_iterator(corpus_dir / "dump" / "stmts")) {
    if (e.path().filename().string().starts_with(table + "-")) dump = e.path();
  }
  const std::vector<std::string> lines = test::read_lines((dump / "live-rows.jsonl").string());
  if (!first) {
    EXPECT_TRUE(lines.empty());
    return;
  }
  auto layout = table_layout(set);
  ASSERT_TRUE(layout) << layout.error().to_string();
  ReadOptions at;
  at.now = kReferenceNow;
  auto scanned = merged_scan(set, **layout, ScanRequest{}, at);
  ASSERT_TRUE(scanned) << scanned.error().to_string();
  const test::LiveRowRenderer render(**layout, first->context());
  size_t index = 0;
  for (const Partition& p : *scanned) {
    Status s = test::expect_live_rows(render.rows(p), lines, index, "merged scan");
    ASSERT_TRUE(s) << s.error().to_string();
  }
  EXPECT_EQ(index, lines.size()) << "Cassandra's SELECT has more rows";
}

TEST(EngineMaintenance, StatementCorpusCompactedStepByStepKeepsCassandrasLiveRows) {
  const fs::path corpus_dir = test::test_data_dir() / "cassandra-generated" / "statements";
  auto loaded = load_cql_schema_file(corpus_dir / "schema.cql");
  ASSERT_TRUE(loaded && *loaded);
  const LoadedSchemas& schemas = **loaded;
  auto udts = std::make_shared<UdtRegistry>();
  for (const auto& [name, def] : schemas.udts) udts->register_udt(def);
  std::set<int> refused;  // by line
  for (const std::string& line : test::read_lines((corpus_dir / "results.jsonl").string())) {
    const test::Json j = test::Json::parse(line);
    if (j.contains("error")) refused.insert(j["line"].get<int>());
  }

  test::TempDir dir;
  std::map<std::string, std::unique_ptr<write::WriteEngine>> engines;
  std::set<std::string> written;
  auto engine_of = [&](const std::string& table) -> write::WriteEngine* {
    auto& e = engines[table];
    if (!e) {
      write::WriteEngineConfig c;
      c.data_dir = dir.path() / table / "data";
      c.wal_dir = dir.path() / table / "wal";
      c.schema = schemas.tables.at("stmts." + table);
      c.udts = udts;
      c.merge_policy_enabled = true;
      c.min_threshold = 2;
      c.flush_threshold = 1u << 30;
      c.skip_wal = true;  // the corpus is replayed from its text, not from a log
      c.clock = write::WriteClock{[] { return kApplySeconds * kMicros; }};
      auto opened = write::WriteEngine::open(std::move(c));
      EXPECT_TRUE(opened) << opened.error().to_string();
      if (opened) e = std::move(*opened);
    }
    return e.get();
  };
  auto flush_all = [&] {
    for (const std::string& t : written) {
      auto flushed = engines.at(t)->flush_run();
      ASSERT_TRUE(flushed) << t << ": " << flushed.error().to_string();
    }
    written.clear();
  };
  const std::vector<std::string> lines = test::read_lines((corpus_dir / "statements.cql").string());
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string line = lines[i];
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
    if (line == "-- flush") {
      flush_all();
      continue;
    }
    if (line.empty() || line.starts_with("--")) continue;
    if (refused.contains(static_cast<int>(i) + 1)) continue;
    const std::string table = corpus_table_of(line);
    if (table == kUncomparedTable) continue;
    write::WriteEngine* e = engine_of(table);
    ASSERT_NE(e, nullptr);
    auto applied = e->execute(line);
    ASSERT_TRUE(applied) << "line " << i + 1 << ": " << applied.error().to_string();
    written.insert(table);
  }
  flush_all();
  ASSERT_GE(engines.size(), 8u);

  int merges = 0;
  for (auto& [table, engine] : engines) {
    SCOPED_TRACE(table);
    const TableSchema& schema = schemas.tables.at("stmts." + table);
    const fs::path table_dir = dir.path() / table / "data" / "stmts" / table;
    // Budget 0: one partition a step; the live rows are compared whenever a
    // merge completes (every step under the sanitizers is too slow).
    for (int step = 0; step < 100000; ++step) {
      auto report = engine->maintenance_step(nanoseconds{0});
      ASSERT_TRUE(report) << report.error().to_string();
      if (!report->completed_merges.empty()) {
        ++merges;
        expect_cassandra_live_rows(corpus_dir, table, schema, *udts, table_dir);
      } else if (!report->pending_compaction) {
        break;
      } else if (!sanitized() && step % 7 == 0) {
        expect_cassandra_live_rows(corpus_dir, table, schema, *udts, table_dir);
      }
    }
    expect_cassandra_live_rows(corpus_dir, table, schema, *udts, table_dir);
  }
  EXPECT_GE(merges, 8);
}

}  // namespace
}  // namespace hx::engine_maintenance_test
