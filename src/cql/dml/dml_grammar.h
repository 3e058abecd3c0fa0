// The shared layer of the INSERT, UPDATE, DELETE and BATCH grammars: the
// failure model, white space and keywords, identifiers, strings, literals,
// terms, comma lists and the USING clause.
//
// Every step takes the remaining statement text and returns its value with
// the text after what it consumed, or a failure. A recoverable failure lets
// an alternative or an optional part start again at the same place; a fatal
// one ends the whole parse. Keywords are whole words matched without regard
// to ASCII case; white space is space, tab, line feed and carriage return.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "cql/dml/dml_tree.h"
#include "base/error.h"

namespace hx::cql {

// Deepest nesting of collection literals (the outermost is level 1).
inline constexpr int kMaxCollectionNesting = 32;
// Most elements of one list or set, or entries of one map.
inline constexpr std::size_t kMaxCollectionElements = 65536;

enum class DmlFailureKind : std::uint8_t {
  Keyword,       // a keyword was expected
  Punctuation,   // one punctuation character was expected
  Whitespace,    // required white space is missing
  EmptyRun,      // an identifier or 0x blob without a character of its class
  Unterminated,  // a quoted identifier or string without its closing quote
  Invalid,       // identifier validation; an odd number of blob digits
  Oversize,      // a collection nested too deep or too long; too many batch statements
  GroupLength,   // a UUID group of the wrong length
  Digits,        // digits expected; an integer outside the signed 64-bit range
  // The clauses below would be lost if the parser skipped them.
  TrailingText,          // text after the end of the statement
  UnsupportedCondition,  // IF NOT EXISTS, IF EXISTS or an IF condition where none is accepted
  UnsupportedUsing,      // a USING clause or item where none is accepted
  Unsupported,           // a construct CQL has that is not built here: the failure's refusal names it
  // A column set twice in one statement where one of the settings replaces
  // its value; the failure's rest starts at the later setting's column.
  IncompatibleSetting,
};

// The refusals of constructs that are CQL but not built here, each naming
// its construct (the statement is refused whole, never half read).
inline constexpr std::string_view kElementWriteRefusal =
    "element writes (SET m['a'] = ..., SET l[0] = ...) are not supported";
inline constexpr std::string_view kFieldWriteRefusal = "field writes (SET u.f = ...) are not supported";
inline constexpr std::string_view kElementDeleteRefusal = "element deletions (DELETE m['a'] FROM ...) are not supported";
inline constexpr std::string_view kFieldDeleteRefusal = "field deletions (DELETE u.f FROM ...) are not supported";
inline constexpr std::string_view kInRelationRefusal = "IN relations in a write (WHERE k IN (...)) are not supported";
inline constexpr std::string_view kMultiColumnRefusal =
    "multi-column relations in a write (WHERE (c1, c2) = (...)) are not supported";
inline constexpr std::string_view kFunctionRefusal = "functions in written values (now(), uuid(), ...) are not supported";
inline constexpr std::string_view kDurationRefusal = "duration literals (1h30m) are not supported";
inline constexpr std::string_view kArithmeticRefusal =
    "arithmetic in written values (SET a = b + c) is not supported";
inline constexpr std::string_view kJsonDefaultUnsetRefusal = "INSERT JSON ... DEFAULT UNSET is not supported";
inline constexpr std::string_view kJsonDefaultNullRefusal = "INSERT JSON ... DEFAULT NULL is not supported";

std::string_view dml_failure_kind_name(DmlFailureKind kind);

struct DmlFailure {
  std::string_view rest;  // the remaining text at the failure point
  DmlFailureKind kind = DmlFailureKind::Keyword;
  bool fatal = false;
  std::string_view refusal;  // Unsupported: one of the refusals above
};

template <typename T>
struct DmlParsed {
  T value;
  std::string_view rest;
};

template <typename T>
using DmlResult = std::expected<DmlParsed<T>, DmlFailure>;
// A step without a value: the rest, or a failure.
using DmlStep = std::expected<std::string_view, DmlFailure>;

inline std::unexpected<DmlFailure> dml_fail(std::string_view at, DmlFailureKind kind, bool fatal = false) {
  return std::unexpected(DmlFailure{at, kind, fatal, {}});
}
// A construct that is not built: fatal, so no alternative reads past it.
inline std::unexpected<DmlFailure> dml_unsupported(std::string_view at, std::string_view refusal) {
  return std::unexpected(DmlFailure{at, DmlFailureKind::Unsupported, true, refusal});
}

// Primitive steps. White space is space, tab, line feed and carriage return;
// comments are white space too, as in every CQL statement: "--" and "//" to
// the end of the line, "/*" to the next "*/". An unterminated "/*" is no
// comment (it is left for the grammar to refuse), so it never hides the rest
// of a statement.
std::string_view optional_space(std::string_view text);
// The same with any Unicode white space, where a statement starts or ends
// and between the statements of a batch.
std::string_view optional_blank(std::string_view text);
DmlStep required_space(std::string_view text);
DmlStep keyword(std::string_view text, std::string_view word);
DmlStep punctuation(std::string_view text, char c);

DmlResult<CqlIdentifier> parse_identifier(std::string_view text);
DmlResult<QualifiedTableName> parse_qualified_table_name(std::string_view text);
// A single-quoted CQL string: a quote inside is written twice; a backslash is
// an ordinary character.
DmlResult<std::string> parse_string_literal(std::string_view text);
// `depth` counts the collections around the literal (0 for a term).
DmlResult<CqlLiteral> parse_literal(std::string_view text, int depth);
DmlResult<CqlTerm> parse_term(std::string_view text);

DmlResult<std::vector<CqlIdentifier>> parse_identifier_list(std::string_view text);
// `expected`: the number of terms room is made for up front; `room`: an
// empty list whose memory the result takes.
DmlResult<std::vector<CqlTerm>> parse_term_list(std::string_view text, std::size_t expected = 0,
                                                std::vector<CqlTerm> room = {});

// The items a USING clause takes: Cassandra's grammar reads any number of
// TTL and TIMESTAMP items in an INSERT's, an UPDATE's and a BATCH's clause,
// and one TIMESTAMP item alone in a DELETE's.
enum class UsingTimestamps : std::uint8_t { Any, One };

// USING item [AND item]..., each item TTL t or TIMESTAMP t, as Cassandra reads
// the clause: any number of items in any order, a later item of a keyword
// replacing the earlier (USING TTL 5 AND TTL 6 is a TTL of 6), each t an
// integer literal or a bind marker. Absent when the text does not start with
// USING. A USING whose items cannot be read, an item of another value (fatal
// Digits at the value, as Cassandra's grammar refuses it even where a later
// item would replace it), and a TTL or a second TIMESTAMP where the clause
// takes one TIMESTAMP, are refused rather than left behind.
DmlResult<std::optional<UsingClause>> parse_using_clause(std::string_view text,
                                                         UsingTimestamps timestamps = UsingTimestamps::Any);

// Comma-separated list of one element kind (at least one element).
template <typename T, typename F>
DmlResult<std::vector<T>> parse_comma_list(std::string_view text, F&& element, std::size_t expected = 0) {
  std::vector<T> items;
  items.reserve(expected);
  auto first = element(text);
  if (!first) return std::unexpected(first.error());
  items.push_back(std::move(first->value));
  std::string_view rest = first->rest;
  for (;;) {
    std::string_view t = optional_space(rest);
    auto comma = punctuation(t, ',');
    if (!comma) break;
    auto next = element(optional_space(*comma));
    if (!next) {
      if (next.error().fatal) return std::unexpected(next.error());
      break;
    }
    items.push_back(std::move(next->value));
    rest = next->rest;
  }
  return DmlParsed<std::vector<T>>{std::move(items), rest};
}

}  // namespace hx::cql

// Steps of a grammar: assign the value (or the rest) and move on, or return
// the failure to the caller.
#define HX_DML_VALUE(lhs, rest_var, expr)                                             \
  auto HX_CONCAT(dml_step_, __LINE__) = (expr);                                       \
  if (!HX_CONCAT(dml_step_, __LINE__))                                                \
    return std::unexpected(std::move(HX_CONCAT(dml_step_, __LINE__)).error());        \
  lhs = std::move(HX_CONCAT(dml_step_, __LINE__)->value);                             \
  rest_var = HX_CONCAT(dml_step_, __LINE__)->rest

#define HX_DML_STEP(rest_var, expr)                                                   \
  do {                                                                                \
    auto dml_step_result_ = (expr);                                                   \
    if (!dml_step_result_) return std::unexpected(std::move(dml_step_result_).error()); \
    rest_var = *dml_step_result_;                                                     \
  } while (0)
