/*
 * Classifies characters and maps case through ICU, and walks UTF-8 text one code point at a time.
 * Trimming, validation and lossy conversion all loop over decode_at and advance by the length it
 * returns. Those loops end because a position inside the text yields a length of at least 1. An
 * undecodable byte comes back as kInvalidChar, which the class tests answer with false, so it
 * counts as neither blank nor letter.
 */
#include "util/unicode_text.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace hx::unicode {

DecodedChar decode_at(std::string_view text, std::size_t at) {
  if (at >= text.size()) return {kInvalidChar, 0};
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  auto i = static_cast<std::int32_t>(at);
  UChar32 c = 0;
  U8_NEXT(s, i, length, c);
  // Only one byte is taken, however far U8_NEXT moved i, so decoding resumes at the very next
  // byte. E2 82 41 gives two invalid bytes and then A.
  if (c < 0) return {kInvalidChar, 1};
  return {static_cast<char32_t>(c), static_cast<std::size_t>(i) - at};
}

bool is_white_space(char32_t c) {
  return c != kInvalidChar && u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

bool is_alphabetic(char32_t c) {
  return c != kInvalidChar && u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

bool is_numeric(char32_t c) {
  if (c == kInvalidChar) return false;
  const auto type = u_charType(static_cast<UChar32>(c));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::string to_lower(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

std::string to_upper(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
      .toUpper(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

// Differs from to_lower where the full mapping has several code points: U+0130 gives a plain i
// here, but i and U+0307 there.
char32_t simple_lower(char32_t c) {
  if (c == kInvalidChar) return c;
  return static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
}

std::string_view trim_start(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const auto d = decode_at(text, at);
    if (!is_white_space(d.cp)) break;
    at += d.len;
  }
  return text.substr(at);
}

std::string_view trim_end(std::string_view text) {
  // Walk forward, remembering where the last non-blank character ended: UTF-8
  // cannot be decoded backwards without re-synchronising anyway.
  std::size_t end = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    const auto d = decode_at(text, at);
    at += d.len;
    // In " a b " end becomes 2 after the a and 4 after the b, which keeps the inner blank and
    // drops the last. All-blank text leaves end at 0 and gives an empty view.
    if (!is_white_space(d.cp)) end = at;
  }
  return text.substr(0, end);
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    // U+20AC splits into 2, 02 and 2C, which gives the bytes E2 82 AC.
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

bool is_valid_utf8(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const auto d = decode_at(text, at);
    if (d.cp == kInvalidChar) return false;
    at += d.len;
  }
  return true;
}

std::string lossy_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const auto d = decode_at(text, at);
    if (d.cp == kInvalidChar) {
      append_utf8(out, 0xFFFD);
    } else {
      out.append(text.substr(at, d.len));
    }
    at += d.len;
  }
  return out;
}

}  // namespace hx::unicode
