/*
 * Drives the write-ahead log through a real file: statements go in through Wal::append_statement,
 * and scan_wal reads them back from the path, apart from the open Wal. Expected sizes come from
 * the header constants and encode_wal_record, so the tests pin the frame layout as well as the
 * contents. Two quantities are kept apart: wal->size(), the bytes of frames held, and the file's
 * length, which is preallocated ahead of them. Growth, the entry limit and injected file system
 * faults are checked against both.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <fstream>

#include "base/crc32.h"
#include "os/fault.h"
#include "mutation/wal_payload.h"
#include "test_support/file_bytes.h"
#include "write/wal.h"
#include "write_test_support.h"

namespace hx::write {
namespace {

namespace fs = std::filesystem;

// Eight header bytes stand before the payload: a four-byte length, then the CRC of the payload
// alone. The CRC is probed at its lowest byte (offset 4) and its highest (offset 7), which shows
// the byte order.
TEST(WalFrame, LengthAndCrcLittleEndianBeforeThePayload) {
  const Bytes payload{'a', 'b', 'c'};
  const Bytes framed = frame_wal_record(payload);
  ASSERT_EQ(framed.size(), 3u + kWalLegacyRecordHeaderBytes);
  EXPECT_EQ((Bytes{framed.begin(), framed.begin() + 4}), (Bytes{3, 0, 0, 0}));
  const std::uint32_t crc = crc32_ieee(payload);
  EXPECT_EQ(framed[4], crc & 0xFF);
  EXPECT_EQ(framed[7], crc >> 24);
  EXPECT_EQ((Bytes{framed.begin() + 8, framed.end()}), payload);
  EXPECT_EQ(crc32_ieee(Bytes{}), 0u);
}

// One frame header per statement, however many mutations it has, then a length field and the
// encoded record for each. The file header is left out, because wal->size() does not count it
// either.
std::uint64_t frame_size(const std::vector<Mutation>& statement) {
  std::uint64_t n = kWalFrameHeaderBytes;
  for (const Mutation& m : statement) n += kWalRecordLengthBytes + encode_wal_record(m)->size();
  return n;
}

// Counts the mutations a scan yields and also requires a clean end, so preallocated space or old
// frames after the last valid one must not be reported as a torn tail or damage.
std::size_t replayed(const fs::path& path) {
  std::size_t n = 0;
  auto scan = scan_wal(path, [&](Mutation&&) { ++n; });
  EXPECT_TRUE(scan) << scan.error().to_string();
  EXPECT_FALSE(scan->torn_tail || scan->damaged || scan->needs_preserving());
  return n;
}

TEST(Wal, AppendsOneStatementAndScansItBack) {
  hx::test::TempDir dir;
  const fs::path path = dir.path() / "commitlog.wal";
  auto wal = Wal::open(path);
  ASSERT_TRUE(wal) << wal.error().to_string();
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Preallocated: appends change no length.
  EXPECT_EQ(fs::file_size(path), kWalSegmentBytes);
  // A new log is prepared under this name, so none may be left once open has succeeded.
  EXPECT_FALSE(fs::exists(dir.path() / "commitlog.wal.new"));
  const std::vector<Mutation> statement = {test::row(1, 1, "a"), test::row(2, 2, "b")};
  ASSERT_TRUE(wal->append_statement(statement));
  EXPECT_EQ(wal->size(), frame_size(statement));
  EXPECT_EQ(fs::file_size(path), kWalSegmentBytes);
  std::vector<Mutation> back;
  auto scan = scan_wal(path, [&](Mutation&& m) { back.push_back(std::move(m)); });
  ASSERT_TRUE(scan);
  EXPECT_EQ(back.size(), 2u);
  EXPECT_FALSE(scan->torn_tail || scan->damaged || scan->needs_preserving() || scan->legacy);
  // valid_prefix is an offset from the start of the file, hence the file header on top of the
  // frame bytes.
  EXPECT_EQ(scan->valid_prefix, kWalFileHeaderBytes + wal->size());
  const std::uint64_t salt = wal->salt();
  ASSERT_TRUE(wal->truncate());
  EXPECT_EQ(wal->size(), 0u);
  // The file keeps its length and its old frames, so emptying it has to show in the salt.
  EXPECT_NE(wal->salt(), salt);
  EXPECT_EQ(fs::file_size(path), kWalSegmentBytes);
  // The frames of the file's previous life are still there, and never read.
  EXPECT_EQ(replayed(path), 0u);
  // One record where two stood: this frame is shorter than the old one it overwrites, so old bytes
  // follow it directly and must not be replayed.
  ASSERT_TRUE(wal->append_statement(std::vector<Mutation>{test::row(3, 3, "c")}));
  EXPECT_EQ(replayed(path), 1u);
  // Reopened, it appends after what it holds.
  wal = Wal::open(path);
  ASSERT_TRUE(wal);
  // The size has to be recovered from the frames found, since the file's length is a full segment
  // either way.
  EXPECT_EQ(wal->size(), frame_size({test::row(3, 3, "c")}));
  ASSERT_TRUE(wal->append_statement(std::vector<Mutation>{test::row(4, 4, "d")}));
  EXPECT_EQ(replayed(path), 2u);
}

TEST(Wal, GrowsPastItsSegmentAndShrinksBackWhenEmptied) {
  hx::test::TempDir dir;
  const fs::path path = dir.path() / "commitlog.wal";
  auto wal = Wal::open(path);
  ASSERT_TRUE(wal);
  // Keys and headers come on top of a third of a segment, so a segment holds at most two of these
  // statements and the loop soon forces growth.
  const std::string big(kWalSegmentBytes / 3, 'x');
  std::size_t statements = 0;
  while (fs::file_size(path) <= kWalKeptBytes) {
    ASSERT_TRUE(wal->append_statement(std::vector<Mutation>{test::row(1, 1, big)}));
    ++statements;
  }
  EXPECT_EQ(replayed(path), statements);
  ASSERT_TRUE(wal->truncate());
  EXPECT_EQ(fs::file_size(path), kWalSegmentBytes);
  EXPECT_EQ(replayed(path), 0u);
}

TEST(Wal, EntryOfExactlySixteenMebibytesIsLoggedOneMoreIsRefused) {
  hx::test::TempDir dir;
  auto wal = Wal::open(dir.path() / "commitlog.wal");
  ASSERT_TRUE(wal);
  // A trial encoding measures the overhead around the text. If that were 100 bytes, base would be
  // 16773220, and 3996 more characters would bring the record to exactly 16777216.
  Mutation m = test::row(1, 1, std::string(kMaxWalEntryLength - 4096, 'x'));
  const std::uint64_t base = encode_wal_record(m)->size();
  m = test::row(1, 1, std::string(kMaxWalEntryLength - 4096 + (kMaxWalEntryLength - base), 'x'));
  ASSERT_EQ(encode_wal_record(m)->size(), kMaxWalEntryLength);
  ASSERT_TRUE(wal->append_statement(std::vector<Mutation>{m}));
  const std::uint64_t size = wal->size();
  // The limit applies to the encoded record alone; the frame header and length field are not
  // charged against it.
  EXPECT_EQ(size, kMaxWalEntryLength + kWalFrameHeaderBytes + kWalRecordLengthBytes);
  const std::uint64_t length = fs::file_size(dir.path() / "commitlog.wal");
  m = test::row(1, 1, std::string(kMaxWalEntryLength - 4096 + (kMaxWalEntryLength - base) + 1, 'x'));
  // The first mutation of the statement fits; nothing of it is written either.
  auto refused = wal->append_statement(std::vector<Mutation>{test::row(2, 2, "ok"), m});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(),
            "Storage error: WAL entry exceeds MAX_ENTRY_LENGTH (16 MiB): 16777217 bytes");
  EXPECT_EQ(wal->size(), size);
  EXPECT_EQ(fs::file_size(dir.path() / "commitlog.wal"), length);
  std::size_t n = 0;
  ASSERT_TRUE(scan_wal(dir.path() / "commitlog.wal", [&](Mutation&&) { ++n; }));
  EXPECT_EQ(n, 1u);
}

// Each case fails a write or a sync while space is being reserved. At open, no file may remain
// under either name; during growth, the log must return to its earlier state and stay usable.
TEST(Wal, PreallocationThatFailsIsACleanError) {
  struct Case {
    const char* what;
    FsFault fault;
    bool at_open;  // the new log's preallocation, else a statement's growth
    std::string message;
  };
  const std::vector<Case> cases = {
      {"a new log: ENOSPC while zero-filling", {FsOp::Write, "commitlog.wal.new", ENOSPC, std::nullopt, 1, 1}, true,
       "Failed to preallocate"},
      {"a new log: its sync fails", {FsOp::Sync, "commitlog.wal.new", EIO, std::nullopt, 1}, true,
       "Failed to sync WAL"},
      {"growth: ENOSPC while zero-filling", {FsOp::Write, "commitlog.wal", ENOSPC, std::nullopt, 1}, false,
       "Failed to preallocate WAL space"},
      {"growth: its sync fails", {FsOp::Sync, "commitlog.wal", EIO, std::nullopt, 1}, false,
       "Failed to preallocate WAL space"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    hx::test::TempDir dir;
    const fs::path path = dir.path() / "commitlog.wal";
    if (c.at_open) {
      ScopedFsFault fault(c.fault);
      auto wal = Wal::open(path);
      ASSERT_FALSE(wal);
      EXPECT_NE(wal.error().to_string().find(c.message), std::string::npos) << wal.error().to_string();
      EXPECT_FALSE(fs::exists(path));
      EXPECT_FALSE(fs::exists(dir.path() / "commitlog.wal.new"));
      continue;
    }
    auto wal = Wal::open(path);
    ASSERT_TRUE(wal);
    ASSERT_TRUE(wal->append_statement(std::vector<Mutation>{test::row(1, 1, "a")}));
    const std::uint64_t size = wal->size();
    {
      // The inner scope ends the fault before the checks below, so the later append runs on a
      // working file system.
      ScopedFsFault fault(c.fault);
      // A value as long as a whole segment cannot fit behind the first statement, so this append
      // has to grow the file.
      auto r = wal->append_statement(std::vector<Mutation>{test::row(2, 2, std::string(kWalSegmentBytes, 'x'))});
      ASSERT_FALSE(r);
      EXPECT_NE(r.error().to_string().find(c.message), std::string::npos) << r.error().to_string();
    }
    EXPECT_EQ(wal->size(), size);
    // Space added by the failed growth must be given back, leaving the single segment from before.
    EXPECT_EQ(fs::file_size(path), kWalSegmentBytes);
    EXPECT_FALSE(wal->poisoned());
    ASSERT_TRUE(wal->append_statement(std::vector<Mutation>{test::row(3, 3, "c")}));
    // Rows 1 and 3: the failed statement left nothing between them.
    EXPECT_EQ(replayed(path), 2u);
  }
}

}  // namespace
}  // namespace hx::write
