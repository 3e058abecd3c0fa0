// Every decoder of outside bytes, fed truncations and random damage of real
// files: each input either decodes or fails with an error; none crashes,
// reads out of bounds (checked under AddressSanitizer) or allocates beyond
// its caps.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "format/filter/bloom_filter.h"
#include "format/compression/compression_info.h"
#include "format/compression/crc.h"
#include "format/compression/decompress.h"
#include "sstable/sstable_test_files.h"
#include "test_support/fuzz_rounds.h"
#include "test_support/legacy_fixtures.h"

namespace hx {
namespace {

using testing::Bytes;

// One fuzz-style entry for all decoders: any bytes are acceptable input.
void decode_everything(std::span<const std::uint8_t> bytes) {
  (void)CompressionInfo::read(bytes);
  (void)LenientCompressionInfo::parse(bytes);
  (void)parse_bloom_filter(bytes);
  (void)load_bloom_filter(bytes);
  (void)parse_crc_db(bytes);
  for (auto a : {CompressionAlgorithm::Lz4, CompressionAlgorithm::Snappy, CompressionAlgorithm::Deflate,
                 CompressionAlgorithm::Zstd}) {
    (void)decompress_chunk(a, bytes);
  }
}

std::vector<Bytes> seeds() {
  std::vector<Bytes> out;
  // Without the shared fixtures the test runs on the built seeds, and says so.
  const auto legacy = test::legacy_fixtures_if_present();
  for (const auto& e : legacy ? std::filesystem::recursive_directory_iterator(*legacy / "nb")
                              : std::filesystem::recursive_directory_iterator()) {
    const std::string name = e.path().filename().string();
    if (name.ends_with("CompressionInfo.db") || name.ends_with("Filter.db")) out.push_back(testing::read_file(e.path()));
  }
  for (auto a : {CompressionAlgorithm::Lz4, CompressionAlgorithm::Snappy, CompressionAlgorithm::Deflate,
                 CompressionAlgorithm::Zstd}) {
    out.push_back(testing::compress_payload(a, testing::sample_text(3000)));
  }
  Bytes crc;
  testing::put_be32(crc, 65536);
  testing::put_be32(crc, 1234);
  out.push_back(crc);
  return out;
}

TEST(DecoderRobustnessTest, TruncationsAndDamage) {
  std::mt19937 rng(2024);
  for (const Bytes& seed : seeds()) {
    for (size_t n = 0; n <= seed.size(); n += std::max<size_t>(1, seed.size() / 64)) {
      decode_everything(std::span(seed).first(n));
    }
    for (int round = 0; round < test::fuzz_rounds(200); ++round) {
      Bytes damaged = seed;
      const int flips = 1 + static_cast<int>(rng() % 4);
      for (int f = 0; f < flips && !damaged.empty(); ++f) damaged[rng() % damaged.size()] ^= static_cast<std::uint8_t>(1 + rng() % 255);
      decode_everything(damaged);
    }
  }
}

}  // namespace
}  // namespace hx
