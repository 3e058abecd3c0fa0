// The write side of one write directory: its lock, its log, its memtable and
// the generations it flushes into data/<keyspace>/<table>/.
//
// Layout of a write directory:
//   data/                 the engine's generations, nb-<n>-big-<component>
//   wal/commitlog.wal     the write-ahead log (preallocated, see wal.h)
//   wal/commitlog.wal.new a new log being made, renamed into place when synced
//   wal/.lock             the exclusive advisory lock of the open engine
//   wal/commitlog.wal.corrupt.<ns>   copies of damaged logs kept at open
//   wal/commitlog.wal.corrupt.<ns>.unreported   what the open that kept
//                         the copy has to tell, until it is marked reported
//   data/.flush-tmp-<n>/  a flush's generation <n> being written; its files
//                         move into the table directory, TOC.txt last
//
// The write directory itself may be a link (to another disk): it is resolved
// once, when the engine opens, and held (write/compaction/held_directories.h);
// data/, wal/ and everything below them are its own directories, never links,
// and every flush, compaction and sweep works through directories it holds.
// data/ as the open found it is the engine's: another directory put in its
// place since (a disk mounted or unmounted there) is refused by every flush
// and compaction, naming both, and the log keeps what is not flushed.
//
// docs/durability.md gives the order of every write and sync, and what an
// open finds, removes and reports after a crash at each step.
//
// A statement is durable or refused: its mutations are converted, keyed,
// checked to be storable (storable_check.h) and admitted whole before
// anything is logged; their records are appended and synced once; only then
// do they reach the memtable. Reads see a write once
// a flush has published its generation (TOC.txt last) and the reader has
// re-scanned the data directory.
//
// One caller at a time: the engine takes no lock of its own (the Python
// handle keeps it behind a mutex); `closed` is atomic so close can claim it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "mutation/mutation.h"
#include "os/directory.h"
#include "os/file_lock.h"
#include "schema/table_schema.h"
#include "sstable/writer/sstable_writer.h"
#include "types/udt_registry.h"
#include "write/compaction/held_directories.h"
#include "write/compaction/maintenance_step.h"
#include "write/compaction/merge_policy.h"
#include "write/memtable.h"
#include "write/statements/statement_mutations.h"
#include "write/storable_check.h"
#include "write/wal.h"

namespace hx::write {

// Defaults of the Python open.
inline constexpr std::uint64_t kDefaultFlushThreshold = 64u << 20;
inline constexpr std::uint64_t kDefaultMemtableHardLimit = 256u << 20;
inline constexpr std::string_view kLockFileName = ".lock";
// Name prefix of a flush's temporary directory in data/, followed by the
// generation number.
inline constexpr std::string_view kFlushTempPrefix = ".flush-tmp-";

struct WriteEngineConfig {
  std::filesystem::path data_dir;
  std::filesystem::path wal_dir;
  // The one table the engine writes: its keyspace and name give the
  // generation's directory, its partition-key columns the memtable keys.
  TableSchema schema;
  std::uint64_t flush_threshold = kDefaultFlushThreshold;
  std::uint64_t memtable_hard_limit = kDefaultMemtableHardLimit;
  std::shared_ptr<const UdtRegistry> udts;
  // The size-tiered merge policy's bucket bounds, for the maintenance step.
  std::uint64_t min_threshold = 4;
  std::uint64_t max_threshold = 32;
  // Mutations bypass the log (tests and bulk loads only); open replays regardless.
  bool skip_wal = false;
  // Whether the maintenance step may merge generations (automatic compaction).
  bool merge_policy_enabled = false;
  // Whether the open makes data/<keyspace>/ (a database reading that
  // directory opens before the first flush would make it).
  bool make_keyspace_dir = false;
  // The statements' clock (µs since the epoch); the flush reads seconds from it too.
  WriteClock clock = WriteClock::system();
};

struct WriteStats {
  std::uint64_t memtable_size = 0;
  std::uint64_t memtable_rows = 0;
  std::uint64_t wal_size = 0;
  std::uint64_t l0_count = 0;  // flushes since open
  std::uint64_t total_written = 0;
};

class WriteEngine {
 public:
  // Checks what may refuse the open before anything in the write directory
  // changes (write/open_checks.h: the table's directories and the schema
  // against their generations; a log record whose key does not fit the
  // table refuses it before any sweep too), then creates the directories,
  // takes the lock, sweeps what interrupted flushes and compactions left,
  // repairs and replays the log, and finds the next generation.
  // WriteDirLocked when another engine holds the directory.
  static Result<std::unique_ptr<WriteEngine>> open(WriteEngineConfig config);
  // Releases the lock and the files without flushing: unflushed mutations
  // stay in the log for the next open.
  ~WriteEngine();
  WriteEngine(const WriteEngine&) = delete;
  WriteEngine& operator=(const WriteEngine&) = delete;

