// Robustness of the configuration reader on damaged text: every prefix of a
// valid document and deterministic byte mutations of it must end in a value
// or a positioned error, never a crash, and whatever reads must write back
// and read again to the same configuration.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>

#include "config/json_reader.h"
#include "config/json_writer.h"
#include "config_fixture.h"
#include "test_support/fuzz_rounds.h"

namespace hx {
namespace {

// Fuzz entry point: one input, checked for the reader's promises.
int ConfigJsonFuzzOne(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto result = parse_config_json(text);
  if (!result) {
    EXPECT_FALSE(result.error().message.empty());
    EXPECT_GE(result.error().line, 1u);
    EXPECT_LE(result.error().column, size);
    return 0;
  }
  const auto again = parse_config_json(config_to_json(*result));
  EXPECT_TRUE(again.has_value()) << again.error().to_string();
  // The reader never produces NaN, so equality is meaningful here.
  if (again) EXPECT_EQ(*again, *result);
  return 0;
}

int fuzz_text(std::string_view text) {
  return ConfigJsonFuzzOne(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

TEST(ConfigJsonReaderFuzzTest, EveryPrefixFailsCleanly) {
  const std::string full(config_test::kBase);
  for (std::size_t n = 0; n < full.size(); ++n) {
    fuzz_text(std::string_view(full).substr(0, n));
    const auto result = parse_config_json(std::string_view(full).substr(0, n));
    EXPECT_FALSE(result.has_value()) << n;
  }
  EXPECT_TRUE(parse_config_json(full).has_value());
}

TEST(ConfigJsonReaderFuzzTest, ByteMutations) {
  const std::string full = config_test::compact(config_test::kBase);
  // Bytes that matter to JSON, plus a few outside ASCII.
  const std::string alphabet = "{}[],:\"\\ -+.0123456789eEtrufalsn\t\nxu\x80\xC3\xFF";
  std::mt19937 rng(20261213);  // fixed seed: the run is reproducible
  const int kMutations = test::fuzz_rounds(4000);
  for (int i = 0; i < kMutations; ++i) {
    std::string text = full;
    const int edits = 1 + static_cast<int>(rng() % 3);
    for (int e = 0; e < edits && !text.empty(); ++e) {
      const std::size_t at = rng() % text.size();
      const char c = alphabet[rng() % alphabet.size()];
      switch (rng() % 3) {
        case 0: text[at] = c; break;
        case 1: text.insert(at, 1, c); break;
        default: text.erase(at, 1); break;
      }
    }
    fuzz_text(text);
  }
}

}  // namespace
}  // namespace hx
