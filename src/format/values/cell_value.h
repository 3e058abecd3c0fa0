// Values as Cassandra serialises them on disk: the bytes of one cell, one
// clustering component or one partition-key component, decoded by the
// column's type into a Value.
//
// Every type Cassandra writes with a fixed length (its serializer's
// valueLengthIfFixed) is stored without a length prefix in clustering
// prefixes and simple cells; every other type carries an unsigned vint
// length. `fixed_value_length` is the one place that says which is which.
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
// a length prefix. Frozen wrappers are looked through.
std::optional<std::uint32_t> fixed_value_length(const CqlType& type);

// One value of `type` from exactly `bytes` (the whole serialised value, with
// no outer length prefix). Bytes that do not form a value of the type are a
// Corruption error; `what` names the element for the message (a column name).
Result<Value> decode_cassandra_value(const CqlType& type, std::span<const std::uint8_t> bytes,
                                     const ValueDecodeContext& context, std::string_view what = {});

}  // namespace hx