  // What the open has to tell of the log, oldest first: for each replay
  // that dropped or refused something (damaged frames, undecodable records,
  // records the flush cannot write), how many statements and records, where
  // each dropped stretch lies, and where the log as found was kept. This
  // open's own, and each an earlier open found and that was never marked
  // reported (that open stopped, or failed, before its caller had it):
  // every open gives it until mark_log_warnings_reported().
  const std::vector<std::string>& log_warnings() const { return log_warnings_; }
  // Marks the first `count` log warnings reported, once the caller has
  // handed them on: no later open gives them again. Each mark is the removal
  // of the warning's record beside its kept copy, made durable with the wal
  // directory; until then a crash gives the warning again. Storage error
  // when a mark cannot be made (that warning then comes again).
  Status mark_log_warnings_reported(std::size_t count = std::numeric_limits<std::size_t>::max());
  // One warning per generation of the table directory that has files under
  // the writer's names and no TOC.txt and that the open could not prove its
  // own unfinished work: left in place, its files named.
  const std::vector<std::string>& unpublished_warnings() const { return unpublished_warnings_; }

  // Converts one INSERT, UPDATE, DELETE or BATCH and applies its mutations;
  // returns their number.
  Result<std::uint64_t> execute(std::string_view statement);
  // Applies the mutations of one statement as one unit (what `execute` does
  // after conversion).
  Result<std::uint64_t> apply(std::vector<Mutation> mutations);

  // Flushes the memtable into a new generation; its Data.db path, or none
  // when the memtable was empty. InvalidInput once closed.
  Result<std::optional<std::string>> flush_run();
  // Flushes what is left, syncs the log and releases the lock. A second call
  // after success does nothing; after a failure (of the flush, or of the
  // log's sync: "Failed to sync WAL <path> to disk: ...") the engine is open
  // again and the call can be repeated.
  Status close();
  bool closed() const { return closed_.load(); }

  // One budgeted compaction step (see run_maintenance_step): resumes the
  // compaction in flight or selects generations to merge, and publishes a
  // merge it finishes. Flushes and compactions take their generation numbers
  // from the same counter. With the merge policy disabled it does nothing.
  // `launch` starts the merge's producers (a seam for tests that fork).
  Result<MaintenanceStepReport> maintenance_step(std::chrono::nanoseconds budget,
                                                 const TaskLauncher& launch = launch_on_blocking_pool);
  bool compaction_in_flight() const { return maintenance_.in_flight != nullptr; }

  // Whether data/'s path (the write directory's included) still leads to
  // the directory the engine opened, links followed as a read walks
  // (WriteDirectory::check_data_unmoved): InvalidPath "Refusing to
  // <action>: <data> is no longer the directory the database opened ..."
  // naming both when another stands in its place or none does. Safe beside
  // a write on another thread: it reads only what the open set.
  Status check_data_unmoved(std::string_view action) const;
  // Whether <data>/<keyspace> and <data>/<keyspace>/<table> still lead to
  // the keyspace and table directories the engine holds since it first
  // reached them (WriteDirectory::check_table_unmoved): InvalidPath naming
  // both when another stands in the place of one, or none does. As safe
  // as check_data_unmoved.
  Status check_table_unmoved(std::string_view action) const;
  // How the path `read_dir` reaches data/ now (WriteDirectory::reach_of).
  std::optional<DataReach> data_reach_of(const std::filesystem::path& read_dir) const;
  // Whether a walk of `read_dir`, which reached data/ as `reach` says when
  // the database opened, and listed `listed` (with their identities), read
  // data/ as the engine opened it, as WriteDirectory::check_walked tells; as
  // safe as check_data_unmoved.
  Status check_data_walked(std::string_view action, const std::filesystem::path& read_dir,
                           const std::optional<DataReach>& reach, std::span<const std::filesystem::path> listed,
                           std::span<const FileIdentity> identities) const;

