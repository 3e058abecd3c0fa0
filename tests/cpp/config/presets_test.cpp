/*
 * Checks the two presets against literal sizes and against the default for the same core count.
 * The value tests pass a fixed count p, then use with_preset_fields_of to lay the preset's own
 * fields over the default; equality of the whole Config shows that nothing else differs. The
 * functions without an argument are compared with their _for versions at usable_cores(), and once
 * more while pinned to one core.
 */
#include "config/presets.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/cpu_count.h"
#include "config/defaults.h"
#include "config/json_writer.h"
#include "test_support/one_core.h"

namespace hx {
namespace {

// Everything of the default except the fields a preset changes.
Config with_preset_fields_of(Config base, const Config& preset) {
  // A field copied here drops out of the whole-Config comparison, because both sides then hold the
  // preset's value. Each one therefore has its own literal check in both value tests, and a new
  // line here needs the same.
  base.storage.max_sstable_size = preset.storage.max_sstable_size;
  base.storage.memtable_size_threshold = preset.storage.memtable_size_threshold;
  base.storage.compression.algorithm = preset.storage.compression.algorithm;
  base.storage.io_threads = preset.storage.io_threads;
  base.memory.max_memory = preset.memory.max_memory;
  base.memory.block_cache.max_size = preset.memory.block_cache.max_size;
  base.memory.row_cache.max_size = preset.memory.row_cache.max_size;
  base.memory.query_cache.max_size = preset.memory.query_cache.max_size;
  return base;
}

TEST(ConfigPresetsTest, MemoryOptimized) {
  // The counts lie on both sides of 4, where this preset caps its I/O threads: p = 2 gives 2, p =
  // 16 gives 4. The query thread counts follow p without the cap.
  for (const std::uint64_t p : {1u, 2u, 8u, 16u}) {
    const Config c = memory_optimized_config_for(p);
    EXPECT_EQ(c.storage.max_sstable_size, 16777216u);
    EXPECT_EQ(c.storage.memtable_size_threshold, 4194304u);
    EXPECT_EQ(c.storage.compression.algorithm, CompressionAlgorithm::Zstd);
    EXPECT_EQ(c.storage.io_threads, std::min<std::uint64_t>(p, 4));
    EXPECT_EQ(c.memory.max_memory, 268435456u);
    EXPECT_EQ(c.memory.block_cache.max_size, 67108864u);
    EXPECT_EQ(c.memory.row_cache.max_size, 33554432u);
    EXPECT_EQ(c.memory.query_cache.max_size, 16777216u);
    EXPECT_EQ(c.query.parallel.max_threads, p);
    EXPECT_EQ(c.query.query_parallelism, std::optional<std::uint64_t>(p));
    EXPECT_EQ(c, with_preset_fields_of(default_config_for(p), c)) << p;
    // The caches take 64 + 32 + 16 = 112 MiB of the 256 MiB max_memory, so the cache total rule
    // holds.
    EXPECT_TRUE(c.validate().has_value());
  }
}

TEST(ConfigPresetsTest, PerformanceOptimized) {
  for (const std::uint64_t p : {1u, 2u, 8u, 16u}) {
    const Config c = performance_optimized_config_for(p);
    EXPECT_EQ(c.storage.max_sstable_size, 268435456u);
    EXPECT_EQ(c.storage.memtable_size_threshold, 67108864u);
    EXPECT_EQ(c.storage.compression.algorithm, CompressionAlgorithm::Lz4);
    EXPECT_EQ(c.storage.io_threads, p);  // not capped at 4
    // 4 GiB is 2^32, one more than a 32-bit unsigned integer can hold.
    EXPECT_EQ(c.memory.max_memory, 4294967296u);
    EXPECT_EQ(c.memory.block_cache.max_size, 1073741824u);
    EXPECT_EQ(c.memory.row_cache.max_size, 536870912u);
    EXPECT_EQ(c.memory.query_cache.max_size, 268435456u);
    EXPECT_EQ(c.query.parallel.max_threads, p);
    EXPECT_EQ(c, with_preset_fields_of(default_config_for(p), c)) << p;
    EXPECT_TRUE(c.validate().has_value());
  }
}

TEST(ConfigPresetsTest, PresetsUseUsableCores) {
  // Has to be read before the pin below, which lowers the count to one.
  const std::uint64_t p = usable_cores();
  EXPECT_EQ(memory_optimized_config(), memory_optimized_config_for(p));
  EXPECT_EQ(performance_optimized_config(), performance_optimized_config_for(p));
  const test::PinnedToOneCore pin;
  ASSERT_TRUE(pin.pinned());
  // The same call as before the pin now gives the one-core result, so the core count must be taken
  // at each call and not remembered.
  EXPECT_EQ(memory_optimized_config(), memory_optimized_config_for(1));
  EXPECT_EQ(performance_optimized_config().storage.io_threads, 1u);
}

TEST(ConfigPresetsTest, PresetByName) {
  struct Case {
    const char* name;
    std::optional<Config> expected;
  };
  // Names match exactly: another letter case, a space at either end, or "default" gives no preset.
  const std::vector<Case> cases = {
      {"memory_optimized", memory_optimized_config()},
      {"performance_optimized", performance_optimized_config()},
      {"Memory_optimized", std::nullopt},
      {" memory_optimized", std::nullopt},
      {"memory_optimized ", std::nullopt},
      {"PERFORMANCE_OPTIMIZED", std::nullopt},
      {"", std::nullopt},
      {"default", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(preset_config(c.name), c.expected) << c.name;
}

TEST(ConfigPresetsTest, WrittenPresetHoldsItsValues) {
  const nlohmann::ordered_json m = config_to_ordered_json(memory_optimized_config_for(8));
  EXPECT_EQ(m["memory"]["max_memory"], 268435456u);
  EXPECT_EQ(m["storage"]["compression"]["algorithm"], "Zstd");
  // "memory" would come first if the keys were sorted, so this shows that field order is kept for
  // presets too.
  EXPECT_EQ(m.begin().key(), "storage");
  const nlohmann::ordered_json p = config_to_ordered_json(performance_optimized_config_for(8));
  EXPECT_EQ(p["memory"]["max_memory"], 4294967296u);
  EXPECT_EQ(p["storage"]["compression"]["algorithm"], "Lz4");
  EXPECT_EQ(p["storage"]["io_threads"], 8u);
}

}  // namespace
}  // namespace hx
