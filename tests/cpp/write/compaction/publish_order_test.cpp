// A compaction's publishing sequence as the OS layer sees it: every output
// file synced, then moved into the table directory, the directory synced,
// TOC.txt moved last, the directory synced again; only after that are the
// inputs unpublished (each TOC.txt removed, the directory synced) and their
// other files removed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "os/fault.h"
#include "write/compaction/compaction.h"
#include "write/compaction/compaction_fixture.h"

namespace hx::compaction_publish_order_test {
namespace {

using namespace compaction_test;

// Records the file system calls of one compact_generations run and checks their order by position.
// Three small generations are flushed and compacted into a fourth, and the recorded calls are
// copied into a vector. The helper lambdas build matchers on operation and path and return indices
// into that vector, so each ordering rule becomes a comparison of two indices. A call that is not
// found gives calls.size(), which is larger than any real index, so an index must be bounded from
// above before it can serve as a lower limit.
constexpr std::uint64_t kOutputGeneration = 4;

TEST(CompactionPublishOrder, OutputDataThenDirectorySyncThenTocThenDirectorySyncAndOnlyThenInputsRetired) {
  WriteDir w;
  w.flush({write_row("a", 1, "a1", kTs), write_row("b", 1, "b1", kTs)});
  w.flush({write_row("a", 1, "a1'", kTs + 10), delete_row("b", 1, kTs + 10)});
  w.flush({write_row("c", 1, "c1", kTs + 20)});
  // Taken before the compaction, because afterwards published() lists only the output.
  const std::vector<fs::path> inputs = w.published();
  ASSERT_EQ(inputs.size(), 3u);

  CompactionSpec spec;
  spec.schema = w.schema;
  spec.inputs = inputs;
  spec.temp_dir = w.data_dir / (".compaction-tmp-" + std::to_string(kOutputGeneration));
  spec.table_dir = w.table_dir;
  spec.generation = kOutputGeneration;
  spec.now_seconds = kNow;
  spec.retire_record = w.data_dir / ".compaction-retire-4";
  std::vector<FsCall> calls;
  {
    // The recorder lives just for this block, which keeps the flushes above out of the list. The
    // calls are copied out before it is destroyed.
    ScopedFsRecorder recorder;
    auto result = compact_generations(spec);
    ASSERT_TRUE(result) << result.error().to_string();
    ASSERT_TRUE(result->retire.left.empty());
    calls = recorder.calls();
  }

  const std::string table = w.table_dir.string();
  const std::string out = "nb-" + std::to_string(kOutputGeneration) + "-big-";
  auto find = [&](auto&& match, std::size_t from = 0) {
    for (std::size_t i = from; i < calls.size(); ++i) {
      if (match(calls[i])) return i;
    }
    return calls.size();
  };
  // Returns the last match, or calls.size() when there is none. Using it for syncs means that a
  // sync repeated after the move would fail the test, as would a missing one.
  auto rfind = [&](auto&& match) {
    std::size_t found = calls.size();
    for (std::size_t i = 0; i < calls.size(); ++i) {
      if (match(calls[i])) found = i;
    }
    return found;
  };
  auto is = [](FsOp op, const std::string& path) {
    return [=](const FsCall& c) { return c.op == op && c.path == path; };
  };
  // Matches by suffix because a component is synced before it reaches the table directory, under
  // another parent path.
  auto ends = [](FsOp op, const std::string& suffix) {
    return [=](const FsCall& c) { return c.op == op && c.path.ends_with(suffix); };
  };
  auto of_an_input = [&](FsOp op) {
    // op is captured by value since it is a parameter that is gone once the outer lambda returns;
    // inputs and table outlive the matcher.
    return [&, op](const FsCall& c) {
      if (c.op != op) return false;
      for (const fs::path& input : inputs) {
        const std::string name = input.filename().string();
        // Leaves the prefix shared by a generation's files: nb-1-big-Data.db becomes nb-1-big-.
        // The closing dashes keep generation 1 from matching generation 10.
        const std::string base = name.substr(0, name.size() - std::string("Data.db").size());
        if (c.path.starts_with(table + "/" + base)) return true;
      }
      return false;
    };
  };

  // The full path is compared, so a rename to the same file name inside the temporary directory is
  // not mistaken for the move into the table directory.
  const std::size_t toc = find(is(FsOp::Rename, table + "/" + out + "TOC.txt"));
  ASSERT_LT(toc, calls.size());
  std::size_t moved_before_toc = 0;
  for (const char* component :
       {"Data.db", "Index.db", "Statistics.db", "Filter.db", "Summary.db", "Digest.crc32", "CRC.db"}) {
    SCOPED_TRACE(component);
    const std::size_t move = find(is(FsOp::Rename, table + "/" + out + component));
    ASSERT_LT(move, toc) << "moved into the table directory before TOC.txt";
    const std::size_t synced = rfind(ends(FsOp::Sync, out + component));
    EXPECT_LT(synced, move) << "its bytes are durable before it is moved";
    moved_before_toc = std::max(moved_before_toc, move);
  }
  const std::size_t toc_synced = rfind(ends(FsOp::Sync, out + "TOC.txt"));
  EXPECT_LT(toc_synced, toc);
  // Searches onward from the latest component move. With moves ending at 26, a sync at 27 and
  // TOC.txt at 28, the result 27 passes; without that sync the search would run past 28 and fail.
  EXPECT_LT(find(is(FsOp::Sync, table), moved_before_toc), toc) << "the directory is synced before TOC.txt";
  const std::size_t published = find(is(FsOp::Sync, table), toc + 1);
  ASSERT_LT(published, calls.size()) << "the directory is synced once TOC.txt is in it";

  // Nothing of an input goes before the output is durably published, and
  // every input's TOC.txt goes, durably, before any of its data.
  const std::size_t first_removal = find(of_an_input(FsOp::Remove));
  // Without this bound, finding no removal at all would satisfy the comparison that follows.
  ASSERT_LT(first_removal, calls.size());
  EXPECT_GT(first_removal, published);
  const std::size_t first_data_removal = find([&](const FsCall& c) {
    return of_an_input(FsOp::Remove)(c) && !c.path.ends_with("TOC.txt");
  });
  ASSERT_LT(first_data_removal, calls.size());
  std::size_t last_toc_removal = 0;
  for (const fs::path& input : inputs) {
    const std::string name = input.filename().string();
    const std::string toc_name = name.substr(0, name.size() - std::string("Data.db").size()) + "TOC.txt";
    const std::size_t removed = find(is(FsOp::Remove, (input.parent_path() / toc_name).string()));
    ASSERT_LT(removed, calls.size()) << toc_name;
    // Keeps the latest of the TOC.txt removals, so the comparisons below hold for all inputs
    // together and not just for one generation at a time.
    last_toc_removal = std::max(last_toc_removal, removed);
  }
  EXPECT_LT(last_toc_removal, first_data_removal);
  // The sync must fall between the two phases: TOC.txt removals ending at 32, a sync at 33 and the
  // first data removal at 34 would pass.
  EXPECT_LT(find(is(FsOp::Sync, table), last_toc_removal), first_data_removal)
      << "the inputs are durably unpublished before their data goes";
  EXPECT_EQ(w.published(), std::vector<fs::path>{w.table_dir / (out + "Data.db")});
}

}  // namespace
}  // namespace hx::compaction_publish_order_test
