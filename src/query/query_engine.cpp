#include "query/query_engine.h"

#include <chrono>
#include <utility>

#include "base/ascii_case.h"
#include "base/unicode.h"
#include "cql/select/select_parser.h"

namespace hx::query {
namespace {

constexpr std::string_view kSelectKeyword = "SELECT";

// A configured capacity; none or 0 turns the plan caches off.
std::uint64_t cache_capacity(const Config& config) { return config.query.query_cache_size.value_or(0); }

}  // namespace

bool routes_to_select(std::string_view text) {
  const std::string_view trimmed = unicode::trim_white_space(text);
  return trimmed.size() >= kSelectKeyword.size() && ascii_iequals(trimmed.substr(0, kSelectKeyword.size()), kSelectKeyword);
}

struct QueryEngine::GenericState {};

QueryEngine::QueryEngine(Config config, std::shared_ptr<StorageEngine> storage,
                         std::shared_ptr<const SchemaRegistry> registry, std::shared_ptr<const Clock> clock)
    : config_(std::move(config)),
      storage_(std::move(storage)),
      registry_(std::move(registry)),
      select_executor_(std::make_shared<const SelectExecutor>(storage_, std::move(clock))),
      select_plans_(cache_capacity(config_)),
      generic_(std::make_unique<GenericState>()) {}

QueryEngine::~QueryEngine() = default;

std::size_t QueryEngine::cached_plans() const { return 0; }

std::size_t QueryEngine::prepared_statements() const { return 0; }

Result<std::shared_ptr<const SelectPlan>> QueryEngine::cached_select_plan(std::string_view text, bool& hit) const {
  if (auto cached = select_plans_.find(text)) {
    hit = true;
    return std::move(*cached);
  }
  hit = false;
  HX_ASSIGN_OR_RETURN(cql::SelectStatement statement, cql::parse_select(text));
  HX_ASSIGN_OR_RETURN(SelectPlan plan, select_executor_->plan(std::move(statement)));
  auto shared = std::make_shared<const SelectPlan>(std::move(plan));
  select_plans_.insert(text, shared);
  return shared;
}

Result<ResultSet> QueryEngine::execute_select(std::string_view text) const {
  bool hit = false;
  auto plan = cached_select_plan(text, hit);
  stats_.record_cache_lookup(hit);
  if (!plan) return fail(std::move(plan.error()));
  // The pipeline applies the result-size guard itself.
  return select_executor_->run(**plan);
}

Result<ResultSet> QueryEngine::execute_generic(std::string_view text) const {
  (void)text;
  return fail(Error::unsupported_query("Only SELECT statements can be executed"));
}

Result<ResultSet> QueryEngine::execute(std::string_view text) const {
  return run_counted_query(stats_, [&]() -> Result<ResultSet> {
    return routes_to_select(text) ? execute_select(text) : execute_generic(text);
  });
}

Result<std::shared_ptr<const PreparedQuery>> QueryEngine::prepare(std::string_view text) const {
  (void)text;
  return fail(Error::unsupported_query("Preparing statements is not available yet"));
}

}  // namespace hx::query
