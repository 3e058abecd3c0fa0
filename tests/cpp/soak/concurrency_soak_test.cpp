// One writable database driven from several threads at once for a bounded
// time: a writer applying a seeded mix of INSERT, UPDATE and DELETE to a
// small key space, readers asking point, partition and full-table SELECTs,
// a stream over the table, flushes and maintenance steps, refreshes and
// statistics.
//
// Every answer is checked against a model of the acknowledged writes. A read
// sees the generations of the last refresh, so a row it returns must be a
// state the row held at some point of the read's window: from the newest
// flush a refresh had published before the read began (older states may no
// longer be visible) to the last write begun when the read ended (a flush
// that a statement starts at the memtable threshold publishes that statement
// before it returns; nothing later can have been flushed). At the end the whole table must
// equal the model, again after the engine is dropped unflushed and reopened.
//
// HALVEX_SOAK_SECONDS sets the time the threads run (a short default, so the
// test is cheap in the unit-test run; the ThreadSanitizer script runs it
// longer) and HALVEX_SOAK_SEED the writer's seed.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "config/config.h"
#include "query/core_database.h"
#include "query/ingestion.h"
#include "schema/table_schema.h"
#include "test_support/temp_dir.h"
#include "write/write_engine.h"

namespace hx::soak {
namespace {

namespace fs = std::filesystem;

constexpr int kPartitions = 6;
constexpr int kRowsPerPartition = 6;
constexpr double kDefaultSeconds = 3.0;
// Small enough that the writer's own statements cross it between the
// explicit flushes, so flushes also start from inside execute().
constexpr std::uint64_t kFlushThreshold = 16 * 1024;
constexpr auto kMaintenanceBudget = std::chrono::milliseconds(5);

constexpr const char* kSchema =
    "CREATE KEYSPACE ks WITH replication = {'class': 'SimpleStrategy', 'replication_factor': 1};\n"
    "CREATE TABLE ks.t (pk int, ck int, v text, n int, PRIMARY KEY (pk, ck));\n";

TableSchema table_schema() {
  TableSchema s;
  s.keyspace = "ks";
  s.table = "t";
  s.partition_keys = {{"pk", "int", 0}};
  s.clustering_keys = {{"ck", "int", 0, ClusteringOrder::Asc}};
  s.columns = {{"pk", "int", false, false},
               {"ck", "int", false, false},
               {"v", "text", true, false},
               {"n", "int", true, false}};
  return s;
}

double soak_seconds() {
  const char* text = std::getenv("HALVEX_SOAK_SECONDS");
  if (text == nullptr || *text == '\0') return kDefaultSeconds;
  return std::strtod(text, nullptr);
}

std::uint64_t soak_seed() {
  const char* text = std::getenv("HALVEX_SOAK_SEED");
  if (text == nullptr || *text == '\0') return std::random_device{}();
  return std::strtoull(text, nullptr, 10);
}

using Key = std::pair<int, int>;

// What a SELECT shows of a row: its regular columns. A row that is not
// there is nullopt.
struct Shown {
  std::optional<std::string> v;
  std::optional<int> n;
  bool operator==(const Shown&) const = default;
};
using Visible = std::optional<Shown>;

std::string show(const Visible& r) {
  if (!r) return "<absent>";
  return fmt::format("(v={}, n={})", r->v ? "'" + *r->v + "'" : "null", r->n ? std::to_string(*r->n) : "null");
}

// A row as the writes left it: a row marker (from INSERT) keeps it present
// with every column null; without one it lives by its live cells alone.
struct RowState {
  bool marker = false;
  std::optional<std::string> v;
  std::optional<int> n;

  Visible visible() const {
    if (!marker && !v && !n) return std::nullopt;
    return Shown{v, n};
  }
};

// The acknowledged writes: every row's states in order, each with the
// sequence number of the write that made it. Sequence 0 is the empty table.
class Model {
 public:
  Model() {
    for (int pk = 0; pk < kPartitions; ++pk) {
      for (int ck = 0; ck < kRowsPerPartition; ++ck) history_[{pk, ck}].push_back({0, std::nullopt});
    }
  }

