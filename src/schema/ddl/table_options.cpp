#include "schema/ddl/table_options.h"

#include <algorithm>
#include <unordered_map>

#include "schema/ddl/text_rules.h"
#include "base/unicode.h"
#include "base/utf8_text.h"

namespace hx::cql_schema {
namespace {

bool is_bare_value_char(char32_t c) { return c == '_' || c == '.' || unicode::is_alphanumeric(c); }

RuleResult<ClusteringOrderEntry> clustering_order_item(std::string_view text, std::size_t at) {
  auto name = identifier(text, at);
  if (!name) return std::unexpected(name.error());
  auto blank = blank_run(text, name->next);
  if (!blank) return std::unexpected(blank.error());
  if (auto asc = keyword(text, blank->next, "asc")) {
    return Step<ClusteringOrderEntry>{asc->next, {std::move(name->value), false}};
  }
  auto desc = keyword(text, blank->next, "desc");
  if (!desc) return std::unexpected(desc.error());
  return Step<ClusteringOrderEntry>{desc->next, {std::move(name->value), true}};
}

RuleResult<std::monostate> comma(std::string_view text, std::size_t at) { return punct(text, at, ','); }

// CLUSTERING ORDER BY (c1 DESC, c2 ASC), kept as the list's text. Once
// "CLUSTERING ORDER" is read, BY and the list must follow and read whole,
// each column with ASC or DESC, up to its ")": what does not read fails for
// good, as Cassandra refuses it, where it would otherwise leave every
// column ascending without a word.
RuleResult<std::pair<std::string, std::string>> clustering_order_option(std::string_view text, std::size_t at) {
  auto clustering_order = keywords_apart(text, at, {"clustering", "order"});
  if (!clustering_order) return std::unexpected(clustering_order.error());
  const auto for_good = [](const GrammarFailure& failure) { return rule_fail(failure.at, failure.code, true); };
  auto by = keyword(text, clustering_order->next, "by");
  if (!by) return for_good(by.error());
  auto open = punct(text, skip_blanks(text, by->next), '(');
  if (!open) return for_good(open.error());
  auto items = separated_list(text, skip_blanks(text, open->next), clustering_order_item, comma);
  if (!items) return for_good(items.error());
  const std::size_t inner_end = skip_blanks(text, items->next);
  auto close = punct(text, inner_end, ')');
  if (!close) return for_good(close.error());
  const auto inner = unicode::trim_white_space(text.substr(open->next, inner_end - open->next));
  std::string value;
  value.reserve(inner.size() + 2);
  value.append("(").append(inner).append(")");
  return Step<std::pair<std::string, std::string>>{close->next, {std::string(kClusteringOrderOption), std::move(value)}};
}

// A bracketed value: up to the bracket that brings the nesting back to zero;
// brackets inside single-quoted text do not count.
RuleResult<std::string> bracketed_value(std::string_view text, std::size_t at) {
  int depth = 0;
  bool in_quote = false;
  for (std::size_t i = at; i < text.size(); ++i) {
    const char c = text[i];
    if (in_quote) {
      if (c == '\'') {
        if (i + 1 < text.size() && text[i + 1] == '\'') {
          ++i;
        } else {
          in_quote = false;
        }
      }
      continue;
    }
    if (c == '\'') {
      in_quote = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (--depth == 0) return Step<std::string>{i + 1, std::string(text.substr(at, i + 1 - at))};
    }
  }
  return rule_fail(at, ParseCode::TakeWhile1);
}

RuleResult<std::string> quoted_value(std::string_view text, std::size_t at) {
  std::string out;
  for (std::size_t i = at + 1; i < text.size(); ++i) {
    if (text[i] == '\'') {
      if (i + 1 < text.size() && text[i + 1] == '\'') {
        out.push_back('\'');
        ++i;
        continue;
      }
      return Step<std::string>{i + 1, std::move(out)};
    }
    out.push_back(text[i]);
  }
  return rule_fail(at, ParseCode::TakeWhile1);
}

RuleResult<std::string> option_value(std::string_view text, std::size_t at) {
  if (at < text.size() && (text[at] == '{' || text[at] == '[')) return bracketed_value(text, at);
  if (at < text.size() && text[at] == '\'') return quoted_value(text, at);
  std::size_t next = utf8::skip_while(text, at, is_bare_value_char);
  if (next == at) return rule_fail(at, ParseCode::TakeWhile1);
  // A table id as Cassandra describes it (WITH ID = 0f211192-21fa-...) is a
  // bare uuid: a dash inside a bare value belongs to it, or every option
  // after the id, CLUSTERING ORDER BY among them, would be lost. A value
  // that starts with a dash is still refused.
  while (next < text.size() && text[next] == '-') {
    const std::size_t after = utf8::skip_while(text, next + 1, is_bare_value_char);
    if (after == next + 1) break;
    next = after;
  }
  return Step<std::string>{next, std::string(text.substr(at, next - at))};
}

RuleResult<std::pair<std::string, std::string>> named_option(std::string_view text, std::size_t at) {
  auto name = identifier(text, at);
  if (!name) return std::unexpected(name.error());
  auto eq = punct(text, skip_blanks(text, name->next), '=');
  if (!eq) return std::unexpected(eq.error());
  auto value = option_value(text, skip_blanks(text, eq->next));
  if (!value) return std::unexpected(value.error());
  return Step<std::pair<std::string, std::string>>{value->next, {std::move(name->value), std::move(value->value)}};
}

// COMPACT STORAGE: a flag, not a name = value pair; kept as an option so
// that a table declared with it can be told apart (its generations lay
// their columns out otherwise).
RuleResult<std::pair<std::string, std::string>> compact_storage_option(std::string_view text, std::size_t at) {
  auto compact = keyword(text, at, "compact");
  if (!compact) return std::unexpected(compact.error());
  auto blank = blank_run(text, compact->next);
  if (!blank) return std::unexpected(blank.error());
  auto storage = keyword(text, blank->next, "storage");
  if (!storage) return std::unexpected(storage.error());
  return Step<std::pair<std::string, std::string>>{storage->next, {std::string(kCompactStorageOption), "true"}};
}

// An option as read, and whether it was written name = value.
struct ReadOption {
  std::pair<std::string, std::string> option;
  bool named = false;
};

RuleResult<ReadOption> with_option(std::string_view text, std::size_t at) {
  auto form = clustering_order_option(text, at);
  if (!form && !form.error().is_final) form = compact_storage_option(text, at);
  if (form) return Step<ReadOption>{form->next, {std::move(form->value), false}};
  if (form.error().is_final) return std::unexpected(form.error());
  auto named = named_option(text, at);
  if (!named) return std::unexpected(named.error());
  return Step<ReadOption>{named->next, {std::move(named->value), true}};
}

// Whether a name written name = value is, in any case, that of a form the
// options keep under its own name (CLUSTERING ORDER BY, COMPACT STORAGE).
bool names_a_form(std::string_view name) {
  const std::string lower = unicode::to_lower(name);
  return lower == kClusteringOrderOption || lower == kCompactStorageOption;
}

}  // namespace

RuleResult<TableOptions> parse_with_options(std::string_view text, std::size_t at,
                                            std::vector<std::string>* unknown) {
  const Step<TableOptions> none{at, {}};
  auto with = keyword(text, skip_blanks(text, at), "with");
  if (!with) return none;
  auto blank = blank_run(text, with->next);
  if (!blank) return none;
  auto list = separated_list(text, blank->next, with_option,
                             [](std::string_view t, std::size_t p) { return keyword(t, p, "and"); });
  if (!list) {
    if (list.error().is_final) return std::unexpected(list.error());
    return none;
  }
  TableOptions options;
  // By name, so that a statement with many options is read in linear time.
  std::unordered_map<std::string, std::size_t> index;
  for (auto& [read, named] : list->value) {
    auto& [name, value] = read;
    if (named && names_a_form(name)) {
      if (unknown != nullptr) unknown->push_back(std::move(name));
      continue;
    }
    auto [it, inserted] = index.try_emplace(name, options.size());
    if (inserted) {
      options.emplace_back(std::move(name), std::move(value));
    } else if (name == kClusteringOrderOption) {
      // Cassandra adds each CLUSTERING ORDER BY list to the ones before it.
      std::string& lists = options[it->second].second;
      lists.pop_back();
      lists.append(", ").append(std::string_view(value).substr(1));
    } else {
      options[it->second].second = std::move(value);
    }
  }
  return Step<TableOptions>{list->next, std::move(options)};
}

std::vector<ClusteringOrderEntry> parse_clustering_order(std::string_view value) {
  auto text = unicode::trim_white_space(value);
  while (!text.empty() && text.front() == '(') text.remove_prefix(1);
  while (!text.empty() && text.back() == ')') text.remove_suffix(1);
  auto list = separated_list(text, skip_blanks(text, 0), clustering_order_item, comma);
  if (!list) return {};
  return std::move(list->value);
}

}  // namespace hx::cql_schema
