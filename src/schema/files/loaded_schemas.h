// What loading one schema file yields, for JSON and CQL files alike.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "schema/table_schema.h"
#include "types/udt_registry.h"

namespace hx {

struct LoadedSchemas {
  std::string keyspace;
  // By keyspace + "." + table name; a name given twice keeps the later table.
  std::unordered_map<std::string, TableSchema> tables;
  // By keyspace + "." + type name; a name given twice keeps the later type.
  std::unordered_map<std::string, UdtDefinition> udts;
  // Statements of a CQL file that were skipped because they did not parse or
  // validate while others of the file loaded; each names the file and the
  // statement.
  std::vector<std::string> warnings;
};

// The key text of a table or type: keyspace, a full stop and the name.
inline std::string qualified_key(std::string_view keyspace, std::string_view name) {
  std::string key;
  key.reserve(keyspace.size() + 1 + name.size());
  key.append(keyspace).append(".").append(name);
  return key;
}

}  // namespace hx
