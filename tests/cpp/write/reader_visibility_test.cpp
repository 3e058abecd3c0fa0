// What the write engine flushes is an ordinary generation of the table's
// directory under data/: a database opened over data/ reads it, picks up
// later flushes on refresh, and never sees a write before its flush.
#include <gtest/gtest.h>

#include <fstream>

#include "query/core_database.h"
#include "query/ingestion.h"
#include "write_test_support.h"

namespace hx::write {
namespace {

namespace fs = std::filesystem;
using test::row;

std::vector<std::pair<int, std::string>> select_all(const query::CoreDatabase& db) {
  auto r = db.execute("SELECT ck, v FROM ks.t WHERE pk = 1");
  EXPECT_TRUE(r) << r.error().to_string();
  std::vector<std::pair<int, std::string>> out;
  if (!r) return out;
  for (const query::ResultRow& row : r->rows) {
    out.emplace_back(row.find("ck")->get<Value::Kind::Integer>(), row.find("v")->get<Value::Kind::Text>());
  }
  return out;
}

TEST(ReaderVisibility, FlushedGenerationsAreReadAfterRefresh) {
  hx::test::TempDir dir;
  const fs::path schema = dir.write("schema.cql",
                                    "CREATE KEYSPACE ks WITH replication = {'class': 'SimpleStrategy', "
                                    "'replication_factor': 1};\n"
                                    "CREATE TABLE ks.t (pk int, ck int, v text, PRIMARY KEY (pk, ck));\n");
  auto engine = WriteEngine::open(test::config_for(dir.path() / "w"));
  ASSERT_TRUE(engine);
  ASSERT_TRUE((*engine)->apply({row(1, 1, "a"), row(1, 2, "b"), row(2, 1, "other")}));
  ASSERT_TRUE((*engine)->flush_run());
  auto db = query::ingest_data_dir(dir.path() / "w" / "data", {schema}, Config::default_config());
  ASSERT_TRUE(db) << db.error().to_string();
  EXPECT_EQ(select_all(**db), (std::vector<std::pair<int, std::string>>{{1, "a"}, {2, "b"}}));

  ASSERT_TRUE((*engine)->apply({row(1, 2, "newer", test::kTs + 1), row(1, 3, "c")}));
  ASSERT_TRUE((*db)->refresh());
  // Durable but not flushed: not visible.
  EXPECT_EQ(select_all(**db).size(), 2u);
  ASSERT_TRUE((*engine)->flush_run());
  auto report = (*db)->refresh();
  ASSERT_TRUE(report) << report.error().to_string();
  EXPECT_EQ(report->readers_added, 1u);
  EXPECT_EQ(select_all(**db), (std::vector<std::pair<int, std::string>>{{1, "a"}, {2, "newer"}, {3, "c"}}));
}

}  // namespace
}  // namespace hx::write
