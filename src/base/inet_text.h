// Text forms of IPv4 and IPv6 addresses held as their network-order bytes.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace hx {

inline constexpr size_t kIpv4Bytes = 4;
inline constexpr size_t kIpv6Bytes = 16;

// Whether the 16 bytes are an IPv4-mapped address: ten zero bytes, two 0xff
// bytes, then the IPv4 address (its last 4 bytes, at kMappedIpv4Offset).
inline constexpr size_t kMappedIpv4Offset = 12;
bool is_ipv4_mapped(std::span<const std::uint8_t, kIpv6Bytes> bytes);

// Dotted quad: 192.168.0.1.
void append_ipv4_text(std::string& out, std::span<const std::uint8_t, kIpv4Bytes> bytes);

// All eight groups as four zero-padded lower-case hex digits joined by ":",
// nothing omitted: 2001:0db8:0000:0000:0000:0000:0000:0001.
void append_ipv6_full_text(std::string& out, std::span<const std::uint8_t, kIpv6Bytes> bytes);

// Canonical text of RFC 5952: groups without leading zeros, the longest run
// of two or more zero groups (the first of equal runs) as "::", and an
// IPv4-mapped address as ::ffff:a.b.c.d.
void append_ipv6_canonical_text(std::string& out, std::span<const std::uint8_t, kIpv6Bytes> bytes);

}  // namespace hx
