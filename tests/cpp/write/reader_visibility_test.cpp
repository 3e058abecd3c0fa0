// What the write engine flushes is an ordinary generation of the table's
// directory under data/: a database opened over data/ reads it, picks up
// later flushes on refresh, and never sees a write before its flush.
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

#include "engine/data_files.h"
#include "os/fault.h"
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

// The engine's table as a schema file for the read side.
fs::path write_schema(const hx::test::TempDir& dir) {
  return dir.write("schema.cql",
                   "CREATE KEYSPACE ks WITH replication = {'class': 'SimpleStrategy', 'replication_factor': 1};\n"
                   "CREATE TABLE ks.t (pk int, ck int, v text, PRIMARY KEY (pk, ck));\n");
}

TEST(ReaderVisibility, FlushedGenerationsAreReadAfterRefresh) {
  hx::test::TempDir dir;
  const fs::path schema = write_schema(dir);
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

// A refresh of this process while its own flush moves a generation in
// (TOC.txt last) or its maintenance step moves inputs out (TOC.txt first)
// meets them without TOC.txt: a step under way, of which it says nothing.
// A generation that did lose its TOC.txt is named all the same.
TEST(ReaderVisibility, ARefreshDuringThisProcessesFlushOrMergeWarnsOnlyOfALostGeneration) {
  hx::test::TempDir dir;
  const fs::path schema = write_schema(dir);
  WriteEngineConfig config = test::config_for(dir.path() / "w");
  config.merge_policy_enabled = true;
  auto engine = WriteEngine::open(std::move(config));
  ASSERT_TRUE(engine);
  const fs::path table = test::table_dir(dir.path() / "w");
  dir.write(table / "nb-90-big-Data.db", "lost its TOC.txt");
  auto db = query::ingest_data_dir(dir.path() / "w" / "data", {schema}, Config::default_config());
  ASSERT_TRUE(db) << db.error().to_string();
  const std::string lost = unpublished_generation_warning(table, "nb-90-big", {"nb-90-big-Data.db"});
  ASSERT_EQ((*db)->storage()->warnings(), std::vector<std::string>{lost});

  // Every sync of the table directory comes between a generation's files
  // and its TOC.txt (publication), or between an input's TOC.txt and its
  // files (retirement): a refresh there sees it without TOC.txt.
  int refreshes = 0;
  ScopedFsFault mid_step({.op = FsOp::Sync, .path_suffix = "/data/ks/t", .times = -1, .hook = [&](std::string_view) {
                            auto report = (*db)->refresh();
                            ASSERT_TRUE(report) << report.error().to_string();
                            EXPECT_EQ(report->warnings, std::vector<std::string>{lost});
                            ++refreshes;
                          }});
  for (int g = 0; g < 4; ++g) {
    ASSERT_TRUE((*engine)->apply({row(1, g, "v" + std::to_string(g))}));
    ASSERT_TRUE((*engine)->flush_run());
  }
  const int during_flushes = refreshes;
  EXPECT_GE(during_flushes, 4);
  auto step = (*engine)->maintenance_step(std::chrono::seconds(60));
  ASSERT_TRUE(step) << step.error().to_string();
  ASSERT_EQ(step->completed_merges.size(), 1u);
  EXPECT_GT(refreshes, during_flushes);
  auto report = (*db)->refresh();
  ASSERT_TRUE(report);
  EXPECT_EQ(report->warnings, std::vector<std::string>{lost});
  EXPECT_EQ(select_all(**db).size(), 4u);
}

// A step whose retirement of its inputs cannot be made durable (a sync that
// fails at the record's file, at data/ once the record took its name, at the
// table directory once the inputs' TOC.txt went) fails, naming the path; the
// output is published and nothing is lost. No refresh of this process warns
// of the inputs the step left to its record, and the next step finishes.
TEST(ReaderVisibility, AStepWhoseRetirementIsNotDurableFailsAndNoRefreshWarnsOfItsInputs) {
  struct Case {
    const char* what;
    FsFault fault;
    const char* named;  // below the write directory
  };
  const std::vector<Case> cases = {
      {"the record's file", {.op = FsOp::Sync, .path_suffix = ".compaction-retire-5", .os_errno = EIO},
       "data/.compaction-retire-5"},
      {"data/ once the record took its name", {.op = FsOp::Sync, .path_suffix = "/data", .os_errno = EIO, .skip = 1},
       "data"},
      {"the table directory once the inputs' TOC.txt went",
       {.op = FsOp::Sync, .path_suffix = "/data/ks/t", .os_errno = EIO, .skip = 2}, "data/ks/t"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    hx::test::TempDir dir;
    const fs::path schema = write_schema(dir);
    const fs::path w = dir.path() / "w";
    WriteEngineConfig config = test::config_for(w);
    config.merge_policy_enabled = true;
    auto engine = WriteEngine::open(std::move(config));
    ASSERT_TRUE(engine);
    for (int g = 0; g < 4; ++g) {
      ASSERT_TRUE((*engine)->apply({row(1, g, "v" + std::to_string(g))}));
      ASSERT_TRUE((*engine)->flush_run());
    }
    auto db = query::ingest_data_dir(w / "data", {schema}, Config::default_config());
    ASSERT_TRUE(db) << db.error().to_string();
    {
      ScopedFsFault fault(c.fault);
      auto step = (*engine)->maintenance_step(std::chrono::seconds(60));
      ASSERT_FALSE(step);
      EXPECT_EQ(fault.fired(), 1);
      const std::string error = step.error().to_string() + " ";
      const std::string named = (w / c.named).string();
      EXPECT_TRUE(error.find(named + ":") != std::string::npos || error.find(named + " ") != std::string::npos)
          << error;
    }
    EXPECT_TRUE(fs::exists(test::toc_of(test::table_dir(w) / "nb-5-big-Data.db")));
    auto report = (*db)->refresh();
    ASSERT_TRUE(report) << report.error().to_string();
    EXPECT_TRUE(report->warnings.empty()) << report->warnings[0];
    EXPECT_EQ(select_all(**db).size(), 4u);

    auto step = (*engine)->maintenance_step(std::chrono::seconds(60));
    ASSERT_TRUE(step) << step.error().to_string();
    report = (*db)->refresh();
    ASSERT_TRUE(report) << report.error().to_string();
    EXPECT_TRUE(report->warnings.empty()) << report->warnings[0];
    EXPECT_EQ(select_all(**db).size(), 4u);
    EXPECT_EQ(test::data_files(w).size(), 1u);
  }
}

}  // namespace
}  // namespace hx::write
