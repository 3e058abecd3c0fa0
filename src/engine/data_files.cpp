#include "engine/data_files.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "base/utf8_validation.h"
#include "engine/generations_in_motion.h"
#include "engine/table_copies.h"
#include "engine/transaction_logs.h"
#include "format/descriptor/path_parts.h"
#include "format/descriptor/sstable_paths.h"
#include "os/directory.h"
#include "os/file.h"
#include "schema/files/schema_file_text.h"

namespace hx {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDataFileSuffix = "-Data.db";
constexpr std::string_view kDataComponent = "Data.db";
constexpr std::string_view kTocComponent = "TOC.txt";
constexpr std::string_view kTocSuffix = "-TOC.txt";
constexpr std::string_view kAppleDoublePrefix = "._";
// The table name placeholder of generations that carry no name of their own.
constexpr std::string_view kPlaceholderTable = "test_table";

// Hidden names are never Cassandra's (keyspace and table names are word
// characters, generation files begin with their format or keyspace) but are
// what a writer keeps its unfinished work under: a component file being
// written beside its final name, a compaction's temporary directory. A walk
// racing such a writer must not take a half-written TOC.txt for a published
// generation, nor the compaction's output before it is moved into place.
bool usable_entry_name(std::string_view name) {
  return !name.empty() && !name.starts_with('.') && is_valid_utf8(name);
}

std::optional<std::string_view> usable_dir_name(const std::optional<PathParts>& dir) {
  if (!dir) return std::nullopt;
  auto name = dir->file_name();
  if (!name || !is_valid_utf8(*name)) return std::nullopt;
  return name;
}

}  // namespace

std::string missing_table_message(std::string_view table) {
  const auto dot = table.find('.');
  if (dot != std::string_view::npos && table.starts_with(kSystemKeyspacePrefix)) {
    return fmt::format("table {} does not exist: keyspaces whose names begin with \"{}\" are not read", table,
                       kSystemKeyspacePrefix);
  }
  return fmt::format("table {} does not exist", table);
}

bool is_data_file_name(std::string_view name) {
  return name.size() >= kDataFileSuffix.size() && name.ends_with(kDataFileSuffix) &&
         !name.starts_with(kAppleDoublePrefix);
}

namespace {

// Cassandra's copies of a table's generations, inside its directory:
// incremental backups (hard links to each generation as it is written) and
// snapshots. Neither is part of the live set; read, they would be counted
// and answered twice, as a table of their own.
bool is_copies_directory(std::string_view name) { return name == "backups" || name == "snapshots"; }

bool is_toc_file_name(std::string_view name) {
  return name.size() > kTocSuffix.size() && name.ends_with(kTocSuffix) && !name.starts_with(kAppleDoublePrefix);
}

// Whether the walk descends into a directory named `name`, `below` levels
// below the data directory: none past its depth, hidden or not UTF-8, a
// system keyspace, or a table's backups/ or snapshots/.
bool descends_into(std::string_view name, unsigned below) {
  if (below > kDataFileWalkDepth || !usable_entry_name(name)) return false;
  if (below == 1 && name.starts_with(kSystemKeyspacePrefix)) return false;
  return !(below == 3 && is_copies_directory(name));
}

fs::path data_path_of(const fs::path& toc_file) {
  std::string name = toc_file.filename().string();
  name.replace(name.size() - kTocComponent.size(), kTocComponent.size(), kDataComponent);
  return toc_file.parent_path() / name;
}

}  // namespace

std::string unpublished_generation_warning(const fs::path& dir, std::string_view base, std::vector<std::string> files) {
  std::sort(files.begin(), files.end());
  std::string list;
  for (const std::string& f : files) {
    if (!list.empty()) list += ", ";
    list += f;
  }
  return fmt::format(
      "{}: no {}{} beside its files, so the generation is not read (it may still be being copied in, or it lost its "
      "{}); its files are left as they are: {}",
      path_display(dir / base), base, kTocSuffix, kTocComponent, list);
}

std::vector<std::string> files_of_generation(const std::vector<std::string>& names, std::string_view base) {
  std::vector<std::string> out;
  for (const std::string& n : names) {
    if (n.size() > base.size() && n.starts_with(base) && n[base.size()] == '-') out.push_back(n);
  }
  return out;
}

bool at_or_below(const fs::path& path, const fs::path& dir) {
  return std::mismatch(dir.begin(), dir.end(), path.begin(), path.end()).first == dir.end();
}

Result<std::optional<DirEntry>> next_listed_entry(DirStream& listing, const fs::path& dir) {
  auto next = listing.next();
  if (!next) return fail(Error::io_at(fmt::format("Failed to read directory {}", path_display(dir)), next.error()));
  return next;
}

fs::path toc_path_of(const fs::path& data_file) {
  std::string name = data_file.filename().string();
  name.replace(name.size() - kDataComponent.size(), kDataComponent.size(), kTocComponent);
  return data_file.parent_path() / name;
}

