// The small rules that the CREATE TABLE and CREATE TYPE grammars are built
// from: blanks, case-insensitive keywords, punctuation, names, qualified
// names, IF NOT EXISTS, separated lists and CQL type text. Every rule reads a
// prefix of `text` starting at byte `at` and returns where the rest begins.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "schema/cql_parser/grammar_failure.h"

namespace hx::cql_schema {

// Constructors (list, set, map, tuple, frozen) that may enclose the innermost
// type of one column or field; one more is refused as TooLarge.
inline constexpr std::size_t kMaxTypeNesting = 32;

struct QualifiedName {
  std::optional<std::string> keyspace;  // present only for ks.name
  std::string name;
};

// Zero or more White_Space characters; never fails.
std::size_t skip_blanks(std::string_view text, std::size_t at);
// One or more White_Space characters (TakeWhile1).
RuleResult<std::monostate> blank_run(std::string_view text, std::size_t at);
// An ASCII keyword matched case-insensitively as a prefix (Tag). The value is
// the text as written in the statement.
RuleResult<std::string_view> keyword(std::string_view text, std::size_t at, std::string_view word);
// One required punctuation character (Char).
RuleResult<std::monostate> punct(std::string_view text, std::size_t at, char c);
// A name: "quoted" (no escapes, not empty) or letters, digits and "_"
// (TakeWhile1). Case is preserved.
RuleResult<std::string> identifier(std::string_view text, std::size_t at);
// name or keyspace.name, no blanks around the full stop.
RuleResult<QualifiedName> qualified_name(std::string_view text, std::size_t at);
// The optional IF NOT EXISTS followed by a blank run; reads nothing unless
// the whole sequence is there.
std::size_t skip_if_not_exists(std::string_view text, std::size_t at);
// Blanks, one type, blanks. The value is the type text rebuilt: list and set
// keywords as written, map/tuple/frozen in lower case, ", " between
// arguments, quotes of quoted names removed.
RuleResult<std::string> type_text(std::string_view text, std::size_t at);

// item (blanks separator blanks item)*. The list ends before a separator
// that is missing or whose item fails; a final failure always propagates.
template <typename ItemFn, typename SepFn>
auto separated_list(std::string_view text, std::size_t at, ItemFn item, SepFn separator)
    -> RuleResult<std::vector<decltype(item(text, at)->value)>> {
  using T = decltype(item(text, at)->value);
  std::vector<T> items;
  auto first = item(text, at);
  if (!first) return std::unexpected(first.error());
  items.push_back(std::move(first->value));
  std::size_t next = first->next;
  for (;;) {
    auto sep = separator(text, skip_blanks(text, next));
    if (!sep) {
      if (sep.error().is_final) return std::unexpected(sep.error());
      break;
    }
    auto more = item(text, skip_blanks(text, sep->next));
    if (!more) {
      if (more.error().is_final) return std::unexpected(more.error());
      break;
    }
    items.push_back(std::move(more->value));
    next = more->next;
  }
  return Step<std::vector<T>>{next, std::move(items)};
}

// A comma-separated list of names.
RuleResult<std::vector<std::string>> name_list(std::string_view text, std::size_t at);

}  // namespace hx::cql_schema
