/*
 * Keyword tests fold case for ASCII only, while word ends and the step backwards are judged on
 * whole decoded UTF-8 characters.
 */
#include "cql/text_classes.h"

#include "base/ascii_case.h"
#include "base/unicode.h"
#include "base/utf8_text.h"

namespace hx::cql {

bool is_word_char(char32_t cp) {
  return cp == '_' || unicode::is_alphanumeric(cp);
}

bool starts_with_ci(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && ascii_iequals(text.substr(0, prefix.size()), prefix);
}

bool starts_with_word(std::string_view text, std::string_view word) {
  if (!starts_with_ci(text, word)) return false;
  // Nothing follows the word here, so there is no character to decode.
  if (text.size() == word.size()) return true;
  return !is_word_char(utf8::decode_at(text, word.size()).code_point);
}

std::string_view skip_ascii_space(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size() && is_ascii_space(text[pos])) ++pos;
  return text.substr(pos);
}

char32_t code_point_before(std::string_view text, std::size_t pos) {
  // Step back over at most three continuation bytes to the lead byte.
  std::size_t start = pos - 1;
  for (int i = 0; i < 3 && start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80; ++i) --start;
  const utf8::DecodedChar d = utf8::decode_at(text, start);
  // The character must end exactly at pos: for bytes C3 A9 A9 and pos 3, start reaches 0 but the
  // length is 2, giving U+FFFD.
  return d.valid && start + d.length == pos ? d.code_point : utf8::kReplacementChar;
}

}  // namespace hx::cql
