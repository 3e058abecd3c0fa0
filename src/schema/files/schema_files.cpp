#include "schema/files/schema_files.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/unicode.h"
#include "base/utf8_text.h"
#include "os/directory.h"
#include "schema/files/schema_file_text.h"

namespace hx {
namespace {

namespace fs = std::filesystem;

bool has_schema_extension(const fs::path& path) {
  const auto ext = path.extension().native();
  if (ext.size() < 2) return false;
  const auto lower = unicode::to_lower(std::string_view(ext).substr(1));
  return lower == "json" || lower == "cql";
}

// Whether `real` (canonical) is `root` (canonical) or lies below it.
bool lies_inside(std::string_view real, std::string_view root) {
  if (!real.starts_with(root)) return false;
  return real.size() == root.size() || root.back() == '/' || real[root.size()] == '/';
}

// `dir` and a name in it, joined as std::filesystem joins them.
void append_name(std::string& dir, std::string_view name) {
  if (!dir.empty() && dir.back() != '/') dir.push_back('/');
  dir.append(name);
}

Error replaced_while_walked(const std::string& path) {
  return Error::io_other(
      fmt::format("{}: the directory was replaced by another while the schema directory was walked", utf8::lossy(path)));
}

// One walk of a schema directory.
//
// The walk is a loop over a stack of the directories being walked, never
// recursion. Each directory is opened from its parent by name and listed
// once; its path and its canonical path are its parent's with its name
// appended (one text each, grown and cut back as the walk goes down and up);
// a directory is told walked by its identity (device and inode); and the
// walk comes back up to a directory by ".." from the one it left. So the work
// of a directory does not grow with its depth: no path is resolved again
// from the root, rebuilt or compared whole. Only a link to a directory not
// walked yet has its target resolved, from the directory holding it
// (DirHandle::canonical_child). A directory opened from its parent is the one
// its parent listed, one entered through a link is checked to be the one its
// target was resolved to, and one come back to is checked to be the one
// left, so the walk never leaves through a link put in the place of a
// directory, or pointed elsewhere, while it walks.
class SchemaDirectoryWalk {
 public:
  SchemaDirectoryWalk(std::vector<fs::path>& out, std::vector<PassedOverEntry>& passed_over)
      : out_(out), passed_over_(passed_over) {}

  Status walk(const fs::path& dir) {
    auto root_real = canonical_path(dir);
    if (!root_real) return fail(Error::io_at(path_display(dir), root_real.error()));
    root_ = root_real->native();
    real_ = root_;
    path_ = dir.native();
    // The root itself may be a link (the schema path given): followed.
    auto root = open_dir_handle(dir);
    if (!root) return fail(Error::io_at(path_display(dir), root.error()));
    HX_TRY(enter(std::move(*root), path_.size(), real_.size(), std::nullopt));
    while (!stack_.empty()) {
      Walked& top = stack_.back();
      if (top.next == top.entries.size()) {
        HX_TRY(leave());
        continue;
      }
      HX_TRY(hold(top));
      const std::size_t path_size = path_.size();
      const NamedDirEntry entry = top.entries[top.next++];  // `top` goes when a directory is entered
      append_name(path_, entry.name);
      // path_ holds the entry's path while it is visited, and the
      // directory's when it is entered.
      HX_ASSIGN_OR_RETURN(const bool entered, visit(entry.name, entry.type, path_size));
      if (!entered) path_.resize(path_size);
    }
    return {};
  }

 private:
  // A directory being walked: its handle (let go while the walk is below
  // it and can come back to it from there), its entries in name order and
  // the next to visit, and what `path_` and `real_` go back to when it is
  // left.
  struct Walked {
    std::optional<DirHandle> handle;
    FileIdentity identity;
    std::vector<NamedDirEntry> entries;
    std::size_t next = 0;
    std::size_t parent_path_size = 0;
    std::size_t parent_real_size = 0;
    // The parent's canonical path, for a directory entered through a link,
    // whose own canonical path is no extension of it.
    std::optional<std::string> parent_real;
  };

  // Lists the directory `path_` names and puts it on the stack: its
  // entries come next, before those after it in its parent.
  Status enter(DirHandle handle, std::size_t parent_path_size, std::size_t parent_real_size,
               std::optional<std::string> parent_real) {
    auto entries = handle.list(path_);
    if (!entries) return fail(Error::io_at(utf8::lossy(path_), entries.error()));
    std::sort(entries->begin(), entries->end(),
              [](const NamedDirEntry& a, const NamedDirEntry& b) { return a.name < b.name; });
    const FileIdentity identity = handle.identity();
    walked_.insert(identity);
    stack_.push_back(Walked{std::move(handle), identity, std::move(*entries), 0, parent_path_size, parent_real_size,
                            std::move(parent_real)});
    return {};
  }

  // Leaves the directory on top for its parent, whose handle is taken again
  // when it was let go: from the directory left, by "..", when that was
  // entered from it and not through a link (else by its path, when it has
  // entries left: see hold).
  Status leave() {
    Walked left = std::move(stack_.back());
    stack_.pop_back();
    path_.resize(left.parent_path_size);
    if (left.parent_real) {
      real_ = std::move(*left.parent_real);
    } else {
      real_.resize(left.parent_real_size);
    }
    if (stack_.empty()) return {};
    Walked& parent = stack_.back();
    if (!parent.handle && !left.parent_real && left.handle) {
      auto up = left.handle->open_child("..", path_, /*follow_link=*/false);
      if (!up) return fail(Error::io_at(utf8::lossy(path_), up.error()));
      if (up->identity() != parent.identity) return fail(replaced_while_walked(path_));
      parent.handle = std::move(*up);
    }
    return {};
  }

