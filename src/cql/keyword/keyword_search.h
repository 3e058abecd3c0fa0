// Clause keywords found in statement text without a grammar, as the keyword
// statement parser and the SELECT feature validator cut statements.
//
// A keyword made of words matches only as whole words (ANDROID holds no AND)
// and without regard to ASCII case.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hx::cql {

enum class QuotedText : bool {
  Skip,    // keywords inside single- or double-quoted text are not keywords
  Search,  // quoted text is searched like the rest
};

// Byte position of the first match of `keyword` at or after `from`.
std::optional<std::size_t> find_keyword(std::string_view text, std::string_view keyword, std::size_t from = 0,
                                        QuotedText quoted = QuotedText::Skip);

// The text after the first `first` and before the first `second` behind it.
std::optional<std::string_view> text_between(std::string_view text, std::string_view first, std::string_view second);
// The text after the first `keyword`.
std::optional<std::string_view> text_after(std::string_view text, std::string_view keyword);

// Splits at each `separator` character outside quoted text; pieces are not
// trimmed and empty pieces stay.
std::vector<std::string_view> split_outside_quotes(std::string_view text, char separator);
// Maximal runs of non-white-space characters; a single-quoted string is part
// of its word even when it holds white space.
std::vector<std::string_view> split_words(std::string_view text);

// The content of a complete single-quoted CQL string ('it''s' gives it's), or
// nothing when `text` is not exactly one such literal.
std::optional<std::string> unquote_cql_string(std::string_view text);

}  // namespace hx::cql