  // Called by the one writer as its statement begins (it fails the run if the statement fails).
  void record(std::uint64_t seq, const std::map<Key, RowState>& rows, const std::vector<Key>& touched) {
    std::lock_guard lock(mutex_);
    for (const Key& k : touched) {
      auto it = rows.find(k);
      history_[k].push_back({seq, it == rows.end() ? Visible{} : it->second.visible()});
    }
  }

  // The states `key` held at some point of [from, to].
  std::vector<Visible> states_between(const Key& key, std::uint64_t from, std::uint64_t to) const {
    std::lock_guard lock(mutex_);
    const auto& h = history_.at(key);
    std::vector<Visible> out;
    for (std::size_t i = 0; i < h.size(); ++i) {
      const bool current_at_from = h[i].first <= from && (i + 1 == h.size() || h[i + 1].first > from);
      if (current_at_from || (h[i].first > from && h[i].first <= to)) out.push_back(h[i].second);
    }
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::map<Key, std::vector<std::pair<std::uint64_t, Visible>>> history_;
};

std::optional<std::string> text_of(const query::ResultRow& row, const char* column) {
  const Value* v = row.find(column);
  if (v == nullptr || v->is_null()) return std::nullopt;
  return v->get<Value::Kind::Text>();
}

std::optional<int> int_of(const query::ResultRow& row, const char* column) {
  const Value* v = row.find(column);
  if (v == nullptr || v->is_null()) return std::nullopt;
  return v->get<Value::Kind::Integer>();
}

// The shared state of one run. Statements (from the one writer thread),
// flushes and maintenance steps all take the same lock, as the Python
// handle serialises its write calls; reads and refreshes take none.
struct Soak {
  fs::path write_dir;
  fs::path schema_file;
  std::unique_ptr<write::WriteEngine> engine;
  std::mutex engine_mutex;
  std::shared_ptr<query::CoreDatabase> db;

  Model model;
  std::map<Key, RowState> rows;  // the writer's current state
  std::atomic<std::uint64_t> acknowledged{0};
  // The newest write whose statement has begun: the last one a read can see.
  std::atomic<std::uint64_t> begun{0};
  // The last write a finished flush holds, and the newest such flush a
  // finished refresh has picked up.
  std::atomic<std::uint64_t> flushed{0};
  std::atomic<std::uint64_t> visible_floor{0};

  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> reads{0}, writes{0}, flushes{0}, steps{0}, merges{0}, refreshes{0}, streamed{0};
  std::mutex failures_mutex;
  std::vector<std::string> failures;

  void fail(std::string what) {
    std::lock_guard lock(failures_mutex);
    if (failures.size() < 20) failures.push_back(std::move(what));
    stop = true;
  }

  write::WriteEngineConfig engine_config() const {
    write::WriteEngineConfig c;
    c.data_dir = write_dir / "data";
    c.wal_dir = write_dir / "wal";
    c.schema = table_schema();
    c.flush_threshold = kFlushThreshold;
    c.merge_policy_enabled = true;
    c.min_threshold = 2;
    c.max_threshold = 8;
    return c;
  }

  // Checks the rows a read returned (pk, ck and the columns) against the
  // window it ran in; `expected_keys` are the rows the read covers, each of
  // which it must either return or be allowed to miss.
  void check_read(const std::string& what, const std::vector<query::ResultRow>& got, std::uint64_t from,
                  const std::set<Key>& expected_keys, std::optional<int> fixed_pk, std::optional<int> fixed_ck) {
    const std::uint64_t to = begun.load();
    std::set<Key> seen;
    for (const query::ResultRow& row : got) {
      const std::optional<int> pk = fixed_pk ? fixed_pk : int_of(row, "pk");
      const std::optional<int> ck = fixed_ck ? fixed_ck : int_of(row, "ck");
      if (!pk || !ck || !expected_keys.contains({*pk, *ck})) {
        fail(what + ": a row outside the read");
        return;
      }
      const Key key{*pk, *ck};
      if (!seen.insert(key).second) {
        fail(fmt::format("{}: ({}, {}) returned twice", what, *pk, *ck));
        return;
      }
      const Visible shown = Shown{text_of(row, "v"), int_of(row, "n")};
      check_row(what, key, shown, from, to);
    }
    for (const Key& key : expected_keys) {
      if (!seen.contains(key)) check_row(what, key, std::nullopt, from, to);
    }
  }

