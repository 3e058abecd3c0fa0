// An address text read as Java's InetAddress.getByName reads a literal
// address, which is how Cassandra reads an inet text.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace hx {

// The 4 or 16 bytes of the address `text` spells, as Java reads a literal:
// - IPv4 of one to four decimal parts, the last filling the bytes the others
//   leave ("127.1" is 127.0.0.1, "16777217" 1.0.0.1), leading zeros read as
//   decimal ("01.02.03.04" is 1.2.3.4);
// - IPv6, in brackets or not: groups of any count of hexadecimal digits up to
//   0xffff each ("::000001" is ::1), one "::", and at the end an IPv4 part of
//   exactly four decimal parts, leading zeros too ("::ffff:01.02.03.04");
//   an IPv4-mapped address is its IPv4 address (4 bytes);
// - after an IPv6 address, a numeric scope ("fe80::1%1", up to 2147483647),
//   which names no part of the address and is dropped.
// None for any other text: one Java refuses, a host name (Java looks it up),
// and a scope that names an interface ("fe80::1%eth0", read against the
// host's interfaces), whose answer depends on the host. The empty text is
// Cassandra's empty value, not an address: none too.
std::optional<std::vector<std::uint8_t>> java_inet_address(std::string_view text);

}  // namespace hx