namespace {

// Whether following a link failed because it leads nowhere (to nothing,
// through a file, round a loop of links), rather than for an I/O error or
// want of permission, which are not nothing.
bool leads_nowhere(const Error& error) {
  const int e = error.os_errno();
  return e == ENOENT || e == ENOTDIR || e == ELOOP;
}

// "Failed to read <what> <dir>", and where it leads when it is a link that
// leads nowhere (to a disk no longer mounted, say).
std::string unread_directory_text(std::string_view what, const fs::path& dir, const Error& cause) {
  std::string text = fmt::format("Failed to read {} {}", what, path_display(dir));
  if (!leads_nowhere(cause)) return text;
  if (auto target = link_target(dir)) text += fmt::format(" (a symbolic link to {})", path_display(*target));
  return text;
}

// Whether a link leads to a directory: not when it leads nowhere; the error
// of any other failure to follow it.
Result<bool> link_leads_to_directory(const fs::path& link) {
  auto type = path_type(link);
  if (type) return *type == fs::file_type::directory;
  if (leads_nowhere(type.error())) return false;
  return fail(std::move(type).error());
}

// Whether `dir` lies below `ancestor`, component by component.
bool lies_below(const fs::path& dir, const fs::path& ancestor) {
  auto [a, d] = std::mismatch(ancestor.begin(), ancestor.end(), dir.begin(), dir.end());
  return a == ancestor.end() && d != dir.end();
}

// What the walk says of a directory it meets again through a link: a link
// to a directory above it (a loop), or a second way to a directory it read.
std::string directory_met_again_warning(const fs::path& dir, const fs::path& real, const fs::path& first) {
  if (lies_below(dir, first)) {
    return fmt::format(
        "Directory {} is not read: a symbolic link leads it back to {}, a directory above it (a loop), which the walk "
        "reads once",
        path_display(dir), path_display(first));
  }
  return fmt::format(
      "Directory {} is not read: through a symbolic link it is {}, read already as {}; a directory is read once",
      path_display(dir), path_display(real), path_display(first));
}

// A walk that finds the tree changed under it is thrown away and done
// again, this many times at most, after a pause that doubles each time.
constexpr int kWalkAttempts = 5;
constexpr std::chrono::milliseconds kFirstWalkPause{1};

// A directory a walk found changed under it, and how.
struct WalkChange {
  fs::path dir;
  std::string what;
};

// A directory a walk has opened and listed: the path it reached it by (as
// given, links followed as the walk followed them) and the directory it
// listed there, held.
struct Walked {
  fs::path at;
  std::shared_ptr<const ListedDirectory> held;
  unsigned level;     // below the data directory
  bool through_link;  // reached through a link the walk followed
};

// What stands at `path` now, for a message, when looking it up failed with
// `error`: "a symbolic link to <target> that leads nowhere is there now",
// "nothing is there now", or the failure.
std::string what_is_at(const fs::path& path, const Error& error) {
  const int e = error.os_errno();
  if (leads_nowhere(error)) {
    if (auto target = link_target(path)) {
      return fmt::format("a symbolic link to {} that leads nowhere is there now", path_display(*target));
    }
  }
  if (e == ENOENT) return "nothing is there now";
  if (e == ENOTDIR) return "no directory leads there now";
  return fmt::format("{} cannot be looked up now: {}", path_display(path), error.to_string());
}

class DataDirectoryWalk {
 public:
  DataDirectoryWalk(const PlatformFs& fs, const fs::path& data_dir, const DataDirectoryScanOptions& options)
      : fs_(fs), data_dir_(data_dir), options_(options) {}

  // Walks the data directory, then the directories its links lead to.
  Status walk_all() {
    const fs::path real = canonical_path_or_self(data_dir_);
    auto held = open_dir_handle(data_dir_);
    if (!held) {
      // The data directory that is there but cannot be listed would
      // otherwise open as an empty database. A missing one holds nothing,
      // and is named in `unlisted` for a caller that read generations from
      // it (a refresh).
      Error error = Error::io_at(unread_directory_text("data directory", data_dir_, held.error()), held.error());
      if (held.error().os_errno() != ENOENT) return fail(std::move(error));
      scan_.unlisted.push_back(UnlistedDirectory{data_dir_, std::move(error)});
      return {};
    }
    HX_TRY(walk(std::move(*held), data_dir_, 0, nullptr, real, false));
    return walk_links();
  }

  // One directory's listing alone, whatever its links lead to.
  Status walk_one(const fs::path& dir, unsigned level) {
    auto held = open_dir_handle(dir);
    if (!held) {
      // Gone (or no longer a directory): it holds nothing now.
      const int e = held.error().os_errno();
      if (e != ENOENT && e != ENOTDIR) note_unlisted(dir, held.error());
      return {};
    }
    return walk(std::move(*held), dir, level, nullptr, dir, false);
  }