  void check_row(const std::string& what, const Key& key, const Visible& shown, std::uint64_t from,
                 std::uint64_t to) {
    const std::vector<Visible> allowed = model.states_between(key, from, to);
    for (const Visible& a : allowed) {
      if (a == shown) return;
    }
    std::string states;
    for (const Visible& a : allowed) states += " " + show(a);
    fail(fmt::format("{}: ({}, {}) read as {}; the states between writes {} and {} were{}", what, key.first,
                     key.second, show(shown), from, to, states));
  }

  static std::set<Key> all_keys(std::optional<int> pk = std::nullopt) {
    std::set<Key> out;
    for (int p = 0; p < kPartitions; ++p) {
      if (pk && *pk != p) continue;
      for (int c = 0; c < kRowsPerPartition; ++c) out.insert({p, c});
    }
    return out;
  }

  // One statement of the mix, applied and recorded; false once it failed.
  bool write_one(std::mt19937_64& rng, std::uint64_t& counter) {
    const int pk = static_cast<int>(rng() % kPartitions);
    const int ck = static_cast<int>(rng() % kRowsPerPartition);
    const int n = static_cast<int>(++counter);
    const int choice = static_cast<int>(rng() % 100);
    std::string statement;
    std::vector<Key> touched{{pk, ck}};
    std::map<Key, RowState> next = rows;
    if (choice < 40) {
      const std::string v = fmt::format("v{}", counter);
      statement = fmt::format("INSERT INTO ks.t (pk, ck, v, n) VALUES ({}, {}, '{}', {})", pk, ck, v, n);
      next[{pk, ck}] = RowState{true, v, n};
    } else if (choice < 60) {
      statement = fmt::format("UPDATE ks.t SET n = {} WHERE pk = {} AND ck = {}", n, pk, ck);
      next[{pk, ck}].n = n;
    } else if (choice < 72) {
      const std::string v = fmt::format("u{}", counter);
      statement = fmt::format("UPDATE ks.t SET v = '{}' WHERE pk = {} AND ck = {}", v, pk, ck);
      next[{pk, ck}].v = v;
    } else if (choice < 82) {
      statement = fmt::format("DELETE v FROM ks.t WHERE pk = {} AND ck = {}", pk, ck);
      next[{pk, ck}].v.reset();
    } else if (choice < 96) {
      statement = fmt::format("DELETE FROM ks.t WHERE pk = {} AND ck = {}", pk, ck);
      next.erase({pk, ck});
    } else {
      statement = fmt::format("DELETE FROM ks.t WHERE pk = {}", pk);
      touched.clear();
      for (const Key& k : all_keys(pk)) {
        touched.push_back(k);
        next.erase(k);
      }
    }
    std::lock_guard lock(engine_mutex);
    // Recorded before the statement runs: a flush that execute() starts at
    // the memtable threshold publishes the write before execute() returns.
    const std::uint64_t seq = acknowledged.load() + 1;
    model.record(seq, next, touched);
    begun.store(seq);
    auto applied = engine->execute(statement);
    if (!applied) {
      fail(statement + ": " + applied.error().to_string());
      return false;
    }
    rows = std::move(next);
    acknowledged.store(seq);
    ++writes;
    return true;
  }

  void writer(std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::uint64_t counter = 0;
    while (!stop.load()) {
      if (!write_one(rng, counter)) return;
    }
  }

