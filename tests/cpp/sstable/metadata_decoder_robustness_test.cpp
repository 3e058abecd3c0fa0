// The metadata decoders (Index.db, promoted index, Summary.db, Statistics.db
// and its parts, partition keys) fed truncations and random damage of real
// Cassandra components: each input either decodes or fails with an error;
// none crashes or reads out of bounds (checked under AddressSanitizer).
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "format/statistics/serialization_header.h"
#include "format/statistics/statistics.h"
#include "format/statistics/statistics_checksums.h"
#include "format/statistics/repair_state.h"
#include "format/values/partition_key_codec.h"
#include "format/index/index_reader.h"
#include "sstable/sstable_test_files.h"
#include "format/descriptor/version_gate.h"
#include "format/index/summary_reader.h"
#include "test_support/fuzz_rounds.h"
#include "test_support/legacy_fixtures.h"

namespace hx {
namespace {

using testing::Bytes;

// Rounds of random damage per seed file; fixed seed so a failure repeats.
constexpr int kDamageRounds = test::fuzz_rounds(150);
constexpr std::uint32_t kSeed = 20261213;

// The path travels with the bytes because it decides how they are decoded: its suffix picks the
// decoder, and the version gates for statistics are read from it.
struct Seed {
  std::string path;
  Bytes bytes;
};

// Results are dropped, since a value and an error are equally acceptable. The raw bytes first go
// to the promoted index decoder in both layouts, then through the index parser.
void decode_index(std::span<const std::uint8_t> bytes) {
  for (bool improved : {false, true}) {
    (void)decode_promoted_index(bytes, improved, "promoted index", 0);
  }
  IndexReadOptions options;
  options.data_size = 1 << 20;
  auto parsed = parse_index_data(bytes, "Index.db", options);
  if (!parsed) return;
  for (const auto& e : parsed->entries) {
    // Each key is decoded both as a lone text column and as an int and text pair, whatever the
    // table's real key is, so mismatched types are exercised too.
    const std::vector<KeyColumn> one = {{"k", "text", 0}};
    const std::vector<KeyColumn> two = {{"a", "int", 0}, {"b", "text", 1}};
    (void)decode_partition_key(e.key, one);
    (void)decode_partition_key(e.key, two);
    if (!e.promoted_index.empty()) {
      for (bool improved : {false, true}) (void)decode_promoted_index(e.promoted_index, improved, "promoted", 0);
    }
  }
}

void decode_statistics_robustly(const std::string& path, std::span<const std::uint8_t> bytes) {
  (void)verify_statistics_checksums(bytes, "Statistics.db");
  (void)read_serialization_header(bytes);
  // The gates come from the file name, so damage to the bytes cannot change them. A failed
  // assertion here leaves only this helper; the caller's loops go on.
  auto gates = VersionGates::from_path(path);
  ASSERT_TRUE(gates.has_value()) << path;
  StatisticsGates sg;
  sg.has_uint_deletion_time = gates->has_uint_deletion_time;
  sg.has_improved_min_max = gates->has_improved_min_max;
  sg.has_legacy_min_max = gates->has_legacy_min_max;
  (void)parse_statistics(bytes, sg);
  (void)parse_statistics(bytes, std::nullopt);
  (void)decode_stats_component(bytes, sg);
  (void)read_repair_fields(bytes, *gates);
}

void decode_one(const Seed& seed, std::span<const std::uint8_t> bytes) {
  if (seed.path.ends_with("-Index.db")) {
    decode_index(bytes);
  } else if (seed.path.ends_with("-Summary.db")) {
    (void)parse_summary(bytes);
  } else if (seed.path.ends_with("-Statistics.db")) {
    decode_statistics_robustly(seed.path, bytes);
  }
}

std::vector<Seed> metadata_seeds(const test::LegacyFixtures& legacy) {
  std::vector<Seed> out;
  for (const char* version : {"nb", "oa", "da"}) {
    for (const auto& e : std::filesystem::recursive_directory_iterator(legacy / version)) {
      const std::string name = e.path().filename().string();
      if (name.ends_with("-Index.db") || name.ends_with("-Summary.db") || name.ends_with("-Statistics.db")) {
        out.push_back({e.path().string(), testing::read_file(e.path().string())});
      }
    }
  }
  return out;
}

TEST(MetadataDecoderRobustnessTest, TruncationsAndDamageOfRealComponents) {
  HX_LEGACY_FIXTURES(legacy);
  const std::vector<Seed> all = metadata_seeds(legacy);
  // Without this floor, a fixture tree with no matching files would pass having decoded nothing.
  ASSERT_GE(all.size(), 10u);
  // One generator runs through all files, so the damage a file gets depends on the files before
  // it; repeat a failure with the whole set.
  std::mt19937 rng(kSeed);
  for (const Seed& seed : all) {
    SCOPED_TRACE(seed.path);
    // About a hundred prefixes per file, starting with the empty one: 1000 bytes give a step of 10
    // and 101 prefixes. The minimum step of 1 keeps the loop moving for files under 97 bytes.
    for (size_t n = 0; n <= seed.bytes.size(); n += std::max<size_t>(1, seed.bytes.size() / 97)) {
      decode_one(seed, std::span(seed.bytes).first(n));
    }
    for (int round = 0; round < kDamageRounds; ++round) {
      // Each round starts from the intact bytes, so damage never piles up across rounds.
      Bytes damaged = seed.bytes;
      const int flips = 1 + static_cast<int>(rng() % 4);
      // The empty check keeps the modulo below from dividing by zero.
      for (int f = 0; f < flips && !damaged.empty(); ++f) {
        // The mask is 1 to 255, never 0, so each hit changes its byte.
        damaged[rng() % damaged.size()] ^= static_cast<std::uint8_t>(1 + rng() % 255);
      }
      decode_one(seed, damaged);
    }
  }
}

}  // namespace
}  // namespace hx
