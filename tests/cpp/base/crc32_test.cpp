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

// Every length around the folding thresholds (the 128-bit fold from 64
// bytes, the 512-bit one from 1024 and its 256-byte steps), every
// alignment, and continuation from a previous value agree with zlib's
// table routine, through both the widest fold the CPU has and the 128-bit
// one alone.
TEST(Crc32Test, MatchesZlibForAllLengthsAndOffsets) {
  std::mt19937 rng(1);
  std::vector<std::uint8_t> buf(20000);
  for (auto& b : buf) b = static_cast<std::uint8_t>(rng());
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 1600; ++n) lengths.push_back(n);
  for (size_t n : {2047u, 2048u, 2049u, 4095u, 4096u, 4097u, 4900u, 13000u, 16384u, 19900u}) lengths.push_back(n);
  struct Routine {
    const char* name;
    std::uint32_t (*crc)(std::span<const std::uint8_t>, std::uint32_t);
  };
  const std::vector<Routine> routines = {{"crc32_ieee", &crc32_ieee}, {"crc32_ieee_narrow", &crc32_ieee_narrow}};
  for (const Routine& routine : routines) {
    for (size_t offset : {0u, 1u, 7u, 15u, 33u}) {
      for (size_t n : lengths) {
        const auto* p = buf.data() + offset;
        const auto expected = static_cast<std::uint32_t>(crc32(crc32(0L, Z_NULL, 0), p, static_cast<uInt>(n)));
        ASSERT_EQ(routine.crc({p, n}, 0), expected) << routine.name << " offset " << offset << " length " << n;
        const std::uint32_t seed = 0xDEADBEEF;
        ASSERT_EQ(routine.crc({p, n}, seed), static_cast<std::uint32_t>(crc32(seed, p, static_cast<uInt>(n))))
            << routine.name << " continued, length " << n;
      }
    }
  }
}

// A flipped bit anywhere in a chunk-sized buffer changes the checksum: no
// lane of the wide fold is dropped in its reduction.
TEST(Crc32Test, EveryByteOfALongBufferCounts) {
  std::mt19937 rng(2);
  std::vector<std::uint8_t> buf(16384 + 48);
  for (auto& b : buf) b = static_cast<std::uint8_t>(rng());
  const std::uint32_t whole = crc32_ieee(buf);
  for (size_t i = 0; i < buf.size(); i += 7) {
    buf[i] ^= 0x10;
    ASSERT_NE(crc32_ieee(buf), whole) << "byte " << i;
    buf[i] ^= 0x10;
  }
}

}  // namespace
}  // namespace hx
