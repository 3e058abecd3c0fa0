/*
 * Tests the comparators that order floats, uuids, timeuuids, varints and decimals, each expected
 * to return exactly -1, 0 or 1. Each test writes its values in ascending order, and
 * expect_ascending compares them pairwise in both directions, so a comparator that breaks symmetry
 * or transitivity fails too. Encodings that differ but hold the same number cannot go in such a
 * list; they are checked one by one after it.
 */
#include "types/value_order.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace hx {
namespace {

// Reads two hex digits per byte and skips dashes; the extra ++i in the body plus the loop's own
// step moves past both digits. Text with fewer than 16 bytes leaves the rest zero.
Uuid parse_uuid(std::string_view text) {
  Uuid u{};
  size_t j = 0;
  for (size_t i = 0; i < text.size() && j < 16; ++i) {
    if (text[i] == '-') continue;
    u[j++] = static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16));
    ++i;
  }
  return u;
}

// Each list is in ascending order; every earlier element must compare less
// than every later one, and each equal to itself.
template <typename T, typename Compare>
void expect_ascending(const std::vector<T>& items, Compare compare) {
  for (size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(compare(items[i], items[i]), 0) << i;
    for (size_t j = i + 1; j < items.size(); ++j) {
      EXPECT_EQ(compare(items[i], items[j]), -1) << i << " vs " << j;
      EXPECT_EQ(compare(items[j], items[i]), 1) << j << " vs " << i;
    }
  }
}

TEST(ValueOrderTest, FloatsTotalOrder) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // 5e-324 is the smallest positive double. Negative zero sorts just below zero, and NaN above
  // infinity.
  expect_ascending(std::vector<double>{-inf, -1.0, -5e-324, -0.0, 0.0, 5e-324, 1.0, inf, nan}, compare_floats_total);
  // The sign bit of a NaN is ignored.
  EXPECT_EQ(compare_floats_total(nan, -nan), 0);
  EXPECT_EQ(compare_floats_total(nan, 1.0), 1);
}

// The version digit decides before the leading bytes: d2177dd0 (version 1) comes before 123e4567
// (version 4), though 0xd2 is greater than 0x12.
TEST(ValueOrderTest, UuidOrderAsCassandraWrites) {
  // Ascending order of the uuid clustering column in a real Cassandra table
  // (tests/data/cassandra-generated/*/set1_types clustering_asc).
  const std::vector<std::string> ascending = {
      "00000000-0000-0000-0000-000000000000", "6ba7b810-9dad-11d1-80b4-00c04fd430c8",
      "d2177dd0-eaa2-11de-a572-001b779c76e3", "123e4567-e89b-42d3-a456-556642440000",
      "181e60ae-3b48-4d2f-ba09-64712b308e9c", "5607b63d-17ca-4190-8c36-e00452a8c944",
      "6a0ca0d9-fdd1-4db5-a4ba-cf867d131820", "838b0fa3-5f02-4b87-9dd1-ac1e934113b7",
      "f47ac10b-58cc-4372-a567-0e02b2c3d479", "ffffffff-ffff-ffff-ffff-ffffffffffff"};
  std::vector<Uuid> uuids;
  for (const auto& t : ascending) uuids.push_back(parse_uuid(t));
  expect_ascending(uuids, compare_uuids);
}

TEST(ValueOrderTest, TimeUuidOrderAsCassandraWrites) {
  // Time decides first: 1de in d2177dd0-eaa2-11de is below 279 in 64ccea3d-2af2-1279, although
  // 0xd2 is above 0x64. For equal times the remaining bytes compare as signed, so a tail of 0x80
  // bytes (-128) precedes a tail of zeros.
  const std::vector<std::string> ascending = {
      "00000000-0000-1000-8080-808080808080", "13814000-1dd2-11b2-8080-808080808080",
      "13814000-1dd2-11b2-0000-000000000000", "d2177dd0-eaa2-11de-a572-001b779c76e3",
      "d2177dd0-eaa2-11de-0000-000000000000", "64ccea3d-2af2-1279-927e-1e85c5007491",
      "a06bd307-8270-129c-8283-b6e58f09c828", "7e76ba43-d7d6-133c-9096-58ce1a6ddd2f",
      "a1b49a94-f205-1752-8d50-4c05096e50de", "ffffffff-ffff-1fff-bf7f-7f7f7f7f7f7f"};
  std::vector<Uuid> uuids;
  for (const auto& t : ascending) uuids.push_back(parse_uuid(t));
  expect_ascending(uuids, compare_timeuuids);
}

TEST(ValueOrderTest, VarintsNumerically) {
  using B = std::vector<std::uint8_t>;
  // Big-endian two's complement: {0xFF, 0x7F} is -129, {0xFF, 0x80} is -128 and {0x00, 0x80} is
  // 128, so neither the length nor the first byte alone gives the order.
  const std::vector<B> ascending = {{},  // the empty value first
                                    {0x80, 0x00, 0x00}, {0xFF, 0x7F}, {0xFF, 0x80}, {0xFF}, {0x00},
                                    {0x01}, {0x7F}, {0x00, 0x80}, {0x01, 0x00}, {0x00, 0xFF, 0xFF}};
  expect_ascending(ascending, [](const B& a, const B& b) { return compare_varints(a, b); });
  // Redundant sign bytes do not change the number: 0x00 0x01 is 1, and 0xFF 0xFF 0x80 is -128,
  // just as 0x80 is.
  EXPECT_EQ(compare_varints(B{0x00, 0x01}, B{0x01}), 0);
  EXPECT_EQ(compare_varints(B{0xFF, 0xFF, 0x80}, B{0x80}), 0);
}

TEST(ValueOrderTest, DecimalsNumerically) {
  using D = DecimalValue;
  const std::vector<D> ascending = {
      D{-10, {0x80}},       // -128e10
      D{0, {0xFF}},         // -1
      D{3, {0xFF}},         // -0.001
      D{0, {}},             // 0
      D{300, {0x01}},       // 1e-300
      D{2, {0x01}},         // 0.01
      D{0, {0x01}},         // 1
      D{5, {0x01, 0xE2, 0x40}},  // 1.23456 (123456e-5)
      D{-2147483647, {0x01}},    // 1e2147483647, no overflow
  };
  expect_ascending(ascending, compare_decimals);
  EXPECT_EQ(compare_decimals(D{1, {0x0A}}, D{2, {0x64}}), 0);  // 1.0 == 1.00
  EXPECT_EQ(compare_decimals(D{1, {0x0A}}, D{0, {0x01}}), 0);  // 1.0 == 1
  EXPECT_EQ(compare_decimals(D{7, {0x00}}, D{-3, {}}), 0);     // zeros of any scale
}

}  // namespace
}  // namespace hx
