// Character classes shared by the statement parsers: Unicode white space,
// letters and digits of identifiers, UTF-8 stepping and ASCII case folding.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace hx::cql {

// Stands in for every byte sequence that is not valid UTF-8.
inline constexpr char32_t kReplacementChar = 0xFFFD;

// The whole text as code points; invalid sequences become U+FFFD.
std::vector<char32_t> decode_utf8(std::string_view text);

// One code point starting at byte `pos`; `len` receives its byte length (at
// least 1, so callers always make progress on invalid bytes).
char32_t code_point_at(std::string_view text, std::size_t pos, std::size_t* len);

void append_utf8(std::string& out, char32_t cp);

// The Unicode White_Space property.
bool is_unicode_space(char32_t cp);
// Space, tab, line feed and carriage return: the white space of DML grammars.
inline bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
// The Unicode Alphabetic property.
bool is_alphabetic(char32_t cp);
// General categories Nd, Nl and No.
bool is_numeric(char32_t cp);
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
bool equals_ci(std::string_view a, std::string_view b);

// Removes leading characters with the White_Space property.
std::string_view trim_unicode_start(std::string_view text);
std::string_view trim_unicode(std::string_view text);
// Removes leading space, tab, line feed and carriage return.
std::string_view skip_ascii_space(std::string_view text);

}  // namespace hx::cql

namespace hx::cql {

// Full Unicode upper-casing (one character may become several: ß gives SS).
std::string to_upper_unicode(std::string_view text);
// The code point that ends right before byte `pos` (pos > 0).
char32_t code_point_before(std::string_view text, std::size_t pos);

}  // namespace hx::cql
