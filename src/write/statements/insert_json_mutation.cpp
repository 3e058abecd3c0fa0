#include <vector>

#include <fmt/format.h>

#include "base/ascii_case.h"
#include "write/statements/json_conversion.h"
#include "write/statements/statement_builders.h"

namespace hx::write {
namespace {

// A column's value, a refusal naming the column as Cassandra's does.
Result<Value> json_value_for(const JsonDocument& json, const ResolvedColumn& column) {
  auto v = json_to_value(json, column.type);
  if (!v) {
    return fail(Error::make(v.error().kind(),
                            fmt::format("Error decoding JSON value for {}: {}", column.name, v.error().message())));
  }
  return v;
}

}  // namespace

// Every column of the table takes its value from the object; a column the
// object leaves out is set to null, as Cassandra's INSERT JSON does by
// default, so the row holds exactly the object.
Result<BuiltMutation> build_insert_json_mutation(const cql::InsertStatement& statement, const TableColumns& table,
                                            const StatementTime& time) {
  HX_ASSIGN_OR_RETURN(const JsonDocument doc,
                      parse_insert_json(std::get<cql::InsertStatement::Json>(statement.form).json));
  if (!doc.is_object()) return fail(Error::invalid_input("INSERT JSON requires a JSON object, not array or primitive"));

  // Keys are column names as CQL reads identifiers: "\"Name\"" exactly,
  // others folded to lower case. A repeated key keeps its last value. Each
  // column's value is kept at the column's place in the table, found
  // without a search: an object may name thousands of columns.
  std::vector<const JsonDocument*> given(table.columns().size(), nullptr);
  for (const auto& [key, value] : doc.items()) {
    const std::string name = key.size() >= 2 && key.front() == '"' && key.back() == '"' ? key.substr(1, key.size() - 2)
                                                                                          : ascii_lower(key);
    const ResolvedColumn* c = table.find(name);
    if (c == nullptr) return fail(Error::invalid_input(fmt::format("Unknown column '{}' in JSON INSERT", key)));
    given[table.index_of(*c)] = &value;
  }
  auto value_of = [&](const ResolvedColumn* c) -> const JsonDocument* {
    const JsonDocument* j = given[table.index_of(*c)];
    return j != nullptr && !j->is_null() ? j : nullptr;
  };

  std::vector<std::pair<std::string, Value>> partition;
  for (const ResolvedColumn* k : table.partition_keys()) {
    const JsonDocument* j = value_of(k);
    if (j == nullptr) {
      return fail(Error::invalid_input(fmt::format("Partition key column '{}' is missing from JSON INSERT", k->name)));
    }
    HX_ASSIGN_OR_RETURN(Value v, json_value_for(*j, *k));
    HX_ASSIGN_OR_RETURN(v, checked_key_value(*k, std::move(v)));
    partition.emplace_back(k->name, std::move(v));
  }
  std::vector<std::pair<std::string, Value>> clustering;
  for (const ResolvedColumn* c : table.clustering()) {
    const JsonDocument* j = value_of(c);
    if (j == nullptr) {
      return fail(Error::invalid_input(fmt::format("Invalid null value in condition for column {}", c->name)));
    }
    HX_ASSIGN_OR_RETURN(Value v, json_value_for(*j, *c));
    HX_ASSIGN_OR_RETURN(v, checked_key_value(*c, std::move(v)));
    clustering.emplace_back(c->name, std::move(v));
  }

  HX_ASSIGN_OR_RETURN(MutationDraft draft,
                      start_write(table, statement.using_clause, time, std::move(partition), std::move(clustering)));
  for (const ResolvedColumn& c : table.columns()) {
    if (c.is_key()) continue;
    const JsonDocument* j = value_of(&c);
    if (j == nullptr) {
      // A counter cannot be set, not even to null.
      if (c.is_counter()) continue;
      HX_TRY(draft.assign(c, Value::null()));
      continue;
    }
    HX_ASSIGN_OR_RETURN(Value v, json_value_for(*j, c));
    HX_TRY(draft.assign(c, std::move(v)));
  }
  draft.add_row_liveness();
  return std::move(draft).finish();
}

}  // namespace hx::write
