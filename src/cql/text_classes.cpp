#include "cql/text_classes.h"

#include <cstdint>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace hx::cql {

char32_t code_point_at(std::string_view text, std::size_t pos, std::size_t* len) {
  const auto first = static_cast<unsigned char>(text[pos]);
  if (first < 0x80) {
    *len = 1;
    return first;
  }
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  auto i = static_cast<std::int32_t>(pos);
  UChar32 c = 0;
  U8_NEXT(bytes, i, length, c);
  *len = static_cast<std::size_t>(i) - pos;
  return c < 0 ? kReplacementChar : static_cast<char32_t>(c);
}

std::vector<char32_t> decode_utf8(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t len = 0;
    out.push_back(code_point_at(text, pos, &len));
    pos += len;
  }
  return out;
}

void append_utf8(std::string& out, char32_t cp) {
  std::uint8_t buf[4];
  std::int32_t n = 0;
  UBool error = false;
  U8_APPEND(buf, n, 4, static_cast<UChar32>(cp), error);
  if (error) {
    append_utf8(out, kReplacementChar);
    return;
  }
  out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

bool is_unicode_space(char32_t cp) {
  // ASCII first: statements are almost all ASCII, and the property lookup is
  // the costliest step of lexing.
  if (cp < 0x80) return cp == ' ' || (cp >= 0x09 && cp <= 0x0D);
  return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_WHITE_SPACE);
}

bool is_alphabetic(char32_t cp) {
  if (cp < 0x80) return is_ascii_letter(cp);
  return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_ALPHABETIC);
}

bool is_numeric(char32_t cp) {
  switch (u_charType(static_cast<UChar32>(cp))) {
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER: return true;
    default: return false;
  }
}

bool is_word_char(char32_t cp) {
  if (cp < 0x80) return is_ascii_letter(cp) || is_ascii_digit(cp) || cp == '_';
  return is_alphabetic(cp) || is_numeric(cp);
}

static char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_ci(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (ascii_lower(text[i]) != ascii_lower(prefix[i])) return false;
  }
  return true;
}

bool equals_ci(std::string_view a, std::string_view b) { return a.size() == b.size() && starts_with_ci(a, b); }

bool starts_with_word(std::string_view text, std::string_view word) {
  if (!starts_with_ci(text, word)) return false;
  if (text.size() == word.size()) return true;
  std::size_t len = 0;
  return !is_word_char(code_point_at(text, word.size(), &len));
}

std::string_view trim_unicode_start(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t len = 0;
    if (!is_unicode_space(code_point_at(text, pos, &len))) break;
    pos += len;
  }
  return text.substr(pos);
}

std::string_view trim_unicode(std::string_view text) {
  text = trim_unicode_start(text);
  // Walk forward, remembering where the last non-space character ended:
  // UTF-8 cannot be stepped backwards safely when it may be invalid.
  std::size_t end = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t len = 0;
    const bool space = is_unicode_space(code_point_at(text, pos, &len));
    pos += len;
    if (!space) end = pos;
  }
  return text.substr(0, end);
}

std::string_view skip_ascii_space(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size() && is_ascii_space(text[pos])) ++pos;
  return text.substr(pos);
}

}  // namespace hx::cql

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace hx::cql {

std::string to_upper_unicode(std::string_view text) {
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  s.toUpper(icu::Locale::getRoot());
  std::string out;
  s.toUTF8String(out);
  return out;
}

char32_t code_point_before(std::string_view text, std::size_t pos) {
  // Step back over at most three continuation bytes to the lead byte.
  std::size_t start = pos - 1;
  for (int i = 0; i < 3 && start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80; ++i) --start;
  std::size_t len = 0;
  const char32_t c = code_point_at(text, start, &len);
  return start + len == pos ? c : kReplacementChar;
}

}  // namespace hx::cql
