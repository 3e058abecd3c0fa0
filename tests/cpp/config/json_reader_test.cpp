/*
 * Feeds edited copies of a complete JSON document to parse_config_json and checks the
 * configuration that results. Each case pairs an input with a function that applies the expected
 * difference to the default configuration, so a case states only what it changes. The table covers
 * records written as arrays, missing and null fields, escapes, number limits, unknown keys and
 * nesting depth. A last test shows that reading and validating are separate steps: a value can be
 * read and still be refused by validate().
 */
#include "config/json_reader.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "config/defaults.h"
#include "config_fixture.h"

namespace hx {
namespace {

using config_test::block;
using config_test::compact;
using config_test::kBase;
using config_test::nested_arrays;
using config_test::nested_objects;
using config_test::replace_first;
using config_test::with;

// Upper end of the 64-bit fields, which the reader must take without loss; a detour through double
// could not hold it exactly.
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

// The base document is the default configuration of a four-processor machine.
Config base_config() { return default_config_for(4); }

// An empty expected_edit means that the input must read as the unchanged base configuration.
struct AcceptCase {
  std::string name;
  std::string input;
  std::function<void(Config&)> expected_edit;  // applied to base_config()
};

TEST(ConfigJsonReaderTest, AcceptedInputs) {
  // The nine required storage values in field order. The closing bracket is left off on purpose,
  // so that each case can either close the array or add optional values first.
  const std::string storage_values = "[67108864,16777216,{\"auto_compaction\":true},65536,"
                                     "{\"enabled\":true,\"algorithm\":\"Lz4\",\"level\":1,\"min_block_size\":1024},"
                                     "true,0.01,4,\"Normal\"";
  // Edits made through with() touch the first match only, so the "policy" cases change block_cache
  // and leave the other caches alone. Nanoseconds of a second or more are carried: 1 s and
  // 1500000000 ns become 2 s and 500000000 ns. Reading sets no range on the rate, so -3 is
  // accepted, and 1e-400 underflows to 0. The outer object counts towards nesting, so 126 levels
  // inside a skipped value make 127. Skipped values are held to less than read ones: 1e400 and a
  // lone surrogate escape both pass there.
  const std::vector<AcceptCase> cases = {
      {"base document", std::string(kBase), [](Config&) {}},
      {"compact base document", compact(kBase), [](Config&) {}},
      {"whitespace of every kind", "\r\n\t " + std::string(kBase) + " \t\r\n", [](Config&) {}},
      {"storage with only its nine required keys",
       with(",\n    \"use_mmap\": false,\n    \"mmap_min_size_bytes\": 4096,\n    \"disk_access_mode\": \"auto\",\n"
            "    \"direct_io_memory_fraction\": 0.5,\n    \"prefetch\": \"auto\",\n"
            "    \"direct_io_prefetch_bytes\": 1048576",
            ""),
       [](Config&) {}},
      {"storage as an array of its nine required values", with(block("storage", 2), storage_values + "]"),
       [](Config&) {}},
      {"storage as an array of twelve values",
       with(block("storage", 2), storage_values + ",true,1,\"mmap\"]"),
       [](Config& c) {
         // An array may stop after any of these optional values in the tested lengths; the three
         // fields not reached here keep their defaults.
         c.storage.use_mmap = true;
         c.storage.mmap_min_size_bytes = 1;
         c.storage.disk_access_mode = DiskAccessMode::Mmap;
       }},
      {"storage as an array of all fifteen values",
       with(block("storage", 2), storage_values + ",false,8192,\"direct\",0.25,\"willneed\",2097152]"),
       [](Config& c) {
         // The array also gives use_mmap as false, which is already the base value, so no edit is
         // needed for it.
         c.storage.mmap_min_size_bytes = 8192;
         c.storage.disk_access_mode = DiskAccessMode::Direct;
         c.storage.direct_io_memory_fraction = 0.25;
         c.storage.prefetch = PrefetchMode::WillNeed;
         c.storage.direct_io_prefetch_bytes = 2097152;
       }},
      {"query without max_result_rows and max_result_bytes",
       with("\"max_result_rows\": 1000000,\n    \"max_result_bytes\": 67108864,\n", ""), [](Config&) {}},
      {"query without its optional fields",
       with(",\n    \"query_cache_size\": 100,\n    \"query_parallelism\": 4,\n    \"analyze_iterations\": 5", ""),
       [](Config& c) {
         // Leaving out these optional fields makes them empty and does not bring back the defaults
         // of 100, 4 and 5. The case before differs: a missing max_result_rows or max_result_bytes
         // takes its default.
         c.query.query_cache_size.reset();
         c.query.query_parallelism.reset();
         c.query.analyze_iterations.reset();
       }},
      {"optional field as null", with("\"query_parallelism\": 4", "\"query_parallelism\": null"),
       [](Config& c) { c.query.query_parallelism.reset(); }},
      {"query as an array of nine values with nulls",
       with(block("query", 2),
            "[[300,0],1000000,67108864,1000,true,[true,4,10000],null,null,7]"),
       [](Config& c) {
         // Array elements are matched by position, so null has to hold the places of the two empty
         // fields for the 7 to reach analyze_iterations. The nested time span and parallel records
         // are written as arrays too.
         c.query.query_cache_size.reset();
         c.query.query_parallelism.reset();
         c.query.analyze_iterations = 7;
       }},
      {"config as an array of its four sections",
       "[" + compact(block("storage", 2)) + "," + compact(block("memory", 2)) + "," + compact(block("query", 2)) +
           "," + compact(block("performance", 2)) + "]",
       [](Config&) {}},
      {"enum as an object holding null", with("\"policy\": \"Lru\"", "\"policy\": {\"Lfu\": null}"),
       [](Config& c) { c.memory.block_cache.policy = CachePolicy::Lfu; }},
      {"enum object with blanks", with("\"sync_mode\": \"Normal\"", "\"sync_mode\": { \"Full\" : null }"),
       [](Config& c) { c.storage.sync_mode = SyncMode::Full; }},
      {"enum written with an escape", with("\"algorithm\": \"Lz4\"", "\"algorithm\": \"Zst\\u0064\""),
       [](Config& c) { c.storage.compression.algorithm = CompressionAlgorithm::Zstd; }},
      {"key written with an escape", with("\"max_memory\": 1073741824", "\"max_\\u006demory\": 1073741825"),
       [](Config& c) { c.memory.max_memory = 1073741825; }},
      {"time span nanos carried into seconds",
       with("\"secs\": 300,\n      \"nanos\": 0", "\"secs\": 1,\n      \"nanos\": 1500000000"),
       [](Config& c) { c.query.max_execution_time = TimeSpan{2, 500000000}; }},
      {"time span as an array", with("\"metrics_interval\": {\n      \"secs\": 60,\n      \"nanos\": 0\n    }",
                                     "\"metrics_interval\": [5, 7]"),
       [](Config& c) { c.performance.metrics_interval = TimeSpan{5, 7}; }},
      {"time span at the largest value",
       with("\"secs\": 300,\n      \"nanos\": 0", "\"secs\": 18446744073709551615,\n      \"nanos\": 999999999"),
       [](Config& c) { c.query.max_execution_time = TimeSpan{kU64Max, 999999999}; }},
      {"integer rate read as a double", with("\"bloom_filter_fp_rate\": 0.01", "\"bloom_filter_fp_rate\": 1"),
       [](Config& c) { c.storage.bloom_filter_fp_rate = 1.0; }},
      {"negative integer rate", with("\"bloom_filter_fp_rate\": 0.01", "\"bloom_filter_fp_rate\": -3"),
       [](Config& c) { c.storage.bloom_filter_fp_rate = -3.0; }},
      {"rate with exponent", with("\"bloom_filter_fp_rate\": 0.01", "\"bloom_filter_fp_rate\": 1E-2"),
       [](Config& c) { c.storage.bloom_filter_fp_rate = 0.01; }},
      {"rate that underflows to zero", with("\"bloom_filter_fp_rate\": 0.01", "\"bloom_filter_fp_rate\": 1e-400"),
       [](Config& c) { c.storage.bloom_filter_fp_rate = 0.0; }},
      {"rate beyond 64-bit integers",
       with("\"bloom_filter_fp_rate\": 0.01", "\"bloom_filter_fp_rate\": 123456789012345678901234567890"),
       [](Config& c) { c.storage.bloom_filter_fp_rate = 1.2345678901234568e29; }},
      {"integer limits",
       with("\"max_memory\": 1073741824", "\"max_memory\": 18446744073709551615"),
       [](Config& c) { c.memory.max_memory = kU64Max; }},
      {"u32 limit", with("\"block_size\": 65536", "\"block_size\": 4294967295"),
       [](Config& c) { c.storage.block_size = 4294967295u; }},
      {"i32 limit", with("\"level\": 1", "\"level\": -2147483648"),
       [](Config& c) { c.storage.compression.level = std::numeric_limits<std::int32_t>::min(); }},
      {"negative level", with("\"level\": 1", "\"level\": -5"), [](Config& c) { c.storage.compression.level = -5; }},
      {"zero values pass reading", with("\"max_memory\": 1073741824", "\"max_memory\": 0"),
       [](Config& c) { c.memory.max_memory = 0; }},
      {"unknown keys at every level",
       replace_first(with("\"storage\": {",
                          "\"zz\": {\"a\": [1, {\"b\": null}], \"c\": \"\\ud800\"},\n  \"storage\": {\"x\": [],"),
                     "\"policy\": \"Lru\"", "\"policy\": \"Lru\", \"extra\": {\"deep\": [true, false, -1.5e3]}"),
       [](Config&) {}},
      {"a key that differs in case is unknown",
       with("\"memory\": {", "\"Memory\": {\"max_memory\": 1},\n  \"memory\": {"), [](Config&) {}},
      {"nesting of 127 in all: 126 in a skipped value", with("\"storage\": {", "\"x\": " + nested_arrays(126) + ",\"storage\": {"),
       [](Config&) {}},
      {"nesting of 127 in all: 126 objects in a skipped value",
       with("\"storage\": {", "\"x\": " + nested_objects(126) + ",\"storage\": {"), [](Config&) {}},
      {"skipped number out of double range", with("\"storage\": {", "\"x\": 1e400, \"storage\": {"), [](Config&) {}},
      {"enumeration values",
       replace_first(with("\"disk_access_mode\": \"auto\"", "\"disk_access_mode\": \"buffered\""),
                     "\"prefetch\": \"auto\"", "\"prefetch\": \"sequential\""),
       [](Config& c) {
         // Both edits are listed because the input is changed twice, by with() and then by
         // replace_first() on its result.
         c.storage.disk_access_mode = DiskAccessMode::Buffered;
         c.storage.prefetch = PrefetchMode::Sequential;
       }},
  };
  for (const auto& c : cases) {
    const auto result = parse_config_json(c.input);
    // The streamed text is evaluated only when the assertion fails, so error() is not called on a
    // successful result. A failure ends the whole test, because the value is dereferenced below.
    ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error().to_string();
    // Each case starts from a fresh base, so edits do not add up across cases. Comparing the whole
    // Config also catches a field that the input should not have changed.
    Config expected = base_config();
    c.expected_edit(expected);
    EXPECT_EQ(*result, expected) << c.name;
  }
}

TEST(ConfigJsonReaderTest, ReadingDoesNotValidate) {
  // Zero is a valid unsigned number, so the reader lets it through; only validate() knows that
  // max_memory must be positive.
  const auto result = parse_config_json(with("\"max_memory\": 1073741824", "\"max_memory\": 0"));
  ASSERT_TRUE(result.has_value());
  const Status status = result->validate();
  ASSERT_FALSE(status.has_value());
  // The full message is compared, including its prefix, so a change of wording fails here.
  EXPECT_EQ(status.error().to_string(), "Configuration error: max_memory must be greater than 0");
}

}  // namespace
}  // namespace hx
