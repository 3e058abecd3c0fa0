#include "schema/ddl/alter_table.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "schema/ddl/text_rules.h"
#include "types/cql_type_parser.h"
#include "types/readd_compatibility.h"

namespace hx::cql_schema {
namespace {

// Each word in turn, a blank run after each; where the text after them
// begins, or nothing when one is missing.
std::optional<std::size_t> words_then_blank(std::string_view text, std::size_t at,
                                            std::initializer_list<std::string_view> words) {
  for (const std::string_view word : words) {
    auto kw = keyword(text, at, word);
    if (!kw) return std::nullopt;
    auto blank = blank_run(text, kw->next);
    if (!blank) return std::nullopt;
    at = blank->next;
  }
  return at;
}

bool at_end(std::string_view text, std::size_t at) { return skip_blanks(text, at) == text.size(); }

std::string table_text(const TableSchema& table) { return table.keyspace + "." + table.table; }

bool is_counter(const std::string& type_text) {
  const auto type = parse_cql_type(type_text);
  return type && type->kind == CqlType::Kind::Counter;
}

// Cassandra's checks of a column added back after its drop, with its
// messages: the new type must read the cells the dropped one wrote, the
// column keeps its kind, and a counter table takes no column back.
Status check_readd(const TableSchema& table, const CqlType& type, bool is_static, const ColumnSchema& dropped) {
  const std::string& name = dropped.name;
  // The dropped column's type was read when its table was; a user type in
  // it or in the new one that is known by name only does not decide here.
  if (const auto old_type = parse_cql_type(dropped.data_type);
      old_type && readd_verdict(type, *old_type) == ReaddVerdict::Refused) {
    return fail(Error::schema(
        fmt::format("Cannot add a column '{}' of type {}, incompatible with previously dropped column '{}' of type {}",
                    name, cql_type_message_text(with_user_type_names(type)), name,
                    cql_type_message_text(with_user_type_names(dropped_column_type(*old_type))))));
  }
  auto kind = [](bool s) { return s ? "STATIC" : "REGULAR"; };
  if (dropped.is_static != is_static) {
    return fail(Error::schema(
        fmt::format("Cannot re-add previously dropped column '{}' of kind {}, incompatible with previous kind {}",
                    name, kind(is_static), kind(dropped.is_static))));
  }
  // A table that has or had a counter column is a counter table.
  const bool counters = std::any_of(table.columns.begin(), table.columns.end(),
                                    [](const ColumnSchema& c) { return is_counter(c.data_type); }) ||
                        std::any_of(table.dropped_definitions.begin(), table.dropped_definitions.end(),
                                    [](const auto& d) { return is_counter(d.second.data_type); });
  if (counters) return fail(Error::schema(fmt::format("Cannot re-add previously dropped counter column {}", name)));
  return {};
}

}  // namespace

Result<std::optional<ColumnChange>> parse_column_change(std::string_view text) {
  const std::optional<ColumnChange> other;
  auto head = words_then_blank(text, skip_blanks(text, 0), {"alter", "table"});
  if (!head) return other;
  auto name = qualified_name(text, *head);
  if (!name) return other;
  auto blank = blank_run(text, name->next);
  if (!blank) return other;
  ColumnChange change{std::move(name->value.keyspace), std::move(name->value.name), {}, {}};

  if (auto drop = words_then_blank(text, blank->next, {"drop"})) {
    auto column = identifier(text, *drop);
    if (!column) return other;
    auto number = blank_run(text, column->next);
    if (!number) return other;
    auto digits = words_then_blank(text, number->next, {"using", "timestamp"});
    if (!digits) return other;
    std::size_t end = *digits + (*digits < text.size() && text[*digits] == '-' ? 1 : 0);
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    if (end == *digits || !at_end(text, end)) return other;
    std::int64_t at = 0;
    const auto [stop, error] = std::from_chars(text.data() + *digits, text.data() + end, at);
    if (error != std::errc{} || stop != text.data() + end) {
      return fail(Error::schema(fmt::format("Cannot read the drop time of '{}': {} is no 64-bit timestamp", text,
                                            text.substr(*digits, end - *digits))));
    }
    change.column = std::move(column->value);
    change.change = ColumnDrop{at};
    return std::optional<ColumnChange>(std::move(change));
  }

  auto add = words_then_blank(text, blank->next, {"add"});
  if (!add) return other;
  auto column = identifier(text, *add);
  if (!column) return other;
  auto gap = blank_run(text, column->next);
  if (!gap) return other;
  auto type = type_text(text, gap->next);
  if (!type) return other;
  ColumnAdd added{std::move(type->value), false};
  std::size_t end = type->next;
  if (auto kw = keyword(text, end, "static")) {
    added.is_static = true;
    end = kw->next;
  }
  if (!at_end(text, end)) {
    // Cassandra 5.0 writes a masked column's mask after its type; such a
    // column is not read here (nor in a CREATE TABLE), and skipping its ADD
    // would leave a column added again out of the table.
    if (keyword(text, skip_blanks(text, end), "masked")) {
      return fail(Error::schema(fmt::format("Cannot read '{}': masked columns are not supported", text)));
    }
    return other;
  }
  change.column = std::move(column->value);
  change.change = std::move(added);
  return std::optional<ColumnChange>(std::move(change));
}

Status apply_column_change(TableSchema& table, const ColumnChange& change) {
  const std::string& name = change.column;
  const auto is_key = std::any_of(table.partition_keys.begin(), table.partition_keys.end(),
                                  [&](const KeyColumn& k) { return k.name == name; }) ||
                      std::any_of(table.clustering_keys.begin(), table.clustering_keys.end(),
                                  [&](const ClusteringColumn& k) { return k.name == name; });
  const auto declared =
      std::find_if(table.columns.begin(), table.columns.end(), [&](const ColumnSchema& c) { return c.name == name; });

  if (const auto* drop = std::get_if<ColumnDrop>(&change.change)) {
    if (is_key) {
      return fail(Error::schema(fmt::format("Cannot drop the key column '{}' of table {}", name, table_text(table))));
    }
    if (declared == table.columns.end()) {
      return fail(Error::schema(fmt::format("Cannot drop column '{}': table {} has no such column", name,
                                            table_text(table))));
    }
    table.dropped_definitions.insert_or_assign(name, *declared);
    table.columns.erase(declared);
    table.dropped_columns.erase(name);
    table.removed_columns.insert_or_assign(name, drop->at);
    return {};
  }

  const auto& add = std::get<ColumnAdd>(change.change);
  if (declared != table.columns.end()) {
    return fail(
        Error::schema(fmt::format("Cannot add column '{}': table {} already has it", name, table_text(table))));
  }
  auto type = parse_cql_type(add.type_text);
  if (!type) {
    return fail(Error::schema(fmt::format("Invalid data type '{}' for column '{}': {}", add.type_text, name,
                                          type.error().to_string())));
  }
  if (const auto dropped = table.dropped_definitions.find(name); dropped != table.dropped_definitions.end()) {
    HX_TRY(check_readd(table, *type, add.is_static, dropped->second));
  }
  table.columns.push_back(ColumnSchema{name, add.type_text, /*nullable=*/true, add.is_static, {}});
  if (const auto removed = table.removed_columns.find(name); removed != table.removed_columns.end()) {
    table.dropped_columns.insert_or_assign(name, removed->second);
    table.removed_columns.erase(removed);
  }
  return {};
}

}  // namespace hx::cql_schema
