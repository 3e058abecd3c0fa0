#include <fmt/format.h>

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "schema/ddl/create_table.h"
#include "base/unicode.h"

namespace hx::cql_schema {
namespace {

// The type a key column takes when no column definition declares it; the
// validation then reports the key as not found in the columns list.
constexpr std::string_view kUndeclaredKeyType = "text";

// Declared column types by name.
// Looked up once per key column, so a statement with tens of thousands of
// columns and keys builds in linear time.
using DeclaredTypes = std::unordered_map<std::string_view, std::string_view>;

std::string declared_type(const DeclaredTypes& types, const std::string& name) {
  const auto it = types.find(name);
  return std::string(it == types.end() ? kUndeclaredKeyType : it->second);
}

}  // namespace

Result<TableSchema> build_table_schema(const ParsedCreateTable& parsed) {
  std::vector<const ColumnDefinition*> columns;
  DeclaredTypes types;
  const KeyClause* last_clause = nullptr;
  for (const auto& element : parsed.elements) {
    if (const auto* c = std::get_if<ColumnDefinition>(&element)) {
      columns.push_back(c);
      // A column declared twice is refused as Cassandra refuses it, the
      // table named as the statement writes it: taken, the table would
      // answer it twice and could not write it.
      if (!types.try_emplace(c->name, c->type_text).second) {
        return fail(Error::schema(fmt::format("Duplicate column '{}' declaration for table '{}'", c->name,
                                              parsed.keyspace ? *parsed.keyspace + "." + parsed.name : parsed.name)));
      }
    } else {
      last_clause = &std::get<KeyClause>(element);
    }
  }

  std::vector<std::string> partition_names;
  std::vector<std::string> clustering_names;
  if (last_clause != nullptr) {
    partition_names = last_clause->partition_keys;
    clustering_names = last_clause->clustering_keys;
  } else if (!columns.empty()) {
    auto marked = std::find_if(columns.begin(), columns.end(), [](const auto* c) { return c->inline_primary_key; });
    partition_names.push_back(marked != columns.end() ? (*marked)->name : columns.front()->name);
  }

  // A key column named twice (PRIMARY KEY ((k, k)), PRIMARY KEY (k, k)) is
  // refused as Cassandra refuses it: taken, the key would read one value
  // as two.
  {
    std::unordered_set<std::string_view> keys;
    for (const auto* names : {&partition_names, &clustering_names}) {
      for (const auto& name : *names) {
        if (!keys.insert(name).second) {
          return fail(Error::schema(
              fmt::format("Duplicate column '{}' in PRIMARY KEY clause for table '{}'", name, parsed.name)));
        }
      }
    }
  }

  std::vector<ClusteringOrderEntry> orders;
  if (parsed.options) {
    for (const auto& [name, value] : *parsed.options) {
      if (name == kClusteringOrderOption) orders = parse_clustering_order(value);
    }
  }
  std::unordered_map<std::string_view, bool> descending_by_column;
  for (const auto& o : orders) descending_by_column.try_emplace(o.column, o.descending);

  TableSchema schema;
  schema.keyspace = parsed.keyspace.value_or("default");
  schema.table = parsed.name;
  for (std::size_t i = 0; i < partition_names.size(); ++i) {
    schema.partition_keys.push_back(KeyColumn{partition_names[i], declared_type(types, partition_names[i]), i, {}});
  }
  for (std::size_t i = 0; i < clustering_names.size(); ++i) {
    const auto& name = clustering_names[i];
    const auto order = descending_by_column.find(name);
    const bool descending = order != descending_by_column.end() && order->second;
    schema.clustering_keys.push_back(ClusteringColumn{name, declared_type(types, name), i,
                                                      descending ? ClusteringOrder::Desc : ClusteringOrder::Asc, {}});
  }
  for (const auto* c : columns) {
    schema.columns.push_back(ColumnSchema{c->name, c->type_text, /*nullable=*/true, c->is_static, {}});
  }
  if (parsed.options) {
    for (const auto& [name, value] : *parsed.options) schema.options[unicode::to_lower(name)] = value;
  }
  HX_TRY(schema.validate());
  return schema;
}

}  // namespace hx::cql_schema

namespace hx {

Result<TableSchema> parse_create_table(std::string_view statement) {
  auto parsed = cql_schema::parse_create_table_statement(statement);
  if (!parsed) {
    return fail(Error::schema("Failed to parse CQL schema: " + cql_schema::render_failure(statement, parsed.error())));
  }
  return cql_schema::build_table_schema(*parsed);
}

}  // namespace hx
