#include "engine/storage_engine.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "engine/data_files.h"
#include "engine/discovered_types.h"
#include "engine/schema_check.h"
#include "engine/table_copies.h"
#include "engine/unmatched_tables.h"
#include "format/descriptor/path_parts.h"
#include "os/map_guard.h"
#include "schema/schema_registry.h"
#include "schema/files/schema_file_text.h"
#include "sstable/generation_files.h"
#include "sstable/row_decoder.h"

namespace hx {
namespace fs = std::filesystem;

namespace {

// A writer may publish and retire generations while the set is built (a
// compaction moves its output in, then unpublishes and removes its inputs).
// Listings are repeated until two in a row agree, and the set is built
// again when a generation it opens has been retired since the listing; a
// directory that keeps changing is taken as the last attempt found it.
constexpr int kListingAttempts = 5;
constexpr int kBuildAttempts = 5;

// Whether a listed generation has been retired since (its TOC.txt removed,
// as this system's writer retires one, or a Cassandra transaction log now
// marking it as a leftover), or a refused log completed: a walk of its
// directory no longer takes it. A Data.db missing beside a TOC.txt that is
// still there, with no log to say why, is damage, and reported as such.
bool retired_since_listed(const PlatformFs& platform_fs, const DataDirectoryScanOptions& options,
                          const fs::path& entry) {
  auto listed = listed_now(platform_fs, entry, options);
  return listed && !*listed;
}

}  // namespace

namespace engine_detail {

// One generation of the set.
struct SetGeneration {
  std::string path;       // canonical path of its Data.db: the set's key
  fs::path dir;           // the directory the walk found it in
  GenerationInput input;  // the reader and the decoder built for it at open; none when it failed
  // Why the generation could not be opened; its table answers with it.
  std::optional<Error> error;
  bool failed() const { return error.has_value(); }
};

using GenerationPtr = std::shared_ptr<const SetGeneration>;

// The schema of a table that had none registered when it entered the set
// (registered since, or found by the discovery hook), with the decoders
// built for it, one per generation of the table in set order.
struct LateSchema {
  std::shared_ptr<const TableSchema> schema;
  std::vector<std::shared_ptr<const GenerationDecoder>> decoders;
  // The table's user types, with those of the generations' headers when
  // the schema was discovered.
  std::shared_ptr<const UdtRegistry> udts;
};

// One table of the set. Immutable once in a set, apart from the late
// schema, which is found on the first read that needs it and kept for the
// table's lifetime (a refresh that changes the table builds a new one).
struct SetTable {
  std::string key;
  // The registered schema the generations' decoders were built with; none
  // when the registry holds none.
  std::shared_ptr<const TableSchema> registered;
  // The names the registry knows the table by; none for a bare table key.
  std::optional<SSTableKeyspaceTable> names;
  // The user types those decoders (and merges over them) resolve against.
  std::shared_ptr<const UdtRegistry> udts;
  std::vector<GenerationPtr> generations;
  // The first generation of the table that could not be opened: the table
  // answers with its error rather than from the other generations.
  GenerationPtr failed;
  // Why the table is not read though its generations opened: they were
  // found in directories that are not one table's.
  std::optional<Error> refusal;

  mutable std::mutex late_mutex;
  mutable std::shared_ptr<const LateSchema> late;
};

using TablePtr = std::shared_ptr<const SetTable>;

struct SetState {
  // Every generation once, in the order the set took them in.
  std::vector<GenerationPtr> generations;
  std::unordered_map<std::string, GenerationPtr> by_path;
  std::unordered_map<std::string, TablePtr> tables;
  // What the walk that built the set skipped, each naming the path.
  std::vector<std::string> warnings;
  // Whether that walk found no keyspace directory (nor any generation) in
  // the data directory.
  bool no_keyspace_directory = false;
  // The generations the last refresh could not open (it changed nothing
  // else): in no table, and tried again at the next refresh.
  std::vector<GenerationPtr> refused;
  // Set once the engine is closed (the set then empty): what every read and
  // refresh answers from then on.
  std::optional<Error> closed;
};

}  // namespace engine_detail

namespace {

using engine_detail::LateSchema;
using engine_detail::GenerationPtr;
using engine_detail::SetGeneration;
using engine_detail::SetState;
using engine_detail::SetTable;
using engine_detail::TablePtr;

// A discovered Data.db path with the canonical path it is opened from; or
// a transaction log the walk refused, filed as a generation that failed with
// `refusal`, so that its table answers with it.
struct FoundFile {
  fs::path found;
  std::string canonical;
  std::optional<Error> refusal;
  // The directory the walk listed it in, held: its files are opened from
  // there (none for a refused log).
  std::shared_ptr<const ListedDirectory> dir;
  // The files of its generation that listing met.
  std::vector<std::string> files;
};

// Each distinct file once, at the place it was first found: a link and its
// target (or two links to one file) are one generation. The refused logs
// follow.
std::vector<FoundFile> canonicalise(const DataDirectoryScan& scan) {
  std::vector<FoundFile> out;
  std::unordered_set<std::string> seen;
  out.reserve(scan.data_files.size() + scan.refused_logs.size());
  for (std::size_t i = 0; i < scan.data_files.size(); ++i) {
    const fs::path& found = scan.data_files[i];
    // (A listing whose directories were let go is opened by path.)
    const bool placed = i < scan.places.size();
    std::string canonical = placed ? scan.places[i].canonical.string() : canonical_path_or_self(found).string();
    if (!seen.insert(canonical).second) continue;
    out.push_back(FoundFile{found, std::move(canonical), std::nullopt, placed ? scan.places[i].dir : nullptr,
                            placed ? scan.places[i].files : std::vector<std::string>{}});
  }
  for (const RefusedTransactionLog& r : scan.refused_logs) {
    std::string canonical = canonical_path_or_self(r.log).string();
    if (!seen.insert(canonical).second) continue;
    out.push_back(FoundFile{r.log, std::move(canonical), r.error, nullptr, {}});
  }
  return out;
}

// Pins the directory a file was found in, when it was found in one, for
// the calls of this thread while it lives: the files of its generation are
// looked up there, never through its path again.
class FoundFilePin {
 public:
  explicit FoundFilePin(const FoundFile& file) {
    if (file.dir) pin_.emplace(file.dir->handle, file.dir->path.native());
  }

