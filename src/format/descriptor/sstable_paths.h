// Keyspace, table and generation of an SSTable taken from where its files
// lie: <data_dir>/<keyspace>/<table>-<32 hex>/<component file>. No SSTable
// component records these names in a form the reader trusts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace hx {

// The name of the directory above the table directory, or "unknown".
std::string keyspace_from_path(std::string_view path);
// The table name of the directory that holds `path` (table_name_from_dir),
// or "unknown" when there is no usable directory. Every table name taken
// from a path follows that one rule, so "my-table-<id>" is never "my" in one
// place and "my-table" in another.
std::string table_from_path(std::string_view path);
// The numeric generation in the file name, or 0 when there is none.
std::uint64_t generation_from_path(std::string_view path);

// The table name of the directory that holds `path`: the directory name
// without a "-" and 32 hexadecimal digits at its end; none when the path has
// no usable directory.
std::optional<std::string> table_name_from_dir(std::string_view path);

struct KeyspaceAndTable {
  std::string keyspace;
  std::string table;
  bool operator==(const KeyspaceAndTable&) const = default;
};

// Keyspace and table of a component path; InvalidPath when the path is too
// short for the <keyspace>/<table>/file layout.
Result<KeyspaceAndTable> extract_keyspace_and_table(std::string_view path);

}  // namespace hx
