// ASCII case folding for matching type keywords and class-name prefixes.
//
// Full Unicode lower-casing maps only one non-ASCII character onto an ASCII
// letter (U+212A KELVIN SIGN to "k"), and no CQL type keyword or marshal
// prefix holds a "k", so folding A-Z alone decides every such match the same.
#pragma once

#include <string>
#include <string_view>

namespace hx {

inline char ascii_lower_char(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower_char(c);
  return out;
}

inline bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower_char(a[i]) != ascii_lower_char(b[i])) return false;
  }
  return true;
}

}  // namespace hx
