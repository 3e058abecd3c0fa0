// The read side of one data directory: every generation found under it,
// opened once and filed under the table it belongs to (the SSTable set),
// from which each read takes a snapshot of one table (`read_set`).
//
// The set is an immutable value behind one shared pointer. A read copies
// the pointer under a shared lock and works on that value with no lock
// held; a refresh builds the next value aside and swaps the pointer under
// the exclusive lock. So a read sees the whole old set or the whole new one,
// never a mix, and a reader removed by a refresh lives on in the reads that
// still hold it.
//
// Generations are keyed by the canonical path of their Data.db: a file name
// such as nb-1-big-Data.db exists in every table directory, and a symbolic
// link to a Data.db is the file it points to (opened there, beside its own
// components, and never opened twice).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "config/config.h"
#include "engine/data_files.h"
#include "engine/table_read_set.h"
#include "os/platform.h"
#include "schema/table_schema.h"
#include "sstable/block_cache.h"
#include "sstable/sstable_reader.h"

namespace hx {

class SchemaRegistry;

// Infers a table's schema from its generations when none is registered,
// naming it as the walk filed them (`names`: a linked keyspace or table
// directory's generations by the link's names, not by the directories the
// link leads to); none for a table filed under a bare name.
using SchemaDiscoveryHook = std::function<Result<std::shared_ptr<const TableSchema>>(
    const std::vector<std::shared_ptr<const SSTableReader>>&, const std::optional<SSTableKeyspaceTable>& names)>;

struct StorageEngineOptions {
  Config config = Config::default_config();
  // Built from `config` when not given.
  std::shared_ptr<const Platform> platform;
  // Where registered schemas and user types come from; none: every table
  // needs `discover_schema` to be read.
  std::shared_ptr<const SchemaRegistry> registry;
  // Asked once per table (and again after a refresh changes the table) for
  // a table the registry does not hold.
  SchemaDiscoveryHook discover_schema;
  // Which generations of the data directory the set takes.
  DataDirectoryScanOptions scan;
  // Whether a missing data directory is created (and opened empty) rather
  // than refused by the caller beforehand.
  bool create_missing = true;
};

// Figures of the set as it is when asked; nothing is cached.
struct StorageStats {
  std::uint64_t sstable_count = 0;  // opened generations (distinct Data.db files)
  std::uint64_t total_size = 0;     // bytes of their Data.db files
  std::uint64_t total_entries = 0;  // partitions their Statistics.db records
  std::uint64_t total_tables = 0;   // tables the generations are filed under
  std::uint64_t average_size = 0;   // total_size / sstable_count, rounded down; 0 without generations
  // The error of each generation that could not be opened (naming its
  // file): those its table answers with, and those the last refresh could
  // not open (which then changed nothing else).
  std::vector<std::string> failed_generations;

  bool operator==(const StorageStats&) const = default;
};

struct BlockCacheCounters {
  std::uint64_t hits = 0;
  std::uint64_t misses = 0;
};

struct RefreshReport {
  std::uint64_t tables_scanned = 0;   // tables in the set after the refresh
  std::uint64_t readers_added = 0;    // generations opened by this refresh (new or changed since)
  std::uint64_t readers_removed = 0;  // generations whose Data.db is gone
  // What this refresh's walk skipped, each naming the path (as warnings()),
  // then the tables it removed because their directories are gone.
  std::vector<std::string> warnings;

  bool operator==(const RefreshReport&) const = default;
};

namespace engine_detail {
struct SetState;
}

class StorageEngine {
 public:
  // Walks the data directory (created when missing, unless the options say
  // otherwise) with the one data-directory scanner, opens each complete
  // generation and files it under its table. A generation that does not
  // open stays in the set as failed: its table answers every read with that
  // error, other tables read on; so does a Cassandra transaction log the
  // walk cannot follow, in place of its directory's generations. Only a
  // failure to create the directory or an error while reading a listing
  // fails the open.
  static Result<std::shared_ptr<StorageEngine>> open(std::filesystem::path data_dir, StorageEngineOptions options);

  // Only the opens construct an engine.
  class OpenKey {
    friend class StorageEngine;
    OpenKey() = default;
  };
  StorageEngine(OpenKey, std::filesystem::path data_dir, StorageEngineOptions options);
  ~StorageEngine();
  StorageEngine(const StorageEngine&) = delete;
  StorageEngine& operator=(const StorageEngine&) = delete;

  // The snapshot of one table, by "keyspace.table" or by a bare table
  // name. A qualified reference matches only that keyspace's table; a bare
  // one only a table filed under the bare name. NotFound when no table
  // matches; Schema when the table has no registered schema and none can be
  // discovered; the error of the open when one of its generations failed
  // to open. A registered table with no generation yet reads as empty, as
  // Cassandra answers a table nothing was flushed to.
  Result<TableReadSet> read_set(std::string_view table_reference) const;

  // The readers of one table in set order, matched as `read_set` matches;
  // empty when no table matches.
  std::vector<std::shared_ptr<const SSTableReader>> readers_for_table(std::string_view table_reference) const;

