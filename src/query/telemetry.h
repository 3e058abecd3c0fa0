// Query statistics of one query engine, the telemetry step run for every
// query that completes, and the telemetry settings.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"

#include "query/result.h"

namespace hx::query {

// A copy of the statistics, taken under the read lock.
struct QueryStatsSnapshot {
  std::uint64_t total_queries = 0;  // started, whether they failed, completed or still run
  std::uint64_t error_queries = 0;
  std::uint64_t avg_execution_time_us = 0;  // mean over completed queries only
  double cache_hit_ratio = 0.0;  // plan-cache hits over plan-cache lookups; 0 before the first
  std::uint64_t rows_affected = 0;  // summed over completed queries
};

// The statistics of one query engine; never reset. Each update holds the
// write lock for a few arithmetic steps only.
class QueryStats {
 public:
  void record_start();
  void record_error();
  // Folds one completed query into the mean. The mean is over completed
  // queries: weighting it by every started query would let failed and
  // still-running ones drag it towards zero.
  void record_completion(std::chrono::nanoseconds elapsed, std::uint64_t rows_affected);
  // One lookup of a plan cache. The ratio is hits over lookups, so a miss
  // lowers it as a hit raises it.
  void record_cache_lookup(bool hit);
  QueryStatsSnapshot snapshot() const;

 private:
  mutable std::shared_mutex mutex_;
  QueryStatsSnapshot stats_;
  std::uint64_t completed_queries_ = 0;
  std::uint64_t total_execution_time_us_ = 0;  // saturates; 2^64 µs is half a million years
  std::uint64_t cache_lookups_ = 0;
  std::uint64_t cache_hits_ = 0;
};

// The milliseconds a result reports: 0 only for an elapsed time of exactly
// zero, else at least 1.
std::uint64_t execution_time_ms(std::chrono::nanoseconds elapsed);

// Telemetry names of a result's access path ("unknown" when none was
// recorded) and of its plan-type text ("other" for a text outside the plan
// types, compared case-sensitively; "unknown" without one).
std::string_view telemetry_access_path_name(AccessPath path);
std::string_view telemetry_plan_type_name(const std::optional<std::string>& plan_type);

struct TraceAttribute {
  std::string_view key;
  std::string_view value;
};
using QueryTraceAttributes = std::array<TraceAttribute, 3>;

// The attributes a finished query is traced with. Nothing exports them.
QueryTraceAttributes query_trace_attributes(const ResultSet& result);

// Run once per completed query: stamps `result` with its execution time and
// folds the time and the affected rows into `stats`. A clock that reads
// earlier than `start` counts as no time elapsed.
void record_query_telemetry(QueryStats& stats, ResultSet& result, std::chrono::steady_clock::time_point start,
                            std::chrono::steady_clock::time_point now);
void record_query_telemetry(QueryStats& stats, ResultSet& result, std::chrono::steady_clock::time_point start);

// Runs one query under the statistics: counted when it starts, counted as
// an error when `run` fails at whatever stage (parsing, planning, execution,
// result limits), and folded into the telemetry when it completes. Routing
// every query through here keeps the counts honest whatever path it takes.
template <typename Run>
Result<ResultSet> run_counted_query(QueryStats& stats, Run&& run) {
  const auto start = std::chrono::steady_clock::now();
  stats.record_start();
  Result<ResultSet> result = std::forward<Run>(run)();
  if (!result) {
    stats.record_error();
    return result;
  }
  record_query_telemetry(stats, *result, start);
  return result;
}

enum class OtelProtocol : std::uint8_t { Grpc = 0, Http = 1 };

// Telemetry settings as the caller assembles them. Nothing in the process
// exports traces or metrics, so no setting changes what the core does.
struct OtelConfig {
  bool enabled = false;
  std::string endpoint = "http://localhost:4317";
  OtelProtocol protocol = OtelProtocol::Grpc;
  std::string service_name = "halvex";
  std::string service_version = "0.13.0";
  double sampling_ratio = 1.0;
  std::chrono::milliseconds timeout{10000};
};

// "grpc"; "http", "http/protobuf", "http-protobuf" or "httpbinary" (ASCII
// case ignored, surrounding white space trimmed); nothing for anything else.
std::optional<OtelProtocol> parse_otel_protocol(std::string_view text);

}  // namespace hx::query
