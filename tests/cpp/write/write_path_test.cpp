// Applying statements: refusals before anything is logged, admission against
// the hard limit, one log frame per statement, the threshold flush, flush
// results and close.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>

#include "format/descriptor/transaction_log.h"
#include "mutation/wal_payload.h"
#include "os/fault.h"
#include "test_support/stop_after.h"
#include "write/mutation_size.h"
#include "write_test_support.h"

namespace hx::write {
namespace {

namespace fs = std::filesystem;
using test::row;

std::unique_ptr<WriteEngine> open_tuned(const fs::path& dir, std::function<void(WriteEngineConfig&)> tune = {}) {
  WriteEngineConfig c = test::config_for(dir);
  if (tune) tune(c);
  auto e = WriteEngine::open(std::move(c));
  EXPECT_TRUE(e) << e.error().to_string();
  return e ? std::move(*e) : nullptr;
}

// One frame per statement, each mutation behind its length.
std::uint64_t logged_size(const std::vector<Mutation>& statement) {
  std::uint64_t n = kWalFrameHeaderBytes;
  for (const Mutation& m : statement) n += kWalRecordLengthBytes + encode_wal_record(m)->size();
  return n;
}

TEST(WritePath, RefusalsLeaveNoTrace) {
  const std::uint64_t one = estimate_mutation_size(row(1, 1, "a"));
  Mutation counter = row(1, 1, "a");
  counter.operations.push_back({CellOperation::Write{"v", Value::counter(1)}});
  Mutation bad_key = row(1, 1, "a");
  bad_key.partition_key.values.clear();
  Mutation huge = row(1, 1, "a");
  huge.operations.push_back({CellOperation::Write{"v", Value::list(std::vector<Value>(1'000'000))}});
  struct Case {
    const char* what;
    std::vector<Mutation> statement;
    std::uint64_t hard_limit;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"counter value", {row(0, 0, "x"), counter}, kDefaultMemtableHardLimit,
       "Invalid operation: counter writes are not supported via the standard mutation path; counter columns require "
       "server-side distributed increment semantics"},
      {"empty partition key", {row(0, 0, "x"), bad_key}, kDefaultMemtableHardLimit, "Invalid input: Empty partition key"},
      {"unbounded estimate", {huge}, kDefaultMemtableHardLimit,
       "Storage error: Write rejected: mutation size could not be bounded (estimator fail-closed sentinel); refusing "
       "admission"},
      {"single mutation above the hard limit", {row(1, 1, "a")}, one - 1,
       fmt::format("Storage error: Write rejected: single mutation estimated at {} bytes exceeds memtable hard limit "
                   "{} bytes (a single mutation may not exceed the hard limit)",
                   one, one - 1)},
      {"the statement's sum above the hard limit", {row(1, 1, "a"), row(1, 2, "a")}, 2 * one - 1,
       fmt::format("Storage error: Write rejected: memtable {} + mutation {} would exceed hard limit {}", one, one,
                   2 * one - 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    hx::test::TempDir dir;
    auto e = open_tuned(dir.path(), [&](WriteEngineConfig& cfg) { cfg.memtable_hard_limit = c.hard_limit; });
    auto r = e->apply(c.statement);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), c.message);
    EXPECT_EQ(e->stats().wal_size, 0u);
    EXPECT_EQ(fs::file_size(dir.path() / "wal" / "commitlog.wal"), kWalSegmentBytes);
    EXPECT_TRUE(e->memtable().empty());
  }
}

TEST(WritePath, AdmissionLimitsAreInclusive) {
  const std::uint64_t one = estimate_mutation_size(row(1, 1, "a"));
  hx::test::TempDir dir;
  auto e = open_tuned(dir.path(), [&](WriteEngineConfig& cfg) { cfg.memtable_hard_limit = 2 * one; });
  ASSERT_TRUE(e->apply({row(1, 1, "a")}));  // equal to a single limit would pass too
  ASSERT_TRUE(e->apply({row(1, 2, "a")}));  // the sum equals the limit
  auto third = e->apply({row(1, 3, "a")});
  ASSERT_FALSE(third);
  EXPECT_NE(third.error().message().find(fmt::format("memtable {} + mutation {}", 2 * one, one)), std::string::npos);
  // A flush makes room.
  ASSERT_TRUE(e->flush_run());
  EXPECT_TRUE(e->apply({row(1, 3, "a")}));
}

TEST(WritePath, BatchIsLoggedAsOneStatementThenFlushedWhole) {
  hx::test::TempDir dir;
  auto e = open_tuned(dir.path(), [](WriteEngineConfig& cfg) { cfg.flush_threshold = 1; });
  const std::vector<Mutation> batch = {row(1, 1, "a"), row(2, 1, "b"), row(1, 2, "c")};
  auto n = e->apply(batch);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 3u);
  // The threshold flush ran after the whole statement: one generation, log emptied.
  EXPECT_EQ(test::data_files(dir.path()).size(), 1u);
  EXPECT_EQ(e->stats().wal_size, 0u);
  EXPECT_EQ(e->stats().l0_count, 1u);
  EXPECT_EQ(e->stats().total_written, 3u);
  EXPECT_EQ(test::read_rows(dir.path()).rows.size(), 3u);
}