  void point_reader(std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    while (!stop.load()) {
      const int pk = static_cast<int>(rng() % kPartitions);
      const int ck = static_cast<int>(rng() % kRowsPerPartition);
      const bool whole_partition = rng() % 3 == 0;
      const std::uint64_t from = visible_floor.load();
      const std::string text = whole_partition
                                   ? fmt::format("SELECT ck, v, n FROM ks.t WHERE pk = {}", pk)
                                   : fmt::format("SELECT v, n FROM ks.t WHERE pk = {} AND ck = {}", pk, ck);
      auto r = db->execute(text);
      if (!r) {
        fail(text + ": " + r.error().to_string());
        return;
      }
      if (whole_partition) {
        check_read(text, r->rows, from, all_keys(pk), pk, std::nullopt);
      } else {
        check_read(text, r->rows, from, {{pk, ck}}, pk, ck);
      }
      ++reads;
    }
  }

  void scanner() {
    const std::string text = "SELECT pk, ck, v, n FROM ks.t";
    while (!stop.load()) {
      const std::uint64_t from = visible_floor.load();
      auto r = db->execute(text);
      if (!r) {
        fail(text + ": " + r.error().to_string());
        return;
      }
      check_read(text, r->rows, from, all_keys(), std::nullopt, std::nullopt);
      ++reads;
    }
  }

  // A stream read in small chunks, so that flushes, compactions and
  // refreshes happen while it is being consumed.
  void streamer() {
    const std::string text = "SELECT pk, ck, v, n FROM ks.t";
    while (!stop.load()) {
      const std::uint64_t from = visible_floor.load();
      auto stream = db->execute_streaming(text, 4, 2);
      if (!stream) {
        fail("stream " + text + ": " + stream.error().to_string());
        return;
      }
      std::vector<query::ResultRow> got;
      for (;;) {
        auto row = stream->next();
        if (!row) {
          fail("stream " + text + ": " + row.error().to_string());
          return;
        }
        if (!*row) break;
        got.push_back(std::move(**row));
        std::this_thread::yield();
      }
      check_read("stream " + text, got, from, all_keys(), std::nullopt, std::nullopt);
      ++streamed;
    }
  }

  void maintainer(std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    while (!stop.load()) {
      {
        std::lock_guard lock(engine_mutex);
        if (rng() % 2 == 0) {
          auto flushed_path = engine->flush_run();
          if (!flushed_path) {
            fail("flush_run: " + flushed_path.error().to_string());
            return;
          }
          flushed.store(acknowledged.load());
          ++flushes;
        } else {
          auto step = engine->maintenance_step(kMaintenanceBudget);
          if (!step) {
            fail("maintenance_step: " + step.error().to_string());
            return;
          }
          if (!step->retire_errors.empty()) {
            fail("maintenance_step: " + step->retire_errors.front());
            return;
          }
          merges += step->completed_merges.size();
          ++steps;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 4));
    }
  }

