#include <fmt/format.h>

#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "base/unicode.h"
#include "schema/ddl/create_table.h"
#include "schema/ddl/declared_type.h"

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
  // The one primary key: a PRIMARY KEY clause, or the column marked
  // PRIMARY KEY.
  const KeyClause* clause = nullptr;
  const ColumnDefinition* marked = nullptr;
  const std::string table_text = parsed.keyspace ? *parsed.keyspace + "." + parsed.name : parsed.name;
  // Cassandra refuses these as it reads the statement, so the first in the
  // text is the one refused, the table named as the statement writes it.
  for (const auto& element : parsed.elements) {
    const auto* c = std::get_if<ColumnDefinition>(&element);
    if (c != nullptr) {
      columns.push_back(c);
      // A column declared twice: taken, the table would answer it twice
      // and could not write it.
      if (!types.try_emplace(c->name, c->type_text).second) {
        return fail(Error::schema(fmt::format("Duplicate column '{}' declaration for table '{}'", c->name, table_text)));
      }
    }
    // A primary key declared twice: taken, the last would win without a
    // word, and the table would read its keys as the columns they are not.
    if (c == nullptr || c->inline_primary_key) {
      if (clause != nullptr || marked != nullptr) {
        return fail(Error::schema(
            fmt::format("Multiple PRIMARY KEY specified for table '{}' (exactly one required)", table_text)));
      }
      if (c == nullptr) {
        clause = &std::get<KeyClause>(element);
      } else {
        marked = c;
      }
    }
  }
  // Then each column's type, in declaration order, as Cassandra prepares
  // it: refused in its words.
  for (const auto* c : columns) HX_TRY(check_declared_type(c->type_text));

  std::vector<std::string> partition_names;
  std::vector<std::string> clustering_names;
  if (clause != nullptr) {
    partition_names = clause->partition_keys;
    clustering_names = clause->clustering_keys;
  } else if (!columns.empty()) {
    partition_names.push_back(marked != nullptr ? marked->name : columns.front()->name);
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
