// The engine's maintenance step: the table, the policy, the shared
// generation counter and what the memtable holds, handed to the step.
#include "write/write_engine.h"

namespace hx::write {

Result<MaintenanceStepReport> WriteEngine::maintenance_step(std::chrono::nanoseconds budget,
                                                            const TaskLauncher& launch) {
  if (closed_.load()) return fail(Error::invalid_input(kEngineClosedMessage));
  MaintenanceTable table;
  table.data_dir = config_.data_dir;
  table.write_dir = write_dir_;
  table.schema = &config_.schema;
  table.udts = config_.udts.get();
  table.policy = merge_policy_.get();
  table.next_generation = &next_generation_;
  // Writes not yet flushed may be older than a tombstone the merge would
  // purge; the memtable's oldest timestamp bounds what may go.
  table.unflushed_min_timestamp = memtable_.min_timestamp();
  const std::int64_t micros = config_.clock.now_micros();
  table.wall_clock_seconds = [micros] { return std::max<std::int64_t>(micros / 1'000'000, 0); };
  return run_maintenance_step(table, maintenance_, budget, launch);
}

}  // namespace hx::write
