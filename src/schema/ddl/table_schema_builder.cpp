#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "base/unicode.h"
#include "schema/ddl/create_table.h"
#include "schema/ddl/declared_type.h"
#include "schema/table_rules.h"

namespace hx::cql_schema {
namespace {

// The type a key column takes when no column definition declares it; the
// table's rules then refuse the key as Cassandra does.
constexpr std::string_view kUndeclaredKeyType = "text";

// Declared column types by name.
// Looked up once per key column, so a statement with tens of thousands of
// columns and keys builds in linear time.
using DeclaredTypes = std::unordered_map<std::string_view, std::string_view>;

std::string declared_type(const DeclaredTypes& types, const std::string& name) {
  const auto it = types.find(name);
  return std::string(it == types.end() ? kUndeclaredKeyType : it->second);
}

// Java's ByteBuffer.hashCode of a name's bytes, as Cassandra's column
// identifiers hash.
std::uint32_t java_bytes_hash(std::string_view name) {
  std::uint32_t h = 1;
  for (auto it = name.rbegin(); it != name.rend(); ++it) {
    h = 31 * h + static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(*it)));
  }
  return h;
}

// The order in which Cassandra prepares a statement's column types: that of
// the java.util.HashMap it reads the columns into, by name, in declaration
// order. Its table starts at 16 buckets and doubles once more than three in
// four hold a column, or while one bucket would take a ninth column under 64
// buckets; a bucket keeps the order its columns came in (a bucket that Java
// turns into a tree, nine columns of one bucket among 64 or more, is taken
// as kept in that order too), and the map is read bucket by bucket.
std::vector<const ColumnDefinition*> in_preparation_order(const std::vector<const ColumnDefinition*>& columns) {
  constexpr std::size_t kMostInOneBucket = 8;
  constexpr std::size_t kBucketsBeforeTrees = 64;
  std::vector<std::uint32_t> spread;
  spread.reserve(columns.size());
  for (const auto* c : columns) {
    const std::uint32_t h = java_bytes_hash(c->name);
    spread.push_back(h ^ (h >> 16));
  }
  std::size_t buckets = 16;
  std::vector<std::size_t> in_bucket(buckets, 0);
  const auto grow = [&](std::size_t placed) {
    buckets *= 2;
    in_bucket.assign(buckets, 0);
    for (std::size_t i = 0; i < placed; ++i) ++in_bucket[spread[i] & (buckets - 1)];
  };
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const std::size_t before = in_bucket[spread[i] & (buckets - 1)]++;
    if (before >= kMostInOneBucket && buckets < kBucketsBeforeTrees) grow(i + 1);
    if (i + 1 > buckets / 4 * 3) grow(i + 1);
  }
  std::vector<std::size_t> order(columns.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return (spread[a] & (buckets - 1)) < (spread[b] & (buckets - 1));
  });
  std::vector<const ColumnDefinition*> out;
  out.reserve(order.size());
  for (const std::size_t i : order) out.push_back(columns[i]);
  return out;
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
  // The CLUSTERING ORDER BY lists come after the columns; a column listed
  // twice is refused as they are read.
  std::vector<ClusteringOrderEntry> orders;
  if (parsed.options) {
    for (const auto& [name, value] : *parsed.options) {
      if (name == kClusteringOrderOption) orders = parse_clustering_order(value);
    }
  }
  {
    std::unordered_set<std::string_view> listed;
    for (const auto& o : orders) {
      if (!listed.insert(o.column).second) {
        return fail(Error::schema(fmt::format("Duplicate column '{}' in CLUSTERING ORDER BY clause for table '{}'",
                                              o.column, table_text)));
      }
    }
  }
  // The grammar's refusals of frozen<...>, which Cassandra gives once the
  // whole statement is read, the first in the text.
  for (const auto* c : columns) HX_TRY(check_frozen_types(c->type_text));
  // Taken, the first column would be read as the key nobody declared.
  if (clause == nullptr && marked == nullptr) {
    return fail(
        Error::schema(fmt::format("No PRIMARY KEY specifed for table '{}' (exactly one required)", table_text)));
  }
  // Then the options: one Cassandra does not know is refused as it refuses
  // one, here those that would be taken for CLUSTERING ORDER BY or COMPACT
  // STORAGE.
  if (!parsed.unknown_options.empty()) {
    return fail(Error::schema(fmt::format("Unknown property '{}'", parsed.unknown_options.front())));
  }
  // Then each column's type, as Cassandra prepares it: refused in its
  // words, in the order it prepares them.
  for (const auto* c : in_preparation_order(columns)) HX_TRY(check_declared_type(c->type_text));

  std::vector<std::string> partition_names;
  std::vector<std::string> clustering_names;
  if (clause != nullptr) {
    partition_names = clause->partition_keys;
    clustering_names = clause->clustering_keys;
  } else {
    partition_names.push_back(marked->name);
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
  // Then the table as Cassandra builds it: its primary key, CLUSTERING
  // ORDER BY, static columns and counters (see table_rules.h); a verdict
  // that needs user types is given when the table is registered.
  HX_TRY(check_table_rules(schema, nullptr));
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
