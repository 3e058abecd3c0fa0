/*
 * Finds a statement's kind by stepping over leading white space and comments, then comparing the
 * first word with a short table; the rest is not parsed.
 */
#include "cql/statement_kind.h"

#include <array>
#include <utility>

#include "base/unicode.h"
#include "base/utf8_text.h"
#include "cql/text_classes.h"

namespace hx::cql {

std::string_view skip_space_and_comments(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::string_view rest = text.substr(pos);
    if (rest.starts_with("--") || rest.starts_with("//")) {
      const std::size_t end = text.find('\n', pos);
      pos = end == std::string_view::npos ? text.size() : end + 1;
      continue;
    }
    if (rest.starts_with("/*")) {
      const std::size_t end = text.find("*/", pos + 2);
      pos = end == std::string_view::npos ? text.size() : end + 2;
      continue;
    }
    const utf8::DecodedChar d = utf8::decode_at(text, pos);
    // A byte that does not decode ends the skipping and stays in the result, so such a text is
    // classified as Other, not Empty.
    if (!d.valid || !unicode::is_white_space(d.code_point)) break;
    pos += d.length;
  }
  return text.substr(pos);
}

StatementKind classify_statement(std::string_view text) {
  const std::string_view start = skip_space_and_comments(text);
  if (start.empty()) return StatementKind::Empty;
  static constexpr std::array<std::pair<std::string_view, StatementKind>, 5> kWords = {{
      {"SELECT", StatementKind::Select},
      {"INSERT", StatementKind::Insert},
      {"UPDATE", StatementKind::Update},
      {"DELETE", StatementKind::Delete},
      {"BEGIN", StatementKind::Batch},
  }};
  for (const auto& [word, kind] : kWords) {
    // SELECTED matches no entry, as the word must end here.
    if (starts_with_word(start, word)) return kind;
  }
  return StatementKind::Other;
}

}  // namespace hx::cql
