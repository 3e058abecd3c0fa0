/*
 * Takes slash-separated paths apart by their text alone, never asking the file system, and joins
 * the components again. The sibling lookup builds on this: it splits a path, drops the last
 * component and appends another name. A separate check reports where a text stops being valid
 * UTF-8.
 */
#include "storage/sstable/reader/path_parts.h"

#include <cstdint>

namespace hx {

PathParts PathParts::split(std::string_view path) {
  PathParts parts;
  parts.absolute = !path.empty() && path.front() == '/';
  size_t pos = 0;
  bool first = true;
  // `<=` admits the empty piece after a trailing slash; the next step then moves `pos` past the
  // end. "/a//./b/" gives an absolute path of "a" and "b", and ".." is kept like a name.
  while (pos <= path.size()) {
    size_t next = path.find('/', pos);
    if (next == std::string_view::npos) next = path.size();
    std::string_view piece = path.substr(pos, next - pos);
    // A leading "." of a relative path is kept (it names the current
    // directory); any other "." and every empty piece is noise.
    if (!piece.empty() && (piece != "." || (first && !parts.absolute))) parts.components.push_back(piece);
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

// The parent of "a" is a relative path without components, whose text is empty; the parent of "/a"
// is "/".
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

// The offset returned is that of the sequence's first byte, even when a later byte is the wrong
// one.
std::optional<size_t> first_invalid_utf8(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    const std::uint8_t c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len = 0;
    std::uint32_t cp = 0;
    if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return i;
    }
    if (i + len > n) return i;
    for (size_t k = 1; k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return i;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000)) return i;
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return i;
    i += len;
  }
  return std::nullopt;
}

// "a/b" with "c" gives "a/c", "b" gives plain "c", and an empty path, having no parent, gives
// "./c".
std::string sibling_path(std::string_view path, std::string_view name) {
  const PathParts parts = PathParts::split(path);
  const auto parent = parts.parent();
  std::string dir = parent ? parent->text() : ".";
  if (dir.empty()) return std::string(name);
  if (dir.back() != '/') dir += '/';
  dir += name;
  return dir;
}

}  // namespace hx
