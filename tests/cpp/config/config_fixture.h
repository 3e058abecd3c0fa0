// A complete configuration document, one key per line, shared by the reading
// tests: cases edit it so that line and column numbers in the expected
// messages point into a realistic multi-line file.
#pragma once

#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace hx::config_test {

// The defaults of a four-processor machine, pretty-printed with two-space
// indentation.
inline constexpr std::string_view kBase = R"json({
  "storage": {
    "max_sstable_size": 67108864,
    "memtable_size_threshold": 16777216,
    "compaction": {
      "auto_compaction": true
    },
    "block_size": 65536,
    "compression": {
      "enabled": true,
      "algorithm": "Lz4",
      "level": 1,
      "min_block_size": 1024
    },
    "enable_bloom_filters": true,
    "bloom_filter_fp_rate": 0.01,
    "io_threads": 4,
    "sync_mode": "Normal",
    "use_mmap": false,
    "mmap_min_size_bytes": 4096,
    "disk_access_mode": "auto",
    "direct_io_memory_fraction": 0.5,
    "prefetch": "auto",
    "direct_io_prefetch_bytes": 1048576
  },
  "memory": {
    "max_memory": 1073741824,
    "block_cache": {
      "enabled": true,
      "max_size": 268435456,
      "policy": "Lru"
    },
    "row_cache": {
      "enabled": true,
      "max_size": 134217728,
      "policy": "Lru"
    },
    "query_cache": {
      "enabled": true,
      "max_size": 67108864,
      "policy": "Lru"
    },
    "allocator": {
      "use_custom": false,
      "small_pool_size": 67108864,
      "large_pool_size": 268435456
    }
  },
  "query": {
    "max_execution_time": {
      "secs": 300,
      "nanos": 0
    },
    "max_result_rows": 1000000,
    "max_result_bytes": 67108864,
    "plan_cache_size": 1000,
    "enable_optimization": true,
    "parallel": {
      "enabled": true,
      "max_threads": 4,
      "min_parallel_rows": 10000
    },
    "query_cache_size": 100,
    "query_parallelism": 4,
    "analyze_iterations": 5
  },
  "performance": {
    "enable_metrics": true,
    "metrics_interval": {
      "secs": 60,
      "nanos": 0
    },
    "enable_profiling": false,
    "background_tasks": {
      "enable_stats": true,
      "stats_interval": {
        "secs": 300,
        "nanos": 0
      },
      "enable_cleanup": true,
      "cleanup_interval": {
        "secs": 3600,
        "nanos": 0
      }
    }
  }
})json";

// `text` with the first occurrence of `from` replaced by `to`.
inline std::string replace_first(std::string text, std::string_view from, std::string_view to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << "fragment not in the document: " << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// kBase with the first occurrence of `from` replaced by `to`.
inline std::string with(std::string_view from, std::string_view to) {
  return replace_first(std::string(kBase), from, to);
}

// The value text of the record under `key` whose lines are indented by
// `indent` spaces, from its opening to its closing brace.
inline std::string block(std::string_view key, int indent) {
  const std::string pad(static_cast<std::size_t>(indent), ' ');
  const std::string tag = "\n" + pad + "\"" + std::string(key) + "\": ";
  const std::size_t start = kBase.find(tag);
  EXPECT_NE(start, std::string_view::npos) << key;
  if (start == std::string_view::npos) return {};
  const std::string close = "\n" + pad + "}";
  const std::size_t end = kBase.find(close, start + tag.size());
  return std::string(kBase.substr(start + tag.size(), end + close.size() - start - tag.size()));
}

// `text` without whitespace (the base document has none inside strings).
inline std::string compact(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') out.push_back(c);
  }
  return out;
}

inline std::string nested_arrays(int depth) {
  return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']');
}

inline std::string nested_objects(int depth) {
  std::string out;
  for (int i = 0; i < depth; ++i) out += "{\"a\":";
  out += "1";
  out.append(static_cast<std::size_t>(depth), '}');
  return out;
}

}  // namespace hx::config_test
