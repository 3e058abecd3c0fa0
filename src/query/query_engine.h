// Answers one CQL text at a time for a database: routes SELECTs through the
// SELECT pipeline and every other statement through the generic planner and
// executor, keeps planned work by statement shape (SELECTs) and query text (the rest), and counts every query in the
// statistics.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "base/error.h"
#include "config/config.h"
#include "engine/storage_engine.h"
#include "query/plan_cache.h"
#include "query/result.h"
#include "query/row_eval.h"
#include "query/select_executor.h"
#include "query/select_plan_cache.h"
#include "query/select_plan.h"
#include "query/select_stream.h"
#include "query/telemetry.h"

namespace hx::query {

struct PreparedQuery;

// Whether a text runs through the SELECT pipeline: it does when, trimmed of
// white space, it begins with the word SELECT in any letter case. Nothing
// else about the text (its length, a WHERE on some column) changes the route.
bool routes_to_select(std::string_view text);

// The result-size guard of the generic path (the SELECT pipeline guards its
// own results): a configured limit of 0 is no limit.
Status check_generic_result_limits(const ResultSet& result, const QueryConfig& limits);

class QueryEngine {
 public:
  // Both paths read schemas through the storage engine, which holds the
  // registered ones and discovers the others. `clock` is the reader's time
  // (the system clock when none is given).
  QueryEngine(Config config, std::shared_ptr<StorageEngine> storage, std::shared_ptr<const Clock> clock = nullptr);
  ~QueryEngine();
  QueryEngine(const QueryEngine&) = delete;
  QueryEngine& operator=(const QueryEngine&) = delete;

  // Counted in the statistics whatever the outcome: started, then failed or
  // completed. Plans are cached before they run. A SELECT may hand its rows
  // to `sink` as it reads them (see SelectExecutor::run).
  Result<ResultSet> execute(std::string_view text, const ResultRowSink* sink = nullptr) const;

  // Parses and plans once per distinct text; not counted as a query. What
  // execute() refuses whatever the table holds is refused with its error.
  Result<std::shared_ptr<const PreparedQuery>> prepare(std::string_view text) const;

  // A SELECT whose rows arrive one by one; counted as started, and as an
  // error when it cannot start (a stream that starts is not folded into the
  // mean time: it is not finished). Only SELECT texts stream; what
  // execute() refuses before planning is refused with its error; another
  // statement (a write) is refused naming `reader`. Every stream is planned
  // afresh.
  Result<StreamingQueryResult> execute_streaming(std::string_view text, std::uint64_t buffer_size,
                                                 std::uint64_t chunk_size,
                                                 StreamReader reader = StreamReader::Stream) const;

  QueryStatsSnapshot stats() const { return stats_.snapshot(); }

  const Config& config() const { return config_; }
  const std::shared_ptr<const SelectExecutor>& select_executor() const { return select_executor_; }

  // Entries held by the SELECT-plan cache, the generic plan cache and the
  // prepared-statement cache.
  std::size_t cached_select_plans() const { return select_plans_->size(); }
  std::size_t cached_plans() const;
  std::size_t prepared_statements() const;
  bool has_cached_select_plan(std::string_view text) const { return select_plans_->contains(text); }

 private:
  struct GenericState;

  Result<ResultSet> execute_select(std::string_view text, const ResultRowSink* sink) const;
  Result<ResultSet> execute_generic(std::string_view text) const;
  Result<StreamingQueryResult> start_stream(std::string_view text, std::uint64_t buffer_size,
                                            std::uint64_t chunk_size, StreamReader reader) const;

  Config config_;
  std::shared_ptr<StorageEngine> storage_;
  std::shared_ptr<const SelectExecutor> select_executor_;
  // The caches and statistics change under const queries: they are what the
  // engine remembers between queries, each guarded by its own locks.
  std::unique_ptr<const SelectPlanCache> select_plans_;
  mutable QueryStats stats_;
  std::unique_ptr<GenericState> generic_;
};

}  // namespace hx::query
