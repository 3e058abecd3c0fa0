/*
 * Turns a grammar failure into its fixed text: the statement is cut at the failing offset, the
 * rest escaped one code point at a time, and the code's name added.
 */
#include "schema/ddl/grammar_failure.h"

#include <fmt/format.h>
#include <unicode/uchar.h>

#include "base/utf8_text.h"

namespace hx::cql_schema {
namespace {

bool prints_as_itself(char32_t c) {
  // The plain space is itself a U_SPACE_SEPARATOR, so it must be accepted before the switch
  // refuses that category.
  if (c == ' ') return true;
  const auto cp = static_cast<UChar32>(c);
  switch (u_charType(cp)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return false;
    default:
      break;
  }
  // Combining marks would attach to the quote or the previous escape.
  return !u_hasBinaryProperty(cp, UCHAR_GRAPHEME_EXTEND);
}

}  // namespace

std::string escape_remaining_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const auto d = utf8::decode_at(text, at);
    const auto raw = text.substr(at, d.length);
    // Moved on before the branches: each `continue` below returns to the loop test and would
    // otherwise decode the same bytes forever.
    at += d.length;
    if (!d.valid) {
      out += "\\u{fffd}";
      continue;
    }
    switch (d.code_point) {
      case '\\': out += "\\\\"; continue;
      case '"': out += "\\\""; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\0': out += "\\0"; continue;
      default: break;
    }
    if (prints_as_itself(d.code_point)) {
      out.append(raw);
    } else {
      out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(d.code_point));
    }
  }
  return out;
}

std::string render_failure(std::string_view statement, const GrammarFailure& failure) {
  // substr throws when its start is past the end; clamped, such an offset renders an empty input.
  const auto at = std::min(failure.at, statement.size());
  return fmt::format("Error {{ input: \"{}\", code: {} }}", escape_remaining_text(statement.substr(at)),
                     parse_code_name(failure.code));
}

std::string render_failure_wrapped(std::string_view statement, const GrammarFailure& failure) {
  return fmt::format("{}({})", failure.is_final ? "Failure" : "Error", render_failure(statement, failure));
}

}  // namespace hx::cql_schema
