#include "engine/transaction_logs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "engine/data_files.h"
#include "format/descriptor/transaction_log.h"
#include "test_support/file_bytes.h"
#include "test_support/temp_dir.h"

namespace hx {
namespace {

namespace fs = std::filesystem;
using T = TransactionRecordType;

// The order a node deletes a retired generation's files in: Data.db first,
// then the format's other components in its own order (Summary.db last in
// "big"), TOC.txt next to last or last.
const std::vector<std::string> kBigOrder = {"Data.db",   "Index.db",     "Statistics.db", "CompressionInfo.db",
                                            "Filter.db", "Digest.crc32", "CRC.db",        "TOC.txt",
                                            "Summary.db"};
const std::vector<std::string> kBtiOrder = {"Data.db",   "Partitions.db", "Rows.db", "Statistics.db", "CompressionInfo.db",
                                            "Filter.db", "Digest.crc32",  "CRC.db",  "TOC.txt"};

// A table directory Cassandra left mid-compaction (tests/data/cassandra-generated/transaction-logs), copied to a
// temporary data directory: generations 1 and 2 compacted into 3, the log committed or not.
class CompactionState {
 public:
  CompactionState(const std::string& format, const std::string& state) : format_(format), state_(state) {
    const fs::path source =
        fs::path(HALVEX_TEST_DATA_DIR) / "cassandra-generated" / "transaction-logs" / format / state / "data";
    fs::copy(source, dir_.path() / "data", fs::copy_options::recursive);
    for (const auto& e : fs::directory_iterator(dir_.path() / "data" / "transaction_logs")) table_ = e.path();
    for (const auto& e : fs::directory_iterator(table_)) {
      if (e.path().extension() == ".log") log_ = e.path();
    }
  }

  const fs::path& table() const { return table_; }
  const fs::path& log() const { return log_; }
  // The directory the node wrote the table in, which the log's records name.
  std::string node_table() const {
    return "/tmp/halvex-transaction-logs/" + format_ + "-" + state_ + "/data/transaction_logs/" +
           table_.filename().string();
  }
  std::string base(int generation) const {
    return format_ + "-" + std::to_string(generation) + (format_ == "da" ? "-bti-" : "-big-");
  }
  const std::vector<std::string>& deletion_order() const { return format_ == "da" ? kBtiOrder : kBigOrder; }

