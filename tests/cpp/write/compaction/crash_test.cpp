// A process killed (SIGKILL) at any moment of a compaction, from its first
// partition to the removal of its inputs: the directory read afresh holds
// exactly the rows it held before, and every generation it lists is whole.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "write/compaction/compaction_fixture.h"
#include "write/compaction/maintenance_step.h"

namespace hx::crash_test {
namespace {

using namespace compaction_test;

void fill(WriteDir& w) {
  for (int g = 0; g < 4; ++g) {
    std::vector<Mutation> ms;
    for (int p = 0; p < 40; ++p) {
      const std::string pk = "p" + std::to_string(p);
      if ((p + g) % 3 == 0) {
        ms.push_back(delete_row(pk, g - 1, kTs + g, kNow - 100));
      } else {
        ms.push_back(write_row(pk, g, "v" + std::to_string(g), kTs + g));
      }
    }
    w.flush(ms);
  }
}

// The child has only the thread that forked: its producers get threads of
// their own instead of the parent's pool.
Status own_thread(std::function<void()> job) {
  std::thread(std::move(job)).detach();
  return {};
}

TEST(CrashTest, KilledAnywhereInAStepTheDirectoryReadsAsBefore) {
  std::mt19937 rng(7);
#ifdef HALVEX_SANITIZED
  constexpr int kRuns = 4;
#else
  constexpr int kRuns = 12;
#endif
  int published = 0;
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE(run);
    WriteDir w;
    fill(w);
    const std::string before = w.read_all();
    const std::uint64_t generation = w.next_generation;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto policy = STCSPolicy::create(4, 32);
      MaintenanceTable table;
      table.data_dir = w.data_dir;
      table.schema = &w.schema;
      table.policy = policy->get();
      std::uint64_t next = generation;
      table.next_generation = &next;
      table.wall_clock_seconds = [] { return kNow; };
      MaintenanceState state;
      auto report = run_maintenance_step(table, state, std::chrono::seconds(60), own_thread);
      ::_exit(report && !report->completed_merges.empty() ? 0 : 1);
    }
    // Somewhere between the set-up and well past the publication.
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 40000));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (WIFEXITED(status)) {
      EXPECT_EQ(WEXITSTATUS(status), 0);
      ++published;
    }
    EXPECT_EQ(w.read_all(), before);
    // The next step (an engine reopened past the killed one's generation)
    // goes on from whatever the kill left.
    {
      auto policy = STCSPolicy::create(2, 32);
      MaintenanceTable table;
      table.data_dir = w.data_dir;
      table.schema = &w.schema;
      table.policy = policy->get();
      std::uint64_t next = generation + 1;
      table.next_generation = &next;
      table.wall_clock_seconds = [] { return kNow; };
      MaintenanceState state;
      auto report = run_maintenance_step(table, state, std::chrono::seconds(60));
      ASSERT_TRUE(report) << report.error().to_string();
      EXPECT_EQ(w.read_all(), before);
    }
    for (const fs::path& p : w.published()) {
      const std::string name = p.filename().string();
      for (const char* c : {"Data.db", "Index.db", "Statistics.db", "Summary.db", "Digest.crc32", "CRC.db"}) {
        EXPECT_TRUE(fs::exists(p.parent_path() / (name.substr(0, name.size() - 7) + c))) << name << " " << c;
      }
    }
  }
  RecordProperty("completed_before_the_kill", published);
}

}  // namespace
}  // namespace hx::crash_test
