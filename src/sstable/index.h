// The partition catalogue of an opened generation: where each partition of
// a table lies in Data.db, by qualified table name ("keyspace.table") and
// partition key, with every table's keys in unsigned bytewise order for
// scans and the qualified names under each bare table name.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "format/index/index_reader.h"

namespace hx {

using KeyBytes = std::vector<std::uint8_t>;

struct PartitionLocation {
  std::string table;  // qualified name
  KeyBytes key;
  std::uint64_t position = 0;
  std::uint32_t size = 0;  // 0: unknown

  bool operator==(const PartitionLocation&) const = default;
};

struct KeyBytesHash {
  size_t operator()(const KeyBytes& k) const noexcept;
};

class SSTableIndex {
 public:
  SSTableIndex() = default;

  // The catalogue of one table from its Index.db entries in file order: a
  // later entry of the same key replaces the earlier one, and the key list
  // is ordered by one sort.
  static SSTableIndex from_entries(const std::string& qualified_table, const IndexEntries& entries);

  // Adds one location (a later one of the same key replaces the earlier).
  void register_location(PartitionLocation location);

  const std::unordered_map<std::string, std::unordered_map<KeyBytes, PartitionLocation, KeyBytesHash>>& by_table()
      const {
    return by_table_;
  }
  const std::unordered_map<std::string, std::vector<KeyBytes>>& sorted_keys() const { return sorted_keys_; }
  const std::unordered_map<std::string, std::vector<std::string>>& by_bare_name() const { return by_bare_name_; }

  const PartitionLocation* find(std::string_view table, const KeyBytes& key) const;

  // The qualified name a table reference names in this catalogue. A
  // qualified reference ("ks.t") names exactly that table and nothing else;
  // a bare one ("t") names the one table of that name, and is ambiguous
  // (Table error) when several keyspaces have one. Unknown: NotFound.
  Result<std::string_view> resolve_table(std::string_view reference) const;

 private:
  void note_table(const std::string& table);

  std::unordered_map<std::string, std::unordered_map<KeyBytes, PartitionLocation, KeyBytesHash>> by_table_;
  std::unordered_map<std::string, std::vector<KeyBytes>> sorted_keys_;
  std::unordered_map<std::string, std::vector<std::string>> by_bare_name_;
};

// Unsigned bytewise order; a prefix sorts first.
bool bytes_less(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

// The text after the last '.' of a qualified name (the whole name without one).
std::string_view bare_table_name(std::string_view qualified);

// Whether two table names can name the same table: equal names, or a bare
// name and a qualified one with that bare part. Two qualified names match
// only when equal (ks1.t is not ks2.t).
bool table_name_matches(std::string_view a, std::string_view b);

}  // namespace hx
