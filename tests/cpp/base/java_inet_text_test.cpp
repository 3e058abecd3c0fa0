#include "base/java_inet_text.h"

#include <optional>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace hx {
namespace {

using Address = std::vector<std::uint8_t>;

const Address kV4{1, 2, 3, 4};
const Address kLinkLocal{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
const Address kLoopback6{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

struct InetCase {
  std::string_view text;
  std::optional<Address> address;  // none: refused
};

// What InetAddress.getByName answers for each text on the JVM Cassandra runs on (Java 17): its getAddress(), or
// UnknownHostException (a host name's lookup, and a scope naming an interface, which depends on the host, are
// refused here).
TEST(JavaInetAddress, ReadsWhatJavaReadsAsALiteral) {
  const std::vector<InetCase> cases = {
      {"1.2.3.4", kV4},
      {"01.02.03.04", kV4},
      {"127.1", Address{127, 0, 0, 1}},
      {"16777217", Address{1, 0, 0, 1}},
      {"0177.0.0.1", Address{177, 0, 0, 1}},
      // An embedded IPv4 part: four decimal parts, leading zeros too; the mapped address is the IPv4 address.
      {"::ffff:01.02.03.04", kV4},
      {"::ffff:1.2.3.04", kV4},
      {"::ffff:001.002.003.004", kV4},
      {"::ffff:1.2.3.00004", kV4},
      {"[::ffff:1.2.3.04]", kV4},
      {"::1.2.3.4", Address{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4}},
      {"1:2:3:4:5:6:1.02.3.4", Address{0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 1, 2, 3, 4}},
      {"::ffff:1.2.3", std::nullopt},
      {"::ffff:127.1", std::nullopt},
      {"::ffff:1.2.3.256", std::nullopt},
      {"::ffff:1.2.3.4.", std::nullopt},
      {"::1.2.3.4:1", std::nullopt},
      {"1:2:3:4:5:6:7:1.2.3.4", std::nullopt},
      {"ffff:1.2.3.4", std::nullopt},
      // Groups of any count of digits, up to 0xffff each.
      {"::000001", kLoopback6},
      {"0000fe80::00001", kLinkLocal},
      {"::10000", std::nullopt},
      {"1:2:3:4:5:6:7::", Address{0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 0}},
      {"::", Address(16, 0)},
      {":::", std::nullopt},
      {"1::2::3", std::nullopt},
      {"1:2:3:4:5:6:7:8:9", std::nullopt},
      {"::1 ", std::nullopt},
      // A numeric scope (an int) is dropped; an IPv4-mapped address takes none.
      {"fe80::1%1", kLinkLocal},
      {"fe80::1%99", kLinkLocal},
      {"fe80::1%0", kLinkLocal},
      {"fe80::1%01", kLinkLocal},
      {"fe80::1%2147483647", kLinkLocal},
      {"[fe80::1%1]", kLinkLocal},
      {"::%1", Address(16, 0)},
      {"fe80::1%", std::nullopt},
      {"::ffff:1.2.3.4%1", std::nullopt},
      {"::ffff:1.2.3.4%", std::nullopt},
      {"1.2.3.4%1", std::nullopt},
      // A scope naming an interface, or past an int (read as an interface's name).
      {"fe80::1%eth0", std::nullopt},
      {"fe80::1%lo", std::nullopt},
      {"fe80::1%2147483648", std::nullopt},
      {"::1%+1", std::nullopt},
      {"fe80::1%1%2", std::nullopt},
      // Brackets hold IPv6 only; a host name is not looked up.
      {"[1.2.3.4]", std::nullopt},
      {"[fe80::1%1", std::nullopt},
      {"[]", std::nullopt},
      {"localhost", std::nullopt},
      {"1.2.3.4.5", std::nullopt},
      {"0x7f.1", std::nullopt},
      {"", std::nullopt},
      {std::string_view("::1\0", 4), std::nullopt},
  };
  for (const InetCase& c : cases) EXPECT_EQ(java_inet_address(c.text), c.address) << c.text;
}

}  // namespace
}  // namespace hx
