#include "cql/dml/dml_errors.h"

#include <fmt/format.h>

#include "cql/dml/dml_text.h"
#include "cql/text_classes.h"
#include "base/debug_quote.h"

namespace hx::cql {
namespace {

// Why a failure of the kinds that guard against silently dropped text
// happened; the grammar kinds speak for themselves.
std::string_view kind_explanation(DmlFailureKind kind) {
  switch (kind) {
    case DmlFailureKind::TrailingText: return " (text after the end of the statement)";
    case DmlFailureKind::UnsupportedCondition: return " (this IF clause is not accepted at this position)";
    case DmlFailureKind::UnsupportedUsing: return " (this USING clause is not accepted at this position)";
    default: return "";
  }
}

}  // namespace

Error CqlParserError::into_error() const { return Error::cql_parse(std::get<Syntax>(error).message); }

Status check_input_length(std::uint64_t length) {
  if (length <= kMaxStatementBytes) return {};
  return fail(Error::invalid_input(fmt::format(
      "statement of {} bytes is over the limit of {} bytes (16 MiB) for one statement", length, kMaxStatementBytes)));
}

std::string render_dml_failure(const DmlFailure& failure) {
  return fmt::format("{} failure at {}, kind {}{}", failure.fatal ? "fatal" : "recoverable", debug_quote(failure.rest),
                     dml_failure_kind_name(failure.kind), kind_explanation(failure.kind));
}

Error statement_parse_error(std::string_view statement_word, const DmlFailure& failure) {
  // A construct that is not built: the statement is valid CQL, so the
  // refusal names what it asks for rather than where a parser stopped.
  if (failure.kind == DmlFailureKind::Unsupported) return Error::invalid_input(std::string(failure.refusal));
  // Cassandra's parser's own words, naming the column as CQL reads it.
  if (failure.kind == DmlFailureKind::IncompatibleSetting) {
    const auto column = parse_identifier(failure.rest);
    return CqlParserError{CqlParserError::Syntax{fmt::format(
                              "Multiple incompatible setting of column {}",
                              column ? identifier_name(column->value) : std::string(failure.rest))}}
        .into_error();
  }
  return CqlParserError{
      CqlParserError::Syntax{fmt::format("Failed to parse {} statement: {}", statement_word, render_dml_failure(failure))}}
      .into_error();
}

DmlStep refuse_dangling_clause(std::string_view rest) {
  const std::string_view t = optional_space(rest);
  if (starts_with_word(t, "if")) return dml_fail(t, DmlFailureKind::UnsupportedCondition, true);
  if (starts_with_word(t, "using")) return dml_fail(t, DmlFailureKind::UnsupportedUsing, true);
  return rest;
}

DmlStep expect_statement_end(std::string_view rest) {
  std::string_view t = optional_blank(rest);
  if (!t.empty() && t[0] == ';') t = optional_blank(t.substr(1));
  if (t.empty()) return t;
  if (t.starts_with("/*")) return dml_fail(t, DmlFailureKind::Unterminated, true);
  HX_DML_STEP(t, refuse_dangling_clause(t));
  return dml_fail(t, DmlFailureKind::TrailingText, true);
}

}  // namespace hx::cql
