/*
 * Holds the transaction log reader to Cassandra's behaviour on file names, on logs Cassandra
 * wrote, and on lines built here. Trouble shows at three levels that the tests keep apart: a bad
 * line still yields a record, with no type or with valid() false; lines that contradict each other
 * leave a damage text on a parsed log; bytes that are not text fail the whole parse.
 * transaction_record_text is checked in the round trip and then supplies good lines, checksum
 * included.
 */
#include "format/descriptor/transaction_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "test_support/file_bytes.h"

namespace hx {
namespace {

namespace fs = std::filesystem;
using T = TransactionRecordType;

// The logs Cassandra wrote for the transaction-logs set: 5.0 (oa, da) and
// 4.1 (nb), committed and not.
std::vector<fs::path> cassandra_logs() {
  std::vector<fs::path> out;
  const fs::path root = fs::path(HALVEX_TEST_DATA_DIR) / "cassandra-generated" / "transaction-logs";
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.path().extension() == ".log") out.push_back(e.path());
  }
  // Directory iteration has no fixed order; sorting keeps the order of the traces stable between
  // runs.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(TransactionLogTest, NamesAsCassandraMatchesThem) {
  // The name must match from end to end, so .log.tmp fails. The version part is counted in
  // characters, not bytes: two accented letters take four bytes and pass. A newline or U+2028
  // inside the name is refused. That last literal is split because the a and c of action are hex
  // digits and would be read into the escape.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"oa_txn_compaction_22ecf580-f8c0-11f1-af10-f333c80f7a42.log", true},
      {"nb_txn_flush_0759c60a-1faa-11ef-0000-000000000001.log", true},
      {"bti-da_txn_compaction_0759c614-1faa-11ef-0000-000000000001.log", true},
      {"ma_txn_upgradesstables_x.log", true},
      {"txn_compaction_x.log", true},       // 5.0 takes a log without a version
      {"\xc3\xa9\xc3\xa9_txn_a_b.log", true},  // any two characters
      {"oa_txn_anticompactionafterrepair_1_2.log", true},
      {"oa_txn_compaction.log", false},     // an operation and an id
      {"oa_txn_compaction_x.log.tmp", false},
      {"oa_txn_compaction_x.txt", false},
      {"oa-txn_compaction_x.log", false},
      {"BTI-da_txn_compaction_x.log", false},
      {"-da_txn_compaction_x.log", false},
      {"oab_txn_compaction_x.log", false},
      {"oa_txn_compaction_x\n.log", false},
      {"oa_txn_comp\xe2\x80\xa8" "action_x.log", false},
      {"oa_tx_compaction_x.log", false},
      {"oa-1-big-Data.db", false},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(is_transaction_log_name(name), expected) << name;
  for (const fs::path& log : cassandra_logs()) EXPECT_TRUE(is_transaction_log_name(log.filename().string())) << log;
}

// Every record Cassandra wrote parses, checksum included, and is written
// back the same by our own encoder of the line.
TEST(TransactionLogTest, CassandraRecordsParseAndWriteBackTheSame) {
  const auto logs = cassandra_logs();
  // Pins the size of the set, since the loop would check nothing if no log were found.
  ASSERT_EQ(logs.size(), 6u);
  for (const fs::path& path : logs) {
    SCOPED_TRACE(path.string());
    const auto bytes = test::read_file(path);
    const std::string text(bytes.begin(), bytes.end());
    auto log = parse_transaction_log(text);
    ASSERT_TRUE(log) << log.error().to_string();
    EXPECT_EQ(log->damage, "");
    // The slashes on both sides keep a directory such as uncommitted from matching. A committed
    // log has one record more, its COMMIT.
    const bool committed = path.string().find("/committed/") != std::string::npos;
    ASSERT_EQ(log->records.size(), committed ? 4u : 3u);
    std::string again;
    for (const TransactionRecord& r : log->records) {
      EXPECT_TRUE(r.valid()) << r.problem;
      // The encoder leaves out the line end. With it added, comparing against the whole file
      // covers the checksums and the final newline too.
      again += transaction_record_text(*r.type, r.path, r.update_time, r.file_count) + "\n";
    }
    EXPECT_EQ(again, text);
    EXPECT_EQ(log->records[0].type, T::Add);
    EXPECT_TRUE(log->records[0].file_prefix.ends_with("-3-big-") || log->records[0].file_prefix.ends_with("-3-bti-"));
    EXPECT_EQ(log->records[0].file_count, 8);
    EXPECT_EQ(log->records[1].type, T::Remove);
    EXPECT_GT(log->records[1].update_time, 0);
    if (committed) EXPECT_EQ(log->records[3].type, T::Commit);
  }
}

