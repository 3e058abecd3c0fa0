// The quoted-string forms Cassandra accepts for date, time, timestamp and
// inet values in a statement, read into the values those columns hold.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "types/value.h"

namespace hx::query {

// "2024-05-01", "2024-05-01 10:20", "2024-05-01T10:20:30.123+0200", "...Z",
// or milliseconds as digits. A time without a zone is UTC.
std::optional<std::int64_t> parse_timestamp_literal(std::string_view text);

// "2024-05-01", or the unsigned day number Cassandra stores (epoch = 2^31).
std::optional<std::int32_t> parse_date_literal(std::string_view text);

// "10:20:30", "1:2:3", " 10:20:30.123456789 ", or nanoseconds as digits.
std::optional<std::int64_t> parse_time_literal(std::string_view text);

// An IPv4 or IPv6 address as its 4 or 16 bytes, in the literal forms Java
// reads ("127.1", "[::1]", "::ffff:1.2.3.4" as 1.2.3.4). Host names are not
// looked up.
std::optional<Bytes> parse_inet_literal(std::string_view text);

}  // namespace hx::query
