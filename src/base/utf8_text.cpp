/*
 * Decodes, encodes and checks UTF-8, taking ASCII bytes directly when decoding and leaving longer
 * sequences to ICU's macros. Single-character decoding, and the lossy copy built on it, advance
 * one byte past an error, whereas decoding the whole text skips the complete ill-formed part. The
 * same bad bytes can therefore give different numbers of U+FFFD.
 */
#include "base/utf8_text.h"

#include <unicode/utf8.h>

#include <cstdint>
#include <span>

#include "base/utf8_validation.h"

namespace hx::utf8 {
namespace {

// The character at `pos` as ICU reads it: a negative code point for an
// ill-formed sequence, whose length is then the maximal ill-formed part.
struct IcuChar {
  UChar32 c = 0;
  std::size_t length = 1;
};

IcuChar next_at(std::string_view text, std::size_t pos) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  auto i = static_cast<std::int32_t>(pos);
  UChar32 c = 0;
  U8_NEXT(bytes, i, length, c);
  // U8_NEXT moves i past what it consumed, so the distance from pos is the length, for ill-formed
  // input too.
  return IcuChar{c, static_cast<std::size_t>(i) - pos};
}

}  // namespace

DecodedChar decode_at(std::string_view text, std::size_t pos) {
  const auto c0 = static_cast<unsigned char>(text[pos]);
  if (c0 < 0x80) return DecodedChar{c0, 1, true};
  const IcuChar c = next_at(text, pos);
  // ICU's length is dropped here: for E2 82 41 it reports two bad bytes, but the caller gets
  // length 1 and meets 82 as a second error before "A".
  if (c.c < 0) return DecodedChar{0, 1, false};
  return DecodedChar{static_cast<char32_t>(c.c), c.length, true};
}

std::vector<char32_t> decode_all(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto c0 = static_cast<unsigned char>(text[pos]);
    if (c0 < 0x80) {
      out.push_back(c0);
      ++pos;
      continue;
    }
    const IcuChar c = next_at(text, pos);
    out.push_back(c.c < 0 ? kReplacementChar : static_cast<char32_t>(c.c));
    pos += c.length;
  }
  return out;
}

void append(std::string& out, char32_t cp) {
  std::uint8_t buf[U8_MAX_LENGTH];
  std::int32_t n = 0;
  UBool error = false;
  U8_APPEND(buf, n, U8_MAX_LENGTH, static_cast<UChar32>(cp), error);
  if (error) {
    // This recurses only once, because U+FFFD itself can always be encoded.
    append(out, kReplacementChar);
    return;
  }
  out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

bool is_valid(std::string_view text) {
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  return is_valid_utf8(bytes);
}

std::string lossy(std::string_view text) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
  std::string out;
  // Only a starting size: each replaced byte grows to three.
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const auto d = decode_at(text, at);
    if (d.valid) {
      out.append(text.substr(at, d.length));
    } else {
      out.append(kReplacement);
    }
    at += d.length;
  }
  return out;
}

}  // namespace hx::utf8
