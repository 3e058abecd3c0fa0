/*
 * Finds keywords and separators in statement text while stepping over its quoted parts. The
 * searches walk the text from left to right and let skip_quoted jump from an opening quote to just
 * behind its closing one. text_between and text_after cut on top of find_keyword. The views
 * returned here point into the given text and are valid only as long as it is; unquote_cql_string
 * returns a string of its own.
 */
#include "cql/keyword/keyword_search.h"

#include "cql/text_classes.h"
#include "base/unicode.h"
#include "base/utf8_text.h"

namespace hx::cql {
namespace {

// Byte position just after the quoted text that opens at `pos`; a quote
// written twice inside stands for itself. An unclosed quote runs to the end.
std::size_t skip_quoted(std::string_view text, std::size_t pos) {
  const char quote = text[pos];
  std::size_t i = pos + 1;
  while (i < text.size()) {
    if (text[i] == quote) {
      // In 'it''s' the pair in the middle is stepped over as one, and only the last quote ends the
      // text.
      if (i + 1 < text.size() && text[i + 1] == quote) {
        i += 2;
        continue;
      }
      return i + 1;
    }
    ++i;
  }
  return text.size();
}

bool is_quote(char c) { return c == '\'' || c == '"'; }

bool word_edge_ok_before(std::string_view text, std::size_t pos) {
  return pos == 0 || !is_word_char(code_point_before(text, pos));
}

bool word_edge_ok_after(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return true;
  return !is_word_char(utf8::decode_at(text, pos).code_point);
}

}  // namespace

std::optional<std::size_t> find_keyword(std::string_view text, std::string_view keyword, std::size_t from,
                                        QuotedText quoted) {
  if (keyword.empty()) return std::nullopt;
  // An edge is checked only at an end where the keyword itself has a word character, so `(`
  // matches in `t(a` while IF does not match in `gift`.
  const bool word_start = is_word_char(static_cast<unsigned char>(keyword.front()));
  const bool word_end = is_word_char(static_cast<unsigned char>(keyword.back()));
  // `from` must lie outside quotes: started inside a quoted text, the scan would take its closing
  // quote for an opening one.
  std::size_t i = from;
  while (i < text.size()) {
    if (quoted == QuotedText::Skip && is_quote(text[i])) {
      i = skip_quoted(text, i);
      continue;
    }
    if (starts_with_ci(text.substr(i), keyword) && (!word_start || word_edge_ok_before(text, i)) &&
        (!word_end || word_edge_ok_after(text, i + keyword.size()))) {
      return i;
    }
    ++i;
  }
  return std::nullopt;
}

std::optional<std::string_view> text_between(std::string_view text, std::string_view first, std::string_view second) {
  const auto a = find_keyword(text, first);
  if (!a) return std::nullopt;
  const std::size_t start = *a + first.size();
  const auto b = find_keyword(text, second, start);
  if (!b) return std::nullopt;
  return text.substr(start, *b - start);
}

std::optional<std::string_view> text_after(std::string_view text, std::string_view keyword) {
  const auto a = find_keyword(text, keyword);
  if (!a) return std::nullopt;
  return text.substr(*a + keyword.size());
}

std::vector<std::string_view> split_outside_quotes(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    if (is_quote(text[i])) {
      i = skip_quoted(text, i);
      continue;
    }
    if (text[i] == separator) {
      pieces.push_back(text.substr(start, i - start));
      start = i + 1;
    }
    ++i;
  }
  // The rest after the last separator is a piece even when empty, so `a,` gives `a` and an empty
  // piece, and empty text gives one empty piece.
  pieces.push_back(text.substr(start));
  return pieces;
}

std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < text.size()) {
    i = utf8::skip_while(text, i, unicode::is_white_space);
    if (i == text.size()) break;
    const std::size_t start = i;
    while (i < text.size()) {
      // A quote may open in mid-word: JSON'a b' stays one word. Double quotes do not hold a word
      // together here.
      if (text[i] == '\'') {
        i = skip_quoted(text, i);
        continue;
      }
      const utf8::DecodedChar d = utf8::decode_at(text, i);
      if (unicode::is_white_space(d.code_point)) break;
      i += d.length;
    }
    words.push_back(text.substr(start, i - start));
  }
  return words;
}

std::optional<std::string> unquote_cql_string(std::string_view text) {
  if (text.size() < 2 || text.front() != '\'' || text.back() != '\'') return std::nullopt;
  std::string out;
  const std::string_view inner = text.substr(1, text.size() - 2);
  for (std::size_t i = 0; i < inner.size(); ++i) {
    if (inner[i] == '\'') {
      // A lone quote inside means that `text` is more than one literal, as in 'a' 'b'.
      if (i + 1 >= inner.size() || inner[i + 1] != '\'') return std::nullopt;
      ++i;
    }
    out.push_back(inner[i]);
  }
  return out;
}

}  // namespace hx::cql
