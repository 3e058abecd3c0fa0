// Path component handling shared by the SSTable name functions.
//
// Paths are split on '/'; repeated separators and "." components other than
// a leading one do not count, so "a//b/./c/" has the components a, b, c. The
// file name of a path is its last component when that is an ordinary name
// (not "..", not a leading "." and not the root); the parent is the path
// without its last component and exists unless the path is empty or a bare
// root. These are the rules the data directory layout is described in.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8_validation.h"

namespace hx {

struct PathParts {
  bool absolute = false;
  std::vector<std::string_view> components;  // views into the original text

  static PathParts split(std::string_view path);

  // The last component when it is an ordinary name.
  std::optional<std::string_view> file_name() const;
  // The path without its last component; none for an empty path or a root.
  std::optional<PathParts> parent() const;
  // The path as text ("" for an empty relative path).
  std::string text() const;
};

// `name` placed in the directory that holds `path` (beside the file).
std::string sibling_path(std::string_view path, std::string_view name);

}  // namespace hx
