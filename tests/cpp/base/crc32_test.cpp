#include "base/crc32.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include <zlib.h>

namespace hx {
namespace {

TEST(Crc32Test, KnownValues) {
  const std::string check = "123456789";
  EXPECT_EQ(crc32_ieee({reinterpret_cast<const std::uint8_t*>(check.data()), check.size()}), 0xCBF43926u);
  EXPECT_EQ(crc32_ieee({}), 0u);
}

// Every length around the folding thresholds, every alignment, and
// continuation from a previous value agree with zlib's table routine.
TEST(Crc32Test, MatchesZlibForAllLengthsAndOffsets) {
  std::mt19937 rng(1);
  std::vector<std::uint8_t> buf(5000);
  for (auto& b : buf) b = static_cast<std::uint8_t>(rng());
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 300; ++n) lengths.push_back(n);
  for (size_t n : {1023u, 1024u, 1025u, 4095u, 4096u, 4097u, 4900u}) lengths.push_back(n);
  for (size_t offset : {0u, 1u, 7u, 15u, 33u}) {
    for (size_t n : lengths) {
      const auto* p = buf.data() + offset;
      const auto expected = static_cast<std::uint32_t>(crc32(crc32(0L, Z_NULL, 0), p, static_cast<uInt>(n)));
      ASSERT_EQ(crc32_ieee({p, n}), expected) << "offset " << offset << " length " << n;
      const std::uint32_t seed = 0xDEADBEEF;
      ASSERT_EQ(crc32_ieee({p, n}, seed), static_cast<std::uint32_t>(crc32(seed, p, static_cast<uInt>(n))))
          << "continued, length " << n;
    }
  }
}

}  // namespace
}  // namespace hx
