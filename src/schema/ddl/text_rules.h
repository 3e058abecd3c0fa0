// The small rules that the CREATE TABLE, CREATE TYPE and ALTER TABLE
// grammars are built from: blanks, case-insensitive keywords, punctuation,
// names, qualified names, IF NOT EXISTS, separated lists and CQL type text.
// Every rule reads a prefix of `text` starting at byte `at` and returns where
// the rest begins. Also where a statement's comments are.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "schema/ddl/grammar_failure.h"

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
// Keywords in order, each followed by a blank run (Tag where a keyword is
// missing, TakeWhile1 where its blanks are); ends after the last run.
RuleResult<std::monostate> keywords_apart(std::string_view text, std::size_t at,
                                          std::initializer_list<std::string_view> words);
// Whether the keyword stands at `at` as a whole word: not followed by a
// character that would continue a name.
bool starts_word(std::string_view text, std::size_t at, std::string_view word);
// One required punctuation character (Char).
RuleResult<std::monostate> punct(std::string_view text, std::size_t at, char c);
// A name: "quoted" (not empty; two double quotes inside stand for one, as
// Cassandra writes a name holding one) or letters, digits and "_"
// (TakeWhile1), which CQL folds to lower case.
RuleResult<std::string> identifier(std::string_view text, std::size_t at);
// A name written as Cassandra writes one in a statement or a message: bare
// when it reads back so as itself (a lower-case letter, then lower-case
// letters, digits and "_"), else in double quotes, a double quote doubled.
std::string identifier_text(std::string_view name);
// name or keyspace.name, no blanks around the full stop.
RuleResult<QualifiedName> qualified_name(std::string_view text, std::size_t at);
// The optional IF NOT EXISTS followed by a blank run; reads nothing unless
// the whole sequence is there.
std::size_t skip_if_not_exists(std::string_view text, std::size_t at);
// Blanks, one type, blanks. The value is the type text rebuilt: list and set
// keywords as written, map/tuple/frozen in lower case, ", " between
// arguments, quotes of quoted names removed where the name reads back as
// that user type's name without them (kept for "int", "my type", ...).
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

// What a CREATE statement names and lists in its parentheses.
template <typename T>
struct CreateBody {
  QualifiedName name;
  std::vector<T> elements;
};

// Blanks, CREATE <object> [IF NOT EXISTS] [ks.]name ( element, ... ), ending
// just after the ")"; the object is any of `objects`, the names the grammar
// gives one kind (TABLE or COLUMNFAMILY), and the elements are read by
// `element`.
template <typename ElementFn>
auto create_body(std::string_view text, std::initializer_list<std::string_view> objects, ElementFn element)
    -> RuleResult<CreateBody<decltype(element(text, std::size_t{0})->value)>> {
  using T = decltype(element(text, std::size_t{0})->value);
  auto create = keyword(text, skip_blanks(text, 0), "create");
  if (!create) return std::unexpected(create.error());
  auto blank1 = blank_run(text, create->next);
  if (!blank1) return std::unexpected(blank1.error());
  RuleResult<std::string_view> kind = rule_fail(blank1->next, ParseCode::Tag);
  for (const std::string_view object : objects) {
    if ((kind = keyword(text, blank1->next, object))) break;
  }
  if (!kind) return std::unexpected(kind.error());
  auto blank2 = blank_run(text, kind->next);
  if (!blank2) return std::unexpected(blank2.error());
  auto name = qualified_name(text, skip_if_not_exists(text, blank2->next));
  if (!name) return std::unexpected(name.error());
  auto open = punct(text, skip_blanks(text, name->next), '(');
  if (!open) return std::unexpected(open.error());
  auto elements = separated_list(text, skip_blanks(text, open->next), element,
                                 [](std::string_view t, std::size_t p) { return punct(t, p, ','); });
  if (!elements) return std::unexpected(elements.error());
  // CQL lets the list end with a comma (or hold empty entries): `(a int,)`.
  std::size_t end = skip_blanks(text, elements->next);
  std::size_t after_commas = end;
  while (after_commas < text.size() && text[after_commas] == ',') after_commas = skip_blanks(text, after_commas + 1);
  if (after_commas < text.size() && text[after_commas] == ')') end = after_commas;
  auto close = punct(text, end, ')');
  if (!close) return std::unexpected(close.error());
  return Step<CreateBody<T>>{close->next, CreateBody<T>{std::move(name->value), std::move(elements->value)}};
}

// A comma-separated list of names.
RuleResult<std::vector<std::string>> name_list(std::string_view text, std::size_t at);

// What a span of CQL text that is not read as tokens holds.
enum class TextSpanKind { LineComment, BlockComment, String, QuotedName };

// [begin, end) of one such span.
struct TextSpan {
  std::size_t begin = 0;
  std::size_t end = 0;
  TextSpanKind kind = TextSpanKind::LineComment;
  bool unclosed = false;  // it runs to the end of the text, its closing mark missing
};

// The comments, strings and quoted names of a text, in order, as
// Cassandra's lexer finds them: "--" and "//" to the end of their line, "/*"
// through the next "*/", a single-quoted or $$ string, a double-quoted name
// (a doubled quote inside either quoted form closes and opens it again).
// Inside a single-quoted string a backslash keeps the next character in it,
// as schema files have always been split.
std::vector<TextSpan> lexical_spans(std::string_view text);
// The comments alone.
std::vector<TextSpan> comment_spans(std::string_view text);

// The text with every comment replaced by one blank, so that the grammars
// read past comments as Cassandra's does.
std::string blank_out_comments(std::string_view text);

}  // namespace hx::cql_schema