  // Lists the directory `handle` holds, reached as `dir` (`real` its
  // canonical path; `through_link`: what a link leads to), and walks what
  // it holds. Everything of it is looked up through the handle: its
  // listing, the directories below it, its TOC.txt files and transaction
  // logs, and later the files of its generations
  // (`DataDirectoryScan::places`), so one walk reads one directory, whatever
  // is put in its place meanwhile.
  Status walk(DirHandle handle, const fs::path& dir, unsigned level, TableDirectory* table, const fs::path& real,
              bool through_link) {
    auto listed = handle.list(dir.native());
    if (!listed) {
      // Removed since it was opened: gone, unless a directory is there
      // once the walk is over.
      if (handle.removed()) {
        gone_.push_back(dir);
        return {};
      }
      return fail(Error::io_at(fmt::format("Failed to read directory {}", path_display(dir)), listed.error()));
    }
    scan_.listed.push_back(dir);
    scan_.listed_identities.push_back(handle.identity());
    const auto held = std::make_shared<const ListedDirectory>(ListedDirectory{std::move(handle), real});
    // Held until the walk ends and is checked, so that no directory made
    // meanwhile takes its identity; a link to it is not followed again.
    first_read_.try_emplace(held->handle.identity(), walked_.size());
    walked_.push_back(Walked{dir, held, level, through_link});
    // The names in this directory, those of its files (not directories) for
    // its transaction logs, and the Data.db and TOC.txt files met, taken
    // once the logs are read.
    std::vector<std::string> names;
    std::vector<std::string> files;
    std::vector<NamedDirEntry> data_files;
    std::vector<fs::path> toc_files;
    for (NamedDirEntry& entry : *listed) {
      if (!usable_entry_name(entry.name)) continue;
      fs::path path = dir / entry.name;
      if (entry.type == fs::file_type::unknown) {
        // Some file systems do not fill in the type; ask for it.
        if (auto type = held->handle.child_entry_type(entry.name, path.native())) entry.type = *type;
      }
      names.push_back(entry.name);
      if (entry.type != fs::file_type::directory) files.push_back(entry.name);
      if (is_data_file_name(entry.name)) {
        data_files.push_back(std::move(entry));
        continue;
      }
      if (is_toc_file_name(entry.name)) {
        toc_files.push_back(std::move(path));
        continue;
      }
      if (level == kDataFileWalkDepth) continue;
      if (entry.type != fs::file_type::directory && entry.type != fs::file_type::symlink) continue;
      if (table != nullptr && is_copies_directory(entry.name)) continue;
      const unsigned below = level + 1;
      if (below == 1 && entry.name.starts_with(kSystemKeyspacePrefix)) continue;
      // A link to a directory (a keyspace or a table an operator moved to
      // another disk) is read where it leads, as a node reads it, once the
      // directories of the tree itself are walked: a directory met again
      // through a link is read once, where it was met first.
      if (entry.type == fs::file_type::symlink) {
        meet_link(held->handle, entry.name, std::move(path), below);
        continue;
      }
      HX_TRY(descend(&held->handle, path, below, real / entry.name));
    }
    // A walk that met a change is done again: nothing more of it is read.
    if (changed_) return {};
    // From here on the names of this directory are its own, never those of
    // whatever has been put in its place since it was listed.
    const ScopedDirectoryPin pin(held->handle, dir.native());
    // Cassandra's transaction logs say which generations here are an
    // operation's leftovers (a compaction's retired inputs, its unfinished
    // output): those are not part of the table, and their vanishing files
    // are no damage.
    DirectoryTransactions transactions;
    if (!data_files.empty() || !toc_files.empty()) {
      HX_ASSIGN_OR_RETURN(transactions, read_transaction_logs(fs_, dir, std::move(files)));
    }
    for (std::string& w : transactions.warnings) scan_.warnings.push_back(std::move(w));
    // A log that cannot be followed leaves no generation here known to be
    // the table's: Cassandra lists none of the directory, and the table
    // answers with the log's error instead.
    if (!transactions.refused.empty()) {
      scan_.data_file_count += data_files.size();
      if (table != nullptr) table->data_file_count += data_files.size();
      for (RefusedTransactionLog& refused : transactions.refused) take_refused_log(std::move(refused));
      return {};
    }
    // The Data.db files skipped for want of a TOC.txt: each is reported with
    // the files of its generation.
    std::vector<fs::path> unpublished;
    std::optional<fs::path> read_here;  // a generation of this directory that is read
    for (const NamedDirEntry& data : data_files) {
      const std::size_t taken = scan_.data_files.size();
      fs::path path = dir / data.name;
      if (!take_data_file(path, data, held, table, transactions, names)) unpublished.push_back(std::move(path));
      if (!read_here && scan_.data_files.size() > taken) read_here = scan_.data_files.back();
    }
    for (fs::path& toc : toc_files) {
      // A published generation whose Data.db is gone is damaged, not
      // absent: it is taken so that its open names the missing file.
      fs::path data = data_path_of(toc);
      // (A dangling link named like the Data.db is taken as a data file
      // too; the two are one generation, of one canonical path.)
      if (!transactions.leftover(toc.filename().string()) && !fs_.exists(data)) {
        fs::path canonical = real / data.filename();
        take(std::move(data), held, std::move(canonical), names);
      }
    }
    for (const fs::path& data : unpublished) {
      const std::string name = data.filename().string();
      const std::string base = name.substr(0, name.size() - kDataFileSuffix.size());
      // Not lost: a flush or compaction of this process moving it in
      // (TOC.txt last) or out (TOC.txt first), or one that has since
      // finished (its TOC.txt there now, or its Data.db gone). The mark is
      // looked up before the files, which are there to see once it is gone.
      if (generation_in_motion(dir, base) || fs_.exists(toc_path_of(data)) || !entry_exists(data.string())) continue;
      scan_.warnings.push_back(unpublished_generation_warning(dir, base, files_of_generation(names, base)));
    }
    if (read_here) note_read_directory(dir, *read_here);
    return {};
  }

  // Walks `dir`, a directory `below` levels down whose canonical path is
  // `real`: met in the listing of `parent`, or (none) a link's target, held
  // as `target`. A directory a listing met is read as what that listing
  // names it, whatever else leads to it (a directory mounted at two names
  // is two tables); what a link leads to is read once: not when the walk
  // has read that directory already (by its identity).
  Status descend(const DirHandle* parent, const fs::path& dir, unsigned below, const fs::path& real,
                 std::optional<DirHandle> target = std::nullopt) {
    if (changed_) return {};
    const bool through_link = target.has_value();
    if (!target) {
      const std::size_t gone = gone_.size();
      auto opened = open_listed(*parent, dir);
      // Gone since the listing that met it (as though that listing had not),
      // or changed: the walk is done again.
      if (changed_ || gone_.size() > gone) return {};
      target = std::move(opened);
    } else if (const auto first = first_read_.find(target->identity()); first != first_read_.end()) {
      scan_.warnings.push_back(directory_met_again_warning(dir, real, walked_[first->second].at));
      return {};
    }
    const std::string name = dir.filename().string();
    if (below == 1) {
      keyspace_ = name;
      if (target) HX_TRY(walk(std::move(*target), dir, below, nullptr, real, through_link));
      scan_.keyspaces.push_back(name);
      return {};
    }
    if (below == 2) {
      TableDirectory t;
      t.keyspace = keyspace_;
      t.table = table_name_from_dir((dir / kDataComponent).string()).value_or(name);
      t.full_name = t.keyspace + "." + t.table;
      t.path = dir;
      if (target) HX_TRY(walk(std::move(*target), dir, below, &t, real, through_link));
      scan_.table_names.push_back(t.full_name);
      scan_.tables.push_back(std::move(t));
      return {};
    }
    if (target) HX_TRY(walk(std::move(*target), dir, below, nullptr, real, through_link));
    return {};
  }