  void refresher() {
    while (!stop.load()) {
      const std::uint64_t published = flushed.load();
      auto report = db->refresh();
      if (!report) {
        fail("refresh: " + report.error().to_string());
        return;
      }
      std::uint64_t floor = visible_floor.load();
      while (published > floor && !visible_floor.compare_exchange_weak(floor, published)) {
      }
      ++refreshes;
      // The figures a caller may ask for while the set changes under them.
      if (auto stats = db->stats(); !stats) {
        fail("stats: " + stats.error().to_string());
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  Result<std::shared_ptr<query::CoreDatabase>> open_reader() const {
    return query::ingest_data_dir(write_dir / "data", {schema_file}, Config::default_config());
  }

  // The whole table read at once must be the model's current state.
  void expect_table_equals_model(query::CoreDatabase& reader, const std::string& when) {
    auto r = reader.execute("SELECT pk, ck, v, n FROM ks.t");
    ASSERT_TRUE(r) << when << ": " << r.error().to_string();
    std::map<Key, Shown> got;
    for (const query::ResultRow& row : r->rows) {
      got[{*int_of(row, "pk"), *int_of(row, "ck")}] = Shown{text_of(row, "v"), int_of(row, "n")};
    }
    std::map<Key, Shown> expected;
    for (const auto& [key, state] : rows) {
      if (const Visible v = state.visible()) expected[key] = *v;
    }
    EXPECT_EQ(got.size(), expected.size()) << when;
    for (const auto& [key, shown] : expected) {
      auto it = got.find(key);
      EXPECT_TRUE(it != got.end() && it->second == shown)
          << when << ": (" << key.first << ", " << key.second << ") expected " << show(shown) << ", read "
          << (it == got.end() ? std::string("<absent>") : show(it->second));
    }
  }
};

TEST(ConcurrencySoak, ReadsMatchTheAcknowledgedWritesWhileEverythingRunsAtOnce) {
  hx::test::TempDir dir;
  Soak soak;
  soak.write_dir = dir.path() / "w";
  soak.schema_file = dir.write("schema.cql", kSchema);
  const std::uint64_t seed = soak_seed();
  SCOPED_TRACE(fmt::format("HALVEX_SOAK_SEED={}", seed));

  auto engine = write::WriteEngine::open(soak.engine_config());
  ASSERT_TRUE(engine) << engine.error().to_string();
  soak.engine = std::move(*engine);
  auto db = soak.open_reader();
  ASSERT_TRUE(db) << db.error().to_string();
  soak.db = *db;

  std::vector<std::thread> threads;
  threads.emplace_back([&] { soak.writer(seed); });
  threads.emplace_back([&] { soak.point_reader(seed + 1); });
  threads.emplace_back([&] { soak.point_reader(seed + 2); });
  threads.emplace_back([&] { soak.scanner(); });
  threads.emplace_back([&] { soak.streamer(); });
  threads.emplace_back([&] { soak.maintainer(seed + 3); });
  threads.emplace_back([&] { soak.refresher(); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(soak_seconds());
  while (!soak.stop.load() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  soak.stop = true;
  for (std::thread& t : threads) t.join();
  for (const std::string& f : soak.failures) ADD_FAILURE() << f;
  ASSERT_TRUE(soak.failures.empty());
  std::printf("soak: %llu writes, %llu reads, %llu streams, %llu flushes, %llu maintenance steps, %llu merges, "
              "%llu refreshes\n",
              static_cast<unsigned long long>(soak.writes.load()), static_cast<unsigned long long>(soak.reads.load()),
              static_cast<unsigned long long>(soak.streamed.load()),
              static_cast<unsigned long long>(soak.flushes.load()), static_cast<unsigned long long>(soak.steps.load()),
              static_cast<unsigned long long>(soak.merges.load()),
              static_cast<unsigned long long>(soak.refreshes.load()));
  EXPECT_GT(soak.writes.load(), 0u);
  EXPECT_GT(soak.reads.load(), 0u);
  EXPECT_GT(soak.refreshes.load(), 0u);

  // Everything flushed and picked up: the table is the model.
  ASSERT_TRUE(soak.engine->flush_run());
  ASSERT_TRUE(soak.db->refresh());
  soak.expect_table_equals_model(*soak.db, "after the last flush");

  // A few more writes left in the log only, and the engine dropped without a
  // flush: the reopened engine replays them, and a fresh reader of what it
  // flushes reads the model again.
  {
    std::mt19937_64 rng(seed + 4);
    std::uint64_t counter = 1'000'000;
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(soak.write_one(rng, counter)) << soak.failures.back();
  }
  soak.engine.reset();
  soak.db.reset();
  auto reopened = write::WriteEngine::open(soak.engine_config());
  ASSERT_TRUE(reopened) << reopened.error().to_string();
  ASSERT_TRUE((*reopened)->flush_run());
  auto settled = (*reopened)->maintenance_step(std::chrono::seconds(10));
  ASSERT_TRUE(settled) << settled.error().to_string();
  ASSERT_TRUE((*reopened)->close());
  auto fresh = soak.open_reader();
  ASSERT_TRUE(fresh) << fresh.error().to_string();
  soak.expect_table_equals_model(**fresh, "after reopening");
}

}  // namespace
}  // namespace hx::soak
