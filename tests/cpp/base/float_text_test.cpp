/*
 * Checks that the float and double readers accept, round and refuse text as Java's parsers do.
 * Each text goes through both readers, and the results are compared as raw bits, with an empty
 * optional standing for a refusal.
 */
#include "base/float_text.h"

#include <bit>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace hx {
namespace {

struct JavaCase {
  std::string_view text;
  std::optional<std::uint32_t> float_bits;   // Float.parseFloat's, none: NumberFormatException
  std::optional<std::uint64_t> double_bits;  // Double.parseDouble's
};

// Comparing bits and not values matters twice: NaN never equals itself, so a correct NaN would
// fail, and -0.0 equals 0.0, so a lost sign would pass.
std::optional<std::uint32_t> bits(std::optional<float> f) {
  if (!f) return std::nullopt;
  return std::bit_cast<std::uint32_t>(*f);
}

std::optional<std::uint64_t> bits(std::optional<double> d) {
  if (!d) return std::nullopt;
  return std::bit_cast<std::uint64_t>(*d);
}

// Float.parseFloat's and Double.parseDouble's answers (their raw bits) on the JVM Cassandra runs on (Java 17).
TEST(JavaFloatText, ReadsWhatJavaReads) {
  // The float must not be made by narrowing the double. 1.00000005960464477539062500001 lies just
  // above 1 + 2^-24, halfway between two floats; as a double it becomes exactly that midpoint,
  // which would then round to even, 3f800000, instead of 3f800001. Likewise 0x1p-150 is half the
  // smallest float and ties to zero, while 0x1.8p-150 is three quarters of it and rounds up. A
  // suffix does not choose the type: 1.5f is also read as a double.
  const std::vector<JavaCase> cases = {
      // White space (up to ' ') around the number, a type suffix.
      {" 1.5", 0x3fc00000, 0x3ff8000000000000},
      {"1.5 ", 0x3fc00000, 0x3ff8000000000000},
      {"\t2.5\n", 0x40200000, 0x4004000000000000},
      {"1.5f", 0x3fc00000, 0x3ff8000000000000},
      {"2.5d", 0x40200000, 0x4004000000000000},
      {"5.", 0x40a00000, 0x4014000000000000},
      {"-.5", 0xbf000000, 0xbfe0000000000000},
      {"+NaN", 0x7fc00000, 0x7ff8000000000000},
      {"-Infinity", 0xff800000, 0xfff0000000000000},
      // Rounded once from the text's value: not the float of the nearest double.
      {"1.00000005960464477539062500001", 0x3f800001, 0x3ff0000010000000},
      {"1e39", 0x7f800000, 0x48078287f49c4a1d},
      {"1e309", 0x7f800000, 0x7ff0000000000000},
      {"1e-400d", 0x00000000, 0x0000000000000000},
      // Hexadecimal: ties to even, past the largest value, below the smallest.
      {"0x1p3", 0x41000000, 0x4020000000000000},
      {"-0x1.8p1d", 0xc0400000, 0xc008000000000000},
      {"0x1.000001p0", 0x3f800000, 0x3ff0000010000000},
      {"0x1.0000011p0", 0x3f800001, 0x3ff0000011000000},
      {"0x1p-150", 0x00000000, 0x3690000000000000},
      {"0x1.8p-150", 0x00000001, 0x3698000000000000},
      {"0x1.ffffffp127", 0x7f800000, 0x47effffff0000000},
      {"0x1.fffffffffffff8p1023", 0x7f800000, 0x7ff0000000000000},
      {"0x1p-1075", 0x00000000, 0x0000000000000000},
      {"0x1p99999999999", 0x7f800000, 0x7ff0000000000000},
      {"-0x1p-99999999999", 0x80000000, 0x8000000000000000},
      // Refused.
      {"\u00a01.5", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"+", std::nullopt, std::nullopt},
      {".", std::nullopt, std::nullopt},
      {"1.5 f", std::nullopt, std::nullopt},
      {"1.5ff", std::nullopt, std::nullopt},
      {"NaNd", std::nullopt, std::nullopt},
      {"infinity", std::nullopt, std::nullopt},
      {"0x1.8", std::nullopt, std::nullopt},
      {"0x1p", std::nullopt, std::nullopt},
      {"0x.p1", std::nullopt, std::nullopt},
      {"00x1p1", std::nullopt, std::nullopt},
      {"1e", std::nullopt, std::nullopt},
      {"1e+", std::nullopt, std::nullopt},
      {"1d5", std::nullopt, std::nullopt},
      {"+-1", std::nullopt, std::nullopt},
      {"1,5", std::nullopt, std::nullopt},
  };
  for (const JavaCase& c : cases) {
    // The optional's type picks the overload of bits(), 32-bit here and 64-bit below.
    EXPECT_EQ(bits(java_float_of_text(c.text)), c.float_bits) << c.text;
    EXPECT_EQ(bits(java_double_of_text(c.text)), c.double_bits) << c.text;
  }
}

}  // namespace
}  // namespace hx