  // The links to directories the walk met, in the order of their paths;
  // the links met inside those after them.
  Status walk_links() {
    while (!links_.empty() && !changed_) {
      std::vector<LinkedDirectory> batch = std::exchange(links_, {});
      std::sort(batch.begin(), batch.end(),
                [](const LinkedDirectory& a, const LinkedDirectory& b) { return a.path < b.path; });
      for (LinkedDirectory& link : batch) {
        auto target = open_link_target(link.path);
        if (!target) {
          // Changed since it was listed.
          note_unfollowed_link(link.path, target.error());
          continue;
        }
        keyspace_ = std::move(link.keyspace);
        HX_TRY(descend(nullptr, link.path, link.below, target->second, std::move(target->first)));
      }
    }
    return {};
  }

  // What changed under the walk, once it is over: a directory it read that
  // its path leads to another directory now (or to anything but nothing),
  // a directory gone when the walk opened it or listed it that is there
  // again, or what a link led to lying in a directory the walk listed,
  // under a name it reads there, which that listing did not read (renamed
  // in since, or away and back). Before that, the first change the walk met
  // on its way (a link where its listing met a directory). None: every
  // directory read is where the walk read it, or gone from there, and what
  // it found holds; what it read from a directory gone since (its path
  // leading nowhere now: renamed away or removed) is then taken out of the
  // scan, as a walk started now would not meet it.
  std::optional<WalkChange> check() {
    if (changed_) return changed_;
    for (const Walked& w : walked_) {
      const FileIdentity read = w.held->handle.identity();
      auto now = stat_path(w.at.string());
      if (now && FileIdentity{now->device, now->inode} == read) {
        if (!w.through_link) continue;
        if (auto unread = listed_elsewhere_unread(w)) return unread;
        continue;
      }
      // (The data directory itself is never taken as gone: a walk of it
      // that is not there fails a refresh, naming it.)
      if (w.level > 0 && gone_from(w)) {
        gone_.push_back(w.at);
        continue;
      }
      const std::string there = now ? fmt::format("another is there now (device {}, inode {})", now->device,
                                                  now->inode)
                                    : what_is_at(w.at, now.error());
      return WalkChange{w.at, fmt::format("the walk read the directory of device {}, inode {} there, and {}",
                                          read.device, read.inode, there)};
    }
    for (const fs::path& dir : gone_) {
      if (path_type(dir).value_or(fs::file_type::none) == fs::file_type::directory) {
        return WalkChange{dir, "it was gone when the walk read its directory, and a directory is there again"};
      }
    }
    forget_gone();
    return std::nullopt;
  }

  // Whether the directory the walk read at `w.at` is gone from there:
  // nothing of its name in the directory the walk read above it (or that
  // one gone with it), or a file in its place. That directory is looked in
  // through what the walk holds of it, never through the path again: the
  // path may lead elsewhere by now (a link above it pointed to another
  // directory), where nothing of the name says nothing of the one read. A
  // link there (leading nowhere now, a disk unmounted say) is no removal,
  // nor is a name that cannot be looked up for another cause: what they
  // hold is unknown.
  bool gone_from(const Walked& w) const {
    const fs::path name = w.at.filename();
    const auto above = std::find_if(walked_.begin(), walked_.end(),
                                    [&](const Walked& other) { return same_place(other.at, w.at.parent_path()); });
    if (above == walked_.end()) return false;
    if (std::find_if(gone_.begin(), gone_.end(), [&](const fs::path& g) { return same_place(g, above->at); }) !=
        gone_.end()) {
      return true;
    }
    auto own = above->held->handle.child_entry_type(name.string(), w.at.native());
    if (own) return *own != fs::file_type::directory && *own != fs::file_type::symlink;
    return own.error().os_errno() == ENOENT;
  }

  // Whether two paths the walk reached name one place, as spelled (a
  // trailing separator aside).
  static bool same_place(const fs::path& a, const fs::path& b) {
    const auto trimmed = [](const fs::path& p) { return p.has_filename() || !p.has_parent_path() ? p : p.parent_path(); };
    return trimmed(a) == trimmed(b);
  }

  DataDirectoryScan take() {
    tell_copies();
    return std::move(scan_);
  }

 private:
  // Takes out of the scan what lies at or below a directory gone since the
  // listing that met it: its generations, logs, tables, keyspace and
  // listings, and what was said of its copies.
  void forget_gone() {
    if (gone_.empty()) return;
    const auto is_gone = [&](const fs::path& path) {
      return std::any_of(gone_.begin(), gone_.end(), [&](const fs::path& g) { return at_or_below(path, g); });
    };
    for (std::size_t i = scan_.data_files.size(); i-- > 0;) {
      if (!is_gone(scan_.data_files[i].parent_path())) continue;
      scan_.data_files.erase(scan_.data_files.begin() + static_cast<std::ptrdiff_t>(i));
      if (i < scan_.places.size()) scan_.places.erase(scan_.places.begin() + static_cast<std::ptrdiff_t>(i));
    }
    std::erase_if(scan_.refused_logs, [&](const RefusedTransactionLog& r) { return is_gone(r.log.parent_path()); });
    for (std::size_t i = scan_.tables.size(); i-- > 0;) {
      if (!is_gone(scan_.tables[i].path)) continue;
      scan_.tables.erase(scan_.tables.begin() + static_cast<std::ptrdiff_t>(i));
      scan_.table_names.erase(scan_.table_names.begin() + static_cast<std::ptrdiff_t>(i));
    }
    std::erase_if(scan_.keyspaces, [&](const std::string& name) { return is_gone(data_dir_ / name); });
    for (std::size_t i = scan_.listed.size(); i-- > 0;) {
      if (!is_gone(scan_.listed[i])) continue;
      scan_.listed.erase(scan_.listed.begin() + static_cast<std::ptrdiff_t>(i));
      scan_.listed_identities.erase(scan_.listed_identities.begin() + static_cast<std::ptrdiff_t>(i));
    }
    std::erase_if(scan_.unlisted, [&](const UnlistedDirectory& u) { return is_gone(u.path); });
    std::erase_if(read_dirs_, [&](const ReadDirectory& d) { return is_gone(d.dir); });
    for (const CopiesNote& note : copies_notes_) {
      if (is_gone(note.dir)) untold_.push_back(note.warning);
    }
    std::erase_if(copies_notes_, [&](const CopiesNote& note) { return is_gone(note.dir); });
  }