TEST(TransactionLogTest, RecordsCassandraTakesAsInvalid) {
  const std::string path = "/var/lib/cassandra/data/ks/t-0123456789abcdef0123456789abcdef/oa-5-big-";
  const std::string add = transaction_record_text(T::Add, path, 0, 8);
  const std::string remove = transaction_record_text(T::Remove, path, 1797363950691, 8);
  struct Case {
    std::string line;
    std::optional<T> type;  // none: unparsable
    bool valid;
  };
  // add.substr(add.rfind('[')) takes the checksum of the good line, brackets included, and puts it
  // behind a changed body. An ADD with time 12345 stays valid because its time does not enter the
  // checksum; one with count 9 does not. A wrong checksum keeps the type, while a wrong shape
  // loses it, as does a count of 99999999999, which no 32-bit integer holds.
  const std::vector<Case> cases = {
      {add, T::Add, true},
      {remove, T::Remove, true},
      {"COMMIT:[,0,0][2613697770]", T::Commit, true},
      // The type in any case; COMMIT keeps no path, time or count, ADD no time.
      {"commit:[,0,0][2613697770]", T::Commit, true},
      {"COMMIT:[/x,5,7][2613697770]", T::Commit, true},
      {"ADD:[" + path + ",12345,8]" + add.substr(add.rfind('[')), T::Add, true},
      {"ADD:[" + path + ",+0,+8]" + add.substr(add.rfind('[')), T::Add, true},
      {"ADD:[" + path + ",0,9]" + add.substr(add.rfind('[')), T::Add, false},  // checksum of another count
      {"ADD:[" + path + ",0,8][1]", T::Add, false},
      {"ADD:[" + path + ",0,8][]", std::nullopt, false},
      {"ADD:[" + path + ",0][1]", std::nullopt, false},
      {"ADD:[" + path + ",0,8,1][1]", std::nullopt, false},
      {"ADD:[" + path + ",0,99999999999][1]", std::nullopt, false},
      {"ADD:[" + path + ",0,8][1] ", std::nullopt, false},
      {"MOVE:[" + path + ",0,8][1]", std::nullopt, false},
      {"ADD[" + path + ",0,8][1]", std::nullopt, false},
      {"COMMIT:[,0,0][26136977", std::nullopt, false},
      {"", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // The newline makes even the empty case a line, which reads as one record without a type.
    auto log = parse_transaction_log(c.line + "\n");
    ASSERT_TRUE(log);
    ASSERT_EQ(log->records.size(), 1u);
    EXPECT_EQ(log->records[0].type, c.type);
    EXPECT_EQ(log->records[0].valid(), c.valid) << log->records[0].problem;
    // The prefix is what follows the last slash of the path, and it is filled in even when the
    // checksum is wrong.
    if (c.type == T::Add || c.type == T::Remove) EXPECT_EQ(log->records[0].file_prefix, "oa-5-big-");
  }
}

// What stops Cassandra reading a log before it looks at any file.
TEST(TransactionLogTest, DamageThatStopsTheReading) {
  const std::string add = transaction_record_text(T::Add, "/d/oa-3-big-", 0, 8);
  const std::string remove = transaction_record_text(T::Remove, "/d/oa-1-big-", 1797363950691, 8);
  const std::string commit = transaction_record_text(T::Commit, "", 0, 0);
  const std::string abort = transaction_record_text(T::Abort, "", 0, 0);
  struct Case {
    std::string text;
    std::string damage;
  };
  // Line numbers count from 1. Two unparsable lines count as repeats although their texts differ.
  // A second COMMIT is reported as a line after the end, not as a repeat, and even an empty line
  // there is damage. CRLF ends and a last line without an end are accepted.
  const std::vector<Case> cases = {
      {add + "\n" + remove + "\n" + commit + "\n", ""},
      {add + "\r\n" + remove + "\r\n" + abort, ""},
      {add + "\n" + remove + "\n" + add + "\n", "line 3 repeats line 1: "},
      {add + "\nnonsense\nnonsense too\n", "line 3 repeats line 2: "},
      {add + "\n" + commit + "\n" + remove + "\n", "line 2 ends the transaction, yet more lines follow"},
      {add + "\n" + commit + "\n" + commit + "\n", "line 2 ends the transaction, yet more lines follow"},
      {add + "\n" + commit + "\n\n", "line 2 ends the transaction, yet more lines follow"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto log = parse_transaction_log(c.text);
    ASSERT_TRUE(log);
    // Every text starts with the empty string, so the second half is what makes an empty
    // expectation demand an undamaged log.
    EXPECT_TRUE(log->damage.starts_with(c.damage) && (c.damage.empty() == log->damage.empty())) << log->damage;
  }
  // A log of many records (a damaged or hostile one may hold up to its size
  // cap) is read in one pass: each record is looked up once among those before.
  std::string many;
  constexpr int kRecords = 100000;
  for (int i = 0; i < kRecords; ++i) {
    // Numbering from 10 keeps these paths apart from the oa-3 of add, which must not count as a
    // repeat.
    many += transaction_record_text(T::Add, "/d/oa-" + std::to_string(i + 10) + "-big-", 0, 8) + "\n";
  }
  // The generated lines are 1 to 100000, add is 100001 and the copy of the first line is 100002.
  // The copy is reported but not kept, which leaves 100001 records.
  auto long_log = parse_transaction_log(many + add + "\n" + many.substr(0, many.find('\n') + 1));
  ASSERT_TRUE(long_log);
  EXPECT_EQ(long_log->damage.substr(0, 26), "line 100002 repeats line 1") << long_log->damage;
  EXPECT_EQ(long_log->records.size(), static_cast<size_t>(kRecords + 1));

  // The byte 0xFF occurs in no UTF-8 text, so there is no log to carry a damage text.
  auto not_text = parse_transaction_log(add + "\n\xff\n");
  ASSERT_FALSE(not_text);
  EXPECT_EQ(not_text.error().kind(), ErrorKind::Corruption);
}

}  // namespace
}  // namespace hx
