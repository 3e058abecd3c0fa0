// Column types as a table's SSTable headers declare them, written the way
// CQL writes them, and the user types they carry with their fields.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "types/udt_registry.h"

namespace hx {

struct DiscoveredUdtField {
  std::string name;
  std::string data_type;  // CQL type text
  std::uint64_t position = 0;
  bool nullable = true;
};

struct DiscoveredUdt {
  std::string keyspace;
  std::string name;
  std::vector<DiscoveredUdtField> fields;
};

// The CQL text of a header type text (CQL, or marshal class text holding
// user types), user types by name and nested frozen types written out as
// Cassandra writes them: "map<text, frozen<point>>".
Result<std::string> header_type_to_cql(std::string_view header_type);

// The type text a discovered table schema declares for a header type. A
// non-frozen user type is named as CQL names it from outside its keyspace
// ("ks.address"), so that the CQL type parser reads a user type there, not a
// custom class; every other type keeps the header's text, whose user types
// carry the fields the row decoder needs without a registry.
Result<std::string> schema_type_text(std::string_view header_type, std::string_view keyspace);

// The user types a header type text holds, nested ones included, in the order
// met (each once); `keyspace` is the table's, where Cassandra keeps its types.
Result<std::vector<DiscoveredUdt>> user_types_in(std::string_view header_type, std::string_view keyspace);

// Registers in `into` the user types a header type text holds, nested ones
// included, with their fields as the header declares them, under
// `keyspace` (the table's, where Cassandra keeps its types).
Status register_user_types_in(std::string_view header_type, std::string_view keyspace, UdtRegistry& into);

}  // namespace hx