  // The copies read are told by group, each group in one warning at the
  // place of its first copy: the copies of one kind (one snapshot tag, or
  // the backups) of one data directory that are read as tables of their
  // own, and those whose table the walk found generations of in another
  // directory too, which are not read (the table is refused). So a keyspace
  // directory's snapshots of one tag are told once, however many tables it
  // holds, and never each with all the others.
  void tell_copies() {
    if (copies_notes_.empty() && untold_.empty()) return;
    // The directories read, by the table their generations are filed under.
    std::unordered_map<std::string, std::vector<const ReadDirectory*>> filed;
    for (const ReadDirectory& d : read_dirs_) filed[d.key].push_back(&d);
    struct Group {
      std::size_t warning;  // the place of its first copy's warning
      std::string key;      // the table the copies would be, when not read
      std::vector<fs::path> dirs;
      CopiesTold told;
    };
    std::vector<Group> groups;
    std::vector<bool> told_elsewhere(scan_.warnings.size(), false);
    for (const CopiesNote& note : copies_notes_) {
      // Its own directory is the one filed under its table, unless others are.
      const bool read = filed[note.key].size() == 1;
      auto same = [&](const Group& g) {
        const TableCopies& c = g.told.copies.front().copies;
        return g.told.read == read && c.kind == note.copies.kind && c.tag == note.copies.tag &&
               c.data_dir == note.copies.data_dir &&
               (read || (g.key == note.key && filed_table_key(g.told.alone) == filed_table_key(note.alone)));
      };
      auto group = std::find_if(groups.begin(), groups.end(), same);
      if (group == groups.end()) {
        group = groups.insert(groups.end(), Group{note.warning, read ? std::string() : note.key, {}, {}});
        group->told.read = read;
        group->told.alone = note.alone;
      } else {
        told_elsewhere[note.warning] = true;
      }
      group->dirs.push_back(note.dir);
      group->told.copies.push_back(CopiesRead{note.real, note.copies, note.read_as});
    }
    for (Group& g : groups) {
      std::sort(g.told.copies.begin(), g.told.copies.end(),
                [](const CopiesRead& a, const CopiesRead& b) { return a.dir < b.dir; });
      if (!g.told.read) {
        std::sort(g.dirs.begin(), g.dirs.end());
        for (const ReadDirectory* d : filed[g.key]) {
          if (!std::binary_search(g.dirs.begin(), g.dirs.end(), d->dir)) g.told.others.push_back(d->real);
        }
        std::sort(g.told.others.begin(), g.told.others.end());
      }
      scan_.warnings[g.warning] = table_copies_warning(g.told);
    }
    for (const std::size_t slot : untold_) told_elsewhere[slot] = true;
    std::vector<std::string> warnings;
    warnings.reserve(scan_.warnings.size());
    for (std::size_t i = 0; i < scan_.warnings.size(); ++i) {
      if (!told_elsewhere[i]) warnings.push_back(std::move(scan_.warnings[i]));
    }
    scan_.warnings = std::move(warnings);
  }

  // False when the generation is skipped for want of its TOC.txt; a
  // transaction's leftover is skipped without a word.
  bool take_data_file(const fs::path& path, const NamedDirEntry& entry, const std::shared_ptr<const ListedDirectory>& held,
                      TableDirectory* table, const DirectoryTransactions& transactions,
                      const std::vector<std::string>& names) {
    ++scan_.data_file_count;
    if (table != nullptr) ++table->data_file_count;
    if (!passes_filter(path) || transactions.leftover(entry.name)) return true;
    // TOC.txt is written last and removed first: without it the generation
    // is not (or no longer) published, and what is there may be partial.
    if (!fs_.exists(toc_path_of(path))) return false;
    // A Data.db of the directory is where the directory is; a link is the
    // file it leads to (one that leads nowhere is named where it lies).
    fs::path canonical = held->path / entry.name;
    if (entry.type == fs::file_type::symlink) {
      if (auto real = held->handle.canonical_child(entry.name, held->path.native())) canonical = std::move(real->first);
    }
    take(path, held, std::move(canonical), names);
    return true;
  }

  // Takes the generation of `data`, with the files of it that the listing
  // of its directory (`names`) met.
  void take(fs::path data, const std::shared_ptr<const ListedDirectory>& held, fs::path canonical,
            const std::vector<std::string>& names) {
    if (!passes_filter(data)) return;
    const std::string name = data.filename().string();
    std::vector<std::string> files = files_of_generation(names, name.substr(0, name.size() - kDataFileSuffix.size()));
    scan_.data_files.push_back(std::move(data));
    scan_.places.push_back(DataFilePlace{held, std::move(canonical), std::move(files)});
  }