TEST(WritePath, LogSizeCountsEveryRecord) {
  hx::test::TempDir dir;
  auto e = open_tuned(dir.path());
  const std::vector<Mutation> batch = {row(1, 1, "a"), row(2, 1, "bb")};
  ASSERT_TRUE(e->apply(batch));
  EXPECT_EQ(e->stats().wal_size, logged_size(batch));
  EXPECT_EQ(e->stats().memtable_rows, 2u);
  EXPECT_EQ(e->stats().memtable_size, estimate_mutation_size(batch[0]) + estimate_mutation_size(batch[1]));
  EXPECT_EQ(*e->apply({}), 0u);
}

TEST(WritePath, FlushResults) {
  hx::test::TempDir dir;
  auto e = open_tuned(dir.path());
  // Empty memtable: nothing written, the log not touched.
  auto none = e->flush_run();
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_EQ(e->next_generation(), 1u);
  ASSERT_TRUE(e->apply({row(1, 1, "a")}));
  auto first = e->flush_run();
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(**first, (test::table_dir(dir.path()) / "nb-1-big-Data.db").string());
  EXPECT_EQ(fs::file_size(dir.path() / "wal" / "commitlog.wal"), kWalSegmentBytes);
  ASSERT_TRUE(e->apply({row(1, 1, "b", test::kTs + 1)}));
  auto second = e->flush_run();
  ASSERT_TRUE(second && *second);
  EXPECT_EQ(**second, (test::table_dir(dir.path()) / "nb-2-big-Data.db").string());
  const WriteStats s = e->stats();
  EXPECT_EQ(s.memtable_rows, 0u);
  EXPECT_EQ(s.wal_size, 0u);
  EXPECT_EQ(s.l0_count, 2u);
  const auto back = test::read_rows(dir.path());
  EXPECT_EQ(back.generations, 2);
  EXPECT_EQ(back.rows.at({1, 1}).second, "b");
  for (const auto& d : test::data_files(dir.path())) EXPECT_TRUE(fs::exists(test::toc_of(d)));
}

