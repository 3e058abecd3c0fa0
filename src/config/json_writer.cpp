/*
 * Turns a `Config` into JSON in two stages. The to_json overloads build an ordered tree, a
 * record's overload calling those of the records nested in it, and config_to_ordered_json joins
 * the four top-level sections. write_compact then walks that tree recursively and appends to a
 * single string, handling doubles itself and leaving other scalars to the library's dump. No state
 * is kept between calls.
 */
#include "config/json_writer.h"

#include "config/json_float.h"

namespace hx {
namespace {

using Json = nlohmann::ordered_json;

// The ordered Json type keeps keys as they were first assigned, so here and in the overloads below
// the order of the assignments is the order of the output. A span with secs 1 and nanos 500000000
// becomes {"secs":1,"nanos":500000000}.
Json to_json(const TimeSpan& t) {
  Json j = Json::object();
  j["secs"] = t.secs;
  j["nanos"] = t.nanos;
  return j;
}

// The key stays in its object even when the value is absent, and a present 0 is written as 0, so
// the two remain distinct. Both branches are wrapped in Json to give the conditional one type.
Json to_json(const std::optional<std::uint64_t>& v) { return v ? Json(*v) : Json(nullptr); }

Json to_json(const CompactionConfig& c) {
  Json j = Json::object();
  j["auto_compaction"] = c.auto_compaction;
  return j;
}

Json to_json(const CompressionConfig& c) {
  Json j = Json::object();
  j["enabled"] = c.enabled;
  j["algorithm"] = compression_algorithm_name(c.algorithm);
  j["level"] = c.level;
  j["min_block_size"] = c.min_block_size;
  return j;
}

Json to_json(const StorageConfig& s) {
  Json j = Json::object();
  j["max_sstable_size"] = s.max_sstable_size;
  j["memtable_size_threshold"] = s.memtable_size_threshold;
  j["compaction"] = to_json(s.compaction);
  j["block_size"] = s.block_size;
  j["compression"] = to_json(s.compression);
  j["enable_bloom_filters"] = s.enable_bloom_filters;
  // Stored in the tree as a floating-point number, which sends it through write_compact's own
  // double format.
  j["bloom_filter_fp_rate"] = s.bloom_filter_fp_rate;
  j["io_threads"] = s.io_threads;
  j["sync_mode"] = sync_mode_name(s.sync_mode);
  j["use_mmap"] = s.use_mmap;
  j["mmap_min_size_bytes"] = s.mmap_min_size_bytes;
  j["disk_access_mode"] = disk_access_mode_name(s.disk_access_mode);
  j["direct_io_memory_fraction"] = s.direct_io_memory_fraction;
  j["prefetch"] = prefetch_mode_name(s.prefetch);
  j["direct_io_prefetch_bytes"] = s.direct_io_prefetch_bytes;
  return j;
}

Json to_json(const CacheConfig& c) {
  Json j = Json::object();
  j["enabled"] = c.enabled;
  j["max_size"] = c.max_size;
  j["policy"] = cache_policy_name(c.policy);
  return j;
}

Json to_json(const AllocatorConfig& a) {
  Json j = Json::object();
  j["use_custom"] = a.use_custom;
  j["small_pool_size"] = a.small_pool_size;
  j["large_pool_size"] = a.large_pool_size;
  return j;
}

Json to_json(const MemoryConfig& m) {
  Json j = Json::object();
  j["max_memory"] = m.max_memory;
  j["block_cache"] = to_json(m.block_cache);
  j["row_cache"] = to_json(m.row_cache);
  j["query_cache"] = to_json(m.query_cache);
  j["allocator"] = to_json(m.allocator);
  return j;
}

Json to_json(const ParallelQueryConfig& p) {
  Json j = Json::object();
  j["enabled"] = p.enabled;
  j["max_threads"] = p.max_threads;
  j["min_parallel_rows"] = p.min_parallel_rows;
  return j;
}

Json to_json(const QueryConfig& q) {
  Json j = Json::object();
  j["max_execution_time"] = to_json(q.max_execution_time);
  j["max_result_rows"] = q.max_result_rows;
  j["max_result_bytes"] = q.max_result_bytes;
  j["plan_cache_size"] = q.plan_cache_size;
  j["enable_optimization"] = q.enable_optimization;
  j["parallel"] = to_json(q.parallel);
  j["query_cache_size"] = to_json(q.query_cache_size);
  j["query_parallelism"] = to_json(q.query_parallelism);
  j["analyze_iterations"] = to_json(q.analyze_iterations);
  return j;
}

Json to_json(const BackgroundTaskConfig& b) {
  Json j = Json::object();
  j["enable_stats"] = b.enable_stats;
  j["stats_interval"] = to_json(b.stats_interval);
  j["enable_cleanup"] = b.enable_cleanup;
  j["cleanup_interval"] = to_json(b.cleanup_interval);
  return j;
}

Json to_json(const PerformanceConfig& p) {
  Json j = Json::object();
  j["enable_metrics"] = p.enable_metrics;
  j["metrics_interval"] = to_json(p.metrics_interval);
  j["enable_profiling"] = p.enable_profiling;
  j["background_tasks"] = to_json(p.background_tasks);
  return j;
}

// Compact output with our own double format: nlohmann's dump writes 1.0 as
// "1.0" but 1e20 as "1e+20" and is not always shortest.
void write_compact(const Json& j, std::string& out) {
  // Recursion goes only as deep as the records nest, so it does not grow with the values held.
  switch (j.type()) {
    case Json::value_t::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [key, value] : j.items()) {
        // The comma goes before each member but the first, so none trails and an empty object
        // becomes {}.
        if (!first) out.push_back(',');
        first = false;
        // Wrapping the key in a Json string lets dump add the quotes and any escapes.
        out += Json(key).dump();
        out.push_back(':');
        write_compact(value, out);
      }
      out.push_back('}');
      break;
    }
    case Json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& value : j) {
        if (!first) out.push_back(',');
        first = false;
        write_compact(value, out);
      }
      out.push_back(']');
      break;
    }
    // Integers have value types of their own and do not come here: 9007199254740993 passed through
    // a double would come out as 9007199254740992.
    case Json::value_t::number_float:
      out += json_float_text(j.get<double>());
      break;
    // Strings, booleans, integers and null. Without an indent argument dump adds no whitespace.
    default:
      out += j.dump();
      break;
  }
}

}  // namespace

// The tree holds copies of the values, so it may outlive `config`.
nlohmann::ordered_json config_to_ordered_json(const Config& config) {
  Json j = Json::object();
  j["storage"] = to_json(config.storage);
  j["memory"] = to_json(config.memory);
  j["query"] = to_json(config.query);
  j["performance"] = to_json(config.performance);
  return j;
}

std::string config_to_json(const Config& config) {
  std::string out;
  // write_compact appends and does not clear, so `out` has to start empty.
  write_compact(config_to_ordered_json(config), out);
  return out;
}

}  // namespace hx
