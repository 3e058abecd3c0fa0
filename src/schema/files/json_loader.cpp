#include "schema/files/json_loader.h"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "schema/ddl/declared_type.h"
#include "schema/files/declarations.h"
#include "schema/files/json_document.h"
#include "schema/files/json_schema_format.h"
#include "schema/files/schema_file_text.h"
#include "schema/files/schema_names.h"
#include "schema/table_rules.h"
#include "types/cql_type_parser.h"
#include "base/unicode.h"

namespace hx {
namespace {

// The untagged-shape mismatch text; it carries no position.
constexpr std::string_view kNoShapeMatched = "data did not match any variant of untagged enum JsonSchemaFormat";

Error invalid_json(const std::filesystem::path& path, std::string_view reader_text) {
  return Error::schema(fmt::format("Invalid JSON in {}: {}", path_display(path), reader_text));
}

// The table's name when its messages name it (tables of a full schema).
Result<TableSchema> convert_table(const std::string& keyspace, const std::string& table, const JsonTableBody& body,
                                  bool messages_name_table) {
  const auto& key_names = !body.partition_keys.empty() ? body.partition_keys : body.primary_key;
  if (key_names.empty()) {
    return fail(Error::schema(messages_name_table
                                  ? fmt::format("Table '{}' must have partition_keys or primary_key", table)
                                  : std::string("Table must have partition_keys or primary_key")));
  }
  // A column declared twice is refused as Cassandra refuses it: taken, the
  // table would answer it twice and could not write it.
  const auto column_name = [](const JsonColumn& c) -> const std::string& { return c.name; };
  if (const auto twice = first_declared_twice(body.columns, column_name)) {
    return fail(Error::schema(
        fmt::format("Duplicate column '{}' declaration for table '{}'", *twice, qualified_key(keyspace, table))));
  }
  // Each column's type, as Cassandra prepares it: a counter inside a
  // collection, or a vector of no positive dimension, is refused in its
  // words, the column named.
  for (const auto& column : body.columns) {
    if (auto checked = cql_schema::check_declared_type(column.type); !checked) {
      return fail(Error::schema(fmt::format("Invalid data type '{}' for column '{}' of table '{}': {}", column.type,
                                            column.name, qualified_key(keyspace, table), checked.error().message())));
    }
  }
  // A key column named twice, in "partition_keys" or "clustering_keys" or
  // both, is refused as Cassandra refuses it in a PRIMARY KEY, naming the
  // list that repeats it, or both: taken, the key would read one value as
  // two.
  {
    const std::string_view partition_list = !body.partition_keys.empty() ? "partition_keys" : "primary_key";
    const auto refuse = [&](std::string_view name, std::string_view lists) {
      return fail(Error::schema(fmt::format("Duplicate column '{}' in the primary key ({}) of table '{}'", name, lists,
                                            qualified_key(keyspace, table))));
    };
    std::unordered_set<std::string_view> partition;
    for (const auto& name : key_names) {
      if (!partition.insert(name).second) return refuse(name, fmt::format("\"{}\" names it twice", partition_list));
    }
    std::unordered_set<std::string_view> clustering;
    for (const auto& key : body.clustering_keys) {
      if (!clustering.insert(key.name).second) return refuse(key.name, "\"clustering_keys\" names it twice");
    }
    for (const auto& key : body.clustering_keys) {
      if (partition.contains(key.name)) {
        return refuse(key.name, fmt::format("\"{}\" and \"clustering_keys\"", partition_list));
      }
    }
  }
  TableSchema schema;
  schema.keyspace = keyspace;
  schema.table = table;
  // Key columns are found by name through one index of the columns (the
  // first column of a name wins), so a file with tens of thousands of columns
  // and keys loads in time linear in its size.
  std::unordered_map<std::string_view, const JsonColumn*> columns_by_name;
  columns_by_name.reserve(body.columns.size());
  for (const auto& c : body.columns) {
    schema.columns.push_back(ColumnSchema{c.name, c.type, c.nullable, /*is_static=*/false, {}});
    columns_by_name.try_emplace(c.name, &c);
  }
  for (std::size_t i = 0; i < key_names.size(); ++i) {
    const auto& name = key_names[i];
    const auto found = columns_by_name.find(name);
    const JsonColumn* column = found == columns_by_name.end() ? nullptr : found->second;
    if (column == nullptr) {
      return fail(Error::schema(messages_name_table
                                    ? fmt::format("Partition key '{}' not found in columns of table '{}'", name, table)
                                    : fmt::format("Partition key '{}' not found in columns", name)));
    }
    schema.partition_keys.push_back(KeyColumn{name, column->type, i, {}});
  }
  for (std::size_t i = 0; i < body.clustering_keys.size(); ++i) {
    const auto& key = body.clustering_keys[i];
    // A clustering key names one of the columns and gives its type a second
    // time: two types for one column are refused, as either one taken
    // would read the other one's values wrongly.
    const auto found = columns_by_name.find(key.name);
    if (found == columns_by_name.end()) {
      return fail(Error::schema(
          messages_name_table ? fmt::format("Clustering key '{}' not found in columns of table '{}'", key.name, table)
                              : fmt::format("Clustering key '{}' not found in columns list", key.name)));
    }
    const auto declared = parse_cql_type(found->second->type);
    const auto clustering = parse_cql_type(key.type);
    if (declared && clustering && *declared != *clustering) {
      return fail(Error::schema(fmt::format(
          "Clustering key '{}' of table '{}' is declared as {} in \"clustering_keys\" and as {} in \"columns\": "
          "give the column one type",
          key.name, qualified_key(keyspace, table), key.type, found->second->type)));
    }
    // An order is ASC or DESC, in any case: another word (a misspelling,
    // "DOWN") would read the column ascending without a word.
    const std::string order = key.order ? unicode::to_upper(*key.order) : std::string("ASC");
    if (order != "ASC" && order != "DESC") {
      return fail(Error::schema(fmt::format(
          "Clustering key '{}' of table '{}' has the order \"{}\" in \"clustering_keys\": give \"ASC\" or \"DESC\"",
          key.name, qualified_key(keyspace, table), *key.order)));
    }
    const bool descending = order == "DESC";
    schema.clustering_keys.push_back(
        ClusteringColumn{key.name, key.type, i, descending ? ClusteringOrder::Desc : ClusteringOrder::Asc, {}});
  }
  // A key column is never dropped: Cassandra refuses it, and reading its
  // cells as dropped would lose the rows.
  for (const auto& [name, at] : body.dropped_columns) {
    const bool partition = std::any_of(schema.partition_keys.begin(), schema.partition_keys.end(),
                                       [&](const KeyColumn& k) { return k.name == name; });
    const bool clustering = std::any_of(schema.clustering_keys.begin(), schema.clustering_keys.end(),
                                        [&](const ClusteringColumn& k) { return k.name == name; });
    if (partition || clustering) {
      return fail(Error::schema(fmt::format(
          "\"dropped_columns\" of table {}.{} names '{}', a {} key column: a key column cannot be dropped", keyspace,
          table, name, partition ? "partition" : "clustering")));
    }
  }
  schema.dropped_columns = body.dropped_columns;
  // What Cassandra checks of a table it builds, where it means the same
  // here (see table_rules.h), naming the table among a file's several; a
  // verdict that needs user types is given when the table is registered.
  if (auto built = check_table_rules(schema, nullptr); !built) {
    if (!messages_name_table) return fail(built.error());
    return fail(Error::schema(
        fmt::format("{} (table '{}')", built.error().message(), qualified_key(keyspace, table))));
  }
  HX_TRY(schema.validate());
  HX_TRY(check_keyspace_name(schema.keyspace));
  HX_TRY(check_table_name(schema.table));
  return schema;
}

Result<LoadedSchemas> convert_minimal(const MinimalTableSchema& doc, const std::string& path_text) {
  LoadedSchemas out;
  out.keyspace = doc.keyspace;
  HX_ASSIGN_OR_RETURN(auto schema, convert_table(doc.keyspace, doc.table, doc.body, false));
  auto key = qualified_key(schema.keyspace, schema.table);
  out.table_places.insert_or_assign(key, path_text);
  out.tables.insert_or_assign(std::move(key), std::move(schema));
  return out;
}

Result<LoadedSchemas> convert_full(const FullSchema& doc, const std::string& path_text) {
  LoadedSchemas out;
  out.keyspace = doc.keyspace;
  // A name given twice is one type or table when both declare the same;
  // the first stands for both.
  for (std::size_t i = 0; i < doc.udts.size(); ++i) {
    const auto& udt = doc.udts[i];
    const auto field_name = [](const JsonUdtField& f) -> const std::string& { return f.name; };
    if (const auto twice = first_declared_twice(udt.fields, field_name)) {
      return fail(Error::schema(fmt::format("{} (\"udts\"[{}] of keyspace {})",
                                            duplicate_field_message(*twice, udt.name), i, doc.keyspace)));
    }
    // Then the fields' types, as Cassandra prepares them, refused in its
    // words.
    std::vector<std::string_view> field_types;
    for (const auto& field : udt.fields) field_types.push_back(field.type);
    if (auto checked = cql_schema::check_declared_field_types(field_types); !checked) {
      return fail(Error::schema(fmt::format("{} (type '{}', \"udts\"[{}] of keyspace {})", checked.error().message(),
                                            udt.name, i, doc.keyspace)));
    }
    UdtDefinition definition{doc.keyspace, udt.name, {}};
    for (const auto& field : udt.fields) {
      HX_ASSIGN_OR_RETURN(auto field_type, parse_cql_type(field.type));
      definition.fields.push_back(UdtFieldDefinition{field.name, std::move(field_type), field.nullable});
    }
    HX_TRY(check_keyspace_name(doc.keyspace));
    auto key = qualified_key(doc.keyspace, udt.name);
    auto place = fmt::format("{} (\"udts\"[{}])", path_text, i);
    if (const auto earlier = out.udts.find(key); earlier != out.udts.end()) {
      if (auto difference = type_declaration_difference(earlier->second, definition)) {
        return fail(declared_twice("type", key, *difference, out.type_places.at(key), place));
      }
      continue;
    }
    out.type_places.insert_or_assign(key, std::move(place));
    out.udts.insert_or_assign(std::move(key), std::move(definition));
  }
  for (std::size_t i = 0; i < doc.tables.size(); ++i) {
    HX_ASSIGN_OR_RETURN(auto schema, convert_table(doc.keyspace, doc.tables[i].name, doc.tables[i].body, true));
    auto key = qualified_key(schema.keyspace, schema.table);
    auto place = fmt::format("{} (\"tables\"[{}])", path_text, i);
    if (const auto earlier = out.tables.find(key); earlier != out.tables.end()) {
      if (auto difference = table_declaration_difference(earlier->second, schema)) {
        return fail(declared_twice("table", key, *difference, out.table_places.at(key), place));
      }
      continue;
    }
    out.table_places.insert_or_assign(key, std::move(place));
    out.tables.insert_or_assign(std::move(key), std::move(schema));
  }
  return out;
}

}  // namespace

Result<LoadedSchemas> load_json_schema_file(const std::filesystem::path& path) {
  HX_ASSIGN_OR_RETURN(const auto text, read_schema_file_text(path));
  return load_json_schema_text(path, text);
}

Result<LoadedSchemas> load_json_schema_text(const std::filesystem::path& path, std::string_view text) {
  JsonReader reader(text);
  auto tree = reader.read_value();
  if (!tree) {
    // JSON text has no byte-order mark; some editors write one, which the
    // reader meets as a character that begins no value.
    if (text.starts_with(kUtf8ByteOrderMark)) {
      return fail(invalid_json(path, fmt::format("{}: the file begins with a byte-order mark (U+FEFF), which JSON "
                                                 "text may not: save it as UTF-8 without one",
                                                 tree.error())));
    }
    return fail(invalid_json(path, tree.error()));
  }
  auto decoded = decode_json_schema_format(*tree);
  // A refusal carries the keys the file passed over that likely mean
  // another: the misspelling is most often why it is refused.
  const std::string ignored = ignored_keys_note(decoded.likely_meant_keys);
  auto no_shape = [&] {
    return invalid_json(path, fmt::format("{}: {}{}", kNoShapeMatched, decoded.closest_failure, ignored));
  };
  if (!decoded.format) return fail(no_shape());
  if (auto end = reader.finish(); !end) return fail(invalid_json(path, end.error()));
  // A document of no table and no type (a full schema of none, or a table
  // one faulty value kept from its shape) is refused as one that matches
  // no shape: read on, the files' tables would be read with guessed names.
  const auto* full = std::get_if<FullSchema>(&*decoded.format);
  if (full && full->tables.empty() && full->udts.empty()) return fail(no_shape());
  Result<LoadedSchemas> loaded = full ? convert_full(*full, path_display(path))
                                      : convert_minimal(std::get<MinimalTableSchema>(*decoded.format), path_display(path));
  if (!loaded) {
    if (ignored.empty()) return loaded;
    return fail(Error::make(loaded.error().kind(), loaded.error().message() + ignored));
  }
  loaded->path = path;
  loaded->ignored_keys_note = ignored;
  // Each key no record reads is told, up to a bound: a file of thousands
  // would otherwise be as many warnings.
  for (auto& warning : decoded.unknown_keys) loaded->warnings.push_back(std::move(warning));
  if (decoded.more_unknown_keys > 0) {
    loaded->warnings.push_back(
        fmt::format("Ignoring {} more keys that no record of a JSON schema has", decoded.more_unknown_keys));
  }
  return loaded;
}

bool is_snapshot_manifest_file(const std::filesystem::path& path) {
  auto text = read_schema_file_text(path);
  if (!text) return false;
  JsonReader reader(*text);
  auto tree = reader.read_value();
  return tree && reader.finish() && is_snapshot_manifest(*tree);
}

}  // namespace hx
