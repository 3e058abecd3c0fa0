#include "types/complex_types.h"

#include <expected>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "base/ascii_case.h"
#include "base/debug_quote.h"
#include "base/parse_result.h"
#include "base/unicode.h"
#include "base/utf8_text.h"
#include "types/native_type_names.h"

namespace hx {
namespace {

// A recoverable grammar failure: the text remaining where it failed.
struct TextFailure {
  std::string_view at;
  ParseCode code = ParseCode::Fail;
};

template <typename T>
struct TextParsed {
  std::string_view rest;
  T value;
};

template <typename T>
using TextResult = std::expected<TextParsed<T>, TextFailure>;

std::unexpected<TextFailure> text_fail(std::string_view at, ParseCode code) {
  return std::unexpected(TextFailure{at, code});
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view skip_blanks(std::string_view in) {
  std::size_t i = 0;
  while (i < in.size() && is_blank(in[i])) ++i;
  return in.substr(i);
}


// Case-insensitive keyword at the start of `in`; the rest on success.
TextResult<std::monostate> keyword(std::string_view in, std::string_view word) {
  if (in.size() < word.size()) return text_fail(in, ParseCode::Tag);
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (ascii_lower_char(in[i]) != word[i]) return text_fail(in, ParseCode::Tag);
  }
  return TextParsed<std::monostate>{in.substr(word.size()), {}};
}

TextResult<std::monostate> character(std::string_view in, char c) {
  if (in.empty() || in.front() != c) return text_fail(in, ParseCode::Char);
  return TextParsed<std::monostate>{in.substr(1), {}};
}

TextResult<CqlType> type_rule(std::string_view in, int depth);

// keyword, blanks, "<", blanks; the text after it.
std::optional<std::string_view> open_constructor(std::string_view in, std::string_view word) {
  auto kw = keyword(in, word);
  if (!kw) return std::nullopt;
  auto open = character(skip_blanks(kw->rest), '<');
  if (!open) return std::nullopt;
  return skip_blanks(open->rest);
}

// blanks, ">"; the text after it.
std::optional<std::string_view> close_constructor(std::string_view in) {
  auto close = character(skip_blanks(in), '>');
  if (!close) return std::nullopt;
  return close->rest;
}

// frozen<T>, list<T>, set<T>: one argument.
std::optional<TextParsed<CqlType>> single_argument(std::string_view in, int depth, std::string_view word,
                                                   CqlType (*make)(CqlType)) {
  const auto after_open = open_constructor(in, word);
  if (!after_open) return std::nullopt;
  auto inner = type_rule(*after_open, depth + 1);
  if (!inner) return std::nullopt;
  const auto after_close = close_constructor(inner->rest);
  if (!after_close) return std::nullopt;
  return TextParsed<CqlType>{*after_close, make(std::move(inner->value))};
}

std::optional<TextParsed<CqlType>> tuple_rule(std::string_view in, int depth) {
  const auto after_open = open_constructor(in, "tuple");
  if (!after_open) return std::nullopt;
  std::vector<CqlType> elements;
  auto first = type_rule(*after_open, depth + 1);
  if (!first) return std::nullopt;
  elements.push_back(std::move(first->value));
  std::string_view rest = first->rest;
  for (;;) {
    auto comma = character(skip_blanks(rest), ',');
    if (!comma) break;
    auto element = type_rule(skip_blanks(comma->rest), depth + 1);
    // The list stops before a separator whose element fails, and a ','
    // then stands where the closing '>' must be: the tuple fails.
    if (!element) return std::nullopt;
    elements.push_back(std::move(element->value));
    rest = element->rest;
  }
  const auto after_close = close_constructor(rest);
  if (!after_close) return std::nullopt;
  return TextParsed<CqlType>{*after_close, CqlType::tuple(std::move(elements))};
}

std::optional<TextParsed<CqlType>> map_rule(std::string_view in, int depth) {
  const auto after_open = open_constructor(in, "map");
  if (!after_open) return std::nullopt;
  auto key = type_rule(*after_open, depth + 1);
  if (!key) return std::nullopt;
  auto comma = character(skip_blanks(key->rest), ',');
  if (!comma) return std::nullopt;
  auto value = type_rule(skip_blanks(comma->rest), depth + 1);
  if (!value) return std::nullopt;
  const auto after_close = close_constructor(value->rest);
  if (!after_close) return std::nullopt;
  return TextParsed<CqlType>{*after_close, CqlType::map(std::move(key->value), std::move(value->value))};
}

// One or more letters, numbers or '_'.
TextResult<CqlType> name_rule(std::string_view in) {
  const std::size_t pos =
      utf8::skip_while(in, 0, [](char32_t c) { return unicode::is_alphanumeric(c) || c == U'_'; });
  if (pos == 0) return text_fail(in, ParseCode::TakeWhile1);
  return TextParsed<CqlType>{in.substr(pos), CqlType::custom(std::string(in.substr(0, pos)))};
}

TextResult<CqlType> type_rule(std::string_view in, int depth) {
  if (depth >= kMaxComplexTypeDepth) return text_fail(in, ParseCode::TooLarge);
  // Alternatives in order; a failed one is abandoned wherever it failed.
  if (auto r = single_argument(in, depth, "frozen", &CqlType::frozen)) return std::move(*r);
  if (auto r = tuple_rule(in, depth)) return std::move(*r);
  if (auto r = single_argument(in, depth, "list", &CqlType::list)) return std::move(*r);
  if (auto r = single_argument(in, depth, "set", &CqlType::set)) return std::move(*r);
  if (auto r = map_rule(in, depth)) return std::move(*r);
  // A name is read whole, as Cassandra's lexer reads a word: "integer" is a
  // user type name, not "int" followed by "eger". The last alternative's
  // failure is the rule's failure.
  auto name = name_rule(in);
  if (!name) return name;
  if (const auto kind = native_type_kind(name->value.name)) return TextParsed<CqlType>{name->rest, CqlType(*kind)};
  return name;
}

// The debug form in which a grammar failure appears in messages.
std::string render_failure(const TextFailure& failure) {
  return fmt::format("Error(Error {{ input: {}, code: {} }})", debug_quote(failure.at),
                     parse_code_name(failure.code));
}

}  // namespace

Result<CqlType> parse_complex_type(std::string_view text) {
  const std::string_view t = unicode::trim_white_space(text);
  auto parsed = type_rule(t, 0);
  if (!parsed) {
    return fail(Error::schema(fmt::format("Failed to parse type '{}': {}", t, render_failure(parsed.error()))));
  }
  if (!unicode::trim_white_space(parsed->rest).empty()) {
    return fail(Error::schema(fmt::format("Unexpected content after type definition: '{}'", parsed->rest)));
  }
  return std::move(parsed->value);
}

}  // namespace hx
