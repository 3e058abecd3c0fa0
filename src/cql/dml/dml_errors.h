// The edges of the DML parsers: the statement-length limit, the end of a
// statement, and the conversion of failures into errors.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "cql/dml/dml_grammar.h"
#include "base/error.h"

namespace hx::cql {

// Longest statement text in bytes (16 MiB); exactly this many is accepted.
inline constexpr std::uint64_t kMaxStatementBytes = 16777216;

// The error of the DML parsers before it becomes an Error.
struct CqlParserError {
  struct Syntax {
    std::string message;
  };
  std::variant<Syntax> error;

  // CqlParse with the message.
  Error into_error() const;
};

// Refuses a statement longer than kMaxStatementBytes before it is parsed: an
// InvalidInput naming the limit and the statement's size.
Status check_input_length(std::uint64_t length);

// "Failed to parse <WORD> statement: " and the failure: its class, the
// remaining text quoted, and its kind.
Error statement_parse_error(std::string_view statement_word, const DmlFailure& failure);
std::string render_dml_failure(const DmlFailure& failure);

// An IF or USING clause left after a statement was not accepted where it
// stands; skipping it would make a conditional write unconditional or lose a
// TTL or timestamp, so it is refused.
DmlStep refuse_dangling_clause(std::string_view rest);

// The end of a whole statement: white space, one optional semicolon, white
// space, then nothing.
DmlStep expect_statement_end(std::string_view rest);

// A whole statement read by `statement(text)`: the length checked first, the
// end expected after it, and a failure reported as "Failed to parse
// <statement_word> statement: ...".
template <typename Statement>
auto parse_whole_statement(std::string_view text, std::string_view statement_word, Statement&& statement)
    -> Result<std::remove_cvref_t<decltype(statement(text)->value)>> {
  HX_TRY(check_input_length(text.size()));
  auto parsed = statement(text);
  if (!parsed) return fail(statement_parse_error(statement_word, parsed.error()));
  if (auto end = expect_statement_end(parsed->rest); !end) {
    return fail(statement_parse_error(statement_word, end.error()));
  }
  return std::move(parsed->value);
}

}  // namespace hx::cql