 private:
  std::optional<ScopedDirectoryPin> pin_;
};

// Whether a generation whose open failed went away meanwhile: the
// directory it was listed in has been removed since (a snapshot cleared, a
// table dropped), or, when `retired_counts`, its TOC.txt is gone from it
// (the generation retired, or removed with the directory's other files). A
// TOC.txt still there speaks for the files it lists, and the failure
// stands.
bool gone_since_listed(const FoundFile& file, bool retired_counts) {
  if (file.refusal || !file.dir) return false;
  if (file.dir->handle.removed()) return true;
  if (!retired_counts) return false;
  const FoundFilePin pin(file);
  return !entry_exists(toc_path_of(file.dir->path / file.found.filename()).native());
}

// Whether the directory a generation was listed in is no longer at the
// path the walk reached it by, another directory (or file) standing there
// now: a table directory replaced by a copy of itself, two exchanged. What
// went from the one listed (removed whole, or file by file) says nothing
// of the table, whose files are at the path still: its generations are
// neither gone nor being removed, and the directory is listed again.
bool replaced_since_listed(const FoundFile& file) {
  if (file.refusal || !file.dir) return false;
  auto now = stat_path(file.dir->path.native());
  return now && FileIdentity{now->device, now->inode} != file.dir->handle.identity();
}

// How often a generation whose open failed is looked at again, with a
// pause that doubles from the first, before its files are taken to stay as
// they are: a node removing them removes one after another, and the one it
// removed before the listing (Data.db, first in TOC.txt's order) may have
// failed the open a moment before it removes the next.
constexpr int kRemovalLooks = 5;
constexpr std::chrono::milliseconds kFirstRemovalPause{1};

// Whether a generation whose open failed is being removed, its TOC.txt
// aside: a second look at its directory finds fewer of its files than the
// listing met, now or after a few short pauses. Cassandra clears a
// snapshot, and drops a table, by removing the files in the order the
// directory lists them, so TOC.txt can outlive the components it lists; a
// generation whose files stay as they are is damaged. What is said of it
// when it is: its Data.db, and the files gone.
std::optional<std::string> being_removed(const FoundFile& file) {
  if (file.refusal || !file.dir || file.files.empty()) return std::nullopt;
  std::vector<std::string> gone;
  std::chrono::milliseconds pause = kFirstRemovalPause;
  for (int look = 1; gone.empty(); ++look) {
    if (look > 1) {
      if (look > kRemovalLooks) return std::nullopt;
      std::this_thread::sleep_for(pause);
      pause *= 2;
    }
    auto now = file.dir->handle.list(file.dir->path.native());
    if (!now) return std::nullopt;
    std::unordered_set<std::string> there;
    for (const NamedDirEntry& entry : *now) there.insert(entry.name);
    for (const std::string& name : file.files) {
      if (!there.contains(name)) gone.push_back(name);
    }
  }
  std::sort(gone.begin(), gone.end());
  std::string names;
  for (const std::string& name : gone) names += (names.empty() ? "" : ", ") + name;
  return fmt::format(
      "{} is not read: its files went while it was opened ({} of the {} its directory listed are gone: {}), as when "
      "a snapshot is cleared or a table dropped; it is taken as gone since the listing",
      path_display(file.found), gone.size(), file.files.size(), names);
}

// What two listings found, to tell whether a writer changed the directory
// between them.
bool same_listing(const DataDirectoryScan& a, const DataDirectoryScan& b) {
  return a.data_files == b.data_files &&
         std::equal(a.refused_logs.begin(), a.refused_logs.end(), b.refused_logs.begin(), b.refused_logs.end(),
                    [](const RefusedTransactionLog& x, const RefusedTransactionLog& y) { return x.log == y.log; }) &&
         std::equal(a.unlisted.begin(), a.unlisted.end(), b.unlisted.begin(), b.unlisted.end(),
                    [](const UnlistedDirectory& x, const UnlistedDirectory& y) { return x.path == y.path; });
}

// Whether a walk found nothing at all in the data directory: no keyspace
// directory (a system keyspace's aside), no generation, nothing it could
// not read (the mount point of a disk that is not mounted).
bool holds_no_keyspace_directory(const DataDirectoryScan& scan) {
  return scan.keyspaces.empty() && scan.data_files.empty() && scan.refused_logs.empty() && scan.unlisted.empty();
}

// Where a generation is filed, and the names its schema is registered by.
struct TablePlace {
  std::optional<std::string> key;
  std::optional<SSTableKeyspaceTable> names;  // when the key is "keyspace.table"
};

// The decoder's user-type registry must outlive it: the returned pointer
// owns both.
std::shared_ptr<const GenerationDecoder> tie_decoder(std::shared_ptr<const GenerationDecoder> decoder,
                                                     std::shared_ptr<const UdtRegistry> udts) {
  struct Owner {
    std::shared_ptr<const UdtRegistry> udts;
    std::shared_ptr<const GenerationDecoder> decoder;
  };
  auto owner = std::make_shared<Owner>(Owner{std::move(udts), std::move(decoder)});
  const GenerationDecoder* raw = owner->decoder.get();
  return std::shared_ptr<const GenerationDecoder>(std::move(owner), raw);
}

Result<std::shared_ptr<const GenerationDecoder>> build_decoder(const SSTableReader& reader, const TableSchema* schema,
                                                               const std::shared_ptr<const UdtRegistry>& udts) {
  HX_ASSIGN_OR_RETURN(auto decoder, GenerationDecoder::create(reader, schema, udts.get()));
  return tie_decoder(std::move(decoder), udts);
}

// What opening generations needs of the engine, for the open and a refresh.
class GenerationOpener {
 public:
  GenerationOpener(const Config& config, std::shared_ptr<const Platform> platform, std::shared_ptr<BlockCache> cache,
                   const SchemaRegistry* registry, std::optional<std::string> excluded_dir_name)
      : config_(config),
        platform_(std::move(platform)),
        cache_(std::move(cache)),
        registry_(registry),
        excluded_(std::move(excluded_dir_name)) {
    auto udts = std::make_shared<UdtRegistry>();
    if (registry_ != nullptr) {
      const GuardedUdtRegistry& guarded = *registry_->udts();
      std::shared_lock lock(guarded.mutex);
      *udts = guarded.registry;
    }
    udts_ = std::move(udts);
  }

