// Copies of Cassandra-written tables whose generations were written without
// a partition index (Index.db and Summary.db gone, TOC.txt no longer listing
// them): every read by key (a point SELECT, an IN list, a clustering slice)
// finds what the full scan of the same copy finds, and answers as the
// indexed original does, also where only some generations of a table lack
// their index.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "engine/engine_fixtures.h"
#include "query/core_database.h"
#include "query/ingestion.h"
#include "query/query_test_support.h"
#include "test_support/temp_dir.h"

namespace hx::query::unindexed_test {
namespace {

namespace fs = std::filesystem;

// Leaves Index.db and Summary.db out of one generation (a Data.db path) as
// if it had been written without them.
void drop_partition_index(const fs::path& data_file) {
  const std::string data = data_file.string();
  const std::string base = data.substr(0, data.size() - std::string("Data.db").size());
  const fs::path toc = base + "TOC.txt";
  std::ifstream in(toc);
  std::string line, kept;
  while (std::getline(in, line)) {
    if (line != "Index.db" && line != "Summary.db") kept += line + "\n";
  }
  in.close();
  std::ofstream(toc, std::ios::trunc) << kept;
  fs::remove(base + "Index.db");
  fs::remove(base + "Summary.db");
}

fs::path copy_set(const test::TempDir& dir, const std::string& format, const std::string& set) {
  const fs::path data = dir.path() / "data";
  fs::copy(test::generated_set(format, set) / "data", data, fs::copy_options::recursive);
  return data;
}

std::shared_ptr<CoreDatabase> open(const fs::path& data, const std::string& format, const std::string& set) {
  auto db = ingest_data_dir(data, {test::generated_set(format, set) / "schema.cql"}, Config::default_config());
  EXPECT_TRUE(db) << db.error().to_string();
  return db ? *db : nullptr;
}

struct Rows {
  std::vector<std::string> text;  // one line a row, in the answer's order
  std::vector<Bytes> keys;        // each row's partition key
};

Rows ask(const CoreDatabase& db, const std::string& cql) {
  Rows out;
  auto result = db.execute(cql);
  EXPECT_TRUE(result) << cql << ": " << result.error().to_string();
  if (!result) return out;
  out.text = testing::row_lines(*result);
  for (const ResultRow& row : result->rows) out.keys.push_back(row.partition_key.bytes());
  return out;
}

// The rows of `scan` whose partition is one of `keys`, as a sorted list.
std::vector<std::string> scan_rows_of(const Rows& scan, const std::vector<Bytes>& keys) {
  const std::set<Bytes> wanted(keys.begin(), keys.end());
  std::vector<std::string> out;
  for (size_t i = 0; i < scan.text.size(); ++i) {
    if (wanted.contains(scan.keys[i])) out.push_back(scan.text[i]);
  }
  std::sort(out.begin(), out.end());
  return out;
}

struct Query {
  std::string cql;
  bool slice = false;  // restricts clustering columns: the scan's rows of its partitions are more
  bool absent = false;  // no partition holds the key
};

struct Case {
  std::string set;
  std::string table;
  // Which generations lose their index: empty for all of them.
  std::set<int> generations;
  std::vector<Query> queries;
};

TEST(UnindexedGenerations, ReadsByKeyFindWhatTheFullScanFinds) {
  const std::vector<Case> cases = {
      {"set1_types",
       "scalars",
       {},
       {{"WHERE pk = 0"}, {"WHERE pk = 1"}, {"WHERE pk = 2"}, {"WHERE pk IN (0, 1, 2)"},
        {"WHERE pk = 123456", false, true}}},
      {"set1_types",
       "clustering_mixed",
       {},
       {{"WHERE pk = 1"},
        {"WHERE pk IN (1, 2, 3)"},
        {"WHERE pk = 2", false, true},
        {"WHERE pk = 1 AND a = 0", true},
        {"WHERE pk = 1 AND a >= 1", true},
        {"WHERE pk = 1 AND a = 0 AND b < 'b'", true},
        {"WHERE pk = 1 ORDER BY a DESC", false}}},
      {"set1_types", "counters", {}, {{"WHERE pk = 1"}, {"WHERE pk = 1 AND ck > 'a'", true}}},
      // Only the generation that holds the deletions loses its index: a
      // read must not answer from the other generations alone.
      {"set3_deletions",
       "events",
       {2},
       {{"WHERE pk = 'p0'"},
        {"WHERE pk = 'p1'"},
        {"WHERE pk = 'p3'"},
        {"WHERE pk = 'p4'"},
        {"WHERE pk IN ('p2', 'p6', 'p8')"},
        {"WHERE pk = 'p1' AND ck >= 1 AND ck < 6", true},
        {"WHERE pk = 'p0' AND ck IN (3, 4, 5)", true}}},
  };
  for (const std::string format : {"nb", "oa"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(format + " " + c.set + "." + c.table);
      test::TempDir pristine_dir;
      const auto pristine = open(copy_set(pristine_dir, format, c.set), format, c.set);
      test::TempDir dir;
      const fs::path data = copy_set(dir, format, c.set);
      const fs::path table_dir = data / c.set / test::generated_table_dir(format, c.set, c.table).filename();
      size_t dropped = 0;
      for (const auto& e : fs::directory_iterator(table_dir)) {
        const std::string name = e.path().filename().string();
        if (!name.ends_with("-Data.db")) continue;
        const int generation = std::stoi(name.substr(name.find('-') + 1));
        if (!c.generations.empty() && !c.generations.contains(generation)) continue;
        drop_partition_index(e.path());
        ++dropped;
      }
      ASSERT_GT(dropped, 0u);
      const auto db = open(data, format, c.set);
      ASSERT_TRUE(pristine && db);
      const std::string from = "SELECT * FROM " + c.set + "." + c.table + " ";
      const Rows scan = ask(*db, from);
      EXPECT_EQ(scan.text, ask(*pristine, from).text);
      for (const Query& q : c.queries) {
        SCOPED_TRACE(q.cql);
        const Rows want = ask(*pristine, from + q.cql);
        ASSERT_EQ(want.text.empty(), q.absent);
        const Rows got = ask(*db, from + q.cql);
        EXPECT_EQ(got.text, want.text);
        if (q.slice) {
          // Every row of a slice is a row of the scan.
          const auto of_scan = scan_rows_of(scan, got.keys);
          for (const auto& line : got.text) EXPECT_TRUE(std::ranges::binary_search(of_scan, line)) << line;
        } else {
          auto sorted = got.text;
          std::sort(sorted.begin(), sorted.end());
          EXPECT_EQ(sorted, scan_rows_of(scan, want.keys));
        }
      }
    }
  }
}

}  // namespace
}  // namespace hx::query::unindexed_test
