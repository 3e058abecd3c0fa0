/*
 * Validates, repairs and upper-cases UTF-8 text; both loops rest on unicode::decode_at, whose
 * length of 1 for an invalid byte keeps them moving.
 */
#include "util/utf8_text.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "util/unicode.h"

namespace hx::utf8 {

bool is_valid(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const auto d = unicode::decode_at(text, at);
    if (!d.valid) return false;
    at += d.length;
  }
  return true;
}

std::string lossy(std::string_view text) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const auto d = unicode::decode_at(text, at);
    if (d.valid) {
      out.append(text.substr(at, d.length));
    } else {
      // Each undecodable byte gets its own replacement: 61 FF FE becomes a and two U+FFFD.
      out.append(kReplacement);
    }
    at += d.length;
  }
  return out;
}

std::string to_upper(std::string_view text) {
  std::string out;
  // The full mapping can change the number of characters: U+00DF becomes SS.
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
      .toUpper(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

}  // namespace hx::utf8
