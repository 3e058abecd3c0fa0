// One bounded maintenance step of a table's write directory: with no
// compaction in flight it lists the published generations, asks the merge
// policy for a selection, plans what may be purged and dropped unread, and
// sets a compaction up; then it merges partitions until the merge is done or
// the budget is used up, and publishes a finished merge (never cut short by
// the budget). A compaction left unfinished stays in the caller's state and
// the next step resumes it. An error drops the in-flight compaction with its
// temporary directory and keeps every input; the next step starts afresh.
// A caller that stops the step (base/interrupt.h) stops the merge between
// partitions as the budget does: the step fails Interrupted, and the
// compaction stays in flight for the next step.
//
// The write engine owns the state and calls this under its own exclusive
// hold; nothing here locks or starts a runtime.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "schema/table_schema.h"
#include "write/compaction/compaction.h"
#include "write/compaction/merge_policy.h"

namespace hx {

class UdtRegistry;

// The temporary directory of a compaction: <data_dir>/.compaction-tmp-<generation>;
// its retirement record: <data_dir>/.compaction-retire-<generation>.
inline constexpr std::string_view kCompactionTempPrefix = ".compaction-tmp-";

// The generation number a flush or a compaction writes next: from `next`
// on, past every generation the table's directories hold, of any version
// (`table_dir` and the node's <table>-<id>/ beside it, which reads take as
// the same table), and every number a record of their transaction logs
// names, as Cassandra numbers its next generation past the highest it
// finds (a user's copy of a node's table may keep Cassandra's logs: the walk
// that reads the table may take a generation a record names for a leftover
// and leave it out); then the first that no file of the writer's name in
// `table_dir` and no `also_taken`, when given, holds. An error when no
// number is left, when a record names every generation of the writer's
// version, or when the directories or logs cannot be read.
Result<std::uint64_t> unused_generation(const std::filesystem::path& table_dir, std::uint64_t next,
                                        const std::function<bool(std::uint64_t)>& also_taken = {});

// What a step needs of the engine's table. `next_generation` is taken (and
// advanced) by a step that sets a compaction up.
struct MaintenanceTable {
  std::filesystem::path data_dir;
  // The write directory above data_dir, held since the engine opened it;
  // none: held by data_dir's parent for the step.
  std::shared_ptr<const WriteDirectory> write_dir;
  const TableSchema* schema = nullptr;
  const UdtRegistry* udts = nullptr;
  const MergePolicy* policy = nullptr;  // none: steps do nothing
  std::uint64_t* next_generation = nullptr;
  // The oldest write timestamp held outside the published generations (the
  // memtable's), when there is one: a tombstone at or after it is kept.
  std::optional<std::int64_t> unflushed_min_timestamp;
  // The wall clock in seconds; the system clock when unset.
  std::function<std::int64_t()> wall_clock_seconds;
  // The monotonic clock; the steady clock when unset.
  std::function<std::chrono::steady_clock::time_point()> monotonic_clock;
};

// Kept by the engine from one step to the next.
struct MaintenanceState {
  std::unique_ptr<Compaction> in_flight;
  // Inputs a retirement left to its record (their TOC.txt gone, not all
  // their files), marked in motion until a later step completes the record:
  // this process is retiring them, so no walk of it reports them as
  // generations that lost their TOC.txt.
  std::vector<GenerationInMotion> retiring;
};

struct MaintenanceStepReport {
  // The Data.db path of the generation the merge completed in this step
  // wrote; none when it wrote none (every row was purged).
  std::vector<std::filesystem::path> completed_merges;
  std::chrono::nanoseconds time_spent{0};
  // The rows merged in this step, as Cassandra's compaction counts them
  // (CompactionResult::rows_merged), purged ones included.
  std::uint64_t rows_merged = 0;
  // The rows the merge completed in this step wrote to its output, in all
  // the steps it took (as bytes_written counts its bytes).
  std::uint64_t rows_written = 0;
  std::uint64_t bytes_written = 0;
  bool pending_compaction = false;
  // The merges completed in this step (at most one), whether or not they
  // wrote a generation, and the Data.db paths of the generations the one
  // completed took in: its inputs, then those it retired unread as fully
  // expired.
  std::uint64_t merges_completed = 0;
  std::vector<std::filesystem::path> merged_inputs;
  // Why inputs of a published compaction could not all be removed (their
  // retirement record stays in the data directory and the next step, or the
  // next open, completes it).
  std::vector<std::string> retire_errors;
};

// The table directory: <data_dir>/<keyspace>/<table>.
std::filesystem::path table_directory(const std::filesystem::path& data_dir, const TableSchema& schema);

// The step's deadline for a budget: 1.1 times it, in single precision as
// the budget arithmetic of the Python API is.
std::chrono::nanoseconds step_deadline(std::chrono::nanoseconds budget);

// A step whose compaction published its output but could not make the
// retirement of its inputs durable fails with Storage "The compaction
// published <output> but could not make the retirement of its inputs
// durable ...: <cause naming the path>"; nothing is lost (the inputs stay
// published beside the output, or are left to the record).
Result<MaintenanceStepReport> run_maintenance_step(const MaintenanceTable& table, MaintenanceState& state,
                                                   std::chrono::nanoseconds budget,
                                                   const TaskLauncher& launch = launch_on_blocking_pool);

}  // namespace hx
