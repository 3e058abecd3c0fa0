#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "base/crc32.h"
#include "mutation/wal_payload.h"
#include "test_support/file_bytes.h"
#include "write/wal.h"
#include "write_test_support.h"

namespace hx::write {
namespace {

namespace fs = std::filesystem;

TEST(WalFrame, LengthAndCrcLittleEndianBeforeThePayload) {
  const Bytes payload{'a', 'b', 'c'};
  const Bytes framed = frame_wal_record(payload);
  ASSERT_EQ(framed.size(), 3u + kWalHeaderBytes);
  EXPECT_EQ((Bytes{framed.begin(), framed.begin() + 4}), (Bytes{3, 0, 0, 0}));
  const std::uint32_t crc = crc32_ieee(payload);
  EXPECT_EQ(framed[4], crc & 0xFF);
  EXPECT_EQ(framed[7], crc >> 24);
  EXPECT_EQ((Bytes{framed.begin() + 8, framed.end()}), payload);
  EXPECT_EQ(crc32_ieee(Bytes{}), 0u);
}

std::uint64_t record_size(const Mutation& m) { return encode_wal_record(m)->size() + kWalHeaderBytes; }

TEST(Wal, AppendsOneStatementAndScansItBack) {
  hx::test::TempDir dir;
  const fs::path path = dir.path() / "commitlog.wal";
  auto wal = Wal::open(path);
  ASSERT_TRUE(wal) << wal.error().to_string();
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::vector<Mutation> statement = {test::row(1, 1, "a"), test::row(2, 2, "b")};
  ASSERT_TRUE(wal->append_statement(statement));
  EXPECT_EQ(wal->size(), record_size(statement[0]) + record_size(statement[1]));
  EXPECT_EQ(fs::file_size(path), wal->size());
  std::vector<Mutation> back;
  auto scan = scan_wal(path, [&](Mutation&& m) { back.push_back(std::move(m)); });
  ASSERT_TRUE(scan);
  EXPECT_EQ(back.size(), 2u);
  EXPECT_FALSE(scan->torn_tail || scan->damaged || scan->needs_preserving());
  EXPECT_EQ(scan->valid_prefix, wal->size());
  ASSERT_TRUE(wal->truncate());
  EXPECT_EQ(wal->size(), 0u);
  EXPECT_EQ(fs::file_size(path), 0u);
  // Appends after the truncate start at offset 0.
  ASSERT_TRUE(wal->append_statement(std::vector<Mutation>{test::row(3, 3, "c")}));
  EXPECT_EQ(fs::file_size(path), wal->size());
}

TEST(Wal, EntryOfExactlySixteenMebibytesIsLoggedOneMoreIsRefused) {
  hx::test::TempDir dir;
  auto wal = Wal::open(dir.path() / "commitlog.wal");
  ASSERT_TRUE(wal);
  Mutation m = test::row(1, 1, std::string(kMaxWalEntryLength - 4096, 'x'));
  const std::uint64_t base = encode_wal_record(m)->size();
  m = test::row(1, 1, std::string(kMaxWalEntryLength - 4096 + (kMaxWalEntryLength - base), 'x'));
  ASSERT_EQ(encode_wal_record(m)->size(), kMaxWalEntryLength);
  ASSERT_TRUE(wal->append_statement(std::vector<Mutation>{m}));
  const std::uint64_t size = wal->size();
  EXPECT_EQ(size, kMaxWalEntryLength + kWalHeaderBytes);
  m = test::row(1, 1, std::string(kMaxWalEntryLength - 4096 + (kMaxWalEntryLength - base) + 1, 'x'));
  // The first mutation of the statement fits; nothing of it is written either.
  auto refused = wal->append_statement(std::vector<Mutation>{test::row(2, 2, "ok"), m});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(),
            "Storage error: WAL entry exceeds MAX_ENTRY_LENGTH (16 MiB): 16777217 bytes");
  EXPECT_EQ(wal->size(), size);
  EXPECT_EQ(fs::file_size(dir.path() / "commitlog.wal"), size);
  std::size_t n = 0;
  ASSERT_TRUE(scan_wal(dir.path() / "commitlog.wal", [&](Mutation&&) { ++n; }));
  EXPECT_EQ(n, 1u);
}

}  // namespace
}  // namespace hx::write
