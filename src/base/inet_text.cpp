/*
 * Turns network-order address bytes into text appended to the caller's string. Both IPv6 forms
 * first join the bytes into eight 16-bit groups and print them through one group writer, which
 * either keeps or drops leading zeros. The canonical form tests for an IPv4-mapped address before
 * that and hands its last four bytes to the IPv4 writer.
 */
#include "base/inet_text.h"

#include <array>

#include "base/hex_text.h"
#include "base/number_text.h"

namespace hx {
namespace {

constexpr int kIpv6Groups = 8;
// An IPv4-mapped address's zero bytes before its two 0xff bytes.
constexpr size_t kMappedPrefixZeros = 10;

std::array<std::uint16_t, kIpv6Groups> groups_of(std::span<const std::uint8_t, kIpv6Bytes> bytes) {
  std::array<std::uint16_t, kIpv6Groups> groups{};
  for (int i = 0; i < kIpv6Groups; ++i) {
    groups[i] = static_cast<std::uint16_t>((bytes[2 * i] << 8) | bytes[2 * i + 1]);
  }
  return groups;
}

// Walks the four nibbles from the top; once one is written, all later ones are, so inner zeros
// stay. Unpadded, 0x0db8 gives "db8", and the shift == 0 case makes a zero group "0" instead of
// nothing.
void append_group(std::string& out, std::uint16_t group, bool padded) {
  bool started = padded;
  for (int shift = 12; shift >= 0; shift -= 4) {
    const int nibble = (group >> shift) & 0x0F;
    if (nibble != 0 || started || shift == 0) {
      out.push_back(kLowerHexDigits[nibble]);
      started = true;
    }
  }
}

}  // namespace

bool is_ipv4_mapped(std::span<const std::uint8_t, kIpv6Bytes> bytes) {
  for (size_t i = 0; i < kMappedPrefixZeros; ++i) {
    if (bytes[i] != 0) return false;
  }
  return bytes[kMappedPrefixZeros] == 0xFF && bytes[kMappedPrefixZeros + 1] == 0xFF;
}

void append_ipv4_text(std::string& out, std::span<const std::uint8_t, kIpv4Bytes> bytes) {
  for (size_t i = 0; i < kIpv4Bytes; ++i) {
    if (i > 0) out.push_back('.');
    append_uint(out, bytes[i]);
  }
}

void append_ipv6_full_text(std::string& out, std::span<const std::uint8_t, kIpv6Bytes> bytes) {
  const auto groups = groups_of(bytes);
  for (int i = 0; i < kIpv6Groups; ++i) {
    if (i > 0) out.push_back(':');
    append_group(out, groups[i], true);
  }
}

void append_ipv6_canonical_text(std::string& out, std::span<const std::uint8_t, kIpv6Bytes> bytes) {
  if (is_ipv4_mapped(bytes)) {
    out.append("::ffff:");
    append_ipv4_text(out, bytes.subspan<kMappedIpv4Offset, kIpv4Bytes>());
    return;
  }
  const auto groups = groups_of(bytes);
  // The longest run of zero groups; a later run must be strictly longer.
  int best_start = 0;
  int best_len = 0;
  for (int i = 0; i < kIpv6Groups;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < kIpv6Groups && groups[j] == 0) ++j;
    // In 2001:db8:0:0:1:0:0:1 the runs at groups 2 and 5 both have length 2, so the first stays
    // and the text is 2001:db8::1:0:0:1.
    if (j - i > best_len) {
      best_start = i;
      best_len = j - i;
    }
    i = j;
  }
  auto append_groups = [&](int from, int to) {
    for (int i = from; i < to; ++i) {
      if (i > from) out.push_back(':');
      append_group(out, groups[i], false);
    }
  };
  // RFC 5952 4.2.2: a single zero group is never shortened to "::".
  if (best_len < 2) {
    append_groups(0, kIpv6Groups);
    return;
  }
  // Either side of the run may be empty: ::1 has its run at 0 with length 7, so nothing precedes
  // the "::", and sixteen zero bytes give just "::".
  append_groups(0, best_start);
  out.append("::");
  append_groups(best_start + best_len, kIpv6Groups);
}

}  // namespace hx
