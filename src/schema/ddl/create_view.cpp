/*
 * Reads a CREATE MATERIALIZED VIEW statement and tells which liveness rule its rows follow. The
 * parser goes left to right, each step starting from the `next` of the one before: view name,
 * selected columns, base table, key, options. The WHERE clause is not parsed; find_key_clause
 * scans over it to the first PRIMARY KEY clause that reads. view_row_liveness then works from the
 * parsed keys and the base table's schema.
 */
#include "schema/ddl/create_view.h"

#include <algorithm>

#include "base/ascii_case.h"
#include "schema/ddl/create_table.h"
#include "schema/ddl/table_options.h"
#include "schema/ddl/text_rules.h"

namespace hx::cql_schema {
namespace {

// A byte that continues a bare word: an ASCII letter, digit or "_", or any
// byte of a character beyond ASCII.
bool word_byte(char c) {
  // The cast comes first because a plain char may be signed, which would make bytes from 0x80 up
  // negative. Setting bit 0x20 folds capitals onto small letters: 'P' (0x50) becomes 'p' (0x70).
  const auto u = static_cast<unsigned char>(c);
  return u >= 0x80 || u == '_' || (u >= '0' && u <= '9') || ((u | 0x20) >= 'a' && (u | 0x20) <= 'z');
}

// The view's PRIMARY KEY clause, the first one after `at` that stands
// outside the strings and quoted names of the WHERE clause before it.
RuleResult<KeyClause> find_key_clause(std::string_view text, std::size_t at) {
  const std::vector<TextSpan> spans = lexical_spans(text);
  auto span = std::find_if(spans.begin(), spans.end(), [&](const TextSpan& s) { return s.end > at; });
  std::size_t i = at;
  while (i < text.size()) {
    // Spans and text advance together, and the max keeps `i` from moving back. In WHERE c =
    // 'primary key (a)' the quoted words are never tried.
    if (span != spans.end() && i >= span->begin) {
      i = std::max(i, span->end);
      ++span;
      continue;
    }
    if (!word_byte(text[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && word_byte(text[end])) ++end;
    // Words are compared whole, so my_primary does not match. A PRIMARY that starts no readable
    // clause is passed over and its error dropped; the failure after the loop points just behind
    // the base table's name instead.
    if (ascii_iequals(text.substr(i, end - i), "primary")) {
      if (auto clause = key_clause(text, i)) return clause;
    }
    i = end;
  }
  return rule_fail(skip_blanks(text, at), ParseCode::Tag);
}

// SELECT * comes back as an empty list of names.
RuleResult<std::vector<std::string>> selectors(std::string_view text, std::size_t at) {
  if (auto star = punct(text, at, '*')) return Step<std::vector<std::string>>{star->next, {}};
  return name_list(text, at);
}

}  // namespace

std::expected<ParsedCreateView, GrammarFailure> parse_create_view_statement(std::string_view statement) {
  const std::string blanked = blank_out_comments(statement);
  const std::string_view text = blanked;
  auto head = keywords_apart(text, skip_blanks(text, 0), {"create", "materialized", "view"});
  if (!head) return std::unexpected(head.error());
  auto name = qualified_name(text, skip_if_not_exists(text, head->next));
  if (!name) return std::unexpected(name.error());
  ParsedCreateView view;
  view.keyspace = std::move(name->value.keyspace);
  view.name = std::move(name->value.name);
  auto as_select = keywords_apart(text, skip_blanks(text, name->next), {"as", "select"});
  if (!as_select) return std::unexpected(as_select.error());
  auto selected = selectors(text, as_select->next);
  if (!selected) return std::unexpected(selected.error());
  view.selected = std::move(selected->value);
  auto from = keywords_apart(text, skip_blanks(text, selected->next), {"from"});
  if (!from) return std::unexpected(from.error());
  auto base = qualified_name(text, from->next);
  if (!base) return std::unexpected(base.error());
  view.base_keyspace = std::move(base->value.keyspace);
  view.base_table = std::move(base->value.name);
  auto key = find_key_clause(text, base->next);
  if (!key) return std::unexpected(key.error());
  view.partition_keys = std::move(key->value.partition_keys);
  view.clustering_keys = std::move(key->value.clustering_keys);
  // Only options may follow the key, as after a CREATE TABLE: other text
  // there is most likely the next statement, its semicolon missing.
  const auto with = parse_with_options(text, key->next);
  if (!with) return std::unexpected(with.error());
  // Only the end of the options is used; their values are not kept in the view.
  const std::size_t rest = skip_blanks(text, with->next);
  if (rest < text.size() && !starts_word(text, rest, "with") && !starts_word(text, rest, "and")) {
    return std::unexpected(GrammarFailure{rest, ParseCode::Eof, false});
  }
  return view;
}

// One view key column outside the base table's primary key is enough for PrimaryKeyLiveness. With
// base key (id, ts), a view keyed (email, id, ts) gets it, and one keyed (ts, id) gets LiveData.
// Names are compared exactly, case included.
RowLiveness view_row_liveness(const ParsedCreateView& view, const TableSchema& base) {
  auto base_key = [&](const std::string& column) {
    return std::any_of(base.partition_keys.begin(), base.partition_keys.end(),
                       [&](const KeyColumn& k) { return k.name == column; }) ||
           std::any_of(base.clustering_keys.begin(), base.clustering_keys.end(),
                       [&](const ClusteringColumn& k) { return k.name == column; });
  };
  const bool strict = std::any_of(view.partition_keys.begin(), view.partition_keys.end(),
                                  [&](const std::string& c) { return !base_key(c); }) ||
                      std::any_of(view.clustering_keys.begin(), view.clustering_keys.end(),
                                  [&](const std::string& c) { return !base_key(c); });
  return strict ? RowLiveness::PrimaryKeyLiveness : RowLiveness::LiveData;
}

}  // namespace hx::cql_schema
