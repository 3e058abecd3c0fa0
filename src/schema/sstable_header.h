// The header record of an opened generation and its column entries. The open
// builds it from the generation's path and components (and, for a Data.db of
// the system's own layout, from that header); its columns come from the
// serialization header of Statistics.db. `TableSchema::from_sstable_header`
// turns it into a schema.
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
  std::string column_type;  // CQL type text (a user type keeps its class-name text)
  // Set for every key column: its place counted from 0 within the partition
  // key, or within the clustering key.
  std::optional<std::uint16_t> key_position;
  bool is_key_column = false;         // partition-key and clustering-key columns
  bool is_static = false;
  bool is_clustering_column = false;  // among key columns: clustering, not partition key
  bool is_reversed = false;           // a clustering column in descending order

  bool operator==(const HeaderColumn&) const = default;
};

struct HeaderCompression {
  std::string algorithm;
  std::map<std::string, std::string> parameters;
  std::uint32_t chunk_length = 0;

  bool operator==(const HeaderCompression&) const = default;
};

// Stored as read; nothing in the reader interprets it.
struct HeaderStats {
  std::uint64_t count = 0;
  std::array<std::int64_t, 3> signed_values{};
  double ratio = 0.0;
  std::vector<std::uint64_t> values;

  bool operator==(const HeaderStats&) const = default;
};

struct SSTableHeader {
  std::string keyspace;
  std::string table_name;
  HeaderCompression compression;
  HeaderStats stats;
  std::vector<HeaderColumn> columns;  // in header order
  std::map<std::string, std::string> properties;
  std::array<std::uint8_t, 16> table_id{};
  std::uint64_t generation = 0;
  std::uint16_t version = 0;       // the header's own version
  std::uint8_t version_code = 0;   // SSTableVersion index

  bool operator==(const SSTableHeader&) const = default;
};

}  // namespace hx
