// The schema section of an opened SSTable, as the open builds it from the
// serialization header of Statistics.db: the table's names and its columns
// in header order. `TableSchema::from_sstable_header` turns it into a schema.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hx {

struct HeaderColumn {
  std::string name;
  std::string data_type;  // CQL type text
  // Set for every key column: its place counted from 0 within the partition
  // key, or within the clustering key.
  std::optional<std::uint16_t> key_position;
  bool is_primary_key = false;  // partition-key and clustering-key columns
  bool is_static = false;
  bool is_clustering = false;   // clustering-key columns (also primary key)
  bool is_descending = false;   // clustering column of a reversed marshal type

  bool operator==(const HeaderColumn&) const = default;
};

struct SSTableHeader {
  std::string keyspace;
  std::string table;
  std::vector<HeaderColumn> columns;  // in header order

  bool operator==(const SSTableHeader&) const = default;
};

}  // namespace hx
