// Stepping through and building UTF-8 text: one character at a time, the
// whole text as code points, and the lossy and checked views of bytes that
// may not be UTF-8. Where the bytes go wrong is util/utf8_validation.h's role,
// what a character is (classes, case) util/unicode.h's.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace hx::utf8 {

// Stands in for every byte sequence that is not valid UTF-8.
inline constexpr char32_t kReplacementChar = 0xFFFD;

// One decoded character: its code point and the bytes it took. An invalid
// byte decodes as `valid == false` with a length of 1.
struct DecodedChar {
  char32_t code_point = 0;
  std::size_t length = 1;
  bool valid = false;
};

// Decodes the character that starts at `pos` (pos < text.size()).
DecodedChar decode_at(std::string_view text, std::size_t pos);

// The whole text as code points; each maximal ill-formed subsequence (the
// bytes a decoder can tell are wrong together) becomes one U+FFFD.
std::vector<char32_t> decode_all(std::string_view text);

// Where the run of valid characters from byte `at` that satisfy `pred` ends
// (`at` itself when the first one does not, or is not valid UTF-8).
template <typename Pred>
std::size_t skip_while(std::string_view text, std::size_t at, Pred&& pred) {
  while (at < text.size()) {
    const DecodedChar d = decode_at(text, at);
    if (!d.valid || !pred(d.code_point)) break;
    at += d.length;
  }
  return at;
}

// Appends the UTF-8 form of `cp`; a surrogate or a value above U+10FFFF
// appends U+FFFD instead.
void append(std::string& out, char32_t cp);

// Whether the bytes are well-formed UTF-8.
bool is_valid(std::string_view text);
// The text with every byte that starts no valid character replaced by U+FFFD.
std::string lossy(std::string_view text);

}  // namespace hx::utf8