  // A copy of the registry's user types taken when the opener was made:
  // types registered later reach only generations opened later.
  const std::shared_ptr<const UdtRegistry>& udts() const { return udts_; }

  // The walk files a generation by `check_sstable_table_key`, which falls
  // back on the reader's own table name (none for a generation that failed
  // to open) when the path gives no table.
  TablePlace place(const FoundFile& file, const SSTableReader* reader) const {
    const std::string found = file.found.string();
    TablePlace out;
    auto names = sstable_keyspace_table(found);
    if (excluded_) {
      out.key = check_sstable_table_key(found, *excluded_, reader ? std::string_view(reader->header().table_name) : "");
    } else {
      out.key = sstable_table_key(found);
    }
    if (out.key && names && *out.key == names->keyspace + "." + names->table) out.names = std::move(names);
    return out;
  }

  // The registered schema of a table; none when the registry holds none
  // for it (or the generation's path names no keyspace).
  std::shared_ptr<const TableSchema> registered_schema(const TablePlace& place) const {
    if (registry_ == nullptr || !place.names) return nullptr;
    auto schema = registry_->schema_for_sstable(place.names->keyspace, place.names->table);
    if (!schema) return nullptr;
    return std::make_shared<const TableSchema>(std::move(*schema));
  }

  // Every error of the open names a file: an operating-system error of the
  // Data.db itself says which one here.
  Result<std::shared_ptr<SSTableReader>> open_reader(const FoundFile& file) const {
    const FoundFilePin pin(file);
    auto reader = SSTableReader::open(file.canonical, config_, platform_, cache_);
    if (!reader && reader.error().kind() == ErrorKind::Io && reader.error().os_errno() != 0 &&
        reader.error().message().find(file.canonical) == std::string::npos &&
        reader.error().message().find(path_display(file.found.parent_path())) == std::string::npos) {
      return fail(Error::io_at(path_display(file.found), reader.error()));
    }
    return reader;
  }

  Result<GenerationPtr> finish(const FoundFile& file, std::shared_ptr<SSTableReader> reader,
                               const std::shared_ptr<const TableSchema>& schema) const {
    if (schema) {
      HX_TRY(check_schema_against_generation(*schema, *reader));
      reader->set_table_schema(schema);
    }
    HX_ASSIGN_OR_RETURN(auto decoder, build_decoder(*reader, schema.get(), udts_));
    auto generation = std::make_shared<SetGeneration>();
    generation->path = file.canonical;
    generation->dir = file.found.parent_path();
    generation->input = GenerationInput{std::move(reader), std::move(decoder)};
    return GenerationPtr(std::move(generation));
  }

 private:
  const Config& config_;
  std::shared_ptr<const Platform> platform_;
  std::shared_ptr<BlockCache> cache_;
  const SchemaRegistry* registry_;
  std::optional<std::string> excluded_;
  std::shared_ptr<const UdtRegistry> udts_;
};


// The next state of the set, assembled from a base state: its generations
// minus the vanished ones, then the new ones, each appended to its table.
// Tables nothing happened to are carried over as the same objects, so they
// keep their late schemas; so are the tables the build is told to keep as
// the base has them (those a new generation of failed to open in).
class StateBuilder {
 public:
  // `base` and `removed` must outlive the builder. `retired` tells a
  // generation retired since the listing (which a caller that may list
  // again does list again).
  StateBuilder(const SetState& base, const std::unordered_set<std::string>& removed, const GenerationOpener& opener,
               std::function<bool(const FoundFile&)> retired)
      : base_(base), removed_(removed), opener_(opener), retired_(std::move(retired)) {
    for (const auto& [key, table] : base.tables) {
      Draft& draft = drafts_[key];
      draft.registered = table->registered;
      draft.names = table->names;
      draft.udts = table->udts;
      draft.unchanged = table;
      for (const auto& g : table->generations) {
        if (removed.contains(g->path)) {
          draft.unchanged = nullptr;
        } else {
          draft.generations.push_back(g);
        }
      }
      order_.push_back(key);
    }
  }

  // Opens a new file and files it under its table; a table new to the set
  // takes its registered schema now. A generation that does not open is
  // filed as failed, so that its table answers with the error; the error is
  // returned too. One that went away while it was opened is passed over,
  // as one the listing did not meet: its directory removed since, or, with
  // `pass_over_retired`, its TOC.txt gone (a caller that may list again
  // does so instead: a compaction retires its inputs once its output is
  // published, and a listing from before that would miss the output); and
  // one being removed, not retired (or with `pass_over_retired`), whose
  // files are fewer than the listing met, which a warning names.
  Status add(const FoundFile& file, bool pass_over_retired) {
    if (file.refusal) return add_failed(file, *file.refusal);
    auto opened = opener_.open_reader(file);
    // (Its directory replaced since the listing: the caller lists again.)
    if (!opened && replaced_since_listed(file)) return add_failed(file, std::move(opened.error()));
    if (!opened && gone_since_listed(file, pass_over_retired)) {
      gone_.insert(file.canonical);
      return {};
    }
    if (!opened) {
      if (auto removal = being_removed(file); removal && (pass_over_retired || !retired_(file))) {
        gone_.insert(file.canonical);
        passed_over_.push_back(std::move(*removal));
        return {};
      }
    }
    if (!opened) return add_failed(file, std::move(opened.error()));
    std::shared_ptr<SSTableReader> reader = std::move(*opened);
    TablePlace place = opener_.place(file, reader.get());
    Draft* draft = place.key ? &draft_for(place) : nullptr;
    auto finished = opener_.finish(file, std::move(reader), draft ? draft->registered : nullptr);
    if (!finished) return add_failed(file, std::move(finished.error()));
    GenerationPtr generation = std::move(*finished);
    if (draft) {
      draft->unchanged = nullptr;
      // The newest copy of the types serves the table's merges; older
      // generations keep the copy their decoders were built with.
      draft->udts = opener_.udts();
      draft->generations.push_back(generation);
    }
    added_.push_back(Added{std::move(generation), std::move(place.key)});
    return {};
  }

