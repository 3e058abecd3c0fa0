// The serialised partition key, as Cassandra stores, hashes and looks it up.
//
// One key column: the component bytes alone (no length, no terminator).
// Two or more:    per component [u16 BE length n][n bytes][0x00 end-of-component].
//
// Component bytes by comparator (value kind in parentheses):
//   Boolean (Boolean) 1 byte 01/00      TinyInt (TinyInt) 1     SmallInt (SmallInt) 2
//   Int (Integer) 4                      BigInt, Counter, Timestamp, time (Time) 8
//   Float32 (Float32) 4, Float (Float) 8 as IEEE bits        Text, Blob: the bytes
//   Date (Date) 4: days + 2^31           Uuid (Uuid) 16       Varint: the bytes
//   Decimal: [i32 scale][unscaled]       Duration: signed vints months, days, nanos
//   inet (Inet): the address bytes
// All integers big-endian two's complement. No other comparator has a key form
// to encode. Decoding reads every component as decode_cassandra_value does
// (frozen collections, tuples and user types included); a zero-length
// component of a type whose values have bytes is Empty.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "schema/table_schema.h"
#include "types/comparator.h"
#include "types/value.h"

namespace hx {

// Largest component of a composite key (its length is a u16).
inline constexpr size_t kMaxKeyComponentBytes = 65535;

// The key values, in the order of `key_columns` (used as given, not sorted).
Result<Bytes> encode_partition_key(const std::vector<Value>& values, const std::vector<KeyColumn>& key_columns);
// The bytes of one key value of a column of the given CQL type.
Result<Bytes> encode_key_component(const CqlType& type, const Value& value);
// The same under the column's comparator, for a caller that keeps it.
Result<Bytes> encode_key_component(const ComparatorType& comparator, const Value& value);
Result<Bytes> encode_key_component(std::string_view type_text, const Value& value);
// The (column name, value) pairs of a serialised key, in column order.
Result<std::vector<std::pair<std::string, Value>>> decode_partition_key(std::span<const std::uint8_t> key,
                                                                        const std::vector<KeyColumn>& key_columns);
// One component's value under its column's comparator.
Result<Value> deserialize_key_component(std::span<const std::uint8_t> bytes, const ComparatorType& comparator);

}  // namespace hx
