#include "schema/files/schema_files.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "base/unicode.h"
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
bool lies_inside(const fs::path& real, const fs::path& root) {
  const auto relative = real.lexically_relative(root);
  return !relative.empty() && *relative.begin() != "..";
}

// One walk of a schema directory: its canonical root and the real
// directories walked so far.
class SchemaDirectoryWalk {
 public:
  SchemaDirectoryWalk(fs::path root, std::vector<fs::path>& out, std::vector<PassedOverEntry>& passed_over)
      : root_(std::move(root)), out_(out), passed_over_(passed_over) {}

  Status walk(const fs::path& dir) {
    auto listed = list(dir);
    if (!listed) return fail(Error::io_at(path_display(dir), listed.error()));
    for (const auto& [path, type] : *listed) HX_TRY(visit(path, type));
    return {};
  }

  // Marks the directory walked; false when it was already.
  bool first_visit(const fs::path& real) { return walked_.insert(real).second; }

 private:
  // The entries of a directory in path order, each with its own type
  // (links not followed). A listing that fails part-way is an error, never
  // a shorter list of files.
  static Result<std::vector<std::pair<fs::path, fs::file_type>>> list(const fs::path& dir) {
    HX_ASSIGN_OR_RETURN(DirStream listing, open_dir(dir));
    std::vector<std::pair<fs::path, fs::file_type>> entries;
    for (;;) {
      HX_ASSIGN_OR_RETURN(auto entry, listing.next());
      if (!entry) break;
      entries.emplace_back(std::move(entry->path), entry->type);
    }
    std::sort(entries.begin(), entries.end());
    return entries;
  }

  void pass_over(const fs::path& path, std::string why) { passed_over_.push_back({path, std::move(why)}); }

  Status visit(const fs::path& path, fs::file_type type) {
    if (type == fs::file_type::unknown) {
      auto told = entry_type(path);
      if (!told) {
        pass_over(path, fmt::format("its type cannot be told ({})", told.error().to_string()));
        return {};
      }
      type = *told;
    }
    if (type == fs::file_type::symlink) return visit_link(path);
    if (type == fs::file_type::regular) {
      if (has_schema_extension(path)) out_.push_back(path);
      return {};
    }
    if (type == fs::file_type::directory) {
      auto real = canonical_path(path);
      if (!real) return fail(Error::io_at(path_display(path), real.error()));
      if (first_visit(*real)) return walk(path);
      return {};
    }
    pass_over(path, fmt::format("it is neither a file nor a directory ({})", file_type_description(type)));
    return {};
  }

  Status visit_link(const fs::path& path) {
    auto target = path_type(path);
    if (!target) {
      pass_over(path, target.error().os_errno() == ENOENT
                          ? std::string("it is a link to nothing")
                          : fmt::format("it is a link that cannot be followed ({})", target.error().to_string()));
      return {};
    }
    if (*target == fs::file_type::regular) {
      if (has_schema_extension(path)) out_.push_back(path);
      return {};
    }
    if (*target != fs::file_type::directory) {
      pass_over(path, fmt::format("it is a link to what is neither a file nor a directory ({})",
                                  file_type_description(*target)));
      return {};
    }
    auto real = canonical_path(path);
    if (!real) return fail(Error::io_at(path_display(path), real.error()));
    // A link out of the schema directory could reach anything, the whole
    // file system for a link to "/": only what lies inside is the schema.
    if (!lies_inside(*real, root_)) {
      pass_over(path, fmt::format("it is a link to the directory {}, outside the schema directory, which is not walked",
                                  path_display(*real)));
      return {};
    }
    if (first_visit(*real)) return walk(path);
    return {};
  }

  fs::path root_;
  std::vector<fs::path>& out_;
  std::vector<PassedOverEntry>& passed_over_;
  std::set<fs::path> walked_;
};

}  // namespace

Status collect_schema_files(const fs::path& dir, std::vector<fs::path>& out, std::vector<PassedOverEntry>& passed_over) {
  auto root = canonical_path(dir);
  if (!root) return fail(Error::io_at(path_display(dir), root.error()));
  SchemaDirectoryWalk walk(*root, out, passed_over);
  walk.first_visit(*root);
  return walk.walk(dir);
}

}  // namespace hx
