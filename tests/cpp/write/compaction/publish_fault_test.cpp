// Faults at every step of a compaction's write, publication and retirement
// of its inputs: whatever fails, the directory read afresh afterwards holds
// exactly the rows it held before, and a failure before the output is
// published leaves no file of it behind.
#include <gtest/gtest.h>

#include <cerrno>

#include "format/filter/filter_sizing.h"
#include "os/fault.h"
#include "write/compaction/compaction.h"
#include "write/compaction/compaction_fixture.h"

namespace hx::publish_fault_test {
namespace {

using namespace compaction_test;

constexpr std::uint64_t kOutput = 5;

// Four generations with overwrites, row and partition deletions and an
// expired TTL, whose tombstones a compaction with no grace period purges.
void fill(WriteDir& w) {
  w.flush({write_row("a", 1, "a1", kTs), write_row("a", 2, "a2", kTs), write_row("a", 3, "a3", kTs),
           write_row("b", 1, "b1", kTs)});
  w.flush({delete_row("a", 2, kTs + 10, kNow - 100), write_row("c", 1, "c1", kTs + 10, 60, kNow - 1000)});
  w.flush({delete_partition("b", kTs + 20, kNow - 100), write_row("a", 4, "a4", kTs + 20)});
  w.flush({write_row("a", 1, "a1'", kTs + 30), write_row("d", 1, "d1", kTs + 30)});
}

CompactionSpec spec_for(const WriteDir& w) {
  CompactionSpec spec = compaction_spec(w, kOutput, kNow);
  spec.retire_record = w.data_dir / (".compaction-retire-" + std::to_string(kOutput));
  return spec;
}

enum class Outcome {
  Refused,      // the compaction fails; every input and file stays as it was
  Published,    // the output is published and every input is gone
  LeftInputs,   // the output is published; some input's files stay, unlisted
  KeptInputs,   // the output is published beside every input, still published
};

struct Case {
  std::string name;
  FsFault fault;
  Outcome outcome;
  std::string error;  // the start of the message, when refused
};

// The writer finishes each whole-file component by renaming it into its
// name inside the temporary directory: the move into the table directory
// is the second rename of the name (skip 1).
TEST(PublishFaultTest, AReopenReadsExactlyTheRowsOfBeforeWhateverStepFails) {
  const std::string out = "nb-" + std::to_string(kOutput) + "-big-";
  const std::vector<Case> cases = {
      {"no fault", {.op = FsOp::Remove, .path_suffix = "never", .os_errno = EIO}, Outcome::Published, ""},
      {"ENOSPC writing the output's Data.db",
       {.op = FsOp::Write, .path_suffix = out + "Data.db", .os_errno = ENOSPC}, Outcome::Refused, ""},
      {"a failed sync of the output's Data.db",
       {.op = FsOp::Sync, .path_suffix = out + "Data.db", .os_errno = EIO},
       Outcome::Refused, "Compaction merge write failed (inputs intact): "},
      {"a failed sync of the output's Index.db",
       {.op = FsOp::Sync, .path_suffix = out + "Index.db", .os_errno = EIO},
       Outcome::Refused, "Compaction merge write failed (inputs intact): "},
      {"ENOSPC writing the output's Filter.db",
       {.op = FsOp::Write, .path_suffix = out + "Filter.db", .os_errno = ENOSPC},
       Outcome::Refused, "Compaction merge write failed (inputs intact): "},
      {"EIO writing the output's Statistics.db",
       {.op = FsOp::Write, .path_suffix = out + "Statistics.db", .os_errno = EIO},
       Outcome::Refused, "Compaction merge write failed (inputs intact): "},
      {"a failed sync of data/ once the temporary directory is made",
       {.op = FsOp::Sync, .path_suffix = "/data", .os_errno = EIO},
       Outcome::Refused, "Failed to sync the directory of compaction tmp directory "},
      {"a failed sync of the temporary directory after a component took its name",
       {.op = FsOp::Sync, .path_suffix = ".compaction-tmp-5/ks/t", .os_errno = EIO},
       Outcome::Refused, "Compaction merge write failed (inputs intact): "},
      {"the table directory cannot be created",
       {.op = FsOp::Create, .path_suffix = "data/ks/t", .os_errno = EACCES},
       Outcome::Refused, "Failed to create SSTable directory "},
      {"moving Data.db", {.op = FsOp::Rename, .path_suffix = "t/" + out + "Data.db", .os_errno = EIO},
       Outcome::Refused, "Atomic rename of "},
      {"moving Statistics.db", {.op = FsOp::Rename, .path_suffix = "t/" + out + "Statistics.db", .os_errno = ENOSPC, .skip = 1},
       Outcome::Refused, "Atomic rename of "},
      {"moving CRC.db", {.op = FsOp::Rename, .path_suffix = "t/" + out + "CRC.db", .os_errno = EIO, .skip = 1},
       Outcome::Refused, "Atomic rename of "},
      {"moving TOC.txt", {.op = FsOp::Rename, .path_suffix = "t/" + out + "TOC.txt", .os_errno = EIO, .skip = 1},
       Outcome::Refused, "Atomic rename of "},
      {"syncing the table directory before TOC.txt arrives",
       {.op = FsOp::Sync, .path_suffix = "data/ks/t", .os_errno = EIO},
       Outcome::Refused, "Failed to sync SSTable directory "},
      {"syncing the table directory once TOC.txt arrived",
       {.op = FsOp::Sync, .path_suffix = "data/ks/t", .os_errno = EIO, .skip = 1},
       Outcome::Refused, "Failed to sync SSTable directory "},
      {"syncing the unpublished inputs' directory",
       {.op = FsOp::Sync, .path_suffix = "data/ks/t", .os_errno = EIO, .skip = 2}, Outcome::LeftInputs, ""},
      {"a failed sync of the retirement record's file",
       {.op = FsOp::Sync, .path_suffix = ".compaction-retire-5", .os_errno = EIO}, Outcome::KeptInputs, ""},
      {"a failed sync of data/ once the retirement record took its name",
       {.op = FsOp::Sync, .path_suffix = "/data", .os_errno = EIO, .skip = 1}, Outcome::KeptInputs, ""},
      {"an input's TOC.txt cannot be removed",
       {.op = FsOp::Remove, .path_suffix = "nb-2-big-TOC.txt", .os_errno = EACCES, .times = -1},
       Outcome::LeftInputs, ""},
      {"an input's Data.db cannot be removed",
       {.op = FsOp::Remove, .path_suffix = "nb-3-big-Data.db", .os_errno = EIO, .times = -1},
       Outcome::LeftInputs, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteDir w;
    fill(w);
    const std::string before = w.read_all();
    const std::vector<std::string> files_before = w.files();
    const std::vector<fs::path> inputs = w.published();
    ASSERT_EQ(inputs.size(), 4u);
    Result<CompactionResult> result = fail(Error::internal("not run"));
    {
      ScopedFsFault fault(c.fault);
      result = compact_generations(spec_for(w));
      if (c.outcome != Outcome::Published || c.name != "no fault") EXPECT_GT(fault.fired(), 0);
    }
    EXPECT_EQ(w.read_all(), before);
    EXPECT_FALSE(fs::exists(w.data_dir / (".compaction-tmp-" + std::to_string(kOutput))));
    switch (c.outcome) {
      case Outcome::Refused:
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind(), c.error.empty() ? result.error().kind() : ErrorKind::Storage);
        EXPECT_TRUE(result.error().message().starts_with(c.error)) << result.error().message();
        EXPECT_EQ(w.files(), files_before);
        break;
      case Outcome::Published:
        ASSERT_TRUE(result) << result.error().to_string();
        EXPECT_TRUE(result->retire.left.empty());
        EXPECT_EQ(w.published(), std::vector<fs::path>{w.table_dir / (out + "Data.db")});
        for (const fs::path& p : inputs) EXPECT_FALSE(fs::exists(p));
        break;
      case Outcome::KeptInputs: {
        // The record could not be made durable: nothing was removed on its
        // word, and it is gone.
        ASSERT_TRUE(result) << result.error().to_string();
        EXPECT_EQ(result->retire.left, inputs);
        EXPECT_FALSE(result->retire.errors.empty());
        ASSERT_TRUE(result->retire.not_durable);
        EXPECT_NE(result->retire.not_durable->message().find(".compaction-retire-5"), std::string::npos);
        std::vector<fs::path> expected = inputs;
        expected.push_back(w.table_dir / (out + "Data.db"));
        EXPECT_EQ(w.published(), expected);
        EXPECT_FALSE(fs::exists(w.data_dir / (".compaction-retire-" + std::to_string(kOutput))));
        break;
      }
      case Outcome::LeftInputs:
        ASSERT_TRUE(result) << result.error().to_string();
        EXPECT_FALSE(result->retire.left.empty());
        EXPECT_FALSE(result->retire.errors.empty());
        // Files that could not be removed are the record's to remove; an
        // unpublishing that is not durable is a failure of the retirement.
        EXPECT_EQ(result->retire.not_durable.has_value(), c.fault.op == FsOp::Sync);
        EXPECT_EQ(w.published(), std::vector<fs::path>{w.table_dir / (out + "Data.db")});
        break;
    }
  }
}

// A roll-back that cannot take a moved file back out of the table
// directory leaves the temporary directory in place: it is what proves the
// file the compaction's own to the next open's sweep.
TEST(PublishFaultTest, ARollBackThatLeavesAFileKeepsItsTemporaryDirectory) {
  WriteDir w;
  fill(w);
  const std::string before = w.read_all();
  const std::string out = "nb-" + std::to_string(kOutput) + "-big-";
  Result<CompactionResult> result = fail(Error::internal("not run"));
  {
    ScopedFsFault toc(FsFault{.op = FsOp::Rename, .path_suffix = "t/" + out + "TOC.txt", .os_errno = EIO, .skip = 1});
    ScopedFsFault stays(FsFault{.op = FsOp::Remove, .path_suffix = "t/" + out + "Data.db", .os_errno = EIO});
    result = compact_generations(spec_for(w));
  }
  ASSERT_FALSE(result);
  EXPECT_EQ(w.read_all(), before);
  EXPECT_TRUE(fs::exists(w.table_dir / (out + "Data.db")));
  EXPECT_FALSE(fs::exists(w.table_dir / (out + "TOC.txt")));
  EXPECT_TRUE(fs::exists(w.data_dir / (".compaction-tmp-" + std::to_string(kOutput))));
}

TEST(PublishFaultTest, TheOutputPurgedWhatNoGenerationStillNeeds) {
  WriteDir w;
  fill(w);
  const std::string before = w.read_all();
  auto result = compact_generations(spec_for(w));
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_EQ(w.read_all(), before);
  EXPECT_EQ(w.read_all(kNow - 2000), before) << "a4, a1' and d1 stay; b and a2 purged with their tombstones";
  EXPECT_EQ(result->partitions_written, 2u);  // a and d
  EXPECT_EQ(result->rows_written, 4u);
  // As Cassandra counts them: the four partitions, a's four rows (a2 with
  // its deletion), c's expired row and d's row; b's row is shadowed whole.
  EXPECT_EQ(result->rows_merged, 10u);
  // The filter is sized for the two partitions written, not for what the
  // inputs held.
  auto two_keys = bloom_filter_for_keys(2, table_bloom_filter_fp_chance(w.schema));
  ASSERT_TRUE(two_keys && *two_keys);
  EXPECT_EQ(fs::file_size(w.table_dir / "nb-5-big-Filter.db"), (*two_keys)->serialize().size());
}

// A compaction of some generations only: a tombstone that may still shadow
// data in a generation outside it stays, however old, and a partition
// left with nothing but its deletion is written.
TEST(PublishFaultTest, TombstonesOverDataOutsideTheCompactionStay) {
  WriteDir w;
  const fs::path outside = w.flush({write_row("p", 1, "old", kTs), write_row("q", 1, "q1", kTs)});
  const fs::path deletion = w.flush({delete_partition("p", kTs + 10, kNow - 5000)});
  const fs::path other = w.flush({write_row("r", 1, "r1", kTs + 20)});
  const std::string before = w.read_all();
  CompactionSpec spec = spec_for(w);
  spec.inputs = {deletion, other};
  spec.max_purgeable_timestamp = kTs;  // the smallest timestamp outside
  auto result = compact_generations(spec);
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_EQ(result->partitions_written, 2u) << "p with its deletion alone, and r";
  EXPECT_EQ(w.published(), (std::vector<fs::path>{outside, w.table_dir / "nb-5-big-Data.db"}));
  EXPECT_EQ(w.read_all(), before);
}

// A column dropped from the table: its cells written at or before the drop
// go with the compaction, one written after it stays.
TEST(PublishFaultTest, CellsOfADroppedColumnWrittenBeforeTheDropGo) {
  WriteDir w;
  w.schema.columns.push_back({"w", "text", true, false});
  auto cell = [](const std::string& pk, std::int64_t ts) {
    Mutation m = base(pk, 1, ts);
    m.operations.push_back({CellOperation::Write{"w", Value::text(pk)}});
    return m;
  };
  w.flush({cell("before", kTs), write_row("before", 1, "v", kTs)});
  w.flush({cell("after", kTs + 100)});
  w.schema.dropped_columns["w"] = kTs + 50;
  auto result = compact_generations(spec_for(w));
  ASSERT_TRUE(result) << result.error().to_string();
  const std::string text = w.read_all();
  EXPECT_EQ(text.find("Text(\"before\")"), std::string::npos) << text;
  EXPECT_NE(text.find("Text(\"after\")"), std::string::npos) << text;
  EXPECT_NE(text.find("Text(\"v\")"), std::string::npos) << text;
}

TEST(PublishFaultTest, NothingLeftAfterPurgingPublishesNothingAndRetiresTheInputs) {
  WriteDir w;
  w.flush({write_row("p", 1, "old", kTs)});
  w.flush({delete_partition("p", kTs + 10, kNow - 100)});
  const std::vector<fs::path> inputs = w.published();
  auto result = compact_generations(spec_for(w));
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_TRUE(result->output.data_path.empty());
  EXPECT_EQ(result->partitions_written, 0u);
  for (const fs::path& p : inputs) EXPECT_FALSE(fs::exists(p));
  EXPECT_TRUE(w.published().empty());
  EXPECT_EQ(w.read_all(), "");
  EXPECT_FALSE(fs::exists(w.data_dir / ".compaction-tmp-5"));
}

}  // namespace
}  // namespace hx::publish_fault_test
