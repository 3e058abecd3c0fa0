// The quoted-string forms Cassandra accepts for date, time, timestamp and
// inet values in a statement, read into the values those columns hold.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "types/cql_type.h"
#include "types/value.h"

namespace hx {

// "2024-05-01", "2024-05-01 10:20", "2024-05-01T10:20:30.123+0200", "...Z",
// or milliseconds as digits, in the forms of Cassandra's TimestampSerializer:
// a date and time of fields of any width ("20000-1-2 3:4"), a date alone of
// four digits or more ("+20000-01-01", "-0001-01-01"); a day past its
// month's end is its last day. A time without a zone is UTC. A zone after a
// space may be named ("2024-05-01 10:20 PST", "... Europe/Paris", "... UTC+01:00",
// see base/zone_names.h): a region's offset is the one its rules give the
// written time.
std::optional<std::int64_t> parse_timestamp_literal(std::string_view text);

// "2024-05-01", "+20000-01-01", "-0001-01-01" (ISO's yyyy-MM-dd, strictly,
// as Cassandra reads a date: a year of four to ten digits whose sign is
// written only past four, from -5877641-06-23 to +5881580-07-11), or the
// unsigned day number Cassandra stores (epoch = 2^31).
std::optional<std::int32_t> parse_date_literal(std::string_view text);

// Cassandra's refusal of a date text that is no day number and that
// parse_date_literal does not read: "Input date ... is greater than max
// supported date +5881580-07-11T00:00Z" (or less than the min) for a date
// beyond a date's days, "Unable to coerce '...' to a formatted date (long)"
// for any other.
std::string date_literal_refusal(std::string_view text);

// Cassandra's refusal of an integer literal, or a text of digits, that names
// no value of a type its digits are read for, as its type's reader words it:
// "Unable to make byte from '128'" (tinyint), "... short ..." (smallint),
// "... int ...", "... long ..." (bigint and counter), "Unable to make long
// (for date) from: '9223372036854775808'" (timestamp), "Unable to make
// unsigned int (for date) from: '4294967296'" (date) and "Unable to make long
// (for time) from: '86400000000000'" (time). `written`: the literal as the
// statement holds it.
std::string integer_literal_refusal(CqlType::Kind kind, std::string_view written);

// "10:20:30", "1:2:3", " 10:20:30.123456789 ", or nanoseconds as digits.
std::optional<std::int64_t> parse_time_literal(std::string_view text);

// An IPv4 or IPv6 address as its 4 or 16 bytes, in the literal forms Java
// reads ("127.1", "[::1]", "::ffff:01.02.03.04" as 1.2.3.4, "fe80::1%1" as
// fe80::1; see base/java_inet_text.h). Host names and scopes naming an
// interface are not looked up.
std::optional<Bytes> parse_inet_literal(std::string_view text);

}  // namespace hx
