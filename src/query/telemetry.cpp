/*
 * Keeps one engine's query counters behind a shared mutex and derives what a finished query
 * reports from its result. Starts and errors only raise a count, while a completion goes through
 * record_query_telemetry, which stamps the result with its time before folding the same elapsed
 * time into the mean. The mean and the cache ratio are recomputed from running totals at each
 * update, so a snapshot only copies them.
 */
#include "query/telemetry.h"

#include <limits>
#include <mutex>

#include "base/ascii_case.h"
#include "base/unicode.h"

namespace hx::query {
namespace {

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kNanosPerMilli = 1'000'000;
constexpr std::uint64_t kNanosPerMicro = 1'000;

// Tests the room left above `a` before adding, since the sum itself would wrap: kU64Max - 1 plus 5
// gives kU64Max, not 3.
std::uint64_t saturating_sum(std::uint64_t a, std::uint64_t b) { return b > kU64Max - a ? kU64Max : a + b; }

// A negative count cast to unsigned would become a huge time, so it is taken as zero.
std::uint64_t nanos_of(std::chrono::nanoseconds elapsed) {
  return elapsed.count() <= 0 ? 0 : static_cast<std::uint64_t>(elapsed.count());
}

}  // namespace

void QueryStats::record_start() {
  std::unique_lock lock(mutex_);
  ++stats_.total_queries;
}

void QueryStats::record_error() {
  std::unique_lock lock(mutex_);
  ++stats_.error_queries;
}

void QueryStats::record_completion(std::chrono::nanoseconds elapsed, std::uint64_t rows_affected) {
  // The division drops the remainder: 1,999 ns adds 1 µs, and 999 ns adds nothing to the total
  // although the query still counts as completed.
  const std::uint64_t micros = nanos_of(elapsed) / kNanosPerMicro;
  std::unique_lock lock(mutex_);
  // Raised before the division below, so the first completion divides by 1. Completions of 10 and
  // 15 µs give a mean of 25 / 2 = 12.
  ++completed_queries_;
  total_execution_time_us_ = saturating_sum(total_execution_time_us_, micros);
  stats_.avg_execution_time_us = total_execution_time_us_ / completed_queries_;
  stats_.rows_affected = saturating_sum(stats_.rows_affected, rows_affected);
}

void QueryStats::record_cache_lookup(bool hit) {
  std::unique_lock lock(mutex_);
  ++cache_lookups_;
  if (hit) ++cache_hits_;
  stats_.cache_hit_ratio = static_cast<double>(cache_hits_) / static_cast<double>(cache_lookups_);
}

QueryStatsSnapshot QueryStats::snapshot() const {
  // Shared with other readers but not with an update, so the copied fields all belong to one
  // moment.
  std::shared_lock lock(mutex_);
  return stats_;
}

std::uint64_t execution_time_ms(std::chrono::nanoseconds elapsed) {
  const std::uint64_t nanos = nanos_of(elapsed);
  if (nanos == 0) return 0;
  const std::uint64_t millis = nanos / kNanosPerMilli;
  // 1 ns and 999,999 ns both report 1; 2,500,000 ns reports 2.
  return millis == 0 ? 1 : millis;
}

std::string_view telemetry_access_path_name(AccessPath path) { return access_path_name(path).value_or("unknown"); }

// The returned view points at a string literal, never into `plan_type`, so it may outlive the
// argument.
std::string_view telemetry_plan_type_name(const std::optional<std::string>& plan_type) {
  struct Name {
    std::string_view plan_type;
    std::string_view attribute;
  };
  static constexpr Name kNames[] = {
      {"TableScan", "table_scan"},     {"IndexScan", "index_scan"},   {"RangeScan", "range_scan"},
      {"PointLookup", "point_lookup"}, {"Aggregation", "aggregation"}, {"Join", "join"},
      {"Subquery", "subquery"},
  };
  if (!plan_type) return "unknown";
  for (const auto& name : kNames) {
    if (name.plan_type == *plan_type) return name.attribute;
  }
  return "other";
}

QueryTraceAttributes query_trace_attributes(const ResultSet& result) {
  return {TraceAttribute{"halvex.subsystem", "query"},
          TraceAttribute{"halvex.query.access_path", telemetry_access_path_name(result.access_path)},
          TraceAttribute{"halvex.query.plan_type", telemetry_plan_type_name(result.plan_type)}};
}

void record_query_telemetry(QueryStats& stats, ResultSet& result, std::chrono::steady_clock::time_point start,
                            std::chrono::steady_clock::time_point now) {
  const auto elapsed = now < start ? std::chrono::nanoseconds::zero() : now - start;
  result.execution_time_ms = execution_time_ms(elapsed);
  // Assembled for a tracer that this system does not have; nothing reads them.
  [[maybe_unused]] const auto attributes = query_trace_attributes(result);
  stats.record_completion(elapsed, result.rows_affected);
}

void record_query_telemetry(QueryStats& stats, ResultSet& result, std::chrono::steady_clock::time_point start) {
  record_query_telemetry(stats, result, start, std::chrono::steady_clock::now());
}

std::optional<OtelProtocol> parse_otel_protocol(std::string_view text) {
  const auto name = ascii_lower(unicode::trim_white_space(text));
  if (name == "grpc") return OtelProtocol::Grpc;
  if (name == "http" || name == "http/protobuf" || name == "http-protobuf" || name == "httpbinary") {
    return OtelProtocol::Http;
  }
  return std::nullopt;
}

}  // namespace hx::query
