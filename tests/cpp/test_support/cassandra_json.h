// Our decoded values rendered exactly as Apache Cassandra prints them in its
// JSON export (AbstractType.toJSONString, what sstabledump and the dumps in
// tests/data/cassandra-generated print for cells, clustering values and
// collection elements), so tests compare our decode with Cassandra's dumps
// as text.
//
// Java's forms are followed to the character: Float.toString and
// Double.toString of Java 17 (NaN and infinities as null), BigDecimal's
// toString, timestamps as "yyyy-MM-dd HH:mm:ss.SSSZ" with the year of era,
// dates as LocalDate prints them, IPv6 addresses uncompressed, durations as
// 1y2mo3d4h5m6s7ms8us9ns, strings escaped as Jackson escapes them, map keys
// that are not JSON strings quoted, user-type field names quoted when they
// are not lower case.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "types/cql_type.h"
#include "types/value.h"

namespace hx::test {

// The JSON text Cassandra prints for a value of `type`.
std::string cassandra_json_text(const CqlType& type, const Value& value);

// The text of AbstractType.getString, the form the export prints partition
// keys and collection cell paths in: natives as their plain text (no JSON
// quotes; timestamps as yyyy-MM-ddTHH:mm:ss.SSSZ, blobs as bare hex, NaN and
// Infinity as words), collections and vectors as the hex of their bytes,
// tuples and user types as their elements' texts joined by ':' with ':' and
// '@' escaped and '@' for null.
std::string cassandra_string_text(const CqlType& type, const Value& value);

// What Cassandra's export prints for a counter cell: its serializer reads the
// context's first eight bytes as a number (not the counter's total). Empty
// when the context is shorter than eight bytes.
std::string cassandra_counter_export_text(std::span<const std::uint8_t> context);

}  // namespace hx::test
