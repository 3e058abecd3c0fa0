#include "write/compaction/held_directories.h"

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "os/file.h"

namespace hx {
namespace {

namespace fs = std::filesystem;

// What is at `name` of `parent` now, for a message: "a symbolic link to
// <target>", "a regular file", ..., "gone".
std::string what_is_there(const DirHandle& parent, const std::string& name, const fs::path& path) {
  auto type = parent.child_entry_type(name, path.native());
  if (!type) return type.error().os_errno() == ENOENT ? "gone" : fmt::format("unreadable ({})", type.error().message());
  std::string out(file_type_description(*type));
  if (*type == fs::file_type::symlink) {
    if (auto target = canonical_path(path)) out += fmt::format(" to {}", target->string());
  }
  return out;
}

// Opens `name` of `parent` without following a link (made first when
// missing, with `make`); none when missing and not made.
// `is_data`: `name` is the write directory's data/.
Result<std::optional<HeldDirectory>> open_level(const HeldDirectory& parent, const std::string& name, bool make,
                                                std::string_view action, bool is_data = false) {
  const fs::path path = parent.path / name;
  auto child =
      make ? parent.handle->make_child(name, path.native()) : parent.handle->open_child(name, path.native(), false);
  if (child) return std::optional<HeldDirectory>(HeldDirectory{std::make_shared<const DirHandle>(std::move(*child)), path});
  const Error opened = std::move(child).error();
  auto type = parent.handle->child_entry_type(name, path.native());
  if (!type && type.error().os_errno() == ENOENT && !make) return std::optional<HeldDirectory>();
  if (type && *type == fs::file_type::symlink) {
    if (is_data) return fail(linked_data_directory(action, path));
    return fail(Error::invalid_path(fmt::format(
        "Refusing to {}: {} is {}, and generations written through it would lie outside the write directory, where "
        "no read finds them",
        action, path.string(), what_is_there(*parent.handle, name, path))));
  }
  if (type && *type != fs::file_type::directory) {
    return fail(Error::invalid_path(fmt::format("Refusing to {}: {} is not a directory", action, path.string())));
  }
  return fail(Error::storage(fmt::format("Failed to {}: cannot {} {}: {}", action, make ? "create" : "open",
                                         path.string(), opened.message())));
}

// The refusal of a directory the database holds, `held_as` (device and
// inode `held`), that is no longer at `path`: `now` says what is there
// instead, `cause` what does this, `kept_in` which directory holds the
// generations flushed so far ("opened", "held").
Error directory_not_held(std::string_view action, const fs::path& path, std::string_view held_as, FileIdentity held,
                         std::string_view now, std::string_view cause, std::string_view kept_in) {
  return Error::invalid_path(fmt::format(
      "Refusing to {}: {} is no longer {} (device {}, inode {}): {}. {} does this; the generations flushed so far are "
      "in the directory {}, and the writes not flushed stay in the write-ahead log: put that directory back at {}",
      action, path.string(), held_as, held.device, held.inode, now, cause, kept_in, path.string()));
}

// What stands at `path` (links followed) in the place of a directory held,
// for a message: "another directory", "a regular file", ...
std::string_view what_path_holds(const fs::path& path) {
  const auto type = path_type(path);
  if (!type || *type == fs::file_type::directory) return "another directory";
  return file_type_description(*type);
}

// Where `dir` lies in `parent` now, when it lies there under a name (a
// directory renamed beside its old name, as a backup job renames it); none
// when it does not, or the listing fails.
std::optional<fs::path> found_in(const HeldDirectory& parent, const DirHandle& dir) {
  auto entries = parent.handle->list(parent.path.native());
  if (!entries) return std::nullopt;
  for (const NamedDirEntry& entry : *entries) {
    if (entry.type != fs::file_type::directory && entry.type != fs::file_type::unknown) continue;
    const fs::path path = parent.path / entry.name;
    auto child = parent.handle->child_target(entry.name, path.native());
    if (child && child->first == fs::file_type::directory && child->second == dir.identity()) return path;
  }
  return std::nullopt;
}

}  // namespace

Error linked_data_directory(std::string_view action, const fs::path& data_dir) {
  const auto target = canonical_path(data_dir);
  const fs::path write_dir = data_dir.parent_path();
  return Error::invalid_path(fmt::format(
      "Refusing to {}: {} is a symbolic link{}, and nothing is written through a link (generations written there "
      "would lie outside the write directory, and its sweeps would reach there); to keep the writes on another disk, "
      "link the write directory itself instead: {} as a link to a directory there, which holds data/ and wal/",
      action, data_dir.string(), target ? fmt::format(" to {}", target->string()) : std::string(),
      write_dir.empty() ? std::string(".") : write_dir.string()));
}

Result<HeldDirectory> make_below(const HeldDirectory& base, std::span<const std::string> names) {
  HeldDirectory at = base;
  for (const std::string& name : names) {
    const fs::path path = at.path / name;
    HX_ASSIGN_OR_RETURN(DirHandle child, at.handle->make_child(name, path.native()));
    at = HeldDirectory{std::make_shared<const DirHandle>(std::move(child)), path};
  }
  return at;
}

Result<std::shared_ptr<const WriteDirectory>> WriteDirectory::open(const fs::path& data_dir) {
  fs::path parent = data_dir.parent_path();
  HX_ASSIGN_OR_RETURN(DirHandle root, open_dir_handle(parent.empty() ? fs::path(".") : parent));
  // data/ as it is now, when it is a directory (anything else there is
  // refused by each use).
  std::shared_ptr<const DirHandle> data;
  if (auto opened = root.open_child(data_dir.filename().string(), data_dir.native(), /*follow_link=*/false)) {
    data = std::make_shared<const DirHandle>(std::move(*opened));
  }
  return std::shared_ptr<const WriteDirectory>(
      new WriteDirectory(std::make_shared<const DirHandle>(std::move(root)), data_dir, std::move(data)));
}

Error WriteDirectory::replaced_data(std::string_view action, std::string_view now) const {
  return directory_not_held(action, data_path_, "the directory the database opened", data_->identity(), now,
                            "A disk mounted or unmounted there, or the directory renamed and another made,", "opened");
}

Result<HeldDirectory> WriteDirectory::data(std::string_view action) const {
  const HeldDirectory root{root_, data_path_.parent_path()};
  HX_ASSIGN_OR_RETURN(std::optional<HeldDirectory> data,
                      open_level(root, data_path_.filename().string(), false, action, true));
  if (!data) {
    if (data_) return fail(replaced_data(action, "nothing is there now"));
    return fail(Error::storage(fmt::format("Failed to {}: {} is gone", action, data_path_.string())));
  }
  if (data_ && data->handle->identity() != data_->identity()) {
    const FileIdentity now = data->handle->identity();
    return fail(replaced_data(
        action, fmt::format("another directory is there now (device {}, inode {})", now.device, now.inode)));
  }
  // The write directory held is where the path led at the open; the reads
  // take the path as it leads now.
  HX_TRY(check_data_unmoved(action));
  return std::move(*data);
}

Result<std::optional<FileIdentity>> WriteDirectory::data_by_path() const {
  auto now = stat_path(data_path_.string());
  if (!now) {
    const int e = now.error().os_errno();
    if (e == ENOENT || e == ENOTDIR) return std::optional<FileIdentity>();
    return fail(std::move(now).error());
  }
  return std::optional<FileIdentity>(FileIdentity{now->device, now->inode});
}

std::string_view WriteDirectory::data_path_holds() const { return what_path_holds(data_path_); }

Status WriteDirectory::check_data_unmoved(std::string_view action) const {
  if (!data_) return {};
  auto now = data_by_path();
  if (!now) {
    return fail(Error::io_at(
        fmt::format("Failed to {}: {} could not be checked to be the directory the database opened", action,
                    data_path_.string()),
        now.error()));
  }
  if (!*now) return fail(replaced_data(action, "nothing is there now"));
  if (**now == data_->identity()) return {};
  return fail(replaced_data(
      action, fmt::format("{} is there now (device {}, inode {})", data_path_holds(), (*now)->device, (*now)->inode)));
}

namespace {

// The path absolute, "." and ".." taken lexically, without a trailing
// separator: two spellings of one path compare equal.
fs::path lexical_absolute(const fs::path& path) {
  std::error_code ec;
  fs::path out = fs::absolute(path, ec).lexically_normal();
  if (!out.has_filename() && out.has_parent_path() && out != out.root_path()) out = out.parent_path();
  return out;
}

}  // namespace

std::optional<DataReach> WriteDirectory::reach_of(const fs::path& read_dir) const {
  if (!data_) return std::nullopt;
  auto path = canonical_path_as_far_as_it_exists(read_dir);
  auto data = canonical_path_as_far_as_it_exists(data_path_);
  if (!path || !data) return std::nullopt;
  const fs::path below = path->lexically_relative(*data);
  if (!below.empty() && *below.begin() != "..") return DataReach{false, below};
  const fs::path above = data->lexically_relative(*path);
  if (!above.empty() && *above.begin() != "..") return DataReach{true, above};
  return std::nullopt;
}

Error WriteDirectory::path_moved(std::string_view action, const fs::path& walked, const fs::path& expected,
                                 std::string_view read) const {
  const fs::path write_dir = data_path_.parent_path();
  return Error::invalid_path(fmt::format(
      "Refusing to {}: the path {} no longer leads to {} in the write directory {}, as it did when the database "
      "opened: the walk read {} there. The generations flushed so far are in {}, and a refresh that read another "
      "directory would drop them: make {} lead to {} again",
      action, walked.string(), expected.string(), write_dir.empty() ? "." : write_dir.string(), read,
      data_path_.string(), walked.string(), expected.string()));
}

Status WriteDirectory::check_walked(std::string_view action, const fs::path& read_dir,
                                    const std::optional<DataReach>& reach, std::span<const fs::path> listed,
                                    std::span<const FileIdentity> identities) const {
  if (!data_ || !reach) return {};
  HX_TRY(check_data_walked(action, read_dir, *reach, listed, identities));
  return check_levels_walked(action, read_dir, *reach, listed, identities);
}

namespace {

// The directory a walk read at `path`, by the paths it listed and their
// identities; none when it read none there.
std::optional<FileIdentity> walk_read_at(const fs::path& path, std::span<const fs::path> listed,
                                         std::span<const FileIdentity> identities) {
  const fs::path wanted = lexical_absolute(path);
  for (std::size_t i = 0; i < listed.size() && i < identities.size(); ++i) {
    if (lexical_absolute(listed[i]) == wanted) return identities[i];
  }
  return std::nullopt;
}

}  // namespace

Status WriteDirectory::check_levels_walked(std::string_view action, const fs::path& read_dir, const DataReach& reach,
                                           std::span<const fs::path> listed,
                                           std::span<const FileIdentity> identities) const {
  std::vector<HeldLevel> levels;
  {
    const std::lock_guard lock(levels_mutex_);
    levels = levels_;
  }
  for (const HeldLevel& level : levels) {
    // Where the walk reads the level: below the path by the names that lead
    // from data/ to it; a level above a path that starts below data/ is not
    // walked.
    fs::path walked;
    if (reach.above) {
      walked = read_dir / reach.names / level.below;
    } else if (reach.names == ".") {
      walked = read_dir / level.below;
    } else {
      const fs::path rest = level.below.lexically_relative(reach.names);
      if (rest.empty() || *rest.begin() == "..") continue;
      walked = read_dir / rest;
    }
    const auto read = walk_read_at(walked, listed, identities);
    if (read && *read == level.handle->identity()) continue;
    // Away from its path now, it is named as a flush names it; back by
    // now, it was away while the walk listed the directory above it.
    HX_TRY(check_table_unmoved(action));
    const bool keyspace = std::next(level.below.begin()) == level.below.end();
    const fs::path path = data_path_ / level.below;
    const FileIdentity held = level.handle->identity();
    return fail(Error::invalid_path(fmt::format(
        "Refusing to {}: its walk did not read {}, the {} directory the database writes {} in (device {}, inode "
        "{}), where it lies: it read {} at {}. A backup job renaming it away and back, or anything else moving it "
        "while the walk read {}, does this; read so, the refresh would drop the generations flushed into it. Nothing "
        "was changed: refresh again once it stays at {}",
        action, path.string(), keyspace ? "keyspace" : "table", level.table, held.device, held.inode,
        read ? fmt::format("another directory (device {}, inode {})", read->device, read->inode)
             : std::string("nothing"),
        walked.string(), walked.parent_path().string(), path.string())));
  }
  return {};
}

Status WriteDirectory::check_data_walked(std::string_view action, const fs::path& read_dir,
                                         const DataReach& reach_given, std::span<const fs::path> listed,
                                         std::span<const FileIdentity> identities) const {
  const DataReach* reach = &reach_given;
  // The directory the walk read at `path`, none when it read none there.
  const auto read_at = [&](const fs::path& path) { return walk_read_at(path, listed, identities); };
  // The refusal of a walk that read `read` (none: nothing) at `walked`,
  // where the path led to `expected` at the open: data/ replaced, or the
  // path moved.
  const auto refused = [&](const std::optional<FileIdentity>& read, const fs::path& walked,
                           const fs::path& expected) -> Error {
    const std::string what = read ? fmt::format("another directory (device {}, inode {})", read->device, read->inode)
                                  : std::string("nothing");
    if (Status unmoved = check_data_unmoved(action); !unmoved) return std::move(unmoved).error();
    return path_moved(action, walked, expected, what);
  };
  if (reach->above) {
    // The walk starts above data/: what it read where the names lead is
    // the directory held.
    const fs::path walked = read_dir / reach->names;
    const auto read = read_at(walked);
    if (read && *read == data_->identity()) return {};
    return fail(refused(read, walked, data_path_));
  }
  // The walk starts at data/ or below it: what it read there is data/, or
  // what the same names lead to below the directory held (none read below
  // it: nothing is there, and the refresh fails for that).
  const auto read = read_at(read_dir);
  if (reach->names == ".") {
    if (read && *read == data_->identity()) return {};
    return fail(refused(read, read_dir, data_path_));
  }
  if (!read) return {};
  std::optional<DirHandle> at;
  fs::path path = data_path_;
  bool reached = true;
  for (const fs::path& part : reach->names) {
    path /= part;
    auto child = (at ? *at : *data_).open_child(part.string(), path.native(), /*follow_link=*/true);
    if (!child) {
      reached = false;
      break;
    }
    at = std::move(*child);
  }
  if (reached && at && at->identity() == *read) return {};
  return fail(refused(read, read_dir, data_path_ / reach->names));
}

Result<std::optional<HeldTable>> WriteDirectory::table(std::string_view keyspace, std::string_view table,
                                                              bool make, std::string_view action) const {
  HeldTable out;
  HX_ASSIGN_OR_RETURN(out.data, data(action));
  const std::string written = fmt::format("{}.{}", keyspace, table);
  const fs::path below = keyspace;
  HX_ASSIGN_OR_RETURN(std::optional<HeldDirectory> ks,
                      reach_level(out.data, std::string(keyspace), below, written, make, action));
  if (!ks) return std::optional<HeldTable>();
  out.keyspace = std::move(*ks);
  HX_ASSIGN_OR_RETURN(std::optional<HeldDirectory> t,
                      reach_level(out.keyspace, std::string(table), below / table, written, make, action));
  if (!t) return std::optional<HeldTable>();
  out.table = std::move(*t);
  return std::optional<HeldTable>(std::move(out));
}

std::optional<WriteDirectory::HeldLevel> WriteDirectory::held_level(const fs::path& below) const {
  const std::lock_guard lock(levels_mutex_);
  for (const HeldLevel& level : levels_) {
    if (level.below == below) return level;
  }
  return std::nullopt;
}

Result<std::optional<HeldDirectory>> WriteDirectory::reach_level(const HeldDirectory& parent, const std::string& name,
                                                                 const fs::path& below, std::string_view table,
                                                                 bool make, std::string_view action) const {
  const std::optional<HeldLevel> held = held_level(below);
  // Once held, a level missing is not made again: the one held is.
  HX_ASSIGN_OR_RETURN(std::optional<HeldDirectory> level, open_level(parent, name, make && !held, action));
  if (!held) {
    if (level) {
      const std::lock_guard lock(levels_mutex_);
      const bool taken =
          std::any_of(levels_.begin(), levels_.end(), [&](const HeldLevel& l) { return l.below == below; });
      if (!taken) levels_.push_back(HeldLevel{below, std::string(table), level->handle, parent});
    }
    return level;
  }
  if (!level) return fail(moved_level(action, *held, "nothing is there now"));
  const FileIdentity now = level->handle->identity();
  if (now == held->handle->identity()) return level;
  return fail(moved_level(action, *held,
                          fmt::format("another directory is there now (device {}, inode {})", now.device, now.inode)));
}

Error WriteDirectory::moved_level(std::string_view action, const HeldLevel& level, std::string_view now) const {
  std::string said(now);
  if (auto at = found_in(level.parent, *level.handle)) {
    said += fmt::format("; that directory is at {} now", at->string());
  }
  const bool keyspace = std::next(level.below.begin()) == level.below.end();
  return directory_not_held(action, data_path_ / level.below,
                            fmt::format("the {} directory the database writes {} in", keyspace ? "keyspace" : "table",
                                        level.table),
                            level.handle->identity(), said,
                            "A backup job renaming it, or anything else moving it away or putting another directory "
                            "in its place,",
                            "held");
}

Status WriteDirectory::check_table_unmoved(std::string_view action) const {
  std::vector<HeldLevel> levels;
  {
    const std::lock_guard lock(levels_mutex_);
    levels = levels_;
  }
  for (const HeldLevel& level : levels) {
    const fs::path path = data_path_ / level.below;
    auto now = stat_path(path.string());
    if (!now) {
      const int e = now.error().os_errno();
      if (e == ENOENT || e == ENOTDIR) return fail(moved_level(action, level, "nothing is there now"));
      return fail(Error::io_at(fmt::format("Failed to {}: {} could not be checked to be the directory the database "
                                           "writes {} in",
                                           action, path.string(), level.table),
                               now.error()));
    }
    if (FileIdentity{now->device, now->inode} == level.handle->identity()) continue;
    return fail(moved_level(action, level,
                            fmt::format("{} is there now (device {}, inode {})", what_path_holds(path), now->device,
                                        now->inode)));
  }
  return {};
}

Status WriteDirectory::unchanged(const HeldTable& held) const {
  const std::vector<std::pair<const HeldDirectory*, std::string>> levels = {
      {&held.data, data_path_.filename().string()},
      {&held.keyspace, held.keyspace.path.filename().string()},
      {&held.table, held.table.path.filename().string()}};
  std::optional<DirHandle> walked;
  for (const auto& [expected, name] : levels) {
    const DirHandle& from = walked ? *walked : *root_;
    auto child = from.open_child(name, expected->path.native(), /*follow_link=*/false);
    // A level that cannot be opened for another reason than what is there
    // now (a link, a file, nothing) tells nothing of a replacement.
    if (!child && child.error().os_errno() != ELOOP && child.error().os_errno() != ENOTDIR &&
        child.error().os_errno() != ENOENT) {
      return fail(Error::storage(fmt::format("{} could not be checked to be where the reads walk: {}",
                                             expected->path.string(), child.error().message())));
    }
    if (!child || child->identity() != expected->handle->identity()) {
      return fail(Error::storage(fmt::format("{} was replaced while the generation was published (it is now {})",
                                             expected->path.string(),
                                             child ? std::string("another directory")
                                                   : what_is_there(from, name, expected->path))));
    }
    walked = std::move(*child);
  }
  // The reads reach data/ by its path, the write directory's included.
  return still_reached(held.data);
}

Status WriteDirectory::still_reached(const HeldDirectory& data) const {
  auto now = data_by_path();
  if (!now) {
    return fail(Error::storage(fmt::format("{} could not be checked to be where the reads walk: {}",
                                           data.path.string(), now.error().message())));
  }
  if (*now && **now == data.handle->identity()) return {};
  return fail(Error::storage(fmt::format("{} was replaced while the generation was published (it is now {})",
                                         data.path.string(), *now ? data_path_holds() : "gone")));
}

Result<std::optional<HeldDirectory>> held_below(const HeldDirectory& data, const fs::path& dir) {
  const fs::path rel = dir.lexically_normal().lexically_relative(data.path.lexically_normal());
  if (rel.empty()) {
    return fail(Error::storage(fmt::format("{} is not a directory of the write directory's own", dir.string())));
  }
  if (rel == ".") return std::optional<HeldDirectory>(data);
  HeldDirectory at = data;
  for (const fs::path& part : rel) {
    const std::string name = part.string();
    if (name.empty()) continue;  // a trailing separator
    if (name == "." || name == ".." || part.has_root_path()) {
      return fail(Error::storage(fmt::format("{} is not a directory of the write directory's own", dir.string())));
    }
    const fs::path path = at.path / name;
    auto child = at.handle->open_child(name, path.native(), /*follow_link=*/false);
    if (!child) {
      auto type = at.handle->child_entry_type(name, path.native());
      if (!type && type.error().os_errno() == ENOENT) return std::optional<HeldDirectory>();
      return fail(Error::storage(fmt::format("{} is not a directory of the write directory's own", path.string())));
    }
    at = HeldDirectory{std::make_shared<const DirHandle>(std::move(*child)), path};
  }
  return std::optional<HeldDirectory>(std::move(at));
}

Result<HeldDirectory> hold_path(const fs::path& dir) {
  HX_ASSIGN_OR_RETURN(DirHandle handle, open_dir_handle(dir));
  return HeldDirectory{std::make_shared<const DirHandle>(std::move(handle)), dir};
}

}  // namespace hx
