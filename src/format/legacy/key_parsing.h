// Keys of schema-driven partitions and block entries: key bytes are checked
// against the key columns of the table schema and handed on as the
// concatenated component bytes.
#pragma once

#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "base/byte_cursor.h"
#include "base/error.h"
#include "schema/table_schema.h"
#include "types/cql_type.h"
#include "types/named_enums.h"
#include "types/value.h"

namespace hx::legacy {

// Versions whose partitions demand a schema with every column declared.
bool is_modern_version(SSTableVersion version);

// Checks one key component against its column's type and copies it.
Result<Bytes> check_key_component(std::span<const std::uint8_t> bytes, const CqlType& type);

// A key in byte-comparable form split into its components, with the input
// after the key. 0x00 0xFE is a data zero, 0x00 0xFF ends a component, 0x40
// separates components, 0x38 ends the key, 0x3E makes a component empty;
// all other bytes (0x38, 0x3E and 0x40 included once escaped by 0x00) are
// data. Nothing is returned for an input that ends inside an escape.
struct ByteComparableKey {
  std::vector<Bytes> components;
  std::span<const std::uint8_t> rest;
};
std::optional<ByteComparableKey> decode_byte_comparable_key(std::span<const std::uint8_t> bytes);

// The key of a block entry, validated by the schema's key columns:
// one partition column takes the whole key; two or more are vint-length
// prefixed, then the clustering components follow the same way. A key may
// hold fewer components than the schema declares. `in` names the file and
// offset of the key for messages.
struct EntryKey {
  std::vector<Bytes> partition;   // in the schema's key column order
  std::vector<Bytes> clustering;  // in the schema's clustering order

  // Every component, partition then clustering, end to end.
  Bytes joined() const;
};
Result<EntryKey> split_entry_key(const ByteCursor& in, std::span<const std::uint8_t> key, const TableSchema* schema,
                                 SSTableVersion version);

// The components of split_entry_key concatenated, partition then clustering.
Result<Bytes> decode_entry_key(const ByteCursor& in, std::span<const std::uint8_t> key, const TableSchema* schema,
                               SSTableVersion version);

}  // namespace hx::legacy
