// The flush's publishing sequence as the OS layer sees it: every component
// written and synced in the flush's temporary directory, moved into the
// table directory, the table, keyspace and data directories synced, then
// TOC.txt moved, then the table directory synced again, the temporary
// directory removed, and only then the log cut.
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
  const std::string temp = (dir.path() / "data" / ".flush-tmp-1" / "ks" / "t").string();
  const std::size_t toc = first(FsOp::Rename, table + "/nb-1-big-TOC.txt", false);
  ASSERT_LT(toc, calls.size());
  // Written whole in the temporary directory, TOC.txt there last.
  const std::size_t toc_written = first(FsOp::Rename, temp + "/nb-1-big-TOC.txt", false);
  ASSERT_LT(toc_written, toc);
  for (const char* c : {"-Data.db", "-Index.db"}) {
    const std::size_t synced = last(FsOp::Sync, temp + "/nb-1-big" + c);
    ASSERT_LT(synced, toc_written) << c;
  }
  std::size_t components_done = 0;
  for (const char* c : {"-Data.db", "-Index.db", "-Statistics.db", "-Filter.db", "-Summary.db", "-Digest.crc32",
                        "-CRC.db"}) {
    if (std::string(c) != "-Data.db" && std::string(c) != "-Index.db") {
      EXPECT_LT(first(FsOp::Rename, temp + "/nb-1-big" + c, false), toc_written) << c;  // written beside, renamed
    }
    const std::size_t moved = first(FsOp::Rename, table + "/nb-1-big" + c, false);
    ASSERT_LT(moved, toc) << c;
    EXPECT_GT(moved, toc_written) << c;
    components_done = std::max(components_done, moved);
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
  // It removes nothing but its temporary directory, once it is published.
  const std::size_t removed = first(FsOp::Remove, "", true);
  ASSERT_LT(removed, calls.size());
  EXPECT_EQ(calls[removed].path, (dir.path() / "data" / ".flush-tmp-1").string());
  EXPECT_GT(removed, after);
  EXPECT_EQ(first(FsOp::Remove, "", true, removed + 1), calls.size()) << "a flush retires nothing";
}

}  // namespace
}  // namespace hx::write
