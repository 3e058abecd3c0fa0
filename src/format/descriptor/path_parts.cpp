/*
 * Splits a path into its components and puts paths together again from them. The components are
 * views, so the path text must outlive a PathParts and any parent copied from it.
 */
#include "format/descriptor/path_parts.h"

#include <cstdint>

namespace hx {

PathParts PathParts::split(std::string_view path) {
  PathParts parts;
  parts.absolute = !path.empty() && path.front() == '/';
  size_t pos = 0;
  bool first = true;
  // Running up to and including path.size() handles the empty piece after a trailing slash; the
  // next position is then past the end and stops the loop.
  while (pos <= path.size()) {
    size_t next = path.find('/', pos);
    if (next == std::string_view::npos) next = path.size();
    std::string_view piece = path.substr(pos, next - pos);
    // A leading "." of a relative path is kept (it names the current
    // directory); any other "." and every empty piece is noise.
    if (!piece.empty() && (piece != "." || (first && !parts.absolute))) parts.components.push_back(piece);
    // Once cleared, "." pieces are dropped: "./a" keeps its dot, while "a/./b" becomes a, b.
    if (!piece.empty() || pos > 0) first = false;
    pos = next + 1;
  }
  return parts;
}

std::optional<std::string_view> PathParts::file_name() const {
  if (components.empty()) return std::nullopt;
  std::string_view last = components.back();
  if (last == ".." || last == ".") return std::nullopt;
  return last;
}

std::optional<PathParts> PathParts::parent() const {
  if (components.empty()) return std::nullopt;
  PathParts p = *this;
  p.components.pop_back();
  return p;
}

std::string PathParts::text() const {
  std::string out = absolute ? "/" : "";
  for (size_t i = 0; i < components.size(); ++i) {
    if (i > 0) out += '/';
    out += components[i];
  }
  return out;
}

std::string sibling_path(std::string_view path, std::string_view name) {
  const PathParts parts = PathParts::split(path);
  const auto parent = parts.parent();
  std::string dir = parent ? parent->text() : ".";
  // A bare file name has an empty parent, so the sibling is a bare name too, without "./" in
  // front.
  if (dir.empty()) return std::string(name);
  if (dir.back() != '/') dir += '/';
  dir += name;
  return dir;
}

}  // namespace hx
