// Failures of the CREATE TABLE / CREATE TYPE grammar and their fixed
// renderings. Users see these renderings inside error messages, so their form
// is part of the system's interface: `Error { input: "R", code: K }`, where R
// is the statement text from the failing step to the end (escaped) and K the
// kind of the step that failed.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "base/parse_result.h"

namespace hx::cql_schema {

struct GrammarFailure {
  std::size_t at = 0;  // byte offset of the failing step in the statement
  ParseCode code = ParseCode::Fail;
  // A final failure (type nesting too deep) is never absorbed by a choice,
  // an optional part or a list; every other failure is recoverable.
  bool is_final = false;
};

// One step of a rule: where the rest of the text begins, and the value read.
template <typename T>
struct Step {
  std::size_t next = 0;
  T value{};
};

template <typename T>
using RuleResult = std::expected<Step<T>, GrammarFailure>;

inline std::unexpected<GrammarFailure> rule_fail(std::size_t at, ParseCode code, bool is_final = false) {
  return std::unexpected(GrammarFailure{at, code, is_final});
}

// `Error { input: "R", code: K }` over the statement the failure came from.
std::string render_failure(std::string_view statement, const GrammarFailure& failure);
// The same wrapped in `Error(...)`, or `Failure(...)` for a final failure.
std::string render_failure_wrapped(std::string_view statement, const GrammarFailure& failure);

// The remaining text as the rendering quotes it: backslash, double quote,
// line feed, carriage return, tab and NUL escaped with a backslash; other
// characters that do not print (controls, format characters, unassigned and
// private-use code points, separators other than the space) and combining
// marks as \u{hex}.
std::string escape_remaining_text(std::string_view text);

}  // namespace hx::cql_schema
