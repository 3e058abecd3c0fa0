// Values as Cassandra writes them in JSON (AbstractType.toJSONString): what
// toJson() and SELECT JSON answer. Java's forms are followed to the
// character: Float.toString and Double.toString (NaN and infinities as
// null), BigDecimal's toString, timestamps as "yyyy-MM-dd HH:mm:ss.SSSZ",
// IPv6 addresses uncompressed, durations as 1y2mo3d4h5m6s7ms8us9ns, strings
// escaped as Jackson escapes them, map keys that are not JSON strings quoted,
// user-type field names quoted when they are not lower case.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "types/cql_type.h"
#include "types/value.h"

namespace hx {

// The JSON text of a value of `type`; without a type (a computed value) the
// value's own kind decides, which differs only for an empty time.
std::string cassandra_json_text(const CqlType* type, const Value& value);

// The text Cassandra's type gives a value (its serializer's toString), which
// CAST(x AS text) answers: Java's Float.toString and Double.toString (NaN,
// Infinity), BigDecimal's and BigInteger's toString, timestamps as
// "yyyy-MM-dd'T'HH:mm:ss.SSSZ", dates as LocalDate.toString, times with all
// nine digits of the nanoseconds, uuids in lower case, addresses as
// InetAddress.getHostAddress writes them. None for a kind CAST does not turn
// into text (blobs, durations, collections, tuples, user types) and for an
// empty value, which casts to null.
std::optional<std::string> cassandra_cast_text(const Value& value);

// `text` as a JSON string, in double quotes, escaped as Jackson escapes.
void append_json_string(std::string& out, std::string_view text);

}  // namespace hx
