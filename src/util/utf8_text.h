// UTF-8 text helpers that the schema-file loaders need beyond the character
// classes of util/unicode.h: validity, lossy conversion and upper-casing.
#pragma once

#include <string>
#include <string_view>

namespace hx::utf8 {

// Whether the bytes are well-formed UTF-8.
bool is_valid(std::string_view text);
// The text with every ill-formed sequence replaced by U+FFFD.
std::string lossy(std::string_view text);
// Full, locale-independent upper-casing of valid UTF-8 (invalid bytes kept).
std::string to_upper(std::string_view text);

}  // namespace hx::utf8
