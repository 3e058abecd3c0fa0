// Values back into the bytes Cassandra's serializers write for them: the
// inverse of decode_cassandra_value, for round-trip tests and for the texts
// Cassandra prints as hex of a value's bytes (collection keys and paths).
#pragma once

#include <cstdint>
#include <vector>

#include "types/cql_type.h"
#include "types/value.h"

namespace hx::test {

// The bytes of `value` as a value of `type`. Null tuple elements and absent
// user-type fields are written as length -1; Empty is no bytes. A counter's
// context cannot be rebuilt from its total and encodes as no bytes.
std::vector<std::uint8_t> encode_cassandra_value(const CqlType& type, const Value& value);

}  // namespace hx::test
