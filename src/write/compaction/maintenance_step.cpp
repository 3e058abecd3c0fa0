#include "write/compaction/maintenance_step.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>
#include <map>
#include <set>

#include <fmt/format.h>

#include "base/interrupt.h"
#include "engine/data_files.h"
#include "engine/transaction_logs.h"
#include "format/descriptor/descriptor.h"
#include "os/directory.h"
#include "os/file.h"
#include "os/platform.h"
#include "sstable/statistics_loading.h"
#include "sstable/writer/component_files.h"
#include "write/compaction/input_statistics.h"
#include "write/compaction/l0_listing.h"
#include "write/compaction/purge_plan.h"

namespace hx {
namespace {

// The budget's margin: a step may run to 1.1 times its budget.
constexpr float kBudgetMargin = 1.1f;

bool starts_with_path(const std::filesystem::path& path, const std::filesystem::path& prefix) {
  auto p = path.begin();
  for (auto q = prefix.begin(); q != prefix.end(); ++q, ++p) {
    if (p == path.end() || *p != *q) return false;
  }
  return true;
}

std::int64_t system_seconds() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

// The newest timestamp anything the compaction reads or drops holds; the
// maximum when a Statistics.db cannot be read. Data written since the set-up
// that is newer than this is shadowed by nothing the compaction may purge.
std::int64_t newest_timestamp(const CompactionSpec& spec) {
  std::int64_t newest = std::numeric_limits<std::int64_t>::min();
  for (const auto* paths : {&spec.inputs, &spec.retire_also}) {
    for (const std::filesystem::path& p : *paths) {
      const std::optional<InputStatistics> stats = read_input_statistics(p);
      if (!stats) return std::numeric_limits<std::int64_t>::max();
      newest = std::max(newest, stats->metadata.max_timestamp);
    }
  }
  return newest;
}

// Calls `each` with the name and path of every entry of `dir` that is not a
// directory; a missing directory has none.
Status for_each_file(const PlatformFs& platform_fs, const std::filesystem::path& dir,
                     const std::function<void(const DirEntry&)>& each) {
  auto listing = platform_fs.read_dir(dir);
  if (!listing) {
    if (listing.error().os_errno() == ENOENT) return {};
    return fail(Error::io_at(fmt::format("Failed to read directory {}", dir.string()), listing.error()));
  }
  for (;;) {
    HX_ASSIGN_OR_RETURN(const auto next, next_listed_entry(*listing, dir));
    if (!next) return {};
    if (next->type != std::filesystem::file_type::directory) each(*next);
  }
}

// The numbers of the generations the table's directories hold, of any
// version or format, and those the records of their transaction logs name.
// Put in one directory (as a node would take them back), the table's files
// of one number would be two generations that Cassandra numbers alike.
Result<std::set<std::uint64_t>> held_generation_numbers(const PlatformFs& platform_fs,
                                                        const std::vector<std::filesystem::path>& dirs) {
  std::set<std::uint64_t> held;
  auto hold = [&](std::string_view name) {
    const auto d = parse_sstable_descriptor(name);
    if (!d) return;
    if (const auto n = descriptor_generation_number(*d)) held.insert(*n);
  };
  for (const std::filesystem::path& dir : dirs) {
    HX_TRY(for_each_file(platform_fs, dir, [&](const DirEntry& e) { hold(e.file_name); }));
    HX_ASSIGN_OR_RETURN(const std::vector<std::string> prefixes, logged_file_prefixes(platform_fs, dir));
    for (const std::string& prefix : prefixes) hold(prefix + "Data.db");
  }
  return held;
}

// The table's published generations the writer does not own: those of
// other names in its directory (a node's, copied there) and every one of
// the node's <table>-<id>/ beside it, which reads take as the same table.
// None is ever merged or removed here; but their data may lie under a
// tombstone the step would purge, so they bound what may go as the
// writer's generations outside the selection do.
Result<std::vector<std::filesystem::path>> foreign_generations(const PlatformFs& platform_fs,
                                                               const std::filesystem::path& table_dir) {
  HX_ASSIGN_OR_RETURN(const std::vector<std::filesystem::path> dirs, table_directories(platform_fs, table_dir));
  std::vector<std::filesystem::path> out;
  for (const std::filesystem::path& dir : dirs) {
    HX_TRY(for_each_file(platform_fs, dir, [&](const DirEntry& e) {
      if (!is_data_file_name(e.file_name) || (dir == table_dir && parse_written_file_name(e.file_name))) return;
      if (platform_fs.exists(toc_path_of(e.path))) out.push_back(e.path);
    }));
  }
  return out;
}

// The writer's generations among `listed` that reads take as the table's:
// a generation of its name that a transaction log in its directory marks as
// a leftover (a node's copy holding a compaction's retired inputs or its
// unfinished output) is not read, so it is neither merged nor removed. A log
// that cannot be followed refuses the step, as it refuses the table's reads.
Result<std::vector<std::filesystem::path>> without_leftovers(const PlatformFs& platform_fs,
                                                             std::vector<std::filesystem::path> listed) {
  std::map<std::filesystem::path, DirectoryTransactions> by_dir;
  std::vector<std::filesystem::path> out;
  for (std::filesystem::path& p : listed) {
    const std::filesystem::path dir = p.parent_path();
    auto it = by_dir.find(dir);
    if (it == by_dir.end()) {
      std::vector<std::string> files;
      HX_TRY(for_each_file(platform_fs, dir, [&](const DirEntry& e) { files.push_back(e.file_name); }));
      HX_ASSIGN_OR_RETURN(DirectoryTransactions logged, read_transaction_logs(platform_fs, dir, std::move(files)));
      if (!logged.refused.empty()) return fail(std::move(logged.refused.front().error));
      it = by_dir.emplace(dir, std::move(logged)).first;
    }
    if (!it->second.leftover(p.filename().string())) out.push_back(std::move(p));
  }
  return out;
}

// The generations a compaction takes in: its inputs, then those it retires
// unread (a path in both lists once).
std::vector<std::filesystem::path> merged_generations(const CompactionSpec& spec) {
  std::vector<std::filesystem::path> out = spec.inputs;
  for (const std::filesystem::path& p : spec.retire_also) {
    if (std::find(out.begin(), out.end(), p) == out.end()) out.push_back(p);
  }
  return out;
}

}  // namespace

std::filesystem::path table_directory(const std::filesystem::path& data_dir, const TableSchema& schema) {
  return data_dir / schema.keyspace / schema.table;
}

std::chrono::nanoseconds step_deadline(std::chrono::nanoseconds budget) {
  const float seconds = static_cast<float>(static_cast<double>(budget.count()) / 1e9) * kBudgetMargin;
  if (!(seconds >= 0x1p-31f)) return std::chrono::nanoseconds{0};
  const double nanos = std::floor(static_cast<double>(seconds) * 1e9);
  if (nanos >= static_cast<double>(std::chrono::nanoseconds::max().count())) return std::chrono::nanoseconds::max();
  return std::chrono::nanoseconds{static_cast<std::int64_t>(nanos)};
}

Result<std::uint64_t> unused_generation(const std::filesystem::path& table_dir, std::uint64_t next,
                                        const std::function<bool(std::uint64_t)>& also_taken) {
  const PlatformFs platform_fs;
  // A record the walk follows hides every file whose name it begins at one
  // of the name's dashes: the writer's own names are checked by that rule.
  DirectoryTransactions logged;
  HX_ASSIGN_OR_RETURN(logged.leftover_prefixes, logged_file_prefixes(platform_fs, table_dir));
  const std::string version_prefix = std::string(kWriterVersion) + "-";
  if (logged.leftover(version_prefix)) {
    return fail(Error::storage(fmt::format(
        "Refusing to write a generation into {}: a transaction log there names every generation \"{}\", so none "
        "written there would be read",
        table_dir.string(), version_prefix)));
  }
  auto logged_name = [&](std::uint64_t generation) {
    return logged.leftover(component_file_name(kWriterVersion, generation, kWriterFormat, SSTableComponent::Data));
  };
  // Past every number a generation of the table holds, here or in the
  // node's directory beside this one, or a record of their logs names.
  HX_ASSIGN_OR_RETURN(const std::vector<std::filesystem::path> dirs, table_directories(platform_fs, table_dir));
  HX_ASSIGN_OR_RETURN(const std::set<std::uint64_t> held, held_generation_numbers(platform_fs, dirs));
  if (!held.empty()) {
    const std::uint64_t highest = *held.rbegin();
    if (highest == std::numeric_limits<std::uint64_t>::max()) {
      return fail(Error::storage(fmt::format("No SSTable generation number is left after {} in {}", highest,
                                             table_dir.string())));
    }
    next = std::max(next, highest + 1);
  }
  auto taken = [&](std::uint64_t generation) {
    return any_component_file(table_dir, generation) || logged_name(generation) ||
           (also_taken && also_taken(generation));
  };
  while (next != 0 && taken(next)) ++next;
  if (next == 0) return fail(Error::storage("No SSTable generation number is left"));
  return next;
}

Result<MaintenanceStepReport> run_maintenance_step(const MaintenanceTable& table, MaintenanceState& state,
                                                   std::chrono::nanoseconds budget, const TaskLauncher& launch) {
  auto monotonic = [&] {
    return table.monotonic_clock ? table.monotonic_clock() : std::chrono::steady_clock::now();
  };
  const auto start = monotonic();
  MaintenanceStepReport report;
  auto finish_report = [&]() -> MaintenanceStepReport {
    report.pending_compaction = state.in_flight != nullptr;
    report.time_spent = std::max(std::chrono::nanoseconds{0},
                                 std::chrono::duration_cast<std::chrono::nanoseconds>(monotonic() - start));
    return std::move(report);
  };
  if (table.policy == nullptr) return finish_report();
  if (table.schema == nullptr || table.next_generation == nullptr) {
    return fail(Error::invalid_input("a maintenance step needs the table's schema and generation counter"));
  }
  const TableSchema& schema = *table.schema;
  const std::filesystem::path table_dir = table_directory(table.data_dir, schema);
  const std::string action = fmt::format("compact into {}", table_dir.string());
  std::shared_ptr<const WriteDirectory> write_dir = table.write_dir;
  if (!write_dir) {
    auto opened = WriteDirectory::open(table.data_dir);
    if (!opened) return finish_report();  // no write directory: nothing to merge
    write_dir = std::move(*opened);
  }

  // Inputs an earlier step (or a process that stopped) published over but
  // did not wholly remove. The marks of what is still left are made before
  // the earlier ones go. Everything removed is reached from the write
  // directory a name at a time.
  {
    std::vector<GenerationInMotion> retiring;
    if (auto data = write_dir->data(action); data || write_dir->holds_data() || path_exists(table.data_dir.string())) {
      if (!data) return fail(std::move(data).error());
      // Nor is anything merged while the table's keyspace or table
      // directory held is away from its path: the reads would not take
      // the output as the table's.
      HX_TRY(write_dir->check_table_unmoved(action));
      RetiredInputs earlier = finish_interrupted_retirements(*data);
      report.retire_errors = std::move(earlier.errors);
      mark_retiring(earlier.left, retiring);
    }
    state.retiring.swap(retiring);
  }

  const PlatformFs platform_fs;
  auto list_l0 = [&]() -> Result<std::vector<std::filesystem::path>> {
    std::vector<std::filesystem::path> l0;
    if (path_exists(table.data_dir.string())) {
      std::vector<std::filesystem::path> listed;
      HX_TRY(list_l0_data_files(table.data_dir, kL0ListingDepth, listed));
      for (std::filesystem::path& p : listed) {
        if (starts_with_path(p, table_dir)) l0.push_back(std::move(p));
      }
    }
    return without_leftovers(platform_fs, std::move(l0));
  };

  // The purge horizon of a compaction in flight was safe for the data that
  // existed at its set-up. Data written since (a write may carry any
  // timestamp) that a tombstone about to be purged would shadow voids it:
  // the compaction starts over with everything there is now.
  if (state.in_flight && state.in_flight->spec().gc_before) {
    HX_ASSIGN_OR_RETURN(const std::vector<std::filesystem::path> l0, list_l0());
    HX_ASSIGN_OR_RETURN(const std::vector<std::filesystem::path> foreign, foreign_generations(platform_fs, table_dir));
    const CompactionSpec& running = state.in_flight->spec();
    std::vector<std::string> outside;
    for (const std::filesystem::path& p : l0) {
      const bool in = std::find(running.inputs.begin(), running.inputs.end(), p) != running.inputs.end() ||
                      std::find(running.retire_also.begin(), running.retire_also.end(), p) != running.retire_also.end();
      if (!in) outside.push_back(p.string());
    }
    for (const std::filesystem::path& p : foreign) outside.push_back(p.string());
    std::int64_t floor = std::numeric_limits<std::int64_t>::max();
    if (!outside.empty()) floor = min_input_statistic(outside).value_or(std::numeric_limits<std::int64_t>::min());
    if (table.unflushed_min_timestamp) floor = std::min(floor, *table.unflushed_min_timestamp);
    if (floor < running.max_purgeable_timestamp && floor <= newest_timestamp(running)) state.in_flight.reset();
  }

  if (!state.in_flight) {
    HX_ASSIGN_OR_RETURN(const std::vector<std::filesystem::path> l0, list_l0());
    HX_ASSIGN_OR_RETURN(const std::vector<std::filesystem::path> selection, table.policy->select(l0));
    if (selection.empty()) return finish_report();
    // The selection is the writer's own; what may be purged is bounded by
    // every other generation reads take as the table.
    std::vector<std::filesystem::path> table_generations = l0;
    HX_ASSIGN_OR_RETURN(const std::vector<std::filesystem::path> foreign, foreign_generations(platform_fs, table_dir));
    table_generations.insert(table_generations.end(), foreign.begin(), foreign.end());
    const std::int64_t now = table.wall_clock_seconds ? table.wall_clock_seconds() : system_seconds();
    PurgePlan plan = plan_purge(table_generations, selection, schema.options, now, table.unflushed_min_timestamp);

    CompactionSpec spec;
    spec.schema = schema;
    spec.udts = table.udts;
    spec.inputs = std::move(plan.merge_inputs);
    spec.retire_also = std::move(plan.fully_expired);
    HX_ASSIGN_OR_RETURN(*table.next_generation, unused_generation(table_dir, *table.next_generation));
    spec.generation = *table.next_generation;
    spec.temp_dir = table.data_dir / (std::string(kCompactionTempPrefix) + std::to_string(spec.generation));
    spec.table_dir = table_dir;
    spec.retire_record = table.data_dir / (std::string(kRetirementRecordPrefix) + std::to_string(spec.generation));
    spec.now_seconds = plan.now_seconds;
    spec.gc_before = plan.gc_before;
    spec.max_purgeable_timestamp = plan.max_purgeable_timestamp;
    // The directories the output goes into and the inputs leave, held from
    // here on, and checked to be where the reads walk before it counts.
    HX_ASSIGN_OR_RETURN(spec.held, write_dir->table(schema.keyspace, schema.table, false, action));
    if (!spec.held) return finish_report();  // the table directory went since it was listed
    spec.in_place = [write_dir, held = *spec.held] { return write_dir->unchanged(held); };
    HX_ASSIGN_OR_RETURN(state.in_flight, Compaction::start(std::move(spec), launch));
    ++*table.next_generation;
  }

  const std::chrono::nanoseconds deadline = step_deadline(budget);
  // The caller may stop the merge between partitions as the budget does.
  bool stopped = false;
  auto keep_going = [&] {
    if (interrupt_requested()) stopped = true;
    return !stopped && monotonic() - start < deadline;
  };
  auto advanced = state.in_flight->advance(keep_going, report.rows_merged);
  if (!advanced) {
    state.in_flight.reset();
    return fail(advanced.error());
  }
  // A stopped merge stays in flight, as one the budget cut short does.
  if (stopped && !*advanced) return fail(interrupted_error());
  if (*advanced) {
    std::unique_ptr<Compaction> done = std::move(state.in_flight);
    HX_ASSIGN_OR_RETURN(CompactionResult result, done->complete());
    mark_retiring(result.retire.left, state.retiring);
    if (result.retire.not_durable) {
      return fail(Error::storage(fmt::format(
          "The compaction published {} but could not make the retirement of its inputs durable (they stay until a "
          "later maintenance step or open retires them): {}",
          result.output.data_path.empty() ? std::string("nothing (every row was purged)")
                                          : result.output.data_path.string(),
          result.retire.not_durable->message())));
    }
    // A merge whose every row was purged writes no generation: it is told
    // by its inputs, with no output.
    ++report.merges_completed;
    report.merged_inputs = merged_generations(done->spec());
    if (!result.output.data_path.empty()) report.completed_merges.push_back(result.output.data_path);
    report.bytes_written += result.output.bytes_written;
    report.rows_written += result.rows_written;
    for (std::string& e : result.retire.errors) report.retire_errors.push_back(std::move(e));
  }
  return finish_report();
}

}  // namespace hx
