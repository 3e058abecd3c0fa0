// Values as Cassandra serialises them on disk: the bytes of one cell, one
// clustering component or one partition-key component, decoded by the
// column's type into a Value.
//
// Every type Cassandra writes with a fixed length (its serializer's
// valueLengthIfFixed) is stored without a length prefix in clustering
// prefixes and simple cells; every other type carries an unsigned vint
// length. `fixed_value_length` is the one place that says which is which;
// `parse_cql_type` (types/cql_type.h) turns a column's type text, CQL or
// marshal class, into the CqlType both functions take (classify once per
// column and keep it).
//
// One type decodes to one kind: float is Float32, double Float, tinyint
// TinyInt, date Date (days from 1970, read from the 2^31-offset day number),
// counter Counter (the sum of its context's shards), a vector a List, a
// frozen type Frozen of its inner value. A zero-length value of any type but
// text, ascii, blob and custom classes is Empty: Cassandra stores and orders
// it as a value of its own, which is neither null nor zero.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "base/error.h"
#include "types/cql_type.h"
#include "types/value.h"

namespace hx {

class UdtRegistry;

// What a decode may need beyond the bytes and the type: the keyspace's
// user-type definitions (for types given by name) and the table's keyspace.
struct ValueDecodeContext {
  const UdtRegistry* udts = nullptr;
  std::string_view keyspace;
};

// The length every value of `type` has on disk, or nothing when values carry
// a length prefix: Cassandra's valueLengthIfFixed. Frozen wrappers are looked
// through; a vector of fixed-width elements is fixed too.
std::optional<std::uint32_t> fixed_value_length(const CqlType& type);

// One value of `type` from exactly `bytes` (the whole serialised value, with
// no outer length prefix). Bytes that do not form a value of the type are a
// Corruption error; `what` names the element for the message (a column name).
Result<Value> decode_cassandra_value(const CqlType& type, std::span<const std::uint8_t> bytes,
                                     const ValueDecodeContext& context, std::string_view what = {});

}  // namespace hx
