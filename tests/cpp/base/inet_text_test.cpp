#include "base/inet_text.h"

#include <arpa/inet.h>

#include <array>
#include <random>
#include <string>

#include <gtest/gtest.h>

namespace hx {
namespace {

using Ipv6 = std::array<std::uint8_t, kIpv6Bytes>;

std::string canonical(const Ipv6& bytes) {
  std::string out;
  append_ipv6_canonical_text(out, bytes);
  return out;
}

TEST(InetTextTest, FullAndDottedForms) {
  std::string out;
  append_ipv4_text(out, std::array<std::uint8_t, 4>{0, 255, 10, 1});
  EXPECT_EQ(out, "0.255.10.1");
  out.clear();
  append_ipv6_full_text(out, Ipv6{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0xab, 0xcd, 0, 1});
  EXPECT_EQ(out, "2001:0db8:0000:0000:0000:0000:abcd:0001");
}

// The C library's inet_ntop follows the same rules (longest zero run of two
// or more groups, first on ties; ::ffff:a.b.c.d for mapped addresses) except
// that it also writes the deprecated IPv4-compatible form ::a.b.c.d, which
// RFC 5952 does not ask for; those addresses are left out of the comparison.
TEST(InetTextTest, AgreesWithInetNtop) {
  std::mt19937 rng(99);
  constexpr std::uint16_t kGroupChoices[] = {0, 0, 0, 1, 0xffff, 0x0db8};
  for (int i = 0; i < 20000; ++i) {
    Ipv6 bytes{};
    for (int g = 0; g < 8; ++g) {
      const std::uint16_t group =
          rng() % 4 == 0 ? static_cast<std::uint16_t>(rng()) : kGroupChoices[rng() % std::size(kGroupChoices)];
      bytes[2 * g] = static_cast<std::uint8_t>(group >> 8);
      bytes[2 * g + 1] = static_cast<std::uint8_t>(group);
    }
    bool first_six_zero = true;
    for (int b = 0; b < 12; ++b) first_six_zero = first_six_zero && bytes[b] == 0;
    const bool last_two_zero_or_one =
        bytes[12] == 0 && bytes[13] == 0 && bytes[14] == 0 && bytes[15] <= 1;
    if (first_six_zero && !last_two_zero_or_one) continue;
    char expected[INET6_ADDRSTRLEN];
    ASSERT_NE(inet_ntop(AF_INET6, bytes.data(), expected, sizeof expected), nullptr);
    ASSERT_EQ(canonical(bytes), expected);
  }
}

}  // namespace
}  // namespace hx