  // Opens `dir`, met as a directory in the listing of `parent`, from
  // `parent` and never through a link put in its place since. One that
  // cannot be opened because nothing has its name now, or what has it is no
  // directory (a file in its place), is gone (`gone_`, looked at again once
  // the walk is over); a link in its place, or a directory back in its
  // place by the time the walk looks, has changed under the walk
  // (note_change), which is then done again; any other failure leaves it
  // unread, named: what it holds is unknown, not nothing. None unless it
  // opened.
  std::optional<DirHandle> open_listed(const DirHandle& parent, const fs::path& dir) {
    const std::string name = dir.filename().string();
    auto opened = parent.open_child(name, dir.native(), /*follow_link=*/false);
    if (opened) return std::move(*opened);
    const int e = opened.error().os_errno();
    auto now = parent.child_entry_type(name, dir.native());
    if (!now && now.error().os_errno() == ENOENT) {
      gone_.push_back(dir);
    } else if (now && *now == fs::file_type::symlink) {
      // Followed, the link could lead anywhere, to a directory the walk
      // reads under another name or one a rename has taken out of the
      // listing since, which would then be read as this one.
      std::string text = "listed as a directory, it has since become a symbolic link";
      if (auto to = link_target(dir)) text += fmt::format(" to {}", path_display(*to));
      note_change(dir, std::move(text));
    } else if (now && *now != fs::file_type::directory && (e == ENOTDIR || e == ELOOP)) {
      gone_.push_back(dir);
    } else if (now && *now == fs::file_type::directory && (e == ENOENT || e == ENOTDIR || e == ELOOP)) {
      note_change(dir, "gone when the walk opened it, a directory is there again");
    } else {
      note_unlisted(dir, opened.error());
    }
    return std::nullopt;
  }

  // A link `name` of the directory `parent` holds, met at `path` in its
  // listing: one to a directory is walked once the tree's own directories
  // are.
  void meet_link(const DirHandle& parent, const std::string& name, fs::path path, unsigned below) {
    auto target = parent.child_target(name, path.native());
    if (!target) {
      note_unfollowed_link(path, target.error());
    } else if (target->first == fs::file_type::directory) {
      links_.push_back(LinkedDirectory{std::move(path), below, keyspace_});
    }
  }

  // The first change met under the walk: the walk goes no further.
  void note_change(const fs::path& dir, std::string what) {
    if (!changed_) changed_ = WalkChange{dir, std::move(what)};
  }

  // What a link led to (`w`), when it lies in a directory the walk listed,
  // under a name the walk reads there, and the walk did not read it there:
  // that listing no longer says what the directory holds (it was renamed in
  // since, or away when the walk opened it and back since), and read through
  // the link it would be read as the link's table while under its own name
  // it is another's.
  std::optional<WalkChange> listed_elsewhere_unread(const Walked& w) const {
    auto parent = w.held->handle.child_target("..", (w.held->path / "..").native());
    if (!parent) return std::nullopt;
    const std::string name = w.held->path.filename().string();
    for (const Walked& listed : walked_) {
      if (listed.held->handle.identity() != parent->second) continue;
      if (!descends_into(name, listed.level + 1) || is_data_file_name(name) || is_toc_file_name(name)) continue;
      const fs::path own = listed.at / name;
      const bool read_there = std::any_of(walked_.begin(), walked_.end(), [&](const Walked& other) {
        return other.at == own && other.held->handle.identity() == w.held->handle.identity();
      });
      // (One the listing met and could not read is named as such.)
      const bool unread_there = std::any_of(scan_.unlisted.begin(), scan_.unlisted.end(),
                                            [&](const UnlistedDirectory& u) { return u.path == own; });
      if (read_there || unread_there) continue;
      const std::string dir = path_display(listed.at);
      return WalkChange{w.at, fmt::format("a symbolic link to {}, a directory in {} that the walk's listing of it "
                                          "did not read: {} has changed under the walk",
                                          path_display(w.held->path), dir, dir)};
    }
    return std::nullopt;
  }

  // The directory a link leads to, held, with its canonical path: the two
  // agree (the directory the path names is the one held), or the link or
  // what it leads through changed while they were taken, and they are
  // taken again. Never the one with the other's path: the generations of
  // the directory held would be named by, and told apart from, another's
  // files. One that keeps changing is a directory that cannot be read
  // now (an Io error naming where the link led last).
  Result<std::pair<DirHandle, fs::path>> open_link_target(const fs::path& link) {
    constexpr int kAttempts = 3;
    for (int attempt = 1;; ++attempt) {
      HX_ASSIGN_OR_RETURN(DirHandle held, open_dir_handle(link));
      HX_ASSIGN_OR_RETURN(fs::path real, canonical_path(link));
      HX_ASSIGN_OR_RETURN(const FileStat at, stat_path(real.native()));
      if (FileIdentity{at.device, at.inode} == held.identity()) return std::pair{std::move(held), std::move(real)};
      if (attempt == kAttempts) {
        return fail(Error::io_other(fmt::format(
            "a symbolic link to {} that led to another directory each of the {} times it was followed: it kept "
            "changing under the walk",
            path_display(real), kAttempts)));
      }
    }
  }

