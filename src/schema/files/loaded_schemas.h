// What loading one schema file yields, for JSON and CQL files alike.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "schema/ddl/create_view.h"
#include "schema/table_schema.h"
#include "types/udt_registry.h"

namespace hx {

// A materialized view a CQL file defines: the view's rows read by its
// definition, its columns by its files.
struct LoadedView {
  std::string keyspace;
  std::string key;       // keyspace + "." + view name
  std::string base_key;  // keyspace + "." + base table name
  cql_schema::ParsedCreateView definition;
  // The statement's number in its file, counted from 1; none in a file of
  // views only (a view's snapshot schema.cql).
  std::optional<std::size_t> statement;
};

struct LoadedSchemas {
  std::string keyspace;
  // The file loaded.
  std::filesystem::path path;
  // By keyspace + "." + table name. A name declared twice in one file is
  // one table when the declarations are one (see declarations.h); the file
  // is refused when they differ.
  std::unordered_map<std::string, TableSchema> tables;
  // By keyspace + "." + type name, as the tables.
  std::unordered_map<std::string, UdtDefinition> udts;
  // Where each table and type of the maps is declared, for messages: the
  // file and the statement or entry ("<path> (statement 2: CREATE TABLE ...").
  std::unordered_map<std::string, std::string> table_places;
  std::unordered_map<std::string, std::string> type_places;
  // The materialized views of a CQL file that declares nothing else
  // ("ks.v"): such a file is a view's snapshot schema.cql, which defines
  // no table.
  std::vector<std::string> views;
  // Every materialized view of the file whose statement reads, in file
  // order.
  std::vector<LoadedView> view_definitions;
  // Statements of a CQL file that were skipped because they did not parse or
  // validate while others of the file loaded; each names the file and the
  // statement.
  std::vector<std::string> warnings;
  // What a refusal of a table or type the file declares ends with: the keys
  // of a JSON file that it passed over and that likely mean another (see
  // ignored_keys_note); empty for none.
  std::string ignored_keys_note;
};

// The key text of a table or type: keyspace, a full stop and the name.
inline std::string qualified_key(std::string_view keyspace, std::string_view name) {
  std::string key;
  key.reserve(keyspace.size() + 1 + name.size());
  key.append(keyspace).append(".").append(name);
  return key;
}

}  // namespace hx