  // The keys of the set's tables, sorted.
  std::vector<std::string> table_keys() const;

  StorageStats stats() const;
  // Lookups the set's block cache answered and missed since the open (both
  // 0 when the configuration switches the cache off).
  BlockCacheCounters block_cache_counters() const;

  // Brings the set in line with the generations now on disk: new ones are
  // opened and added after their table's others, vanished ones dropped,
  // ones that failed or whose files changed since (size, modification time,
  // inode) opened again, the rest kept as the same open readers, all in one
  // swap. When a generation does not open, the refresh fails with the error
  // of each that did not (one error: that one; several: their texts in one
  // error, of their kind when they share a one-text kind) and changes
  // nothing that is read: every table keeps its generations exactly as they
  // were (none of the new ones, the vanished ones still held, another
  // table's removal included, left to the refresh that succeeds to apply
  // and name). Those generations count among `stats()`'s failed ones and
  // are tried again at the next refresh. A listing that breaks off
  // fails the refresh with the set as it was, and so does one that cannot
  // list the data directory (not there, a link to nothing, no directory, no
  // permission) or a directory below it that holds generations of the set
  // (an I/O error is no empty directory): the error names the directory
  // and why, and a later refresh that lists it again finds the same
  // generations held; so does a directory that has become a link to
  // nothing, or cannot be opened for another cause, since its directory
  // was listed. A directory gone from its directory's listing (a table
  // dropped, a keyspace removed, emptied or renamed away, a file in its
  // place), or gone by the time it is listed, is a removal, and the tables
  // removed so are named in one of the report's warnings (a table whose
  // directory is still listed but holds no generation is not). Each
  // generation is opened from the very directory whose listing found it
  // (held open by the walk); one whose open fails as its directory is
  // removed (a snapshot cleared), or, once listing again is no longer
  // tried, whose TOC.txt is gone, is passed over as one gone since the
  // listing. A generation retired after
  // the listing (a compaction's input: its TOC.txt removed, or a transaction
  // log committed since) is no error: the directory is listed again.
  // Refreshes run one at a time; reads go on while one runs. `check`, when
  // given, is shown the listing the refresh would apply before anything
  // changes; its error fails the refresh, the set as it was.
  using ListingCheck = std::function<Status(const DataDirectoryScan&)>;
  Result<RefreshReport> refresh(const ListingCheck& check = {});

  // Lets go of the set at once: every generation's files and maps are
  // closed but those of reads already running, which keep the generations
  // they took until they end. From then on every read and refresh fails
  // with `refusal`, and the set is empty. Waits for a refresh in progress.
  void close(Error refusal);

  // What the last walk (the open's or a refresh's) skipped, each naming a
  // path: Data.db files without TOC.txt, directories that could not be
  // listed.
  std::vector<std::string> warnings() const;

  // What the registered schemas leave unsaid about the files, as the set
  // is now: a column a table's generations declare with different types
  // whose drop its schema does not record (readded_column_warnings), and a
  // table the registry declares that has no files while a table of the
  // files is read without a schema (unmatched_table_warnings, `written`
  // the tables a write engine writes; a table's snapshot or backups read
  // as a table of their own, which the walk tells of, do not count; not
  // said when the scan takes only some tables; nor of a table of
  // `told_apart`, whose missing files the caller tells itself), and a data
  // directory the last walk found no keyspace directory in while the
  // registry declares tables (those not `told_apart`), unless a table is
  // `written` (the writer's new database is empty until it flushes).
  std::vector<std::string> schema_warnings(const std::vector<SSTableKeyspaceTable>& written = {},
                                           const std::vector<SSTableKeyspaceTable>& told_apart = {}) const;

  const std::filesystem::path& data_dir() const { return data_dir_; }
  const Config& config() const { return config_; }
  const std::shared_ptr<const Platform>& platform() const { return platform_; }
  const std::shared_ptr<const SchemaRegistry>& registry() const { return registry_; }

 private:
  std::shared_ptr<const engine_detail::SetState> snapshot() const;
  // The empty snapshot of a registered table the set holds no generation of.
  std::optional<TableReadSet> declared_empty_table(std::string_view table_reference) const;
  // The generations on disk now.
  Result<DataDirectoryScan> scan() const;
  // One refresh from a fresh listing; none when a generation was retired
  // after the listing and `retry_retired` asks for another go.
  Result<std::optional<RefreshReport>> refresh_from_listing(bool retry_retired, const ListingCheck& check);

  std::filesystem::path data_dir_;
  DataDirectoryScanOptions scan_options_;
  Config config_;
  std::shared_ptr<const Platform> platform_;
  std::shared_ptr<const SchemaRegistry> registry_;
  SchemaDiscoveryHook discover_schema_;
  // Shared by every reader of the set; none when the configuration switches
  // the block cache off.
  std::shared_ptr<BlockCache> block_cache_;

  mutable std::shared_mutex state_mutex_;
  std::shared_ptr<const engine_detail::SetState> state_;
  // Serialises refreshes; reads never take it.
  std::mutex refresh_mutex_;
};

}  // namespace hx
