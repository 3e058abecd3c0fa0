// Opening a write directory: the checks that may refuse it (before anything
// changes), directories, lock, log scan, sweeps of what interrupted runs
// left, log repair and replay, next generation.
#include <algorithm>
#include <limits>
#include <map>
#include <set>

#include <fmt/format.h>

#include "base/utf8_validation.h"
#include "engine/data_files.h"
#include "format/descriptor/descriptor.h"
#include "os/component_file.h"
#include "os/directory.h"
#include "os/file.h"
#include "os/pending_file.h"
#include "os/writable_file.h"
#include "sstable/writer/component_files.h"
#include "write/compaction/publish.h"
#include "write/open_checks.h"
#include "write/write_engine.h"

namespace hx::write {
namespace {

namespace fs = std::filesystem;

// Levels below data/ the generation scan looks into.
constexpr unsigned kGenerationScanDepth = 3;
// Temporary files of the writer's whole-file components (os/pending_file.h).
constexpr std::string_view kPendingPrefix = ".tmp-";
// Beside a kept copy of a damaged log, "<copy>.unreported" holds what the
// open that kept it has to tell, from before the log is written anew until
// the warning has been handed on: while it is there, every open gives it.
constexpr std::string_view kUnreportedSuffix = ".unreported";
// Longest record read back (a warning lists at most kMaxReportedWalDrops
// stretches, so a real one is far shorter).
constexpr std::uint64_t kMaxUnreportedBytes = 64u << 10;

// Creates the directory and makes its entry, and every ancestor's, durable.
Status create_engine_dir(const fs::path& path, std::string_view label) {
  if (auto made = create_dir_all(path); !made) {
    return fail(Error::storage(
        fmt::format("Failed to create {} directory {}: {}", label, path.string(), made.error().message())));
  }
  fs::path p = path;
  for (;;) {
    const fs::path parent = p.parent_path();
    if (parent == p) break;  // the root
    if (parent.empty()) {
      HX_TRY(fsync_dir("."));
      break;
    }
    HX_TRY(fsync_dir(parent));
    p = parent;
  }
  return {};
}

// The entries of a held directory, each with its own type (asked of the
// directory where the listing cannot tell it); none when it cannot be listed.
std::vector<NamedDirEntry> typed_entries(const HeldDirectory& dir) {
  auto listed = dir.handle->list(dir.path.string());
  if (!listed) return {};
  for (NamedDirEntry& e : *listed) {
    if (e.type != fs::file_type::unknown) continue;
    if (auto type = dir.handle->child_entry_type(e.name, (dir.path / e.name).string())) e.type = *type;
  }
  return std::move(*listed);
}

bool is_file_or_link(const NamedDirEntry& e) {
  return e.type == fs::file_type::regular || e.type == fs::file_type::symlink;
}

// Removes the temporary directories an interrupted flush or maintenance
// step left in data/. A link of that name is removed itself, never its
// target; a regular file of that name is not ours and stays.
void sweep_temp_dirs(const HeldDirectory& data) {
  for (const NamedDirEntry& e : typed_entries(data)) {
    if (!e.name.starts_with(kCompactionTempPrefix) && !e.name.starts_with(kFlushTempPrefix)) continue;
    if (e.type == fs::file_type::directory || e.type == fs::file_type::symlink) {
      (void)data.handle->remove_child_tree(e.name, (data.path / e.name).string());
    }
  }
}

// The generation a temporary directory of a flush or a compaction in data/
// was made for (".flush-tmp-<n>", ".compaction-tmp-<n>"), if the name is one.
std::optional<std::uint64_t> temp_dir_generation(std::string_view name) {
  for (std::string_view prefix : {kFlushTempPrefix, kCompactionTempPrefix}) {
    if (!name.starts_with(prefix)) continue;
    const std::string_view digits = name.substr(prefix.size());
    if (digits.starts_with('+')) return std::nullopt;
    return generation_number(digits);
  }
  return std::nullopt;
}

// The generations whose flush or compaction was under way when the last
// engine stopped: their temporary directories are still in data/ (each is
// removed only once its generation is published, or wholly taken back out
// of the table directory).
std::set<std::uint64_t> generations_in_flight(const HeldDirectory& data) {
  std::set<std::uint64_t> out;
  for (const NamedDirEntry& e : typed_entries(data)) {
    if (e.type != fs::file_type::directory) continue;
    if (const auto n = temp_dir_generation(e.name)) out.insert(*n);
  }
  return out;
}

// Removes what the engine can prove is its own unfinished work in the table
// directory, and reports the rest of what TOC.txt does not publish:
//   - the writer's temporary files (".tmp-..."), removed;
//   - the files of a generation without TOC.txt whose flush or compaction
//     was under way (`in_flight`: its temporary directory is still there),
//     removed, and the directory synced before that proof goes;
//   - any other generation with files under the writer's names and no
//     TOC.txt (one that lost its TOC.txt, one being copied in, one an
//     earlier version left) is not ours to judge: left in place, and a
//     warning naming its files is returned.
// Only names the writer makes are touched, and no link is followed (a
// temporary file's name on a link removes the link itself).
std::vector<std::string> sweep_unpublished(const HeldDirectory& table, const std::set<std::uint64_t>& in_flight) {
  const fs::path& table_dir = table.path;
  auto published = [&](std::uint64_t generation) {
    const std::string toc = component_file_name(kWriterVersion, generation, kWriterFormat, SSTableComponent::Toc);
    return table.handle->child_entry_type(toc, (table_dir / toc).string()).has_value();
  };
  bool removed = false;
  std::map<std::uint64_t, std::vector<std::string>> left;
  for (const NamedDirEntry& e : typed_entries(table)) {
    if (!is_file_or_link(e)) continue;
    const std::string path = (table_dir / e.name).string();
    if (e.name.starts_with(kPendingPrefix)) {
      removed |= table.handle->remove_child(e.name, path).has_value();
      continue;
    }
    const auto file = parse_written_file_name(e.name);
    if (!file || file->component == SSTableComponent::Toc) continue;
    if (published(file->generation)) continue;
    if (in_flight.contains(file->generation) && e.type == fs::file_type::regular) {
      removed |= table.handle->remove_child(e.name, path).has_value();
    } else {
      left[file->generation].push_back(e.name);
    }
  }
  // The removals are durable before the temporary directories that proved
  // them ours go.
  if (removed) (void)table.handle->sync(table_dir.string());
  std::vector<std::string> warnings;
  for (auto& [generation, files] : left) {
    const std::string data = component_file_name(kWriterVersion, generation, kWriterFormat, SSTableComponent::Data);
    const std::string base = data.substr(0, data.size() - component_file_name(SSTableComponent::Data).size() - 1);
    warnings.push_back(unpublished_generation_warning(table_dir, base, std::move(files)));
  }
  return warnings;
}

struct UnreportedWarning {
  fs::path record;
  std::string text;
};

// The warnings earlier opens recorded and that were never marked reported,
// oldest first. The temporary file of a kept copy or of a record that a
// crash left is removed.
std::vector<UnreportedWarning> unreported_log_warnings(const fs::path& wal_dir) {
  const std::string copy_prefix = fmt::format("{}{}", kWalFileName, kKeptCopyInfix);
  std::vector<fs::path> records;
  if (auto dir = open_dir(wal_dir)) {
    for (;;) {
      auto next = dir->next();
      if (!next || !*next) break;
      const DirEntry& e = **next;
      if (e.type != fs::file_type::regular) continue;
      const std::string_view name = e.file_name;
      if (name.starts_with(kPendingPrefix)) {
        if (name.find(copy_prefix) != std::string_view::npos) (void)remove_file_if_exists(e.path.string());
        continue;
      }
      if (!name.ends_with(kUnreportedSuffix) ||
          !is_kept_wal_copy_name(name.substr(0, name.size() - kUnreportedSuffix.size()))) {
        continue;
      }
      records.push_back(e.path);
    }
  }
  // The same number of digits for centuries: the names sort by time.
  std::sort(records.begin(), records.end(), [](const fs::path& a, const fs::path& b) {
    const std::string x = a.filename().string();
    const std::string y = b.filename().string();
    return x.size() != y.size() ? x.size() < y.size() : x < y;
  });
  std::vector<UnreportedWarning> out;
  for (fs::path& record : records) {
    const std::string name = record.filename().string();
    const fs::path copy = record.parent_path() / name.substr(0, name.size() - kUnreportedSuffix.size());
    auto text = read_whole_file(record.string(), kMaxUnreportedBytes);
    std::string warning;
    if (text && !text->empty() && is_valid_utf8(*text) && text->find('\0') == std::string::npos) {
      warning = *text + " (found by an earlier open that did not finish reporting it)";
    } else {
      warning = fmt::format("An earlier open kept a damaged log at {} and did not finish reporting what its replay dropped",
                            copy.string());
    }
    out.push_back(UnreportedWarning{std::move(record), std::move(warning)});
  }
  return out;
}

Status scan_max_generation(const fs::path& dir, std::uint64_t& max, unsigned depth) {
  auto listing = open_dir(dir);
  if (!listing) {
    return fail(Error::storage(fmt::format("Failed to read data directory: {}", listing.error().message())));
  }
  for (;;) {
    auto next = listing->next();
    if (!next) return fail(Error::storage(fmt::format("Failed to read directory entry: {}", next.error().message())));
    if (!*next) break;
    const DirEntry& e = **next;
    // Any name of the writer's version counts, however its generation is
    // written ("07", "+7", "7-x" read 7): a number taken twice would give
    // two generations of one number.
    if (const auto d = parse_sstable_descriptor(e.file_name); d && d->version == kWriterVersion) {
      if (const auto n = descriptor_generation_number(*d)) max = std::max(max, *n);
      continue;
    }
    // Links are not followed: the engine's own directories are real ones.
    if (depth > 0 && e.type == fs::file_type::directory) HX_TRY(scan_max_generation(e.path, max, depth - 1));
  }
  return {};
}

}  // namespace

Result<std::uint64_t> find_next_generation(const fs::path& data_dir) {
  if (!path_exists(data_dir.string())) return 1;
  std::uint64_t max = 0;
  HX_TRY(scan_max_generation(data_dir, max, kGenerationScanDepth));
  if (max == std::numeric_limits<std::uint64_t>::max()) {
    return fail(Error::storage(fmt::format("No SSTable generation number is left after {} in {}", max, data_dir.string())));
  }
  return max + 1;
}

WriteEngine::WriteEngine(WriteEngineConfig config, FileLock lock, std::shared_ptr<const WriteDirectory> write_dir)
    : config_(std::move(config)), lock_(std::move(lock)), write_dir_(std::move(write_dir)) {}

WriteEngine::~WriteEngine() { lock_.unlock(); }

fs::path WriteEngine::table_dir() const { return config_.data_dir / config_.schema.keyspace / config_.schema.table; }

Result<std::unique_ptr<WriteEngine>> WriteEngine::open(WriteEngineConfig config) {
  // What can refuse the open is checked before anything in the write
  // directory changes: a refused open leaves it as it found it. The table's
  // generations in data/ were written with the types their headers declare,
  // and a flush writes the schema's beside them: a schema they contradict
  // would leave the table read as a mix of both, whatever schema reads it
  // later. Such a schema is refused, with the read side's message, as are a
  // table directory that is a link and two copies of the table with two ids.
  HX_TRY(check_write_directory(config));
  HX_TRY(check_wal_directory_to_be(config.wal_dir));
  HX_TRY(check_data_directory(config));
  std::set<fs::path> checked;
  HX_TRY(check_table_files(config, checked));
  // Without a lock file no other writer holds the directory: what the check
  // under the lock refuses is refused now, before wal/ or its lock is made.
  if (!entry_exists((config.wal_dir / kLockFileName).string())) HX_TRY(check_own_directories(config, true));
  HX_TRY(create_engine_dir(config.data_dir, "data"));
  HX_TRY(create_engine_dir(config.wal_dir, "WAL"));
  // The write directory, resolved once (it may be a link) and held: every
  // flush, sweep and maintenance step reaches data/ from it, a name at a
  // time, never through a link.
  auto write_dir = WriteDirectory::open(config.data_dir);
  if (!write_dir) {
    return fail(Error::storage(fmt::format("Failed to open the write directory of {}: {}", config.data_dir.string(),
                                           write_dir.error().message())));
  }
  // Before the lock file is made in it: the directory is the write
  // directory's own.
  HX_TRY(check_wal_directory(config.wal_dir));
  const std::string lock_path = (config.wal_dir / kLockFileName).string();
  auto lock = FileLock::open(lock_path);
  if (!lock) {
    return fail(Error::storage(fmt::format("Failed to create lock file {}: {}", lock_path, lock.error().message())));
  }
  auto holder = lock->try_lock_exclusive();
  if (!holder) {
    return fail(Error::storage(fmt::format("Failed to lock {}: {}", lock_path, holder.error().message())));
  }
  if (*holder) return fail(Error::write_dir_locked(config.wal_dir.string(), **holder));
  // A file where the table's directories go refuses the open before the log
  // is read or anything swept: no write would ever be flushed.
  HX_TRY(check_own_directories(config, true));

  const std::string action = write_action(config);
  HX_ASSIGN_OR_RETURN(const HeldDirectory data, (*write_dir)->data(action));
  std::unique_ptr<WriteEngine> engine(new WriteEngine(std::move(config), std::move(*lock), std::move(*write_dir)));
  const WriteEngineConfig& cfg = engine->config_;
  if (cfg.merge_policy_enabled) {
    HX_ASSIGN_OR_RETURN(std::unique_ptr<STCSPolicy> policy, STCSPolicy::create(cfg.min_threshold, cfg.max_threshold));
    engine->merge_policy_ = std::move(policy);
  }

  // Replay. A record whose key does not fit the table fails the open once
  // the whole log was read, before anything is swept or the log rewritten:
  // the log stays whole for an open with the schema that wrote it.
  // Anything at the log's name but a regular file is left to Wal::open to
  // refuse, unread. A record the flush could not write (logged by an older
  // version that let it through) is refused as the write path refuses it
  // now: kept in the memtable, it would fail every flush for ever.
  const fs::path wal_path = cfg.wal_dir / kWalFileName;
  std::optional<Error> key_error;
  WalScan scan;
  StorableCheck* const storable = engine->storable_check().value_or(nullptr);
  std::uint64_t refused = 0;
  std::string first_refusal;
  if (auto type = entry_type(wal_path); type && *type == fs::file_type::regular) {
    auto scanned = scan_wal(wal_path, [&](Mutation&& m) {
      if (key_error) return;
      auto key = m.partition_key_bytes(cfg.schema.partition_keys);
      if (!key) {
        key_error = std::move(key).error();
        return;
      }
      if (storable != nullptr) {
        if (Status checked = storable->check(m); !checked) {
          if (refused++ == 0) first_refusal = checked.error().message();
          return;
        }
      }
      engine->memtable_.insert(memtable_key(std::move(*key)), std::move(m));
    });
    if (!scanned) return fail(std::move(scanned).error());
    scan = *scanned;
  }
  if (key_error) {
    // The schema the log was written with had another key: the log is left
    // whole for an open with that schema.
    return fail(Error::make(key_error->kind(),
                            fmt::format("The write-ahead log {} holds a write to {}.{} that does not fit this schema: "
                                        "{}. It was logged with another schema: open with that schema to flush it "
                                        "(the log is kept as it is)",
                                        wal_path.string(), cfg.schema.keyspace, cfg.schema.table,
                                        key_error->message())));
  }

  // A compaction that published its output and was stopped while removing
  // its inputs is finished first: an input left published could hold data
  // whose tombstone the output purged. What it cannot remove now, the next
  // maintenance step retries.
  (void)finish_interrupted_retirements(data);
  // What a flush or a compaction left half published goes while the
  // temporary directories that prove it theirs are still there; then those.
  // Through the directories held, never through a link: a table directory
  // that is one is not swept.
  if (auto table = engine->write_dir_->table(cfg.schema.keyspace, cfg.schema.table, false, action); table && *table) {
    engine->unpublished_warnings_ = sweep_unpublished((*table)->table, generations_in_flight(data));
  }
  sweep_temp_dirs(data);
  // What another writer published between the first check and the lock.
  HX_TRY(check_table_files(cfg, checked));
  for (UnreportedWarning& w : unreported_log_warnings(cfg.wal_dir)) {
    engine->log_warnings_.push_back(std::move(w.text));
    engine->unreported_.push_back(std::move(w.record));
  }
  // What replay dropped or refused is kept aside, whole and synced, before
  // the log is opened for writing, which writes it anew without what was
  // dropped (so the next open finds nothing more in it), zeroes a torn tail,
  // or rewrites a log of the first format. The warning is recorded beside
  // the copy, durably, in between: once the log no longer holds what it
  // tells of, the record does, and every open gives it until it is marked
  // reported, so an open stopped before its caller had it is not the end of
  // it.
  std::optional<fs::path> record;
  std::optional<FileStat> found;
  // An earlier open that found the log as it is now, and stopped before it
  // had written it anew, kept it already: its copy serves, and its record,
  // when it made one, is the warning (given above). However many opens are
  // stopped, one damage is kept once and told once.
  std::optional<fs::path> kept;
  bool told = false;
  if (scan.needs_preserving() || refused > 0) {
    for (const fs::path& copy : kept_copies_like_wal(wal_path)) {
      const fs::path its_record = copy.string() + std::string(kUnreportedSuffix);
      if (std::find(engine->unreported_.begin(), engine->unreported_.end(), its_record) != engine->unreported_.end()) {
        kept = copy;
        told = true;
        break;
      }
      if (!kept) kept = copy;
    }
    if (!kept) {
      HX_ASSIGN_OR_RETURN(fs::path copy, preserve_corrupt_wal(wal_path));
      kept = std::move(copy);
    }
  }
  if (kept && !told) {
    const fs::path& copy = *kept;
    std::string text;
    if (scan.needs_preserving()) text = describe_wal_drops(scan);
    if (refused > 0) {
      text += fmt::format("{}WAL replay refused {} record(s) that cannot be written to an SSTable (the first: {})",
                          text.empty() ? "" : "; ", refused, first_refusal);
    }
    std::string warning = fmt::format("{}. The log as found is preserved at {}", text, copy.string());
    record = copy.string() + std::string(kUnreportedSuffix);
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(warning.data()), warning.size());
    if (Status recorded = write_file_atomically(record->string(), bytes); !recorded) {
      (void)remove_file_if_exists(record->string());
      return fail(Error::storage(fmt::format("Failed to record the report of the damaged log kept at {}: {}",
                                             copy.string(), recorded.error().message())));
    }
    engine->log_warnings_.push_back(std::move(warning));
    engine->unreported_.push_back(*record);
    if (auto st = stat_path(wal_path.string())) found = *st;
  }
  auto wal = Wal::open(wal_path, &scan);
  if (!wal) {
    // A log still the one found (its writing anew failed before the rename)
    // tells the next open the same again, with the same copy: this open's
    // record goes.
    auto now = stat_path(wal_path.string());
    if (record && found && now && now->device == found->device && now->inode == found->inode) {
      if (remove_file_if_exists(record->string())) (void)fsync_dir(cfg.wal_dir);
    }
    return fail(std::move(wal).error());
  }
  engine->wal_.emplace(std::move(*wal));
  HX_ASSIGN_OR_RETURN(engine->next_generation_, find_next_generation(cfg.data_dir));
  // Through data/ as held: a link in the keyspace's place was refused above.
  if (cfg.make_keyspace_dir) {
    const std::string keyspace[] = {cfg.schema.keyspace};
    if (auto made = make_below(data, keyspace); !made) return fail(std::move(made).error());
    // Held from now on, as a keyspace directory found at the open is.
    HX_TRY(engine->write_dir_->table(cfg.schema.keyspace, cfg.schema.table, false, action));
  }
  // The refused records leave the live log now that their copy is kept: the
  // records replayed beside them are flushed (which empties the log), so no
  // later open meets them again. A flush that fails here is retried by the
  // write path as any other.
  if (refused > 0) {
    if (engine->memtable_.empty()) {
      HX_TRY(engine->wal_->truncate());
    } else if (auto flushed = engine->flush(); !flushed) {
      engine->pending_flush_error_ = std::move(flushed).error();
    }
  }
  return engine;
}

Status WriteEngine::mark_log_warnings_reported(std::size_t count) {
  count = std::min(count, unreported_.size());
  if (count <= marked_) return {};
  Status out;
  for (std::size_t i = marked_; i < count; ++i) {
    if (Status removed = remove_file_if_exists(unreported_[i].string()); !removed && out) {
      out = fail(Error::storage(fmt::format("Failed to mark the report {} done: {}", unreported_[i].string(),
                                            removed.error().message())));
    }
  }
  if (Status synced = fsync_dir(config_.wal_dir); !synced && out) out = fail(std::move(synced).error());
  if (out) marked_ = count;
  return out;
}

}  // namespace hx::write