  // Each directory generations are read from, with the table the storage
  // engine files them under (by its rule, check_sstable_table_key). The
  // generations of a table's snapshot or backups, read because the walk
  // started at or below the table directory, are read as a table of their
  // own: said, naming the table they copy and where to read it (once the
  // walk is over and knows whether other directories' files fall under the
  // same table).
  void note_read_directory(const fs::path& dir, const fs::path& data_file) {
    // Names above the data directory count too: it may be the copy itself.
    if (!real_data_dir_) real_data_dir_ = canonical_path_or_self(data_dir_);
    fs::path real = *real_data_dir_;
    if (dir != data_dir_) real /= dir.lexically_relative(data_dir_);
    const std::string data = data_file.string();
    const std::string real_data = (real / data_file.filename()).string();
    const auto read_as = filed_table_name(data, data_directory_own_name(data_dir_), table_from_path(real_data));
    const FiledTableName name = read_as.value_or(FiledTableName{std::nullopt, table_from_path(data)});
    const std::string key = filed_table_key(name);
    read_dirs_.push_back(ReadDirectory{dir, real, key});
    const auto copies = table_copies_of(real);
    if (!copies) return;
    // Opened alone, the directory is the data directory, its own name no table.
    const FiledTableName alone = filed_table_name(real_data, real.filename().string(), table_from_path(real_data))
                                     .value_or(FiledTableName{std::nullopt, table_from_path(real_data)});
    copies_notes_.push_back(CopiesNote{scan_.warnings.size(), dir, real, *copies, key, name, alone});
    scan_.warnings.emplace_back();
  }

  // A directory below the data directory that is there but cannot be
  // listed, or a link to one that cannot be followed: named by a warning,
  // and for a refresh, which must not take it for empty.
  void note_unlisted(const fs::path& dir, const Error& cause) {
    scan_.warnings.push_back(fmt::format("Directory {} skipped: {}", path_display(dir), cause.to_string()));
    scan_.unlisted.push_back(
        UnlistedDirectory{dir, Error::io_at(fmt::format("Failed to read directory {}", path_display(dir)), cause)});
  }

  // A link to a directory that cannot be followed. One that fails for an I/O
  // error or want of permission is named as a directory that cannot be
  // listed is. One that leads nowhere (a disk it led to unmounted) is passed
  // over without a word, but is no removal either: a refresh that read
  // generations through it is told of it, naming where it leads. A link
  // gone itself since it was listed (nothing of its name there now), or a
  // file in its place, holds nothing now.
  void note_unfollowed_link(const fs::path& link, const Error& cause) {
    if (!leads_nowhere(cause)) {
      note_unlisted(link, cause);
      return;
    }
    auto now = entry_type(link);
    if (!now && now.error().os_errno() == ENOENT) return;
    if (now && *now != fs::file_type::symlink && *now != fs::file_type::directory) return;
    scan_.unlisted.push_back(UnlistedDirectory{link, Error::io_at(unread_directory_text("directory", link, cause), cause)});
  }

  void take_refused_log(RefusedTransactionLog refused) {
    if (passes_filter(refused.log)) scan_.refused_logs.push_back(std::move(refused));
  }

  bool passes_filter(const fs::path& path) const {
    return !options_.table_filter || path_display(path.parent_path()).find(*options_.table_filter) != std::string::npos;
  }

  // A link to a directory, walked after the tree's own directories.
  struct LinkedDirectory {
    fs::path path;
    unsigned below;        // its level below the data directory
    std::string keyspace;  // the keyspace directory it lies in, at level 2
  };

  const PlatformFs& fs_;
  const fs::path& data_dir_;
  // Every directory walked, in the order it was, and where each identity
  // was first read.
  std::vector<Walked> walked_;
  std::unordered_map<FileIdentity, std::size_t, FileIdentityHash> first_read_;
  // The first change the walk met on its way.
  std::optional<WalkChange> changed_;
  // Directories its listing met that were gone when the walk opened or
  // listed them, and, once it is over, those it read that are gone since.
  std::vector<fs::path> gone_;
  // The warning slots of copies gone since the walk read them.
  std::vector<std::size_t> untold_;
  std::vector<LinkedDirectory> links_;
  std::optional<fs::path> real_data_dir_;  // found when first needed
  const DataDirectoryScanOptions& options_;
  std::string keyspace_;
  DataDirectoryScan scan_;
  struct ReadDirectory {
    fs::path dir;
    fs::path real;  // links resolved, as warnings name it
    std::string key;
  };
  std::vector<ReadDirectory> read_dirs_;
  // A copies directory whose warning (at `warning`) is written by take().
  struct CopiesNote {
    std::size_t warning;
    fs::path dir;
    fs::path real;  // links resolved, as warnings name it
    TableCopies copies;
    std::string key;
    FiledTableName read_as;
    FiledTableName alone;
  };
  std::vector<CopiesNote> copies_notes_;
};

}  // namespace

Result<DataDirectoryScan> scan_data_directory(const PlatformFs& platform_fs, const fs::path& data_dir,
                                              const DataDirectoryScanOptions& options) {
  std::chrono::milliseconds pause = kFirstWalkPause;
  for (int attempt = 1;; ++attempt) {
    DataDirectoryWalk walk(platform_fs, data_dir, options);
    HX_TRY(walk.walk_all());
    const std::optional<WalkChange> change = walk.check();
    if (!change) return walk.take();
    if (attempt == kWalkAttempts) {
      return fail(Error::io_other(fmt::format("Failed to read directory {}: it changed under each of {} walks ({})",
                                              path_display(change->dir), kWalkAttempts, change->what)));
    }
    std::this_thread::sleep_for(pause);
    pause *= 2;
  }
}

Result<bool> listed_now(const PlatformFs& platform_fs, const fs::path& entry, const DataDirectoryScanOptions& options) {
  // One directory's listing alone: what it says of copies is not wanted here.
  const fs::path dir = entry.parent_path();
  DataDirectoryWalk walk(platform_fs, dir, options);
  HX_TRY(walk.walk_one(dir, kDataFileWalkDepth));
  const DataDirectoryScan scan = walk.take();
  return std::find(scan.data_files.begin(), scan.data_files.end(), entry) != scan.data_files.end() ||
         std::any_of(scan.refused_logs.begin(), scan.refused_logs.end(),
                     [&](const RefusedTransactionLog& r) { return r.log == entry; });
}

