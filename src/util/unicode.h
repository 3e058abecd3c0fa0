// Unicode character classes and case mapping over UTF-8 text, as the type and
// schema grammars need them. Invalid UTF-8 bytes belong to no class: they are
// neither whitespace nor alphanumeric, and case mapping leaves them alone.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace hx::unicode {

// One decoded character: its code point and the bytes it took. An invalid
// byte decodes as `valid == false` with a length of 1.
struct DecodedChar {
  char32_t code_point = 0;
  std::size_t length = 1;
  bool valid = false;
};

// Decodes the character that starts at `pos` (pos < text.size()).
DecodedChar decode_at(std::string_view text, std::size_t pos);

// The White_Space property.
bool is_white_space(char32_t c);
// Alphabetic property, or a number (general categories Nd, Nl, No).
bool is_alphanumeric(char32_t c);

// Removes leading and trailing White_Space characters.
std::string_view trim_white_space(std::string_view text);

// Full, locale-independent lower-casing (one character may become several).
std::string to_lower(std::string_view text);

}  // namespace hx::unicode