// The caller stops a flush between partitions: it fails Interrupted,
// publishes nothing and leaves no temporary directory, the memtable and the
// log keep every row, and the next flush writes them all. A threshold flush
// stopped so is no failure to tell: the write stands, and the next one
// flushes.
TEST(WritePath, AFlushTheCallerStopsKeepsEveryRowForTheNext) {
  hx::test::TempDir dir;
  auto e = open_tuned(dir.path());
  constexpr int kPartitions = 100;
  for (int pk = 0; pk < kPartitions; ++pk) ASSERT_TRUE(e->apply({row(pk, 1, "a")}));
  const std::uint64_t logged = e->stats().wal_size;
  for (const int asks : {0, 10}) {
    hx::test::StopAfter stop(asks);
    const ScopedInterruptCheck installed(stop);
    auto stopped = e->flush_run();
    ASSERT_FALSE(stopped) << asks;
    EXPECT_EQ(stopped.error().kind(), ErrorKind::Interrupted);
  }
  EXPECT_TRUE(test::data_files(dir.path()).empty());
  for (const auto& entry : fs::directory_iterator(dir.path() / "data")) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
  }
  EXPECT_EQ(e->stats().memtable_rows, static_cast<std::uint64_t>(kPartitions));
  EXPECT_EQ(e->stats().wal_size, logged);
  auto flushed = e->flush_run();
  ASSERT_TRUE(flushed && *flushed) << (flushed ? "" : flushed.error().to_string());
  EXPECT_EQ(test::read_rows(dir.path()).rows.size(), static_cast<std::size_t>(kPartitions));

  hx::test::TempDir at_threshold;
  auto t = open_tuned(at_threshold.path(), [](WriteEngineConfig& cfg) { cfg.flush_threshold = 1; });
  {
    hx::test::StopAfter stop(0);
    const ScopedInterruptCheck installed(stop);
    ASSERT_TRUE(t->apply({row(1, 1, "a")}));
  }
  EXPECT_FALSE(t->take_flush_warning());
  EXPECT_FALSE(t->pending_flush_error());
  EXPECT_TRUE(test::data_files(at_threshold.path()).empty());
  ASSERT_TRUE(t->apply({row(2, 1, "b")}));
  EXPECT_EQ(test::read_rows(at_threshold.path()).rows.size(), 2u);
}

TEST(WritePath, AFailedThresholdFlushIsToldOncePerCauseAndNamedByTheHardLimit) {
  const std::uint64_t one = estimate_mutation_size(row(1, 1, "a"));
  hx::test::TempDir dir;
  auto e = open_tuned(dir.path(), [&](WriteEngineConfig& cfg) {
    cfg.flush_threshold = 1;
    cfg.memtable_hard_limit = 2 * one;
  });
  // A file where the table's directory goes: every flush fails.
  fs::create_directories(test::table_dir(dir.path()).parent_path());
  dir.write("data/ks/t", "not a directory");
  ASSERT_TRUE(e->apply({row(1, 1, "a")}));
  const auto first = e->take_flush_warning();
  ASSERT_TRUE(first);
  ASSERT_TRUE(e->pending_flush_error());
  EXPECT_EQ(*first,
            "The memtable's flush failed; the statement is logged and applied, and the flush is tried again by the "
            "next write, flush_run() or close(): " +
                e->pending_flush_error()->to_string());
  EXPECT_FALSE(e->take_flush_warning());
  // The same failure again (at the next generation number): no new warning.
  ASSERT_TRUE(e->apply({row(1, 2, "a")}));
  EXPECT_FALSE(e->take_flush_warning());
  auto full = e->apply({row(1, 3, "a")});
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().to_string(),
            fmt::format("Storage error: Write rejected: memtable {} + mutation {} would exceed hard limit {} (the flush "
                        "that would empty it failed: {})",
                        2 * one, one, 2 * one, e->pending_flush_error()->to_string()));
  // Fixed, the flush succeeds; a failure after that is told again.
  fs::remove(test::table_dir(dir.path()));
  ASSERT_TRUE(e->flush_run());
  EXPECT_FALSE(e->pending_flush_error());
  fs::remove_all(test::table_dir(dir.path()));
  dir.write("data/ks/t", "not a directory");
  ASSERT_TRUE(e->apply({row(1, 4, "a")}));
  EXPECT_TRUE(e->take_flush_warning());
}

TEST(WritePath, CloseFlushesOnceAndRefusesAfterwards) {
  hx::test::TempDir dir;
  auto e = open_tuned(dir.path());
  ASSERT_TRUE(e->apply({row(1, 1, "a")}));
  ASSERT_TRUE(e->close());
  EXPECT_EQ(test::data_files(dir.path()).size(), 1u);
  EXPECT_EQ(fs::file_size(dir.path() / "wal" / "commitlog.wal"), kWalSegmentBytes);
  ASSERT_TRUE(e->close());  // the second does nothing
  EXPECT_EQ(test::data_files(dir.path()).size(), 1u);
  auto applied = e->apply({row(2, 2, "b")});
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error().to_string(), "Invalid input: WriteEngine has been closed");
  auto flushed = e->flush_run();
  ASSERT_FALSE(flushed);
  EXPECT_EQ(flushed.error().to_string(), "Invalid input: WriteEngine has been closed");
  // Closed with an empty memtable: no generation, lock released.
  auto again = open_tuned(dir.path());
  ASSERT_TRUE(again->close());
  EXPECT_EQ(test::data_files(dir.path()).size(), 1u);
}

}  // namespace
}  // namespace hx::write

