#include "query/query_engine.h"

#include <chrono>
#include <limits>
#include <utility>

#include "base/ascii_case.h"
#include "base/unicode.h"
#include "cql/keyword/keyword_parser.h"
#include "cql/select/select_parser.h"
#include "cql/statement_kind.h"
#include "query/prepared_query.h"
#include "query/query_executor.h"
#include "query/query_planner.h"
#include "query/refused_statements.h"
#include "query/select_stream.h"

namespace hx::query {
namespace {

// A configured capacity; none or 0 turns the plan caches off.
std::uint64_t cache_capacity(const Config& config) { return config.query.query_cache_size.value_or(0); }

std::uint64_t unbounded_if_zero(std::uint64_t limit) { return limit == 0 ? std::numeric_limits<std::uint64_t>::max() : limit; }

}  // namespace

bool routes_to_select(std::string_view text) {
  return cql::classify_statement(text) == cql::StatementKind::Select;
}

Status check_generic_result_limits(const ResultSet& result, const QueryConfig& limits) {
  return check_result_limits(result.rows, unbounded_if_zero(limits.max_result_bytes), unbounded_if_zero(limits.max_result_rows));
}

// The generic planner and executor with their plan cache, and the prepared
// statements (which the generic planner plans too).
struct QueryEngine::GenericState {
  GenericState(const Config& config, std::shared_ptr<const StorageEngine> storage, std::shared_ptr<const Clock> clock)
      : executor(std::make_shared<const QueryExecutor>(std::move(storage), std::move(clock))),
        plans(cache_capacity(config)),
        prepared(PlanCache<std::shared_ptr<const PreparedQuery>>::kUnbounded) {}

  QueryPlanner planner;
  std::shared_ptr<const QueryExecutor> executor;
  PlanCache<QueryPlan> plans;
  // Kept as long as the engine: prepared statements are few and chosen by
  // the caller, and a handle given out must stay the cached one.
  PlanCache<std::shared_ptr<const PreparedQuery>> prepared;
};

QueryEngine::QueryEngine(Config config, std::shared_ptr<StorageEngine> storage, std::shared_ptr<const Clock> clock)
    : config_(std::move(config)),
      storage_(std::move(storage)),
      select_executor_(std::make_shared<const SelectExecutor>(storage_, clock)),
      select_plans_(std::make_unique<const SelectPlanCache>(cache_capacity(config_), select_executor_)),
      generic_(std::make_unique<GenericState>(config_, storage_, std::move(clock))) {}

QueryEngine::~QueryEngine() = default;

std::size_t QueryEngine::cached_plans() const { return generic_->plans.size(); }

std::size_t QueryEngine::prepared_statements() const { return generic_->prepared.size(); }

Result<ResultSet> QueryEngine::execute_select(std::string_view text, const ResultRowSink* sink) const {
  bool hit = false;
  std::shared_ptr<CheckedSchema> checked;
  auto plan = select_plans_->plan(text, hit, &checked);
  stats_.record_cache_lookup(hit);
  if (!plan) return fail(std::move(plan.error()));
  // The pipeline applies the result-size guard itself.
  return select_executor_->run(**plan, sink, checked.get());
}

Result<ResultSet> QueryEngine::execute_generic(std::string_view text) const {
  std::optional<QueryPlan> plan = generic_->plans.find(text);
  stats_.record_cache_lookup(plan.has_value());
  if (!plan) {
    // A statement nothing runs is refused before it is planned: no plan
    // of it is kept.
    HX_ASSIGN_OR_RETURN(cql::ParsedQuery parsed, parse_generic_statement(text));
    HX_ASSIGN_OR_RETURN(plan, generic_->planner.plan(parsed));
    generic_->plans.insert(text, *plan);
  }
  HX_ASSIGN_OR_RETURN(ResultSet result, generic_->executor->execute(*plan));
  HX_TRY(check_generic_result_limits(result, config_.query));
  return result;
}

Result<ResultSet> QueryEngine::execute(std::string_view text, const ResultRowSink* sink) const {
  return run_counted_query(stats_, [&]() -> Result<ResultSet> {
    return routes_to_select(text) ? execute_select(text, sink) : execute_generic(text);
  });
}

Result<std::shared_ptr<const PreparedQuery>> QueryEngine::prepare(std::string_view text) const {
  if (auto cached = generic_->prepared.find(text)) return std::move(*cached);
  PrepareContext context;
  context.planner = &generic_->planner;
  context.executor = generic_->executor;
  context.select_executor = select_executor_;
  if (routes_to_select(text)) {
    // A SELECT takes the plan execute() would run, from the same cache.
    bool hit = false;
    HX_ASSIGN_OR_RETURN(context.select_plan, select_plans_->plan(text, hit));
  }
  HX_ASSIGN_OR_RETURN(std::shared_ptr<const PreparedQuery> prepared, build_prepared_query(text, context));
  // Two first preparations of one text may race; both callers get the one
  // stored first, so a text has one prepared statement.
  return generic_->prepared.insert_or_get(text, std::move(prepared));
}

Result<StreamingQueryResult> QueryEngine::start_stream(std::string_view text, std::uint64_t buffer_size,
                                                       std::uint64_t chunk_size, StreamReader reader) const {
  if (!routes_to_select(text)) {
    // What execute() refuses before planning is refused as it refuses it;
    // a write, or a statement execute() would plan, is no SELECT to stream.
    if (!cql::is_write(cql::classify_statement(text))) HX_TRY(parse_generic_statement(text));
    if (reader == StreamReader::ParquetExport) {
      return fail(Error::query_execution(
          "export_parquet exports the rows of a SELECT only: run INSERT, UPDATE, DELETE and BATCH with execute"));
    }
    return fail(Error::query_execution("Streaming execution only supports SELECT queries"));
  }
  HX_ASSIGN_OR_RETURN(cql::SelectStatement statement, cql::parse_select(text));
  HX_ASSIGN_OR_RETURN(SelectPlan plan, select_executor_->plan(std::move(statement)));
  return query::execute_streaming(select_executor_, std::make_shared<const SelectPlan>(std::move(plan)), buffer_size,
                                  chunk_size);
}

Result<StreamingQueryResult> QueryEngine::execute_streaming(std::string_view text, std::uint64_t buffer_size,
                                                            std::uint64_t chunk_size, StreamReader reader) const {
  stats_.record_start();
  auto stream = start_stream(text, buffer_size, chunk_size, reader);
  if (!stream) stats_.record_error();
  return stream;
}

}  // namespace hx::query
