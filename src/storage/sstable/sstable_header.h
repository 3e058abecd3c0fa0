// The header record of an opened generation and its column entries.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace hx {

struct HeaderColumn {
  std::string name;
  std::string column_type;                   // CQL type text (a user type keeps its class-name text)
  std::optional<std::uint16_t> key_position;  // set for every key column
  bool is_key_column = false;
  bool is_static = false;
  bool is_clustering_column = false;         // among key columns: clustering, not partition key
  bool is_reversed = false;                  // a clustering column in descending order
};

struct SSTableHeader {
  std::string keyspace;
  std::string table_name;
  std::vector<HeaderColumn> columns;
};

}  // namespace hx