namespace hx::write {
namespace {

TEST(WritePath, FlushPassesOverANumberWhoseFilesAreThere) {
  hx::test::TempDir dir;
  auto e = open_tuned(dir.path());
  const fs::path table = test::table_dir(dir.path());
  fs::create_directories(table);
  dir.write("data/ks/t/nb-1-big-TOC.txt", "someone else's\n");
  ASSERT_TRUE(e->apply({row(1, 1, "a")}));
  auto flushed = e->flush_run();
  ASSERT_TRUE(flushed && *flushed);
  EXPECT_EQ(**flushed, (table / "nb-2-big-Data.db").string());
  std::ifstream toc(table / "nb-1-big-TOC.txt");
  std::string line;
  std::getline(toc, line);
  EXPECT_EQ(line, "someone else's");
}

// A transaction log Cassandra left in the table directory (a user's copy of
// a node's table) is followed by the walk that reads it: a generation a
// record names would be read as the log's leftover, so its number is passed
// over, whatever path the record was written at, and so is the number of a
// generation of another version a record names (the node's generation of
// that number); a log that cannot be read fails the flush, its rows kept. A record that names every
// generation leaves no number to write: the flush is refused, its rows kept.
TEST(WritePath, FlushPassesOverTheNumbersATransactionLogNames) {
  hx::test::TempDir dir;
  auto e = open_tuned(dir.path());
  const fs::path table = test::table_dir(dir.path());
  fs::create_directories(table);
  const auto log = [&](const std::vector<std::string>& prefixes) {
    std::ofstream out(table / "nb_txn_compaction_0759c60a-1faa-11ef-0000-000000000001.log", std::ios::trunc);
    for (const std::string& p : prefixes) out << transaction_record_text(TransactionRecordType::Remove, p, 1, 8) << "\n";
    out << transaction_record_text(TransactionRecordType::Commit, "", 0, 0) << "\n";
  };
  log({(table / "nb-1-big-").string(), "/elsewhere/ks/t/nb-2-", "nb-3-big-", "/x/nb-03-big-", "/x/oa-4-big-"});
  ASSERT_TRUE(e->apply({row(1, 1, "a")}));
  auto flushed = e->flush_run();
  ASSERT_TRUE(flushed && *flushed) << (flushed ? "" : flushed.error().to_string());
  EXPECT_EQ(**flushed, (table / "nb-5-big-Data.db").string());
  // A log that cannot be read fails the flush, naming it; the rows stay for
  // the next flush.
  ASSERT_TRUE(e->apply({row(2, 1, "b")}));
  {
    ScopedFsFault unreadable(FsFault{FsOp::Open, ".log", EIO});
    flushed = e->flush_run();
    ASSERT_FALSE(flushed);
    EXPECT_NE(flushed.error().to_string().find("nb_txn_compaction_0759c60a"), std::string::npos)
        << flushed.error().to_string();
    EXPECT_FALSE(e->memtable().empty());
  }
  flushed = e->flush_run();
  ASSERT_TRUE(flushed && *flushed) << (flushed ? "" : flushed.error().to_string());
  EXPECT_EQ(**flushed, (table / "nb-6-big-Data.db").string());
  log({"/x/nb-"});
  ASSERT_TRUE(e->apply({row(3, 1, "c")}));
  flushed = e->flush_run();
  ASSERT_FALSE(flushed);
  EXPECT_EQ(flushed.error().to_string(),
            "Storage error: Refusing to write a generation into " + table.string() +
                ": a transaction log there names every generation \"nb-\", so none written there would be read");
  EXPECT_FALSE(e->memtable().empty());
}

}  // namespace
}  // namespace hx::write
