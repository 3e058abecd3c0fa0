// Quoting of texts in debug renderings: double quotes with backslash escapes,
// the form in which error messages quote texts, type names and values.
#pragma once

#include <string>
#include <string_view>

namespace hx {

// "a\"b" for a"b; escapes \\ \" \n \r \t \0 and other control characters as
// \u{..}. Every other byte, including non-ASCII text, is written unchanged.
std::string debug_quote(std::string_view text);

}  // namespace hx