bool walk_reaches(const fs::path& data_dir, const fs::path& dir) {
  auto root = canonical_path_as_far_as_it_exists(data_dir);
  auto real = canonical_path_as_far_as_it_exists(dir);
  if (!root || !real) return false;
  auto [r, d] = std::mismatch(root->begin(), root->end(), real->begin(), real->end());
  // (A root's trailing separator is an empty last name.)
  if (r != root->end() && !(std::next(r) == root->end() && r->empty())) return false;
  unsigned level = 0;
  for (; d != real->end(); ++d) {
    const std::string name = d->string();
    if (name.empty()) continue;  // a trailing separator
    if (!descends_into(name, ++level)) return false;
  }
  return true;
}

std::optional<FiledTableName> walk_files_as(const fs::path& data_dir, const fs::path& dir) {
  if (!walk_reaches(data_dir, dir)) return std::nullopt;
  auto root = canonical_path_as_far_as_it_exists(data_dir);
  auto real = canonical_path_as_far_as_it_exists(dir);
  if (!root || !real) return std::nullopt;
  // The walk names what lies below the data directory by the names it
  // meets there, and the data directory by the name it was given.
  fs::path walked = data_dir;
  auto below = std::mismatch(root->begin(), root->end(), real->begin(), real->end()).second;
  for (; below != real->end(); ++below) {
    if (!below->empty()) walked /= *below;
  }
  const std::string data_file = (walked / kDataComponent).string();
  return filed_table_name(data_file, data_directory_own_name(data_dir),
                          table_from_path((*real / kDataComponent).string()));
}

namespace {

// The table a directory holds by its name: the name without a trailing id.
std::string table_of_directory_name(const fs::path& dir) {
  return table_name_from_dir((dir / kDataComponent).string()).value_or(dir.filename().string());
}

}  // namespace

TableDirectories table_directories_kind(const std::vector<fs::path>& dirs) {
  if (dirs.size() < 2) return TableDirectories::OneTable;
  const fs::path& keyspace_dir = dirs.front().parent_path();
  const std::string table = table_of_directory_name(dirs.front());
  std::size_t with_id = 0;
  for (const fs::path& dir : dirs) {
    if (dir.parent_path() != keyspace_dir || table_of_directory_name(dir) != table ||
        table_copies_of(canonical_path_or_self(dir))) {
      return TableDirectories::Unrelated;
    }
    if (dir.filename() != table) ++with_id;
  }
  return with_id < 2 ? TableDirectories::OneTable : TableDirectories::TwoIds;
}

Result<std::vector<fs::path>> table_directories(const PlatformFs& platform_fs, const fs::path& table_dir) {
  std::vector<fs::path> out{table_dir};
  const fs::path keyspace_dir = table_dir.parent_path();
  const std::string table = table_dir.filename().string();
  auto listing = platform_fs.read_dir(keyspace_dir);
  if (!listing) {
    if (listing.error().os_errno() == ENOENT) return out;
    return fail(Error::io_at(fmt::format("Failed to read directory {}", path_display(keyspace_dir)), listing.error()));
  }
  for (;;) {
    HX_ASSIGN_OR_RETURN(auto next, next_listed_entry(*listing, keyspace_dir));
    if (!next) break;
    if (next->file_name == table || table_of_directory_name(next->path) != table) continue;
    bool directory = next->type == fs::file_type::directory;
    if (next->type == fs::file_type::symlink) {
      auto leads = link_leads_to_directory(next->path);
      if (!leads) return fail(Error::io_at(path_display(next->path), leads.error()));
      directory = *leads;
    }
    if (directory) out.push_back(std::move(next->path));
  }
  return out;
}

std::optional<SSTableKeyspaceTable> sstable_keyspace_table(std::string_view path) {
  auto table = table_name_from_dir(path);
  if (!table) return std::nullopt;
  const auto table_dir = PathParts::split(path).parent();
  const auto keyspace = usable_dir_name(table_dir ? table_dir->parent() : std::nullopt);
  if (!keyspace) return std::nullopt;
  return SSTableKeyspaceTable{std::string(*keyspace), std::move(*table)};
}

std::optional<std::string> sstable_table_key(std::string_view path) {
  if (auto kt = sstable_keyspace_table(path)) return kt->keyspace + "." + kt->table;
  return table_name_from_dir(path);
}

std::optional<FiledTableName> filed_table_name(std::string_view path, std::string_view excluded,
                                               std::string_view fallback) {
  if (auto kt = sstable_keyspace_table(path); kt && kt->table != excluded) {
    return FiledTableName{std::move(kt->keyspace), std::move(kt->table)};
  }
  if (auto table = table_name_from_dir(path); table && *table != excluded) {
    return FiledTableName{std::nullopt, std::move(*table)};
  }
  if (fallback.empty() || fallback == kPlaceholderTable) return std::nullopt;
  return FiledTableName{std::nullopt, std::string(fallback)};
}

std::string filed_table_key(const FiledTableName& name) {
  return name.keyspace ? *name.keyspace + "." + name.table : name.table;
}

std::optional<std::string> check_sstable_table_key(std::string_view path, std::string_view excluded,
                                                   std::string_view fallback) {
  auto name = filed_table_name(path, excluded, fallback);
  if (!name) return std::nullopt;
  return filed_table_key(*name);
}

std::string data_directory_own_name(const fs::path& data_dir) {
  const std::string text = data_dir.string();
  const auto name = PathParts::split(text).file_name();
  if (!name || !is_valid_utf8(*name)) return {};
  return std::string(*name);
}

fs::path canonical_path_or_self(const fs::path& path) {
  auto real = canonical_path(path);
  return real ? std::move(*real) : path;
}

}  // namespace hx
