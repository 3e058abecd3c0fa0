// Unicode character properties and case mappings over UTF-8 text, for the
// hand-written text grammars (blanks, names) and the loaders' trimming and
// case folding.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace hx::unicode {

// A code point that no property below holds for; stands for a byte that does
// not start a valid UTF-8 sequence.
inline constexpr char32_t kInvalidChar = 0xFFFFFFFF;

struct DecodedChar {
  char32_t cp = kInvalidChar;
  std::size_t len = 0;  // bytes taken; 1 for an invalid byte, 0 at the end
};

// The code point that starts at byte `at` (len 0 when `at` is the end).
DecodedChar decode_at(std::string_view text, std::size_t at);

bool is_white_space(char32_t c);  // the White_Space property
bool is_alphabetic(char32_t c);   // the Alphabetic property
bool is_numeric(char32_t c);      // general categories Nd, Nl and No
inline bool is_alphanumeric(char32_t c) { return is_alphabetic(c) || is_numeric(c); }

// Full case mappings, independent of any locale.
std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);
// The simple (one code point) lower-case mapping.
char32_t simple_lower(char32_t c);

// Trimming of White_Space characters.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

// Appends the UTF-8 form of a code point.
void append_utf8(std::string& out, char32_t c);

// Whether the text is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);
// The text with every ill-formed sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view text);

}  // namespace hx::unicode
