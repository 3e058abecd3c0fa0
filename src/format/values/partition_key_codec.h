// The serialised partition key, as Cassandra stores, hashes and looks it up.
//
// One key column: the component bytes alone (no length, no terminator).
// Two or more:    per component [u16 BE length n][n bytes][0x00 end-of-component].
//
// Component bytes by column type (value kind in parentheses):
//   boolean (Boolean) 1 byte 01/00      tinyint (TinyInt) 1     smallint (SmallInt) 2
//   int (Integer) 4                      bigint, counter, timestamp, time (Time) 8
//   float (Float32) 4, double (Float) 8 as IEEE bits
//   text, ascii, varchar, blob: the bytes
//   date (Date) 4: days + 2^31           uuid, timeuuid (Uuid) 16   varint: the bytes
//   decimal: [i32 scale][unscaled]       duration: signed vints months, days, nanos
//   inet (Inet): the address bytes
//   vector (List of its elements): the elements as the value encoder writes them
//   frozen list, set, map, tuple, user type: the value as Cassandra
//     serialises a literal of it (encode_cassandra_value: a set's elements and
//     a map's keys in their type's order, each once; a tuple of the
//     components given), in a key encode_partition_key makes only
// All integers big-endian two's complement. No other type has a key form
// to encode. Decoding reads every component as decode_cassandra_value does
// (frozen collections, tuples and user types included); a zero-length
// component of a type whose values have bytes is Empty.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "schema/table_schema.h"
#include "types/cql_type.h"
#include "types/value.h"

namespace hx {

// Largest component of a composite key (its length is a u16).
inline constexpr size_t kMaxKeyComponentBytes = 65535;

// The key values, in the order of `key_columns` (used as given, not sorted).
Result<Bytes> encode_partition_key(const std::vector<Value>& values, const std::vector<KeyColumn>& key_columns);
// The bytes of one key value of a column of the given CQL type, of every
// type but the frozen collections, tuples and user types, which the writer's
// key check (this) refuses.
Result<Bytes> encode_key_component(const CqlType& type, const Value& value);
// The bytes of one key value of a column of the given CQL type, as
// encode_partition_key writes the component: a frozen collection, tuple or
// user type too.
Result<Bytes> encode_key_value(const CqlType& type, const Value& value);
// The component bytes of a serialised key of `columns` key columns, in
// order (a key of one column is its one component); none when the bytes are
// no such key.
std::optional<std::vector<std::span<const std::uint8_t>>> split_partition_key(std::span<const std::uint8_t> key,
                                                                              std::size_t columns);
// The (column name, value) pairs of a serialised key, in column order; a
// user-type value bears `keyspace`, the table's, as every other column's does.
Result<std::vector<std::pair<std::string, Value>>> decode_partition_key(std::span<const std::uint8_t> key,
                                                                        const std::vector<KeyColumn>& key_columns,
                                                                        std::string_view keyspace = {});

}  // namespace hx