  std::uint64_t added() const { return added_.size(); }
  // The generations passed over as gone since the listing, by canonical path.
  const std::unordered_set<std::string>& gone() const { return gone_; }
  // What is said of those of them being removed.
  const std::vector<std::string>& passed_over() const { return passed_over_; }

  // What the walk the state is built from found besides its generations,
  // and the generations passed over as being removed.
  void set_walk(DataDirectoryScan& scan) {
    next_->warnings = std::move(scan.warnings);
    next_->warnings.insert(next_->warnings.end(), passed_over_.begin(), passed_over_.end());
    next_->no_keyspace_directory = holds_no_keyspace_directory(scan);
  }

  // The state: the base's generations minus the removed ones, then those
  // opened and those that failed, each in its table.
  std::shared_ptr<const SetState> build() {
    for (const auto& g : base_.generations) {
      if (!removed_.contains(g->path)) next_->generations.push_back(g);
    }
    for (const Added& a : added_) next_->generations.push_back(a.generation);
    for (const Added& f : failed_) next_->generations.push_back(f.generation);
    for (const auto& g : next_->generations) next_->by_path.emplace(g->path, g);
    for (const std::string& key : order_) {
      Draft& draft = drafts_[key];
      if (draft.generations.empty()) continue;
      next_->tables.emplace(key, draft.unchanged ? draft.unchanged : make_table(key, draft));
    }
    return std::move(next_);
  }

  // The generations that failed to open, but those the base holds as failed
  // already (whose error the base tells the same).
  std::vector<GenerationPtr> failed_not_held() const {
    std::vector<GenerationPtr> out;
    for (const Added& f : failed_) {
      const auto held = base_.by_path.find(f.generation->path);
      if (held == base_.by_path.end() || !held->second->failed()) out.push_back(f.generation);
    }
    return out;
  }

 private:
  struct Draft {
    std::shared_ptr<const TableSchema> registered;
    std::optional<SSTableKeyspaceTable> names;
    std::shared_ptr<const UdtRegistry> udts;
    std::vector<GenerationPtr> generations;
    TablePtr unchanged;  // the base's table, while nothing about it changed
    GenerationPtr failed;
  };

  // A generation this build opened (or failed to), with the table it is
  // filed under.
  struct Added {
    GenerationPtr generation;
    std::optional<std::string> key;
  };

  // The draft of a generation's table, begun for a table new to the set.
  Draft& draft_for(TablePlace& place) {
    auto [it, fresh] = drafts_.try_emplace(*place.key);
    if (fresh) {
      it->second.registered = opener_.registered_schema(place);
      it->second.names = std::move(place.names);
      order_.push_back(*place.key);
    }
    return it->second;
  }

  Status add_failed(const FoundFile& file, Error error) {
    auto generation = std::make_shared<SetGeneration>();
    generation->path = file.canonical;
    generation->dir = file.found.parent_path();
    generation->error = error;
    TablePlace place = opener_.place(file, nullptr);
    if (place.key) {
      Draft& draft = draft_for(place);
      draft.unchanged = nullptr;
      if (!draft.failed) draft.failed = generation;
      draft.generations.push_back(generation);
    }
    failed_.push_back(Added{std::move(generation), std::move(place.key)});
    return fail(std::move(error));
  }

  static TablePtr make_table(const std::string& key, Draft& draft) {
    auto table = std::make_shared<SetTable>();
    table->failed = std::move(draft.failed);
    table->key = key;
    table->registered = std::move(draft.registered);
    table->names = std::move(draft.names);
    table->udts = std::move(draft.udts);
    table->generations = std::move(draft.generations);
    table->refusal = refusal_of_directories(key, *table);
    return table;
  }

  // Files of two directories are read as one table only where they are one
  // table's: a keyspace directory's <table>/ (the writer's) and
  // <table>-<id>/ (the node's). Whatever else the path names them, they are
  // the generations of two tables (two tables' snapshots of one tag, the
  // directories of a table dropped and created again under its name), and
  // merged they would answer rows of neither.
  static std::optional<Error> refusal_of_directories(const std::string& key, const SetTable& table) {
    std::vector<fs::path> dirs;
    for (const GenerationPtr& g : table.generations) {
      if (std::find(dirs.begin(), dirs.end(), g->dir) == dirs.end()) dirs.push_back(g->dir);
    }
    const TableDirectories kind = table_directories_kind(dirs);
    if (kind == TableDirectories::OneTable) return std::nullopt;
    std::sort(dirs.begin(), dirs.end());
    if (kind == TableDirectories::TwoIds) {
      return Error::schema(fmt::format(
          "Table {} is not read: its generations lie in {} directories, {}, whose ids are those of different tables "
          "of that name (a table dropped and created again), and the files of two tables are never read as one; "
          "open each directory alone to read its files as a table",
          key, dirs.size(), path_list_text(dirs)));
    }
    return Error::schema(fmt::format(
        "Table {} is not read: its generations lie in {} directories, {}, and the files of two directories are "
        "never read as one table; open each directory alone to read its files as a table",
        key, dirs.size(), path_list_text(dirs)));
  }

