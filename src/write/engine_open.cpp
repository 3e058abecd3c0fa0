// Opening a write directory: directories, lock, sweeps of what interrupted
// runs left, log repair and replay, next generation.
#include <limits>

#include <fmt/format.h>

#include "format/descriptor/descriptor.h"
#include "os/directory.h"
#include "os/file.h"
#include "os/writable_file.h"
#include "sstable/writer/component_files.h"
#include "write/compaction/publish.h"
#include "write/write_engine.h"

namespace hx::write {
namespace {

namespace fs = std::filesystem;

// Levels below data/ the generation scan looks into.
constexpr unsigned kGenerationScanDepth = 3;
// Temporary files of the writer's whole-file components (os/pending_file.h).
constexpr std::string_view kPendingPrefix = ".tmp-";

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

bool is_dir(const DirEntry& e) { return e.type == fs::file_type::directory; }
bool is_file_or_link(const DirEntry& e) {
  return e.type == fs::file_type::regular || e.type == fs::file_type::symlink;
}

// Removes compaction output directories an interrupted maintenance step
// left in data/. A link of that name is removed itself, never its target;
// a regular file of that name is not ours and stays.
void sweep_compaction_temps(const fs::path& data_dir) {
  auto dir = open_dir(data_dir);
  if (!dir) return;
  for (;;) {
    auto next = dir->next();
    if (!next || !*next) break;
    const DirEntry& e = **next;
    if (!e.file_name.starts_with(kCompactionTempPrefix)) continue;
    if (is_dir(e)) {
      (void)remove_tree_no_follow(e.path.string());
    } else if (e.type == fs::file_type::symlink) {
      (void)remove_file_if_exists(e.path.string());
    }
  }
}

// Components of a generation that TOC.txt, written last, has not published
// yet are what a flush or a compaction left when it stopped: they go, and
// so do the writer's temporary files. Only names the writer makes are
// touched, and links are removed themselves.
void sweep_unpublished(const fs::path& data_dir, const fs::path& table_dir) {
  // Every level below data/ must be a directory of its own: through a link
  // the sweep would remove files outside the write directory.
  for (fs::path p = table_dir; p != data_dir && p.has_parent_path(); p = p.parent_path()) {
    std::error_code ec;
    if (fs::symlink_status(p, ec).type() != fs::file_type::directory) return;
  }
  auto dir = open_dir(table_dir);
  if (!dir) return;
  std::vector<DirEntry> entries;
  for (;;) {
    auto next = dir->next();
    if (!next || !*next) break;
    entries.push_back(std::move(**next));
  }
  for (const DirEntry& e : entries) {
    if (!is_file_or_link(e)) continue;
    if (e.file_name.starts_with(kPendingPrefix)) {
      (void)remove_file_if_exists(e.path.string());
      continue;
    }
    const auto file = parse_written_file_name(e.file_name);
    if (!file || file->component == SSTableComponent::Toc) continue;
    const fs::path toc_path = table_dir / component_file_name(kWriterVersion, file->generation, kWriterFormat,
                                                              SSTableComponent::Toc);
    std::error_code ec;
    (void)fs::symlink_status(toc_path, ec);
    if (!ec) continue;  // published
    (void)remove_file_if_exists(e.path.string());
  }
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
      const std::string_view generation = d->generation;
      if (const auto n = generation_number(generation.substr(0, generation.find('-')))) max = std::max(max, *n);
      continue;
    }
    // Links are not followed: the engine's own directories are real ones.
    if (depth > 0 && is_dir(e)) HX_TRY(scan_max_generation(e.path, max, depth - 1));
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

WriteEngine::WriteEngine(WriteEngineConfig config, FileLock lock) : config_(std::move(config)), lock_(std::move(lock)) {}

WriteEngine::~WriteEngine() { lock_.unlock(); }

fs::path WriteEngine::table_dir() const { return config_.data_dir / config_.schema.keyspace / config_.schema.table; }

Result<std::unique_ptr<WriteEngine>> WriteEngine::open(WriteEngineConfig config) {
  HX_TRY(create_engine_dir(config.data_dir, "data"));
  HX_TRY(create_engine_dir(config.wal_dir, "WAL"));
  const std::string lock_path = (config.wal_dir / kLockFileName).string();
  auto lock = FileLock::open(lock_path);
  if (!lock) {
    return fail(Error::storage(fmt::format("Failed to create lock file {}: {}", lock_path, lock.error().message())));
  }
  if (!lock->try_lock_exclusive()) return fail(Error::write_dir_locked(config.wal_dir.string()));

  std::unique_ptr<WriteEngine> engine(new WriteEngine(std::move(config), std::move(*lock)));
  const WriteEngineConfig& cfg = engine->config_;
  if (cfg.merge_policy_enabled) {
    HX_ASSIGN_OR_RETURN(std::unique_ptr<STCSPolicy> policy, STCSPolicy::create(cfg.min_threshold, cfg.max_threshold));
    engine->merge_policy_ = std::move(policy);
  }
  // A compaction that published its output and was stopped while removing
  // its inputs is finished first: an input left published could hold data
  // whose tombstone the output purged. What it cannot remove now, the next
  // maintenance step retries.
  (void)finish_interrupted_retirements(cfg.data_dir);
  sweep_compaction_temps(cfg.data_dir);
  sweep_unpublished(cfg.data_dir, engine->table_dir());

  // Replay. A record whose key does not fit the table fails the open, but
  // only after the whole log was read, so damage is still found and kept.
  const fs::path wal_path = cfg.wal_dir / kWalFileName;
  std::optional<Error> key_error;
  WalScan scan;
  if (path_exists(wal_path.string())) {
    auto scanned = scan_wal(wal_path, [&](Mutation&& m) {
      if (key_error) return;
      auto key = m.partition_key_bytes(cfg.schema.partition_keys);
      if (!key) {
        key_error = std::move(key).error();
        return;
      }
      engine->memtable_.insert(memtable_key(std::move(*key)), std::move(m));
    });
    if (!scanned) return fail(std::move(scanned).error());
    scan = *scanned;
  }
  // Damage is kept aside before the log is opened for writing, which zeroes
  // what follows it (or rewrites a log of the first format).
  if (scan.needs_preserving()) {
    HX_ASSIGN_OR_RETURN(const fs::path copy, preserve_corrupt_wal(wal_path));
    const std::uint64_t dropped = scan.undecodable + (scan.damaged ? 1 : 0);
    std::string text = fmt::format(
        "WAL replay dropped {} record(s), the first at offset {}; the log as found is preserved at {}", dropped,
        scan.first_dropped_offset.value_or(scan.valid_prefix), copy.string());
    if (scan.damaged) {
      text += fmt::format(" (a damaged record ended reading: the {} byte(s) from offset {} could not be read)",
                          scan.file_length - scan.valid_prefix, scan.valid_prefix);
    }
    engine->open_warning_ = std::move(text);
  }
  HX_ASSIGN_OR_RETURN(Wal wal, Wal::open(wal_path, &scan));
  engine->wal_.emplace(std::move(wal));
  if (key_error) return fail(std::move(*key_error));
  HX_ASSIGN_OR_RETURN(engine->next_generation_, find_next_generation(cfg.data_dir));
  return engine;
}

}  // namespace hx::write
