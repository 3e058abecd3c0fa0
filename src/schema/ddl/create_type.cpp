/*
 * Reads a CREATE TYPE statement into its optional keyspace, name and ordered fields by handing
 * udt_field to the shared create_body rule, then insists that only blanks follow the closing
 * parenthesis.
 */
#include "schema/ddl/create_type.h"

#include "schema/ddl/text_rules.h"

namespace hx::cql_schema {
namespace {

// Skips no blanks before the name, so `at` has to be on its first character; `next` is just after
// the type, with blanks behind it left to the caller.
RuleResult<ParsedUdtField> udt_field(std::string_view text, std::size_t at) {
  auto name = identifier(text, at);
  if (!name) return std::unexpected(name.error());
  auto blank = blank_run(text, name->next);
  if (!blank) return std::unexpected(blank.error());
  auto type = type_text(text, blank->next);
  if (!type) return std::unexpected(type.error());
  return Step<ParsedUdtField>{type->next, ParsedUdtField{std::move(name->value), std::move(type->value)}};
}

}  // namespace

std::expected<ParsedCreateType, GrammarFailure> parse_create_type(std::string_view text) {
  auto body = create_body(text, {"type"}, udt_field);
  if (!body) return std::unexpected(body.error());
  // Nothing may follow the ")": text there is most likely the next
  // statement, its semicolon missing.
  if (const std::size_t rest = skip_blanks(text, body->next); rest < text.size()) {
    return std::unexpected(GrammarFailure{rest, ParseCode::Eof, false});
  }
  return ParsedCreateType{std::move(body->value.name.keyspace), std::move(body->value.name.name),
                          std::move(body->value.elements)};
}

}  // namespace hx::cql_schema