  const SetState& base_;
  const std::unordered_set<std::string>& removed_;
  const GenerationOpener& opener_;
  std::function<bool(const FoundFile&)> retired_;
  std::shared_ptr<SetState> next_ = std::make_shared<SetState>();
  std::unordered_map<std::string, Draft> drafts_;
  std::vector<std::string> order_;
  std::vector<Added> added_;
  std::vector<Added> failed_;
  std::unordered_set<std::string> gone_;
  std::vector<std::string> passed_over_;
};

// A qualified reference matches only its own keyspace's table, a bare one
// only a table filed under a bare name: "ks.t" is never another keyspace's
// "t", nor a table whose keyspace is unknown.
TablePtr find_table(const SetState& state, std::string_view reference) {
  auto it = state.tables.find(std::string(reference));
  return it == state.tables.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<const SSTableReader>> readers_of(const SetTable& table) {
  std::vector<std::shared_ptr<const SSTableReader>> out;
  out.reserve(table.generations.size());
  for (const auto& g : table.generations) {
    if (!g->failed()) out.push_back(g->input.reader);
  }
  return out;
}

// A discovered schema names a non-frozen user type without its fields; the
// generations' headers declare them (each type with the longest field list
// any of them gives, as discovery merged them), so they join the user types
// the table's reads resolve names with.
Result<std::shared_ptr<const UdtRegistry>> with_header_user_types(const SetTable& table, std::string_view keyspace) {
  auto udts = std::make_shared<UdtRegistry>();
  if (table.udts) *udts = *table.udts;
  HX_ASSIGN_OR_RETURN(const UdtRegistry merged, merged_user_types(declared_types_of(readers_of(table)), keyspace));
  if (const auto* found = merged.keyspace_udts(keyspace)) {
    for (const auto& [name, definition] : *found) udts->register_udt(definition);
  }
  return std::shared_ptr<const UdtRegistry>(std::move(udts));
}

Result<std::shared_ptr<const LateSchema>> resolve_late_schema(const SetTable& table, const SchemaRegistry* registry,
                                                              const SchemaDiscoveryHook& hook) {
  std::lock_guard lock(table.late_mutex);
  if (table.late) return table.late;
  std::shared_ptr<const TableSchema> schema;
  std::shared_ptr<const UdtRegistry> udts = table.udts;
  if (registry != nullptr && table.names) {
    if (auto registered = registry->schema_for_sstable(table.names->keyspace, table.names->table)) {
      schema = std::make_shared<const TableSchema>(std::move(*registered));
      for (const auto& g : table.generations) HX_TRY(check_schema_against_generation(*schema, *g->input.reader));
    }
  }
  if (!schema && !hook) {
    return fail(Error::schema(
        fmt::format("Table '{}' has no registered schema: load a schema file that defines it", table.key)));
  }
  if (!schema) {
    auto discovered = hook(readers_of(table), table.names);
    if (!discovered) {
      return fail(Error::make(discovered.error().kind(), fmt::format("Schema discovery for table '{}' failed: {}",
                                                                     table.key, discovered.error().message())));
    }
    if (!*discovered) {
      return fail(Error::schema(fmt::format("Schema discovery for table '{}' found no schema", table.key)));
    }
    HX_ASSIGN_OR_RETURN(udts, with_header_user_types(table, (*discovered)->keyspace));
    // The headers' user types are known only now: the discovered columns
    // take their trees with the fields filled in from them.
    TableSchema resolved = **discovered;
    resolve_column_types(resolved, udts.get());
    // A materialized view the schema defines is read with the columns its
    // files declare, and its rows by its definition.
    if (registry != nullptr && table.names) {
      if (auto rule = registry->view_rows(table.names->keyspace, table.names->table)) resolved.row_liveness = *rule;
    }
    schema = std::make_shared<const TableSchema>(std::move(resolved));
  }
  auto out = std::make_shared<LateSchema>();
  out->schema = std::move(schema);
  out->udts = std::move(udts);
  for (const auto& g : table.generations) {
    HX_ASSIGN_OR_RETURN(auto decoder, build_decoder(*g->input.reader, out->schema.get(), out->udts));
    out->decoders.push_back(std::move(decoder));
  }
  table.late = out;
  return std::shared_ptr<const LateSchema>(std::move(out));
}

}  // namespace

StorageEngine::StorageEngine(OpenKey, fs::path data_dir, StorageEngineOptions options)
    : data_dir_(std::move(data_dir)),
      scan_options_(std::move(options.scan)),
      config_(std::move(options.config)),
      platform_(std::move(options.platform)),
      registry_(std::move(options.registry)),
      discover_schema_(std::move(options.discover_schema)),
      block_cache_(BlockCache::from_config(config_)),
      state_(std::make_shared<const SetState>()) {}

StorageEngine::~StorageEngine() = default;

namespace {

Result<std::shared_ptr<const Platform>> platform_for(StorageEngineOptions& options) {
  if (options.platform) return options.platform;
  return Platform::create(options.config);
}

}  // namespace

Result<std::shared_ptr<StorageEngine>> StorageEngine::open(fs::path data_dir, StorageEngineOptions options) {
  HX_ASSIGN_OR_RETURN(options.platform, platform_for(options));
  const PlatformFs& platform_fs = options.platform->fs();
  if (options.create_missing) {
    if (auto created = platform_fs.create_dir_all(data_dir); !created) {
      return fail(Error::io_at(path_display(data_dir), created.error()));
    }
  }
  auto engine = std::make_shared<StorageEngine>(OpenKey{}, std::move(data_dir), std::move(options));
  HX_ASSIGN_OR_RETURN(DataDirectoryScan scan, engine->scan());
  const GenerationOpener opener(engine->config_, engine->platform_, engine->block_cache_, engine->registry_.get(),
                                data_directory_own_name(engine->data_dir_));
  const SetState empty;
  const std::unordered_set<std::string> none_removed;
  for (int attempt = 1;; ++attempt) {
    StateBuilder builder(empty, none_removed, opener, [&](const FoundFile& file) {
      return retired_since_listed(platform_fs, engine->scan_options_, file.found);
    });
    // A generation that does not open stays in the set as failed: its table
    // answers with the error, every other table reads on. One retired since
    // the listing is no failure: the directory is listed again.
    bool retired = false;
    for (const FoundFile& file : canonicalise(scan)) {
      if (!builder.add(file, attempt == kBuildAttempts) && attempt < kBuildAttempts &&
          (retired_since_listed(platform_fs, engine->scan_options_, file.found) || replaced_since_listed(file))) {
        retired = true;
        break;
      }
    }
    if (retired) {
      scan.places.clear();
      HX_ASSIGN_OR_RETURN(scan, engine->scan());
      continue;
    }
    builder.set_walk(scan);
    engine->state_ = builder.build();
    return engine;
  }
}

Result<DataDirectoryScan> StorageEngine::scan() const {
  // One listing taken while a compaction publishes can miss its output
  // (moved in behind the listing's position) and skip its inputs (their
  // TOC.txt removed before they were looked at), and rows would vanish
  // from the set. A second listing that agrees shows no such change under
  // way.
  HX_ASSIGN_OR_RETURN(DataDirectoryScan last, scan_data_directory(platform_->fs(), data_dir_, scan_options_));
  for (int listing = 1; listing < kListingAttempts; ++listing) {
    // Only the last listing's directories are opened from: the others let
    // theirs go before the next is taken, so a listing holds one descriptor
    // a directory at most.
    last.places.clear();
    HX_ASSIGN_OR_RETURN(DataDirectoryScan again, scan_data_directory(platform_->fs(), data_dir_, scan_options_));
    const bool settled = same_listing(again, last);
    last = std::move(again);
    if (settled) break;
  }
  return last;
}

std::shared_ptr<const SetState> StorageEngine::snapshot() const {
  std::shared_lock lock(state_mutex_);
  return state_;
}

Result<TableReadSet> StorageEngine::read_set(std::string_view table_reference) const {
  // Every statement's reads start here: whatever SIGBUS handler was
  // installed since the maps were made, a read of a file cut short fails
  // naming it rather than faulting for ever or ending the process.
  guard_reads_from_here();
  const std::shared_ptr<const SetState> state = snapshot();
  if (state->closed) return fail(*state->closed);
  const TablePtr table = find_table(*state, table_reference);
  if (!table) {
    if (auto declared = declared_empty_table(table_reference)) return std::move(*declared);
    return fail(Error::not_found(
        fmt::format("Table '{}' has no SSTables under data directory {}", table_reference, data_dir_.string())));
  }
  if (table->refusal) return fail(*table->refusal);
  if (table->failed) return fail(*table->failed->error);
  TableReadSet out;
  out.table_key = table->key;
  out.udts = table->udts;
  out.generations.reserve(table->generations.size());
  if (table->registered) {
    out.schema = table->registered;
    for (const auto& g : table->generations) out.generations.push_back(g->input);
  } else {
    HX_ASSIGN_OR_RETURN(const std::shared_ptr<const LateSchema> late,
                        resolve_late_schema(*table, registry_.get(), discover_schema_));
    out.schema = late->schema;
    out.udts = late->udts;
    for (size_t i = 0; i < table->generations.size(); ++i) {
      out.generations.push_back(GenerationInput{table->generations[i]->input.reader, late->decoders[i]});
    }
  }
  // The table's list is in the order the walks found the files; a read
  // merges them newest first, whatever that order was.
  order_newest_first(out.generations);
  return out;
}

std::optional<TableReadSet> StorageEngine::declared_empty_table(std::string_view table_reference) const {
  // Only a qualified reference names a registered table unambiguously.
  const auto dot = table_reference.find('.');
  if (registry_ == nullptr || dot == std::string_view::npos) return std::nullopt;
  auto schema = registry_->schema_for_sstable(table_reference.substr(0, dot), table_reference.substr(dot + 1));
  if (!schema) return std::nullopt;
  TableReadSet out;
  out.table_key = std::string(table_reference);
  out.schema = std::make_shared<const TableSchema>(std::move(*schema));
  auto udts = std::make_shared<UdtRegistry>();
  {
    const GuardedUdtRegistry& guarded = *registry_->udts();
    std::shared_lock lock(guarded.mutex);
    *udts = guarded.registry;
  }
  out.udts = std::move(udts);
  return out;
}

std::vector<std::shared_ptr<const SSTableReader>> StorageEngine::readers_for_table(
    std::string_view table_reference) const {
  const std::shared_ptr<const SetState> state = snapshot();
  const TablePtr table = find_table(*state, table_reference);
  if (!table) return {};
  return readers_of(*table);
}

std::vector<std::string> StorageEngine::table_keys() const {
  const std::shared_ptr<const SetState> state = snapshot();
  std::vector<std::string> out;
  out.reserve(state->tables.size());
  for (const auto& [key, table] : state->tables) out.push_back(key);
  std::sort(out.begin(), out.end());
  return out;
}

StorageStats StorageEngine::stats() const {
  const std::shared_ptr<const SetState> state = snapshot();
  StorageStats out;
  out.total_tables = state->tables.size();
  for (const auto& g : state->refused) out.failed_generations.push_back(g->error->to_string());
  for (const auto& g : state->generations) {
    if (g->failed()) {
      out.failed_generations.push_back(g->error->to_string());
      continue;
    }
    ++out.sstable_count;
    const SSTableReader& r = *g->input.reader;
    out.total_size += r.file_size();
    // Cassandra's generations record their partition count in Statistics.db
    // (the partition-size histogram counts each partition once); a Data.db
    // of this system's own layout carries it in its header.
    out.total_entries += r.statistics() ? r.statistics()->estimated_partitions : r.header().stats.count;
  }
  out.average_size = out.sstable_count == 0 ? 0 : out.total_size / out.sstable_count;
  return out;
}

BlockCacheCounters StorageEngine::block_cache_counters() const {
  if (!block_cache_) return {};
  return BlockCacheCounters{block_cache_->hits(), block_cache_->misses()};
}

namespace {

// The error of a refresh that could not open some generations: the one
// error, or every one's text in one error, of their kind when they share a
// one-text kind.
Error refusal_error(std::vector<Error> refusals) {
  if (refusals.size() == 1) return std::move(refusals.front());
  const ErrorKind kind = refusals.front().kind();
  const bool shared =
      is_one_text_kind(kind) && std::all_of(refusals.begin(), refusals.end(), [&](const Error& e) { return e.kind() == kind; });
  std::string text;
  for (const Error& e : refusals) {
    if (!text.empty()) text += "; ";
    text += shared ? e.message() : e.to_string();
  }
  return Error::make(shared ? kind : ErrorKind::Storage,
                     fmt::format("{} generations could not be opened: {}", refusals.size(), text));
}

// A directory a listing could not list holds, for all a refresh knows, what
// it held: not nothing. The data directory itself (missing, a link to
// nothing, no directory, no permission), or a directory below it that holds
// generations of the set, that could not be listed fails the refresh,
// naming it and why, so that the set stays as it was and a later refresh
// that lists it again finds the files it holds where they were. One below
// it that holds none of the set's generations (a lost+found no one may
// read) is only named by the listing's warning, as at the open.
std::optional<Error> unlisted_refusal(const DataDirectoryScan& scan, const SetState& held, const fs::path& data_dir) {
  std::vector<const UnlistedDirectory*> holding;
  for (const UnlistedDirectory& u : scan.unlisted) {
    const bool holds =
        u.path == data_dir || std::any_of(held.generations.begin(), held.generations.end(),
                                          [&](const GenerationPtr& g) { return at_or_below(g->dir, u.path); });
    if (holds) holding.push_back(&u);
  }
  if (holding.empty()) return std::nullopt;
  if (holding.size() == 1) return holding.front()->error;
  // Several: one error naming each, of their OS error when they share one.
  const int shared = holding.front()->error.os_errno();
  const bool same = std::all_of(holding.begin(), holding.end(),
                                [&](const UnlistedDirectory* u) { return u->error.os_errno() == shared; });
  if (same && shared != 0) {
    std::vector<fs::path> paths;
    for (const UnlistedDirectory* u : holding) paths.push_back(u->path);
    return Error::io_at(fmt::format("Failed to read {} directories, {}", paths.size(), path_list_text(paths)),
                        Error::io_errno(shared));
  }
  std::string text;
  for (const UnlistedDirectory* u : holding) {
    if (!text.empty()) text += "; ";
    text += u->error.message();
  }
  return Error::io_other(std::move(text));
}

// Whether any file of an opened generation changed (or went) since it was
// opened: such a generation is opened again rather than kept.
bool generation_changed(const SSTableReader& reader, const FoundFile& found) {
  const FoundFilePin pin(found);
  auto now = stamp_generation_files(reader.path());
  return !now || *now != reader.component_stamps();
}

// How many of the first names a warning lists.
constexpr std::size_t kNamesListed = 5;

// "a, b, c and 4 more": the first names of a sorted list.
std::string first_names_text(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  std::string text;
  for (std::size_t i = 0; i < names.size() && i < kNamesListed; ++i) {
    if (i > 0) text += ", ";
    text += names[i];
  }
  if (names.size() > kNamesListed) text += fmt::format(" and {} more", names.size() - kNamesListed);
  return text;
}

// What a refresh says of the tables it removed because their directories
// are gone from the listing (a table dropped, a keyspace directory emptied
// or renamed away, a directory replaced by a file, the disk they were on no
// longer mounted): an empty answer would otherwise look like an empty
// table. A table whose directory is still listed but holds no generation
// (truncated) is told nothing.
std::optional<std::string> removed_tables_warning(const SetState& before, const SetState& after,
                                                  const DataDirectoryScan& scan, const fs::path& data_dir) {
  const std::set<fs::path> listed(scan.listed.begin(), scan.listed.end());
  std::vector<std::string> gone;
  for (const auto& [key, table] : before.tables) {
    if (after.tables.contains(key)) continue;
    const bool dir_listed = std::any_of(table->generations.begin(), table->generations.end(),
                                        [&](const GenerationPtr& g) { return listed.contains(g->dir); });
    if (!dir_listed) gone.push_back(key);
  }
  if (gone.empty()) return std::nullopt;
  const std::size_t count = gone.size();
  const bool one = count == 1;
  return fmt::format("{} {} no longer read: {} gone from data directory {} (removed, renamed away, or no longer {}): {}",
                     count, one ? "table is" : "tables are", one ? "its directory is" : "their directories are",
                     path_display(data_dir), one ? "a directory" : "directories", first_names_text(std::move(gone)));
}

}  // namespace

Result<RefreshReport> StorageEngine::refresh(const ListingCheck& check) {
  std::lock_guard refresh_lock(refresh_mutex_);
  if (const std::shared_ptr<const SetState> state = snapshot(); state->closed) return fail(*state->closed);
  for (int attempt = 1;; ++attempt) {
    HX_ASSIGN_OR_RETURN(std::optional<RefreshReport> report, refresh_from_listing(attempt < kBuildAttempts, check));
    if (report) return std::move(*report);
  }
}

Result<std::optional<RefreshReport>> StorageEngine::refresh_from_listing(bool retry_retired,
                                                                        const ListingCheck& check) {
  HX_ASSIGN_OR_RETURN(DataDirectoryScan scan, this->scan());
  if (check) HX_TRY(check(scan));
  const std::vector<FoundFile> files = canonicalise(scan);
  // Only refreshes replace the state, and they run one at a time: this
  // snapshot stays the current state until the swap below.
  const std::shared_ptr<const SetState> old = snapshot();
  if (auto refused = unlisted_refusal(scan, *old, data_dir_)) return fail(std::move(*refused));

  std::unordered_set<std::string> present;
  std::unordered_set<std::string> reopened;
  std::vector<const FoundFile*> to_open;
  for (const FoundFile& f : files) {
    present.insert(f.canonical);
    const auto held = old->by_path.find(f.canonical);
    if (held == old->by_path.end()) {
      to_open.push_back(&f);
    } else if (held->second->failed() || generation_changed(*held->second->input.reader, f)) {
      // A generation that failed is tried again; one whose files changed
      // (a copy completed, a file replaced) is read afresh.
      reopened.insert(f.canonical);
      to_open.push_back(&f);
    }
  }
  std::unordered_set<std::string> removed = reopened;
  std::uint64_t vanished = 0;
  for (const auto& g : old->generations) {
    if (!present.contains(g->path)) {
      removed.insert(g->path);
      ++vanished;
    }
  }
  RefreshReport report;
  report.readers_removed = vanished;
  report.warnings = scan.warnings;
  if (to_open.empty() && removed.empty()) {
    report.tables_scanned = old->tables.size();
    // (A generation the last refresh refused that has gone since is no
    // longer told.)
    const bool no_keyspace_directory = holds_no_keyspace_directory(scan);
    if (old->warnings != scan.warnings || !old->refused.empty() ||
        old->no_keyspace_directory != no_keyspace_directory) {
      auto next = std::make_shared<SetState>(*old);
      next->warnings = std::move(scan.warnings);
      next->no_keyspace_directory = no_keyspace_directory;
      next->refused.clear();
      std::unique_lock lock(state_mutex_);
      state_ = std::move(next);
    }
    return report;
  }

  const GenerationOpener opener(config_, platform_, block_cache_, registry_.get(), data_directory_own_name(data_dir_));
  // Nothing shared changes until every new generation has been tried.
  StateBuilder builder(*old, removed, opener, [this](const FoundFile& file) {
    return retired_since_listed(platform_->fs(), scan_options_, file.found);
  });
  std::vector<Error> refusals;
  for (const FoundFile* file : to_open) {
    if (Status added = builder.add(*file, !retry_retired); !added) {
      // Retired since the listing (a compaction's input), or its directory
      // replaced: list again.
      if (retry_retired &&
          (retired_since_listed(platform_->fs(), scan_options_, file->found) || replaced_since_listed(*file))) {
        return std::nullopt;
      }
      refusals.push_back(std::move(added.error()));
    }
  }
  if (!refusals.empty()) {
    // A refresh that fails changes nothing that is read: every table keeps
    // its generations as they were, new ones out and vanished ones still
    // held, so that a removal is applied, and told, by the refresh that
    // succeeds. The generations that did not open are held aside, counted
    // as failed until a refresh opens them or finds them gone.
    auto kept = std::make_shared<SetState>(*old);
    kept->refused = builder.failed_not_held();
    {
      std::unique_lock lock(state_mutex_);
      state_ = std::move(kept);
    }
    return fail(refusal_error(std::move(refusals)));
  }
  builder.set_walk(scan);
  report.warnings.insert(report.warnings.end(), builder.passed_over().begin(), builder.passed_over().end());
  std::shared_ptr<const SetState> next = builder.build();
  report.readers_added = builder.added();
  report.tables_scanned = next->tables.size();
  // A generation held before that went away while it was opened again is
  // one gone since the listing.
  for (const std::string& gone : builder.gone()) report.readers_removed += old->by_path.contains(gone) ? 1 : 0;
  if (auto removal = removed_tables_warning(*old, *next, scan, data_dir_)) report.warnings.push_back(std::move(*removal));
  {
    std::unique_lock lock(state_mutex_);
    state_ = std::move(next);
  }
  return report;
}

void StorageEngine::close(Error refusal) {
  // After a refresh in progress, which would put a set back.
  std::lock_guard refresh_lock(refresh_mutex_);
  auto closed = std::make_shared<SetState>();
  closed->closed = std::move(refusal);
  std::shared_ptr<const SetState> released;
  {
    std::unique_lock lock(state_mutex_);
    released = std::exchange(state_, std::move(closed));
  }
  // Released outside the lock: the readers no running read holds close
  // their files and maps here.
  released.reset();
}

std::vector<std::string> StorageEngine::warnings() const { return snapshot()->warnings; }

std::vector<std::string> StorageEngine::schema_warnings(const std::vector<SSTableKeyspaceTable>& written,
                                                       const std::vector<SSTableKeyspaceTable>& told_apart) const {
  std::vector<std::string> out;
  if (!registry_) return out;
  const std::shared_ptr<const SetState> state = snapshot();
  std::vector<TablePtr> tables;
  for (const auto& [key, table] : state->tables) tables.push_back(table);
  std::sort(tables.begin(), tables.end(), [](const TablePtr& a, const TablePtr& b) { return a->key < b->key; });
  std::set<std::pair<std::string, std::string>> with_files;
  std::vector<SSTableKeyspaceTable> read_without_schema;
  for (const TablePtr& table : tables) {
    // A table's snapshot or backups read as a table of its own is told by
    // the walk's warning, which names the table it copies.
    const bool copy = std::any_of(table->generations.begin(), table->generations.end(),
                                  [](const GenerationPtr& g) { return table_copies_of(g->dir).has_value(); });
    if (copy) continue;
    if (!table->names) {
      // Generations of the data directory itself: filed by a bare name.
      if (!table->registered) read_without_schema.push_back(SSTableKeyspaceTable{"", table->key});
      continue;
    }
    with_files.emplace(table->names->keyspace, table->names->table);
    if (!table->registered) {
      // A materialized view the schema defines is the schema's, though its
      // columns are read as its files declare them.
      if (registry_->view_rows(table->names->keyspace, table->names->table)) continue;
      read_without_schema.push_back(*table->names);
    } else if (!table->refusal) {
      for (std::string& w : readded_column_warnings(*table->registered, readers_of(*table))) {
        out.push_back(std::move(w));
      }
    }
  }
  if (scan_options_.table_filter) return out;
  if (state->no_keyspace_directory && written.empty()) {
    // Every declared table reads as empty: most often the disk that holds
    // them is not mounted at the data directory, or the path is another.
    // (A database that writes here makes its keyspace directory as it
    // flushes: empty, it is new.)
    std::vector<std::string> declared;
    for (const TableSchema& schema : registry_->list_tables()) {
      const SSTableKeyspaceTable table{schema.keyspace, schema.table};
      if (std::find(told_apart.begin(), told_apart.end(), table) != told_apart.end()) continue;
      declared.push_back(schema.keyspace + "." + schema.table);
    }
    if (!declared.empty()) {
      const std::size_t count = declared.size();
      out.push_back(fmt::format(
          "Data directory {} holds no keyspace directory, yet the schema declares {} {} ({}): {} as empty (is the "
          "disk that holds {} mounted there?)",
          path_display(data_dir_), count, count == 1 ? "table" : "tables", first_names_text(std::move(declared)),
          count == 1 ? "it reads" : "each reads", count == 1 ? "it" : "them"));
    }
  }
  std::vector<SSTableKeyspaceTable> declared_without_files;
  for (const TableSchema& schema : registry_->list_tables()) {
    const SSTableKeyspaceTable declared{schema.keyspace, schema.table};
    if (with_files.contains({schema.keyspace, schema.table}) ||
        std::find(told_apart.begin(), told_apart.end(), declared) != told_apart.end()) {
      continue;
    }
    declared_without_files.push_back(declared);
  }
  for (std::string& w : unmatched_table_warnings(declared_without_files, read_without_schema, data_dir_, written)) {
    out.push_back(std::move(w));
  }
  return out;
}

}  // namespace hx