  WriteStats stats() const;
  std::uint64_t next_generation() const { return next_generation_; }
  const Memtable& memtable() const { return memtable_; }
  const WriteEngineConfig& config() const { return config_; }
  // The error of the last flush the write path started and could not finish
  // (the statement that started it had been applied); cleared by a flush
  // that succeeds.
  const std::optional<Error>& pending_flush_error() const { return pending_flush_error_; }
  // The warning of a threshold flush that failed since the last call (the
  // statement that started it stands): once per distinct failure, none while
  // the same failure repeats, again after a flush succeeded. Taken once.
  std::optional<std::string> take_flush_warning() { return std::exchange(flush_warning_, std::nullopt); }

 private:
  WriteEngine(WriteEngineConfig config, FileLock lock, std::shared_ptr<const WriteDirectory> write_dir);

  // `apply`, with the serialised partition keys the conversion already
  // made (by position; a missing one is encoded here). Both lists are
  // consumed: the mutations are left to be reused, the keys moved out.
  Result<std::uint64_t> apply_keyed(std::vector<Mutation>& mutations, std::vector<std::optional<Bytes>>& partition_keys);
  std::filesystem::path table_dir() const;
  // "flush into <table directory>", what a refused flush says it refuses.
  std::string flush_action() const;
  Result<std::optional<std::string>> flush();
  // The check every mutation passes before it is logged, made on first use.
  Result<StorableCheck*> storable_check();
  Result<std::optional<std::string>> write_generation(std::uint64_t generation);
  // Whether a temporary directory of `generation` is in data/ (a flush's
  // or a compaction's of an earlier process), whose number is not taken
  // again.
  bool generation_taken(std::uint64_t generation) const;

  WriteEngineConfig config_;
  FileLock lock_;
  // The directory above data/, resolved and held since the open: every
  // flush and maintenance step reaches its directories from it.
  std::shared_ptr<const WriteDirectory> write_dir_;
  std::optional<Wal> wal_;
  WalFrame frame_;  // the statement being logged, reused
  Memtable memtable_;
  std::uint64_t next_generation_ = 1;
  std::uint64_t mutations_written_ = 0;
  std::uint64_t flush_count_ = 0;
  std::atomic<bool> closed_{false};
  std::vector<std::string> log_warnings_;
  // The record of each log warning not yet marked reported (by position).
  std::vector<std::filesystem::path> unreported_;
  std::size_t marked_ = 0;  // the first this many are marked reported
  std::vector<std::string> unpublished_warnings_;
  std::optional<Error> pending_flush_error_;
  std::optional<std::string> flush_warning_;
  // The failure the last warning named (failure_identity of its text).
  std::optional<std::string> warned_flush_error_;
  // The table's columns as statements see them, resolved once.
  std::optional<TableColumns> columns_;
  std::optional<StorableCheck> storable_;
  // The statement being converted; it keeps the lists of the one before.
  StatementMutations converted_;
  std::unique_ptr<MergePolicy> merge_policy_;  // none: compaction disabled
  MaintenanceState maintenance_;
};

// Errors of the write path with texts users see.
inline constexpr const char* kEngineClosedMessage = "WriteEngine has been closed";

// The next generation number over data/: one more than the largest "nb-"
// generation of any "-big-" file up to three levels down (1 when none).
Result<std::uint64_t> find_next_generation(const std::filesystem::path& data_dir);

}  // namespace hx::write
