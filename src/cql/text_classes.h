// The word and case rules the statement parsers share on top of the Unicode
// classes of util/unicode.h and the UTF-8 stepping of util/utf8_text.h.
#pragma once

#include <cstddef>
#include <string_view>

namespace hx::cql {

// Space, tab, line feed and carriage return: the white space of DML grammars.
inline bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
inline bool is_ascii_digit(char32_t cp) { return cp >= '0' && cp <= '9'; }
inline bool is_ascii_letter(char32_t cp) { return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z'); }
inline bool is_hex_digit(char32_t cp) {
  return is_ascii_digit(cp) || (cp >= 'a' && cp <= 'f') || (cp >= 'A' && cp <= 'F');
}
// A character that continues a word: ASCII letters and digits, "_", and the
// Unicode letters and digits. Keywords end where such a character does not
// follow, so ANDROID never reads as AND.
bool is_word_char(char32_t cp);

// True when `text` begins with `word` (ASCII case-insensitive) and the word is
// not followed by a word character.
bool starts_with_word(std::string_view text, std::string_view word);
// True when `text` begins with `prefix`, ASCII case-insensitively.
bool starts_with_ci(std::string_view text, std::string_view prefix);

// Removes leading space, tab, line feed and carriage return.
std::string_view skip_ascii_space(std::string_view text);

// The code point that ends right before byte `pos` (pos > 0); U+FFFD where the
// bytes before `pos` do not end a valid character.
char32_t code_point_before(std::string_view text, std::size_t pos);

}  // namespace hx::cql
