// The flush's publishing sequence as the OS layer sees it: every component
// synced and in place, the table, keyspace and data directories synced,
// then TOC.txt, then the table directory again, and only then the log cut.
#include <gtest/gtest.h>

#include "os/fault.h"
#include "write_test_support.h"

namespace hx::write {
namespace {

namespace fs = std::filesystem;

TEST(PublishOrder, TocLastAfterDurableComponentsAndDirectoriesThenTheLogCut) {
  hx::test::TempDir dir;
  auto e = WriteEngine::open(test::config_for(dir.path()));
  ASSERT_TRUE(e);
  ASSERT_TRUE((*e)->apply({test::row(1, 1, "a"), test::row(2, 1, "b")}));
  std::vector<FsCall> calls;
  {
    ScopedFsRecorder recorder;
    ASSERT_TRUE((*e)->flush_run());
    calls = recorder.calls();
  }
  const std::string table = test::table_dir(dir.path()).string();
  const std::string keyspace = (dir.path() / "data" / "ks").string();
  const std::string data = (dir.path() / "data").string();
  auto first = [&](FsOp op, const std::string& path, bool suffix, std::size_t from = 0) {
    for (std::size_t i = from; i < calls.size(); ++i) {
      if (calls[i].op == op && (suffix ? calls[i].path.ends_with(path) : calls[i].path == path)) return i;
    }
    return calls.size();
  };
  auto last = [&](FsOp op, const std::string& path) {
    std::size_t found = calls.size();
    for (std::size_t i = 0; i < calls.size(); ++i) {
      if (calls[i].op == op && calls[i].path.ends_with(path)) found = i;
    }
    return found;
  };
  const std::size_t toc = first(FsOp::Rename, "-TOC.txt", true);
  ASSERT_LT(toc, calls.size());
  std::size_t components_done = 0;
  for (const char* c : {"-Data.db", "-Index.db"}) {
    const std::size_t synced = last(FsOp::Sync, c);
    ASSERT_LT(synced, toc) << c;
    components_done = std::max(components_done, synced);
  }
  for (const char* c : {"-Statistics.db", "-Filter.db", "-Summary.db", "-Digest.crc32", "-CRC.db"}) {
    const std::size_t renamed = first(FsOp::Rename, c, true);
    ASSERT_LT(renamed, toc) << c;
    components_done = std::max(components_done, renamed);
  }
  for (const std::string& d : {table, keyspace, data}) {
    const std::size_t synced = first(FsOp::Sync, d, false, components_done);
    EXPECT_LT(synced, toc) << d;
  }
  const std::size_t after = first(FsOp::Sync, table, false, toc + 1);
  ASSERT_LT(after, calls.size());
  // The log is emptied by a new header written in place.
  const std::size_t cut = first(FsOp::Write, "commitlog.wal", true);
  ASSERT_LT(cut, calls.size());
  EXPECT_GT(cut, after);
  EXPECT_EQ(first(FsOp::Remove, "", true), calls.size()) << "a flush retires nothing";
}

}  // namespace
}  // namespace hx::write
