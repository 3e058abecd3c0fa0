/*
 * Checks how big-endian two's complement bytes are written as decimal text, alone and with a
 * decimal scale. Tables pin the exact texts at the sign, width and padding limits, and a
 * randomized test holds the short and long conversion paths against each other.
 */
#include "base/big_number_text.h"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace hx {
namespace {

std::string varint_text(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  append_varint_text(out, bytes);
  return out;
}

TEST(BigNumberTextTest, Varints) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::string expected;
  };
  // The top bit is the sign: ff 7f is 65407 - 65536 = -129. A leading 00 keeps a value whose next
  // bit is set positive, and no bytes at all read as 0.
  const std::vector<Case> cases = {
      {{}, "0"},
      {{0}, "0"},
      {{0x7f}, "127"},
      {{0x80}, "-128"},
      {{0xff, 0x7f}, "-129"},
      {{0x7f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, "9223372036854775807"},
      {{0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, "18446744073709551615"},
      {{0xff, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, "-18446744073709551616"},
      {{0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, "1208925819614629174706176"},
  };
  for (const auto& c : cases) EXPECT_EQ(varint_text(c.bytes), c.expected);
}

// Sign-extending an encoding changes nothing: the 64-bit path (up to eight
// bytes) and the GMP path (longer encodings) agree on every number.
TEST(BigNumberTextTest, SignExtensionKeepsTheNumber) {
  std::mt19937_64 rng(1234);
  for (int i = 0; i < 2000; ++i) {
    // At most eight bytes, so the expected text comes from the 64-bit path.
    const size_t len = 1 + rng() % 8;
    std::vector<std::uint8_t> bytes(len);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
    const std::string expected = varint_text(bytes);
    std::vector<std::uint8_t> extended = bytes;
    const std::uint8_t fill = (bytes[0] & 0x80) ? 0xff : 0x00;
    extended.insert(extended.begin(), 1 + rng() % 12, fill);
    ASSERT_EQ(varint_text(extended), expected);
  }
}

TEST(BigNumberTextTest, Decimals) {
  struct Case {
    std::int32_t scale;
    std::vector<std::uint8_t> unscaled;
    std::string expected;
  };
  // 30 39 is 12345 and cf c7 is -12345. At scale 65537 the 5 needs 65536 zeros after the point and
  // is still written out; one more zero switches to an exponent.
  const std::vector<Case> cases = {
      {2, {0x30, 0x39}, "123.45"},
      {5, {0x30, 0x39}, "0.12345"},
      {6, {0x30, 0x39}, "0.012345"},
      {-1, {0xcf, 0xc7}, "-123450"},
      {0, {0xcf, 0xc7}, "-12345"},
      {2, {0}, "0.00"},
      {-2, {0}, "000"},
      {1, {}, "0"},
      {65537, {5}, "0." + std::string(65536, '0') + "5"},
      {65538, {5}, "5E-65538"},
      {-65537, {0xcf, 0xc7}, "-1.2345E+65541"},
  };
  for (const auto& c : cases) {
    std::string out;
    append_decimal_text(out, c.scale, c.unscaled);
    // A failing EXPECT_EQ would print both texts whole, and one is over 65000 characters long.
    EXPECT_TRUE(out == c.expected) << c.scale << ": " << out.substr(0, 40);
  }
  // A tighter bound on the padding zeros, as messages quote decimals.
  const std::vector<Case> short_cases = {
      {3, {5}, "0.005"},
      {4, {5}, "5E-4"},
      {300, {0x30, 0x39}, "1.2345E-296"},
      {-2, {0xcf, 0xc7}, "-1234500"},
      {-3, {0xcf, 0xc7}, "-1.2345E+7"},
  };
  for (const auto& c : short_cases) {
    std::string out;
    // With two padding zeros allowed, 5 at scale 3 stays 0.005; scale 4 would need three and gives
    // 5E-4.
    append_decimal_text(out, c.scale, c.unscaled, 2);
    EXPECT_EQ(out, c.expected) << c.scale;
  }
}

}  // namespace
}  // namespace hx
