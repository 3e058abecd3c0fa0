/*
 * Screens the text of a SELECT for clauses and operators that the key-equality path does not take,
 * by searching the text rather than parsing it. The text is upper-cased once, each feature is
 * looked for in turn, and the names of those found are gathered so that one error reports them
 * together.
 */
#include "cql/select/select_validator.h"

#include <array>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cql/keyword/keyword_search.h"
#include "cql/text_classes.h"
#include "base/unicode.h"
#include "base/utf8_text.h"

namespace hx::cql {
namespace {

bool contains_word(std::string_view text, std::string_view keyword) {
  return find_keyword(text, keyword, 0, QuotedText::Search).has_value();
}

// Two keywords with any white space between them: the SELECT lexer joins
// "ORDER\n  BY" into ORDER BY as surely as "ORDER BY", so this path must
// see it too rather than drop the clause.
bool contains_word_pair(std::string_view text, std::string_view first, std::string_view second) {
  std::size_t from = 0;
  while (const auto at = find_keyword(text, first, from, QuotedText::Search)) {
    // For "ORDER BY" found at 0, `after` is 5 and `next` is 6. Requiring `next` to be greater
    // means ORDERBY is not a pair.
    const std::size_t after = *at + first.size();
    const std::size_t next = utf8::skip_while(text, after, unicode::is_white_space);
    if (next > after && starts_with_word(text.substr(next), second)) return true;
    // A first word without its partner does not end the search: it resumes behind that word, so a
    // later pair is still found.
    from = after;
  }
  return false;
}

template <std::size_t N>
bool contains_any_word(std::string_view text, const std::array<std::string_view, N>& keywords) {
  for (const auto k : keywords) {
    if (contains_word(text, k)) return true;
  }
  return false;
}

// Plain substring search without word boundaries, which operators need since they may touch their
// operands, as in a>1.
template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& needles) {
  for (const auto n : needles) {
    if (text.find(n) != std::string_view::npos) return true;
  }
  return false;
}

// The parenthesis is part of each entry, so a column merely named count does not match.
constexpr std::array<std::string_view, 5> kAggregates = {"COUNT(", "SUM(", "AVG(", "MIN(", "MAX("};
// The surrounding spaces keep longer names such as JOINED from matching.
constexpr std::array<std::string_view, 6> kJoins = {" JOIN ", " INNER JOIN ", " LEFT JOIN ",
                                                    " RIGHT JOIN ", " FULL JOIN ", " CROSS JOIN "};
constexpr std::array<std::string_view, 6> kRangeOperators = {">=", "<=", "!=", "<>", ">", "<"};

}  // namespace

Status validate_key_equality_select(std::string_view text) {
  const std::string upper = unicode::to_upper(text);
  // Holds views of string literals only, so they stay valid until the message is built.
  std::vector<std::string_view> found;
  if (contains_word_pair(upper, "ORDER", "BY")) found.push_back("ORDER BY");
  if (contains_word_pair(upper, "ALLOW", "FILTERING")) found.push_back("ALLOW FILTERING");
  if (contains_any_word(upper, kAggregates)) found.push_back("Aggregates (COUNT, SUM, AVG, MIN, MAX)");
  if (contains_word_pair(upper, "GROUP", "BY")) found.push_back("GROUP BY");
  if (contains_word(upper, "HAVING")) found.push_back("HAVING");
  if (contains_any(upper, kJoins)) found.push_back("JOINs");
  // Operators count only from WHERE onwards. The offset belongs to `upper` and must not be applied
  // to `text`, as upper-casing can change the byte length of some characters.
  if (const auto where = find_keyword(upper, "WHERE", 0, QuotedText::Search)) {
    if (contains_any(std::string_view(upper).substr(*where), kRangeOperators)) {
      found.push_back("Range queries (>, <, >=, <=, !=, <>)");
    }
  }
  if (found.empty()) return {};
  // Features appear in the order of the checks above, for example [ORDER BY, HAVING].
  return fail(Error::unsupported_query(fmt::format(
      "Unsupported query form. Unsupported features: [{}]. This path supports: SELECT with partition/primary key "
      "equality and optional LIMIT. Try narrowing your WHERE clause to use only equality (=) on partition/primary "
      "keys.",
      fmt::join(found, ", "))));
}

}  // namespace hx::cql
