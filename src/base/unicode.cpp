/*
 * Classifies characters, trims blanks and maps case over UTF-8, using ICU for what lies beyond
 * ASCII. The class tests settle ASCII by range checks, and trimming combines the white-space test
 * with the UTF-8 decoder. Lower-casing splits the text at invalid bytes and hands ICU the valid
 * runs, while upper-casing sends the whole text through a UTF-16 string. Nothing is kept between
 * calls.
 */
#include "base/unicode.h"

#include <unicode/uchar.h>
#include <unicode/ucasemap.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <memory>

#include "base/utf8_text.h"

namespace hx::unicode {

bool is_white_space(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
  return u_isUWhiteSpace(static_cast<UChar32>(c));
}

bool is_alphabetic(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return u_isUAlphabetic(static_cast<UChar32>(c));
}

bool is_numeric(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER: return true;
    default: return false;
  }
}

bool is_alphanumeric(char32_t c) { return is_alphabetic(c) || is_numeric(c); }

std::string_view trim_white_space_start(std::string_view text) {
  return text.substr(utf8::skip_while(text, 0, is_white_space));
}

std::string_view trim_white_space(std::string_view text) {
  // The start-trimmed view is a suffix of the text, so the difference in size is its byte offset.
  // For text that is all blank, begin equals the size and the loop below does not run.
  const std::size_t begin = text.size() - trim_white_space_start(text).size();
  // ASCII at the end is a whole character, so trailing ASCII blanks can be
  // dropped from the back; only a non-ASCII byte needs the forward scan,
  // since a backward walk over UTF-8 would have to resynchronise.
  std::size_t end = text.size();
  while (end > begin) {
    const auto last = static_cast<unsigned char>(text[end - 1]);
    if (last >= 0x80) break;
    if (!is_white_space(last)) return text.substr(begin, end - begin);
    --end;
  }
  if (end == begin) return text.substr(begin, 0);
  text = text.substr(0, end);
  // From here end marks the end of the last character to keep: blanks move only pos, anything
  // else, invalid bytes included, pulls end up to it. For "é" followed by U+00A0, end stops at 2
  // while pos reaches 4, so two bytes remain. The scan may start at begin because trimming the
  // start stopped on a character boundary.
  end = begin;
  std::size_t pos = begin;
  while (pos < text.size()) {
    const utf8::DecodedChar d = utf8::decode_at(text, pos);
    pos += d.length;
    if (!d.valid || !is_white_space(d.code_point)) end = pos;
  }
  return text.substr(begin, end - begin);
}

namespace {

struct CaseMapCloser {
  void operator()(UCaseMap* map) const { ucasemap_close(map); }
};

// Lower-cases a run of valid UTF-8 with the root locale's full mappings.
void append_lower_valid(std::string_view run, std::string& out) {
  if (run.empty()) return;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCaseMap, CaseMapCloser> map(ucasemap_open("", U_FOLD_CASE_DEFAULT, &status));
  // There is no error result, so when ICU fails, here or in the mapping below, the run is passed
  // on in its original case.
  if (U_FAILURE(status)) {
    out.append(run);
    return;
  }
  const auto in_length = static_cast<std::int32_t>(run.size());
  // Lower-casing can lengthen text, so the first attempt gets three times the input plus a little;
  // a longer result is handled by the retry.
  std::string buffer(run.size() * 3 + 8, '\0');
  status = U_ZERO_ERROR;
  std::int32_t written = ucasemap_utf8ToLower(map.get(), buffer.data(), static_cast<std::int32_t>(buffer.size()),
                                              run.data(), in_length, &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    // On overflow ICU still returns the full length it needs, so the second call fits. The status
    // must be cleared first, since ICU functions do nothing when handed a failed one.
    buffer.assign(static_cast<std::size_t>(written), '\0');
    status = U_ZERO_ERROR;
    written = ucasemap_utf8ToLower(map.get(), buffer.data(), static_cast<std::int32_t>(buffer.size()), run.data(),
                                   in_length, &status);
  }
  if (U_FAILURE(status)) {
    out.append(run);
    return;
  }
  out.append(buffer.data(), static_cast<std::size_t>(written));
}

}  // namespace

std::string to_lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool ascii = true;
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) {
    for (const char c : text) out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    return out;
  }
  // Map valid runs as a whole (final sigma looks at its neighbours) and copy
  // invalid bytes through unchanged.
  std::size_t run_start = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const utf8::DecodedChar d = utf8::decode_at(text, pos);
    if (!d.valid) {
      // Flushing the run before copying the bad byte keeps the output in order: "A", 0xFF, "B"
      // gives "a", 0xFF, and then "b" from the call after the loop.
      append_lower_valid(text.substr(run_start, pos - run_start), out);
      out.push_back(text[pos]);
      run_start = pos + 1;
    }
    pos += d.length;
  }
  append_lower_valid(text.substr(run_start), out);
  return out;
}

std::string to_upper(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
      .toUpper(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

}  // namespace hx::unicode
