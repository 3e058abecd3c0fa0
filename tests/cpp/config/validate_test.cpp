/*
 * Checks which configurations validate accepts, which message it gives for the others, and which
 * rule wins when several are broken. Each table entry edits a fresh default_config_for(4), and the
 * loop runs validate on it and compares the error kind, message and full text. The order fixed by
 * the entries with several faults is max_memory, cache total, block_size, memtable_size_threshold,
 * bloom_filter_fp_rate. The loop also compares the configuration with a copy taken beforehand, so
 * validate may not adjust what it checks.
 */
#include "config/config.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "config/defaults.h"

namespace hx {
namespace {

constexpr std::uint64_t kMiB = 1ULL << 20;
constexpr std::uint64_t kLargestU64 = std::numeric_limits<std::uint64_t>::max();

struct Case {
  const char* name;
  // Starts from a configuration that passes, so a failure comes from what the edit changed.
  std::function<void(Config&)> edit;
  const char* expected;  // nullptr: passes
};

TEST(ConfigValidateTest, RulesInOrder) {
  const std::vector<Case> cases = {
      {"default", [](Config&) {}, nullptr},
      {"max_memory 0", [](Config& c) { c.memory.max_memory = 0; }, "max_memory must be greater than 0"},
      {"max_memory 0 beats caches",
       [](Config& c) {
         // Breaks three rules at once; only the first in the order is reported.
         c.memory.max_memory = 0;
         c.memory.block_cache.max_size = kLargestU64;
         c.storage.block_size = 0;
       },
       "max_memory must be greater than 0"},
      {"caches equal to max_memory", [](Config& c) { c.memory.max_memory = 448 * kMiB; }, nullptr},
      {"caches one byte over", [](Config& c) { c.memory.max_memory = 448 * kMiB - 1; },
       "total cache size exceeds max_memory"},
      {"disabled caches still count",
       [](Config& c) {
         // The default caches add up to exactly 448 MiB, as the two cases above show: that limit
         // passes and one byte less fails. Switching the caches off leaves their sizes in the sum.
         c.memory.max_memory = 448 * kMiB - 1;
         c.memory.block_cache.enabled = false;
         c.memory.row_cache.enabled = false;
         c.memory.query_cache.enabled = false;
       },
       "total cache size exceeds max_memory"},
      {"cache sum beyond u64 does not wrap",
       [](Config& c) {
         // In 64 bits, 2^64 - 1 plus 2 wraps to 1, which would look well below max_memory; the sum
         // has to notice the overflow.
         c.memory.max_memory = kLargestU64;
         c.memory.block_cache.max_size = kLargestU64;
         c.memory.row_cache.max_size = 2;
         c.memory.query_cache.max_size = 0;
       },
       "total cache size exceeds max_memory"},
      {"block_size 0", [](Config& c) { c.storage.block_size = 0; }, "block_size must be greater than 0"},
      {"block_size 0 beats memtable",
       [](Config& c) {
         c.storage.block_size = 0;
         c.storage.memtable_size_threshold = 0;
       },
       "block_size must be greater than 0"},
      {"memtable 0", [](Config& c) { c.storage.memtable_size_threshold = 0; },
       "memtable_size_threshold must be greater than 0"},
      {"memtable 0 beats rate",
       [](Config& c) {
         c.storage.memtable_size_threshold = 0;
         c.storage.bloom_filter_fp_rate = 2.0;
       },
       "memtable_size_threshold must be greater than 0"},
      {"rate 0", [](Config& c) { c.storage.bloom_filter_fp_rate = 0.0; },
       "bloom_filter_fp_rate must be between 0 and 1"},
      {"rate 1", [](Config& c) { c.storage.bloom_filter_fp_rate = 1.0; },
       "bloom_filter_fp_rate must be between 0 and 1"},
      {"rate negative", [](Config& c) { c.storage.bloom_filter_fp_rate = -0.5; },
       "bloom_filter_fp_rate must be between 0 and 1"},
      {"rate above 1", [](Config& c) { c.storage.bloom_filter_fp_rate = 1.5; },
       "bloom_filter_fp_rate must be between 0 and 1"},
      {"rate NaN", [](Config& c) { c.storage.bloom_filter_fp_rate = std::nan(""); },
       "bloom_filter_fp_rate must be between 0 and 1"},
      {"rate just inside", [](Config& c) { c.storage.bloom_filter_fp_rate = 0.999999; }, nullptr},
      {"rate 0 with filters off",
       [](Config& c) {
         // The rate is checked only while bloom filters are enabled, so 0, 1 and NaN all pass
         // here, though each is refused with the filters on.
         c.storage.enable_bloom_filters = false;
         c.storage.bloom_filter_fp_rate = 0.0;
       },
       nullptr},
      {"rate 1 with filters off",
       [](Config& c) {
         c.storage.enable_bloom_filters = false;
         c.storage.bloom_filter_fp_rate = 1.0;
       },
       nullptr},
      {"rate NaN with filters off",
       [](Config& c) {
         c.storage.enable_bloom_filters = false;
         c.storage.bloom_filter_fp_rate = std::nan("");
       },
       nullptr},
      {"unchecked fields",
       [](Config& c) {
         // Zero threads, sizes and time spans, and a fraction above 1, pass validate; code that
         // uses these fields cannot take a passing result as a range check on them.
         c.storage.io_threads = 0;
         c.storage.max_sstable_size = 0;
         c.storage.direct_io_memory_fraction = 7.0;
         c.query.max_execution_time = TimeSpan{0, 0};
         c.performance.metrics_interval = TimeSpan{0, 0};
       },
       nullptr},
  };
  for (const auto& c : cases) {
    Config config = default_config_for(4);
    c.edit(config);
    const Config before = config;
    const Status status = config.validate();
    if (c.expected == nullptr) {
      // The streamed text is evaluated only when the expectation fails, so error() is not called
      // on a passing status.
      EXPECT_TRUE(status.has_value()) << c.name << ": " << status.error().to_string();
    } else {
      ASSERT_FALSE(status.has_value()) << c.name;
      EXPECT_EQ(status.error().kind(), ErrorKind::Configuration) << c.name;
      EXPECT_EQ(status.error().message(), c.expected) << c.name;
      EXPECT_EQ(status.error().to_string(), std::string("Configuration error: ") + c.expected) << c.name;
    }
    // NaN is unequal to itself, so a configuration holding it would differ from its own copy even
    // when nothing changed.
    if (!std::isnan(config.storage.bloom_filter_fp_rate)) EXPECT_EQ(config, before) << c.name;
  }
}

}  // namespace
}  // namespace hx
