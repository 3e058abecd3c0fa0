/*
 * Pins the byte layout of variable-length integers and the way their readers fail. The count of
 * leading one bits in the first byte tells how many bytes follow, and the value is stored high
 * byte first. Signed values are zigzag-mapped and then written by the unsigned writer, so both
 * kinds share one layout. Failures are checked by code and, in several cases, by the position they
 * report.
 */
#include "base/vint.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace hx {
namespace {

using B = std::vector<std::uint8_t>;

TEST(VintTest, UnsignedEncodings) {
  // 300 is 0x012C, so its two-byte form is 0x80 | 0x01 followed by 0x2C. Each further byte adds
  // seven value bits up to eight bytes; from 1 << 56 on, the first byte is all prefix and eight
  // full bytes follow.
  const std::vector<std::pair<std::uint64_t, B>> cases = {
      {0, {0x00}},
      {127, {0x7F}},
      {128, {0x80, 0x80}},
      {300, {0x81, 0x2C}},
      {16383, {0xBF, 0xFF}},
      {16384, {0xC0, 0x40, 0x00}},
      {1ULL << 21, {0xE0, 0x20, 0x00, 0x00}},
      {(1ULL << 56) - 1, {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {1ULL << 56, {0xFF, 0x01, 0, 0, 0, 0, 0, 0, 0}},
      {std::numeric_limits<std::uint64_t>::max(), B(9, 0xFF)},
  };
  for (const auto& [value, bytes] : cases) {
    B out;
    write_unsigned_vint(value, out);
    EXPECT_EQ(out, bytes) << value;
    EXPECT_EQ(unsigned_vint_size(value), static_cast<int>(bytes.size()));
    auto r = read_unsigned_vint(bytes);
    // The assertion must come before r is dereferenced below.
    ASSERT_TRUE(r) << value;
    EXPECT_EQ(r->value, value);
    EXPECT_TRUE(r->rest.empty());
  }
}

TEST(VintTest, SignedEncodings) {
  // The largest int64 zigzags to 2^64 - 2, so only the last of its nine bytes differs from 0xFF.
  B max_bytes(8, 0xFF);
  max_bytes.push_back(0xFE);
  // Zigzag interleaves the signs: 0, -1, 1 become 0, 1, 2. Thus -64 becomes 127 and fits in one
  // byte, while 64 becomes 128 and needs two.
  const std::vector<std::pair<std::int64_t, B>> cases = {
      {0, {0x00}},
      {-1, {0x01}},
      {1, {0x02}},
      {-64, {0x7F}},
      {64, {0x80, 0x80}},
      {std::numeric_limits<std::int64_t>::min(), B(9, 0xFF)},
      {std::numeric_limits<std::int64_t>::max(), max_bytes},
  };
  for (const auto& [value, bytes] : cases) {
    B out;
    write_unsigned_vint(zigzag_encode(value), out);
    EXPECT_EQ(out, bytes) << value;
    auto r = read_signed_vint(bytes);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->value, value);
  }
}

TEST(VintTest, RoundTripEveryLengthAndRefuseTruncation) {
  for (int k = 1; k <= 9; ++k) {
    // Largest value of a k-byte form (k = 9: everything).
    const std::uint64_t v = k == 9 ? std::numeric_limits<std::uint64_t>::max() : (1ULL << (7 * k)) - 1;
    B out;
    write_unsigned_vint(v, out);
    ASSERT_EQ(out.size(), static_cast<size_t>(k));
    for (size_t cut = 0; cut < out.size(); ++cut) {
      // Only `cut` bytes are visible: the reader must fail, not read past.
      std::span<const std::uint8_t> truncated(out.data(), cut);
      EXPECT_FALSE(read_unsigned_vint(truncated)) << k << " " << cut;
      EXPECT_FALSE(read_signed_vint(truncated)) << k << " " << cut;
    }
    // Picks the most negative value whose zigzag form is v, so it also fills k bytes: for k = 1, v
    // is 127 and s is -63 - 1 = -64.
    const std::int64_t s = k == 9 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(v / 2) - 1;
    B signed_out;
    write_unsigned_vint(zigzag_encode(s), signed_out);
    EXPECT_EQ(read_signed_vint(signed_out)->value, s);
  }
}

TEST(VintTest, NonMinimalFormAccepted) {
  // 5 would fit in one byte, but the two-byte form must read as the same value. The trailing 0xAA
  // belongs to no number and has to be left in rest.
  const B bytes = {0x80, 0x05, 0xAA};
  auto r = read_unsigned_vint(bytes);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->value, 5u);
  EXPECT_EQ(r->rest.size(), 1u);
}

TEST(VintTest, FailureCodes) {
  // The 0xFF prefix calls for eight more bytes and only seven follow; adding the eighth below
  // makes the same input readable.
  const B ff8 = {0xFF, 1, 2, 3, 4, 5, 6, 7};
  EXPECT_EQ(read_unsigned_vint(ff8).error().code, ParseCode::Eof);
  B ff9 = ff8;
  ff9.push_back(8);
  EXPECT_EQ(read_unsigned_vint(ff9)->value, 0x0102030405060708ULL);

  struct Case {
    std::uint8_t byte;
    ParseCode code;
  };
  // The signed reader's code for a lone first byte depends on that byte: 0xE5 gives Verify, the
  // others Eof. In each case the error points at the start of the input.
  for (const auto& c : std::vector<Case>{{0xE5, ParseCode::Verify},
                                         {0xF0, ParseCode::Eof},
                                         {0xFF, ParseCode::Eof},
                                         {0xC3, ParseCode::Eof}}) {
    const B in = {c.byte};
    auto r = read_signed_vint(in);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, c.code) << int(c.byte);
    EXPECT_EQ(r.error().at, in.data());
  }
  const B empty;
  EXPECT_EQ(read_unsigned_vint(empty).error().code, ParseCode::Eof);
  EXPECT_EQ(read_signed_vint(empty).error().code, ParseCode::Eof);
  EXPECT_EQ(parse_length(empty).error().code, ParseCode::Eof);
}

TEST(VintTest, ParseLengthBounds) {
  B ok;
  // A length is stored as a signed zigzag number, and kMaxLengthPrefix itself is still allowed;
  // one more is TooLarge.
  write_unsigned_vint(zigzag_encode(kMaxLengthPrefix), ok);
  EXPECT_EQ(parse_length(ok)->value, kMaxLengthPrefix);

  B big;
  write_unsigned_vint(zigzag_encode(kMaxLengthPrefix + 1), big);
  auto r = parse_length(big);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ParseCode::TooLarge);
  EXPECT_EQ(r.error().at, big.data());

  // 0x01 is the zigzag form of -1, a well-formed number that is refused as a length.
  const B neg = {0x01};
  auto n = parse_length(neg);
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().code, ParseCode::Verify);
  EXPECT_EQ(n.error().at, neg.data());
}

}  // namespace
}  // namespace hx