  // Takes the handle of the directory on top again when it was let go, by
  // its path, checked to be the same directory.
  Status hold(Walked& dir) {
    if (dir.handle) return {};
    auto again = open_dir_handle(fs::path(path_));
    if (!again) return fail(Error::io_at(utf8::lossy(path_), again.error()));
    if (again->identity() != dir.identity) return fail(replaced_while_walked(path_));
    dir.handle = std::move(*again);
    return {};
  }

  void pass_over(std::string why) { passed_over_.push_back({fs::path(path_), std::move(why)}); }

  // Visits the entry `name` of the directory on top, whose path `path_`
  // holds; true when the entry is a directory the walk enters.
  Result<bool> visit(const std::string& name, fs::file_type type, std::size_t parent_path_size) {
    const DirHandle& dir = *stack_.back().handle;
    if (type == fs::file_type::unknown) {
      auto told = dir.child_entry_type(name, path_);
      if (!told) {
        pass_over(fmt::format("its type cannot be told ({})", told.error().to_string()));
        return false;
      }
      type = *told;
    }
    if (type == fs::file_type::symlink) return visit_link(name, parent_path_size);
    if (type == fs::file_type::regular) {
      if (has_schema_extension(fs::path(name))) out_.emplace_back(path_);
      return false;
    }
    if (type != fs::file_type::directory) {
      pass_over(fmt::format("it is neither a file nor a directory ({})", file_type_description(type)));
      return false;
    }
    auto child = dir.open_child(name, path_, /*follow_link=*/false);
    if (!child) return fail(Error::io_at(utf8::lossy(path_), child.error()));
    if (walked_.contains(child->identity())) return false;
    // The walk comes back here from the child by "..".
    stack_.back().handle.reset();
    const std::size_t parent_real_size = real_.size();
    append_name(real_, name);
    HX_TRY(enter(std::move(*child), parent_path_size, parent_real_size, std::nullopt));
    return true;
  }

  // Whether the link `path_` names leads somewhere by its whole path, as
  // the files found are read and named: a path through more links than
  // the system follows in one (each directory entered through a link adds
  // one) does not, and the link is passed over, as one that cannot be
  // followed. The walk itself, from directory to directory, would reach it.
  bool reached_by_its_path() {
    auto whole = path_type(fs::path(path_));
    if (whole) return true;
    pass_over(fmt::format("it is a link that cannot be followed ({})", whole.error().to_string()));
    return false;
  }

  Result<bool> visit_link(const std::string& name, std::size_t parent_path_size) {
    const DirHandle& dir = *stack_.back().handle;
    auto target = dir.child_target(name, path_);
    if (!target) {
      pass_over(target.error().os_errno() == ENOENT
                    ? std::string("it is a link to nothing")
                    : fmt::format("it is a link that cannot be followed ({})", target.error().to_string()));
      return false;
    }
    const auto [type, identity] = *target;
    if (type == fs::file_type::regular) {
      if (has_schema_extension(fs::path(name)) && reached_by_its_path()) out_.emplace_back(path_);
      return false;
    }
    if (type != fs::file_type::directory) {
      pass_over(fmt::format("it is a link to what is neither a file nor a directory ({})",
                            file_type_description(type)));
      return false;
    }
    // A directory walked already (a link back up, a second link to one).
    if (walked_.contains(identity)) return false;
    auto resolved = dir.canonical_child(name, real_);
    if (!resolved) return fail(Error::io_at(utf8::lossy(path_), resolved.error()));
    auto& [real, resolved_identity] = *resolved;
    // A link out of the schema directory could reach anything, the whole
    // file system for a link to "/": only what lies inside is the schema.
    if (!lies_inside(real, root_)) {
      pass_over(fmt::format("it is a link to the directory {}, outside the schema directory, which is not walked",
                            utf8::lossy(real)));
      return false;
    }
    if (!reached_by_its_path()) return false;
    auto child = dir.open_child(name, path_, /*follow_link=*/true);
    if (!child) return fail(Error::io_at(utf8::lossy(path_), child.error()));
    // The link pointed elsewhere since its target was found inside.
    if (child->identity() != resolved_identity) return fail(replaced_while_walked(path_));
    if (walked_.contains(child->identity())) return false;
    // No ".." leads back from a directory entered through a link: this one
    // keeps its handle while it has entries left.
    // (The directories that keep theirs are those the walk's path goes
    // through a link below, at most as many as links the system follows in
    // one path.)
    Walked& holder = stack_.back();
    if (holder.next == holder.entries.size()) holder.handle.reset();
    HX_TRY(enter(std::move(*child), parent_path_size, 0, std::exchange(real_, std::move(real))));
    return true;
  }

  std::string root_;  // canonical
  std::vector<fs::path>& out_;
  std::vector<PassedOverEntry>& passed_over_;
  std::vector<Walked> stack_;
  // The path of the directory walked (of its entry while one is visited),
  // as the walk reached it, and its canonical path.
  std::string path_;
  std::string real_;
  std::unordered_set<FileIdentity, FileIdentityHash> walked_;
};

}  // namespace

Status collect_schema_files(const fs::path& dir, std::vector<fs::path>& out, std::vector<PassedOverEntry>& passed_over) {
  SchemaDirectoryWalk walk(out, passed_over);
  return walk.walk(dir);
}

}  // namespace hx
