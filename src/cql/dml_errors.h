// The edges of the DML parsers: the statement-length limit, the end of a
// statement, and the conversion of failures into errors.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "cql/dml_grammar.h"
#include "error/error.h"

namespace hx::cql {

// Longest statement text in bytes (16 MiB); exactly this many is accepted.
inline constexpr std::uint64_t kMaxStatementBytes = 16777216;

// The error of the DML parsers before it becomes an Error.
struct CqlParserError {
  struct Syntax {
    std::string message;
  };
  struct ResourceLimit {
    std::string resource;
    std::uint64_t actual = 0;
    std::uint64_t limit = 0;
  };
  std::variant<Syntax, ResourceLimit> error;

  // Syntax: CqlParse with the message; ResourceLimit: Internal
  // "Resource '<name>' limit exceeded: <actual> > <limit>".
  Error into_error() const;
};

// Refuses a statement longer than kMaxStatementBytes before it is parsed.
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

}  // namespace hx::cql
