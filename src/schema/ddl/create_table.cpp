/*
 * Turns the text of a CREATE TABLE statement into a ParsedCreateTable, checking grammar only. Each
 * rule takes the text and an offset and returns either a value with the offset to go on from, or a
 * failure, so rules chain by handing on `next`. create_body applies table_element to the entries
 * between the parentheses, and the options are read from where that body ended. Nothing here
 * compares the elements with each other: two key clauses, or a column listed twice, come out as
 * written for build_table_schema to refuse.
 */
#include "schema/ddl/create_table.h"

#include "schema/ddl/text_rules.h"

namespace hx::cql_schema {
namespace {

// Tries the parenthesised list first and falls back to one name at the same offset, so a list that
// breaks off gives the error of `identifier` at its "(". PRIMARY KEY ((a, b), c) has partition
// keys a and b, while PRIMARY KEY (a, b) has only a, and b is left for clustering.
RuleResult<std::vector<std::string>> partition_part(std::string_view text, std::size_t at) {
  if (auto open = punct(text, at, '(')) {
    if (auto names = name_list(text, skip_blanks(text, open->next))) {
      if (auto close = punct(text, skip_blanks(text, names->next), ')')) {
        return Step<std::vector<std::string>>{close->next, std::move(names->value)};
      }
    }
  }
  auto single = identifier(text, at);
  if (!single) return std::unexpected(single.error());
  return Step<std::vector<std::string>>{single->next, {std::move(single->value)}};
}

}  // namespace

RuleResult<KeyClause> key_clause(std::string_view text, std::size_t at) {
  auto primary = keyword(text, skip_blanks(text, at), "primary");
  if (!primary) return std::unexpected(primary.error());
  auto blank = blank_run(text, primary->next);
  if (!blank) return std::unexpected(blank.error());
  auto key = keyword(text, blank->next, "key");
  if (!key) return std::unexpected(key.error());
  auto open = punct(text, skip_blanks(text, key->next), '(');
  if (!open) return std::unexpected(open.error());
  auto partition = partition_part(text, skip_blanks(text, open->next));
  if (!partition) return std::unexpected(partition.error());
  KeyClause clause{std::move(partition->value), {}};
  std::size_t p = skip_blanks(text, partition->next);
  if (auto comma = punct(text, p, ',')) {
    // A comma with no readable names after it leaves `p` on the comma, so the check for ")" fails
    // there: (a, ) is refused at the comma.
    if (auto clustering = name_list(text, skip_blanks(text, comma->next))) {
      clause.clustering_keys = std::move(clustering->value);
      p = clustering->next;
    }
  }
  auto close = punct(text, skip_blanks(text, p), ')');
  if (!close) return std::unexpected(close.error());
  return Step<KeyClause>{close->next, std::move(clause)};
}

namespace {

RuleResult<ColumnDefinition> column_definition(std::string_view text, std::size_t at) {
  auto name = identifier(text, skip_blanks(text, at));
  if (!name) return std::unexpected(name.error());
  auto blank = blank_run(text, name->next);
  if (!blank) return std::unexpected(blank.error());
  auto type = type_text(text, blank->next);
  if (!type) return std::unexpected(type.error());
  ColumnDefinition column{std::move(name->value), std::move(type->value), false, false};
  std::size_t p = skip_blanks(text, type->next);
  if (auto kw = keyword(text, p, "static")) {
    column.is_static = true;
    p = kw->next;
  }
  p = skip_blanks(text, p);
  if (auto primary = keyword(text, p, "primary")) {
    // `p` moves only once both words are read; a lone PRIMARY stays unread for the caller to meet.
    if (auto blank2 = blank_run(text, primary->next)) {
      if (auto key = keyword(text, blank2->next, "key")) {
        column.inline_primary_key = true;
        p = key->next;
      }
    }
  }
  return Step<ColumnDefinition>{p, std::move(column)};
}

RuleResult<TableElement> table_element(std::string_view text, std::size_t at) {
  auto clause = key_clause(text, at);
  if (clause) return Step<TableElement>{clause->next, std::move(clause->value)};
  // A final failure ends the element here. After any other, the same text is read again as a
  // column, and the column's error is the one reported.
  if (clause.error().is_final) return std::unexpected(clause.error());
  auto column = column_definition(text, at);
  if (!column) return std::unexpected(column.error());
  return Step<TableElement>{column->next, std::move(column->value)};
}

}  // namespace

std::expected<ParsedCreateTable, GrammarFailure> parse_create_table_statement(std::string_view text) {
  auto body = create_body(text, {"table", "columnfamily"}, table_element);
  if (!body) return std::unexpected(body.error());
  ParsedCreateTable parsed{std::move(body->value.name.keyspace), std::move(body->value.name.name),
                           std::move(body->value.elements), std::nullopt, {}};
  auto with = parse_with_options(text, body->next, &parsed.unknown_options);
  if (!with) return std::unexpected(with.error());
  if (!with->value.empty()) parsed.options = std::move(with->value);
  // Only options may follow the ")": other text there is most likely the
  // next statement, its semicolon missing, and must not vanish unread. An
  // option the grammar cannot read leaves WITH or AND first in the rest,
  // and the options before it stand, as they always have.
  const std::size_t rest = skip_blanks(text, with->next);
  if (rest < text.size() && !starts_word(text, rest, "with") && !starts_word(text, rest, "and")) {
    return std::unexpected(GrammarFailure{rest, ParseCode::Eof, false});
  }
  return parsed;
}

}  // namespace hx::cql_schema