  std::vector<std::string> lines() const {
    std::ifstream in(log_);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  void write_log(const std::vector<std::string>& lines, const std::string& tail = "") const {
    std::ofstream out(log_, std::ios::trunc | std::ios::binary);
    for (const std::string& line : lines) out << line << "\n";
    out << tail;
  }
  void remove(int generation, const std::string& component) const { fs::remove(table_ / (base(generation) + component)); }

  DataDirectoryScan scan() const {
    auto platform = Platform::create(Config::default_config());
    auto scan = scan_data_directory((*platform)->fs(), dir_.path() / "data");
    EXPECT_TRUE(scan) << scan.error().to_string();
    return scan ? std::move(*scan) : DataDirectoryScan{};
  }

 private:
  std::string format_;
  std::string state_;
  test::TempDir dir_;
  fs::path table_;
  fs::path log_;
};

std::vector<std::string> taken_data_files(const DataDirectoryScan& scan) {
  std::vector<std::string> out;
  for (const fs::path& p : scan.data_files) out.push_back(p.filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> generation_data_files(const CompactionState& s, std::initializer_list<int> generations) {
  std::vector<std::string> out;
  for (int g : generations) out.push_back(s.base(g) + "Data.db");
  return out;
}

// What the walk says of a log of the copied directory: written at the
// node's path, taken as this directory's.
std::string copied_log_warning(const CompactionState& s) {
  return "Transaction log " + s.log().string() + " was written at " + s.node_table() +
         ": taken as this directory's, a copy of that one, its records matched to the files here by name";
}

// The generations the walk takes, and nothing said of the others but that
// the log, while it is there, is a copy's.
void expect_taken(const CompactionState& s, std::initializer_list<int> generations, const std::string& what) {
  const DataDirectoryScan scan = s.scan();
  EXPECT_EQ(taken_data_files(scan), generation_data_files(s, generations)) << what;
  const std::vector<std::string> told =
      fs::exists(s.log()) ? std::vector<std::string>{copied_log_warning(s)} : std::vector<std::string>{};
  EXPECT_EQ(scan.warnings, told) << what;
  EXPECT_TRUE(scan.refused_logs.empty()) << what << ": " << scan.refused_logs.front().error.to_string();
}

// The log refused, with an error naming it that begins with `message`.
void expect_refused(const CompactionState& s, const std::string& message, const std::string& what) {
  const DataDirectoryScan scan = s.scan();
  ASSERT_EQ(scan.refused_logs.size(), 1u) << what;
  const RefusedTransactionLog& refused = scan.refused_logs[0];
  EXPECT_EQ(refused.log, s.log()) << what;
  EXPECT_EQ(refused.error.kind(), ErrorKind::Corruption) << what;
  const std::string text = refused.error.message();
  EXPECT_NE(text.find(s.log().string()), std::string::npos) << what << ": " << text;
  EXPECT_NE(text.find(message), std::string::npos) << what << ": " << text;
}

const std::vector<std::string> kLoggedFormats = {"oa", "da", "nb"};

// After COMMIT the inputs are leftovers, at every step of their deletion,
// and so they stay once the log is gone too.
TEST(TransactionLogsTest, CommittedInputsAreLeftoversThroughTheirDeletion) {
  for (const std::string& format : kLoggedFormats) {
    SCOPED_TRACE(format);
    CompactionState s(format, "committed");
    expect_taken(s, {3}, "committed");
    for (int input : {2, 1}) {
      for (const std::string& component : s.deletion_order()) {
        s.remove(input, component);
        expect_taken(s, {3}, s.base(input) + component + " deleted");
      }
    }
    fs::remove(s.log());
    expect_taken(s, {3}, "the log deleted");
  }
}

// Before COMMIT the output is not the table's yet, whatever of it is
// written; after ABORT it is a leftover, at every step of its deletion.
TEST(TransactionLogsTest, UncommittedAndAbortedOutputsAreLeftovers) {
  for (const std::string& format : kLoggedFormats) {
    SCOPED_TRACE(format);
    CompactionState s(format, "uncommitted");
    expect_taken(s, {1, 2}, "uncommitted");
    s.remove(3, "TOC.txt");
    expect_taken(s, {1, 2}, "output without its TOC.txt");
    auto lines = s.lines();
    lines.push_back(transaction_record_text(T::Abort, "", 0, 0));
    s.write_log(lines);
    for (const std::string& component : s.deletion_order()) {
      s.remove(3, component);
      expect_taken(s, {1, 2}, "aborted, " + s.base(3) + component + " deleted");
    }
  }
}

// Logs Cassandra's listing reads on with, or refuses: as a node finds them
// after a crash in the middle of a write, or damaged.
TEST(TransactionLogsTest, DamagedLogsAsCassandraTakesThem) {
  struct Case {
    std::string name;
    std::string state;
    std::function<void(const CompactionState&)> change;
    std::vector<int> taken;  // when read on
    std::string refusal;     // otherwise
  };
  const auto edit = [](std::function<void(std::vector<std::string>&)> f) {
    return [f](const CompactionState& s) {
      auto lines = s.lines();
      f(lines);
      s.write_log(lines);
    };
  };
  const auto torn_commit = [](const CompactionState& s) {
    auto lines = s.lines();
    const std::string commit = lines.back();
    lines.pop_back();
    s.write_log(lines, commit.substr(0, commit.size() / 2));
  };
  const std::vector<Case> cases = {
      // Cut while COMMIT was written: not committed, and every input whole.
      {"torn COMMIT", "committed", torn_commit, {1, 2}, ""},
      {"torn COMMIT, an input cut", "committed",
       [&](const CompactionState& s) {
         torn_commit(s);
         s.remove(1, "Data.db");
       },
       {}, "its last line is damaged"},
      {"COMMIT with a wrong checksum", "committed",
       edit([](auto& lines) { lines.back() = "COMMIT:[,0,0][1]"; }), {1, 2}, ""},
      {"REMOVE with a wrong checksum", "committed",
       edit([](auto& lines) { lines[1] = lines[1].substr(0, lines[1].rfind('[')) + "[1]"; }), {}, "line 2: checksum 1"},
      {"a line that does not parse", "committed", edit([](auto& lines) { lines[1] = "REMOVE:nonsense"; }), {},
       "line 2: "},
      {"a record twice", "uncommitted", edit([](auto& lines) { lines.push_back(lines[1]); }), {},
       "line 4 repeats line 2"},
      {"a record after COMMIT", "committed",
       edit([](auto& lines) { lines.push_back(transaction_record_text(T::Add, "/x/oa-9-big-", 0, 8)); }), {},
       "line 4 ends the transaction, yet more lines follow"},
      {"not UTF-8", "committed", edit([](auto& lines) { lines[0] += "\xff"; }), {}, "not UTF-8 text"},
      {"a record naming no generation", "committed",
       edit([](auto& lines) { lines[1] = transaction_record_text(T::Remove, "/var/lib/cassandra/data/", 1, 8); }), {},
       "line 2 names no generation's files"},
      // Neither committed nor aborted, yet an input has lost files: the state
      // Cassandra refuses to list a directory in.
      {"uncommitted, an input cut", "uncommitted", [](const CompactionState& s) { s.remove(2, "Data.db"); }, {},
       "Inconsistent disk state for transaction log"},
      {"uncommitted, an input of this directory gone", "uncommitted",
       edit([](auto& lines) {
         lines.push_back(transaction_record_text(T::Remove, "/nowhere/oa-7-big-", 1, 8));
       }),
       {1, 2}, ""},
      {"an empty log", "committed", [](const CompactionState& s) { s.write_log({}); }, {1, 2, 3}, ""},
      {"a log of other generations", "committed",
       edit([](auto& lines) {
         lines = {transaction_record_text(T::Add, "/x/oa-8-big-", 0, 8),
                  transaction_record_text(T::Remove, "/x/oa-7-big-", 1, 8), transaction_record_text(T::Commit, "", 0, 0)};
       }),
       {1, 2, 3}, ""},
      {"a log under another name", "committed",
       [](const CompactionState& s) { fs::rename(s.log(), s.table() / "oa_txn_compaction.log"); }, {1, 2, 3}, ""},
  };
  for (const std::string& format : kLoggedFormats) {
    for (const Case& c : cases) {
      SCOPED_TRACE(format + ": " + c.name);
      CompactionState s(format, c.state);
      c.change(s);
      if (c.refusal.empty()) {
        const DataDirectoryScan scan = s.scan();
        std::vector<std::string> want;
        for (int g : c.taken) want.push_back(s.base(g) + "Data.db");
        EXPECT_EQ(taken_data_files(scan), want);
        EXPECT_TRUE(scan.refused_logs.empty()) << scan.refused_logs.front().error.to_string();
      } else {
        expect_refused(s, c.refusal, c.name);
      }
    }
  }
}

// A record names its generation by the path the node wrote; in this very
// directory, a generation gone whole still counts.
TEST(TransactionLogsTest, ARecordOfThisDirectoryCountsWithoutItsFiles) {
  CompactionState s("oa", "uncommitted");
  auto lines = s.lines();
  lines.push_back(transaction_record_text(T::Remove, (fs::canonical(s.table()) / "oa-7-big-").string(), 1, 8));
  s.write_log(lines);
  expect_refused(s, "files of oa-7-big- it removes are missing", "a generation of this directory gone");
}

// Cassandra's listing takes a record for the directory it lists when its
// path lies in that directory; a copy of a node's table directory keeps the
// node's paths, so a record whose last directory has this one's name is
// taken too, and said. Any other record names no generation here, whatever
// its file name: a committed REMOVE of it leaves generation 1 read.
TEST(TransactionLogsTest, ARecordCountsForItsOwnDirectoryOrACopyOfIt) {
  struct Case {
    std::string name;
    std::function<std::string(const CompactionState&)> dir;  // the record's path before "nb-1-big-"
    bool followed;
    bool told;
  };
  const auto here = [](const CompactionState& s) { return fs::canonical(s.table()).string() + "/"; };
  const std::vector<Case> cases = {
      {"this directory", here, true, false},
      {"this directory, not normal", [&](const CompactionState& s) {
         return here(s) + "../" + s.table().filename().string() + "/./";
       }, true, false},
      {"a directory below this one", [&](const CompactionState& s) { return here(s) + "backups/"; }, true, false},
      {"the node's directory", [](const CompactionState& s) { return s.node_table() + "/"; }, true, true},
      {"another path whose last directory is named as this one",
       [](const CompactionState& s) { return "/elsewhere/ks/" + s.table().filename().string() + "/"; }, true, true},
      {"a link to this directory", [](const CompactionState& s) {
         const fs::path link = s.table().parent_path().parent_path().parent_path() / "table-link";
         fs::create_directory_symlink(fs::canonical(s.table()), link);
         return link.string() + "/";
       }, true, false},
      {"this directory through a link to the data directory", [](const CompactionState& s) {
         const fs::path data = s.table().parent_path().parent_path();
         const fs::path link = data.parent_path() / "data-link";
         fs::create_directory_symlink(fs::canonical(data), link);
         return (link / "transaction_logs" / s.table().filename()).string() + "/";
       }, true, false},
      {"a link to another directory", [](const CompactionState& s) {
         const fs::path elsewhere = s.table().parent_path().parent_path().parent_path() / "elsewhere";
         fs::create_directories(elsewhere);
         fs::create_directory_symlink(elsewhere, elsewhere.parent_path() / "elsewhere-link");
         return (elsewhere.parent_path() / "elsewhere-link").string() + "/";
       }, false, false},
      {"another table's directory", [](const CompactionState&) { return std::string("/elsewhere/ks/t/"); }, false,
       false},
      {"the directory above", [](const CompactionState& s) { return fs::canonical(s.table()).parent_path().string() + "/"; },
       false, false},
      {"/etc", [](const CompactionState&) { return std::string("/etc/"); }, false, false},
      {"a relative path", [](const CompactionState&) { return std::string("../"); }, false, false},
      {"a relative path ending in this directory's name",
       [](const CompactionState& s) { return "../" + s.table().filename().string() + "/"; }, false, false},
      {"a bare file name", [](const CompactionState&) { return std::string(); }, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CompactionState s("nb", "committed");
    const std::string dir = c.dir(s);
    s.write_log({transaction_record_text(T::Remove, dir + "nb-1-big-", 1, 8), transaction_record_text(T::Commit, "", 0, 0)});
    const DataDirectoryScan scan = s.scan();
    EXPECT_EQ(taken_data_files(scan), generation_data_files(s, c.followed ? std::initializer_list<int>{2, 3}
                                                                          : std::initializer_list<int>{1, 2, 3}));
    EXPECT_TRUE(scan.refused_logs.empty());
    std::vector<std::string> told;
    if (c.told) {
      told.push_back("Transaction log " + s.log().string() + " was written at " + dir.substr(0, dir.size() - 1) +
                     ": taken as this directory's, a copy of that one, its records matched to the files here by name");
    }
    EXPECT_EQ(scan.warnings, told);
  }
}

// A node's table directory copied as <table>/ (without its id): its log's
// records name the node's <table>-<id>/, taken as this directory's, and
// said; a record of any other table's directory, or of a name that is not
// this one and an id, names nothing here.
TEST(TransactionLogsTest, ARecordOfTheNodesDirectoryCountsForItsCopyWithoutTheId) {
  struct Case {
    std::string dir;  // the record's last directory
    bool followed;
  };
  for (const Case& c : std::vector<Case>{{"t-0123456789abcdef0123456789abcdef", true},
                                         {"t-0123456789ABCDEF0123456789ABCDEF", true},
                                         {"t", true},
                                         {"t-0123456789abcdef0123456789abcde", false},
                                         {"t-0123456789abcdef0123456789abcdefa", false},
                                         {"tt-0123456789abcdef0123456789abcdef", false},
                                         {"t-", false}}) {
    SCOPED_TRACE(c.dir);
    CompactionState s("nb", "committed");
    const fs::path copy = s.table().parent_path() / "t";
    fs::rename(s.table(), copy);
    const fs::path log = copy / s.log().filename();
    const std::string written_at = "/var/lib/cassandra/data/transaction_logs/" + c.dir;
    {
      std::ofstream out(log, std::ios::trunc | std::ios::binary);
      out << transaction_record_text(T::Remove, written_at + "/nb-1-big-", 1, 8) << "\n"
          << transaction_record_text(T::Commit, "", 0, 0) << "\n";
    }
    const DataDirectoryScan scan = s.scan();
    std::vector<std::string> taken;
    for (const fs::path& p : scan.data_files) taken.push_back(p.filename().string());
    std::sort(taken.begin(), taken.end());
    EXPECT_EQ(taken, generation_data_files(s, c.followed ? std::initializer_list<int>{2, 3}
                                                         : std::initializer_list<int>{1, 2, 3}));
    std::vector<std::string> told;
    if (c.followed) {
      told.push_back("Transaction log " + log.string() + " was written at " + written_at +
                     ": taken as this directory's, a copy of that one, its records matched to the files here by name");
    }
    EXPECT_EQ(scan.warnings, told);
  }
}

}  // namespace
}  // namespace hx
