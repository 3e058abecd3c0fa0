// Unicode character classes, trimming and case mapping over UTF-8 text, as the
// statement, type and schema grammars need them. Invalid UTF-8 bytes belong to
// no class: they are neither white space nor alphanumeric, and lower-casing
// leaves them alone. Stepping through UTF-8 is util/utf8_text.h's role.
#pragma once

#include <string>
#include <string_view>

namespace hx::unicode {

// The White_Space property.
bool is_white_space(char32_t c);
// The Alphabetic property.
bool is_alphabetic(char32_t c);
// General categories Nd, Nl and No.
bool is_numeric(char32_t c);
// Alphabetic, or a number (general categories Nd, Nl, No).
bool is_alphanumeric(char32_t c);

// Removes leading White_Space characters.
std::string_view trim_white_space_start(std::string_view text);
// Removes leading and trailing White_Space characters.
std::string_view trim_white_space(std::string_view text);

// Full, locale-independent lower-casing (one character may become several).
std::string to_lower(std::string_view text);
// Full, locale-independent upper-casing (one character may become several: ß
// gives SS). Invalid bytes become U+FFFD.
std::string to_upper(std::string_view text);

}  // namespace hx::unicode
