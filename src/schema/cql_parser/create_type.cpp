/*
 * Parses a CREATE TYPE statement into its optional keyspace, its name and its fields by chaining
 * the shared text rules. Each rule starts at the byte where the one before it ended, and the first
 * failure is returned unchanged. Blanks are required after CREATE, after TYPE and between a
 * field's name and type; around parentheses and commas they are optional.
 */
#include "schema/cql_parser/create_type.h"

#include "schema/cql_parser/text_rules.h"

namespace hx::cql_schema {
namespace {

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
  std::size_t p = skip_blanks(text, 0);
  auto create = keyword(text, p, "create");
  if (!create) return std::unexpected(create.error());
  auto blank1 = blank_run(text, create->next);
  if (!blank1) return std::unexpected(blank1.error());
  auto type = keyword(text, blank1->next, "type");
  if (!type) return std::unexpected(type.error());
  auto blank2 = blank_run(text, type->next);
  if (!blank2) return std::unexpected(blank2.error());
  p = skip_if_not_exists(text, blank2->next);
  auto name = qualified_name(text, p);
  if (!name) return std::unexpected(name.error());
  auto open = punct(text, skip_blanks(text, name->next), '(');
  if (!open) return std::unexpected(open.error());
  // With a trailing comma, as in (a int,), the list ends before the comma if the missing field's
  // error is not final, and the check for the closing parenthesis then fails there.
  auto fields = separated_list(text, skip_blanks(text, open->next), udt_field,
                               [](std::string_view t, std::size_t at) { return punct(t, at, ','); });
  if (!fields) return std::unexpected(fields.error());
  auto close = punct(text, skip_blanks(text, fields->next), ')');
  if (!close) return std::unexpected(close.error());
  // Text after the closing parenthesis is not looked at.
  return ParsedCreateType{std::move(name->value.keyspace), std::move(name->value.name), std::move(fields->value)};
}

}  // namespace hx::cql_schema
