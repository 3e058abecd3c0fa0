/*
 * Checks the JSON written for a Config: key order, number text, enum spelling, nulls, and whether
 * the text reads back to an equal Config. Most configurations start from default_config_for with a
 * fixed argument, which keeps the expected values the same on every machine. They pass through
 * config_to_json for text or config_to_ordered_json for a tree. The round-trip tests hand the text
 * to parse_config_json and compare the result with the source, so writer and reader are held to
 * the same format.
 */
#include "config/json_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "config/defaults.h"
#include "config/json_float.h"
#include "config/json_reader.h"
#include "config/presets.h"
#include "config_fixture.h"

namespace hx {
namespace {

TEST(ConfigJsonWriterTest, DefaultIsCompactInFieldOrder) {
  // The fixture document is the written default, pretty-printed.
  EXPECT_EQ(config_to_json(default_config_for(4)), config_test::compact(config_test::kBase));
}

// ordered_json keeps its keys in insertion order, where plain nlohmann::json would sort them, so
// walking a record shows the order in which the writer added its fields.
TEST(ConfigJsonWriterTest, OrderedJsonKeysInFieldOrder) {
  struct Case {
    std::string pointer;  // JSON pointer of a record
    std::vector<std::string> keys;
  };
  const std::vector<Case> cases = {
      {"", {"storage", "memory", "query", "performance"}},
      {"/storage",
       {"max_sstable_size", "memtable_size_threshold", "compaction", "block_size", "compression",
        "enable_bloom_filters", "bloom_filter_fp_rate", "io_threads", "sync_mode", "use_mmap", "mmap_min_size_bytes",
        "disk_access_mode", "direct_io_memory_fraction", "prefetch", "direct_io_prefetch_bytes"}},
      {"/storage/compaction", {"auto_compaction"}},
      {"/storage/compression", {"enabled", "algorithm", "level", "min_block_size"}},
      {"/memory", {"max_memory", "block_cache", "row_cache", "query_cache", "allocator"}},
      {"/memory/row_cache", {"enabled", "max_size", "policy"}},
      {"/memory/allocator", {"use_custom", "small_pool_size", "large_pool_size"}},
      {"/query",
       {"max_execution_time", "max_result_rows", "max_result_bytes", "plan_cache_size", "enable_optimization",
        "parallel", "query_cache_size", "query_parallelism", "analyze_iterations"}},
      {"/query/max_execution_time", {"secs", "nanos"}},
      {"/query/parallel", {"enabled", "max_threads", "min_parallel_rows"}},
      {"/performance", {"enable_metrics", "metrics_interval", "enable_profiling", "background_tasks"}},
      {"/performance/background_tasks", {"enable_stats", "stats_interval", "enable_cleanup", "cleanup_interval"}},
  };
  const nlohmann::ordered_json j = config_to_ordered_json(default_config_for(2));
  for (const auto& c : cases) {
    // at throws when the pointer leads nowhere, so a missing record fails the test rather than
    // comparing as an empty key list.
    const auto& record = j.at(nlohmann::ordered_json::json_pointer(c.pointer));
    std::vector<std::string> keys;
    for (const auto& [key, value] : record.items()) keys.push_back(key);
    // Comparing whole lists catches a missing, added or moved key alike; a field added to a record
    // needs its key in the table above, at its own place.
    EXPECT_EQ(keys, c.keys) << c.pointer;
  }
  EXPECT_EQ(j["storage"]["io_threads"], 2);
  EXPECT_EQ(j["storage"]["compression"]["algorithm"], "Lz4");
  EXPECT_EQ(j["storage"]["disk_access_mode"], "auto");
  EXPECT_EQ(j["query"]["query_cache_size"], 100);
}

// An unset optional and a NaN or infinite double are both written as null with the key kept, since
// JSON has no number for the latter.
TEST(ConfigJsonWriterTest, NoneNegativeAndNonFiniteValues) {
  Config c = default_config_for(4);
  c.query.query_cache_size.reset();
  c.query.query_parallelism.reset();
  c.query.analyze_iterations.reset();
  c.storage.compression.level = -7;
  c.storage.bloom_filter_fp_rate = std::numeric_limits<double>::quiet_NaN();
  c.storage.direct_io_memory_fraction = -std::numeric_limits<double>::infinity();
  c.memory.block_cache.policy = CachePolicy::Arc;
  c.storage.prefetch = PrefetchMode::WillNeed;
  c.query.max_execution_time = TimeSpan{1, 5};
  const std::string text = config_to_json(c);
  // The punctuation in the fragments is part of the check: the brace after analyze_iterations
  // shows that it closes the query record, and the comma after -7 rules out a longer number such
  // as -70.
  for (const std::string fragment :
       {"\"query_cache_size\":null,\"query_parallelism\":null,\"analyze_iterations\":null}",
        "\"level\":-7,", "\"bloom_filter_fp_rate\":null,", "\"direct_io_memory_fraction\":null,",
        "\"policy\":\"Arc\"", "\"prefetch\":\"willneed\"", "\"max_execution_time\":{\"secs\":1,\"nanos\":5}"}) {
    EXPECT_NE(text.find(fragment), std::string::npos) << fragment << " in " << text;
  }
  // A non-finite double does not read back: null is not a number.
  const auto back = parse_config_json(text);
  // The error has to come from a double field: an optional such as query_parallelism accepts null,
  // as RoundTrip shows.
  ASSERT_FALSE(back.has_value());
  EXPECT_EQ(back.error().message, "invalid type: unit value, expected f64");
}

// The text holds the fewest digits that still read back to the same double, and a whole number
// keeps ".0" so that it stays a floating-point value.
TEST(ConfigJsonWriterTest, ShortestDoubleText) {
  struct Case {
    double value;
    const char* text;
  };
  // The cases sit on both sides of each switch to exponent form: 0.00001 is plain but 1e-6 is not,
  // and 1e15 is plain but 1e16 is not. Some literals are not exact doubles. 9007199254740993 is
  // 2^53 + 1 and rounds to 2^53. Near 1234567890123456.7 doubles are 0.25 apart, so the value held
  // is .75, and .8 is the shortest text that finds it again.
  const std::vector<Case> cases = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {100.0, "100.0"},
      {0.5, "0.5"},
      {0.01, "0.01"},
      {0.1, "0.1"},
      {-1.5, "-1.5"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {0.000123, "0.000123"},
      {1e-6, "1e-6"},
      {1e-7, "1e-7"},
      {1.5e-7, "1.5e-7"},
      {1e15, "1000000000000000.0"},
      {123456789012345.6, "123456789012345.6"},
      {1234567890123456.7, "1234567890123456.8"},
      {9007199254740993.0, "9007199254740992.0"},
      {1e16, "1e+16"},
      {12345678901234567.0, "1.2345678901234568e+16"},
      {1e21, "1e+21"},
      {1.5e300, "1.5e+300"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {5e-324, "5e-324"},
      {2.5e-320, "2.5e-320"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(json_float_text(c.value), c.text) << c.value;
}

TEST(ConfigJsonWriterTest, RoundTrip) {
  Config odd = default_config_for(3);
  odd.storage.bloom_filter_fp_rate = 0.1;
  odd.storage.direct_io_memory_fraction = 1e-7;
  odd.storage.compression.level = std::numeric_limits<std::int32_t>::min();
  odd.storage.block_size = std::numeric_limits<std::uint32_t>::max();
  // The largest 64-bit value would become 18446744073709551616 if it passed through a double on
  // the way, so equality here shows that integers stay integers.
  odd.memory.max_memory = std::numeric_limits<std::uint64_t>::max();
  odd.query.query_parallelism.reset();
  odd.query.max_execution_time = TimeSpan{std::numeric_limits<std::uint64_t>::max(), 999999999};
  odd.storage.sync_mode = SyncMode::Full;
  odd.storage.disk_access_mode = DiskAccessMode::Direct;
  Config tiny = default_config_for(1);
  tiny.storage.bloom_filter_fp_rate = 5e-324;
  tiny.storage.direct_io_memory_fraction = -0.0;
  Config huge = default_config_for(64);
  huge.storage.bloom_filter_fp_rate = 1.7976931348623157e308;
  // Needs all 17 significant digits; cut to 16 it would read back as 0.3, a different double.
  huge.storage.direct_io_memory_fraction = 0.30000000000000004;

  struct Case {
    const char* name;
    Config config;
  };
  const std::vector<Case> cases = {
      {"default", Config::default_config()},
      {"memory_optimized", memory_optimized_config()},
      {"performance_optimized", performance_optimized_config()},
      {"odd values", odd},
      {"tiny doubles", tiny},
      {"huge doubles", huge},
  };
  for (const auto& c : cases) {
    const std::string text = config_to_json(c.config);
    const auto read = parse_config_json(text);
    ASSERT_TRUE(read.has_value()) << c.name << ": " << read.error().to_string();
    EXPECT_EQ(*read, c.config) << c.name;
    // Writing the value just read has to give the same bytes, which makes the text stable over
    // repeated saves.
    EXPECT_EQ(config_to_json(*read), text) << c.name;
    // 0.0 and -0.0 compare equal as doubles, so the sign that the "tiny doubles" case sets is
    // checked on its own.
    EXPECT_EQ(std::signbit(read->storage.direct_io_memory_fraction),
              std::signbit(c.config.storage.direct_io_memory_fraction))
        << c.name;
  }
}

// Reading the fixture document, writing it and reading it again gives the
// same configuration.
TEST(ConfigJsonWriterTest, ReadWriteRead) {
  const auto first = parse_config_json(config_test::kBase);
  ASSERT_TRUE(first.has_value());
  const auto second = parse_config_json(config_to_json(*first));
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second, *first);
  // Ties the fixture to default_config_for(4): a changed default needs the same change in the
  // fixture document.
  EXPECT_EQ(*first, default_config_for(4));
}

}  // namespace
}  // namespace hx
