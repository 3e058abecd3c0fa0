#include "query/token_range.h"

#include <algorithm>
#include <limits>

#include "query/value_ops.h"

namespace hx::query {

namespace {

constexpr std::int64_t kMinToken = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMaxToken = std::numeric_limits<std::int64_t>::max();

}  // namespace

std::optional<TokenBounds> scan_token_bounds(const std::vector<PushedRestriction>& restrictions) {
  TokenBounds bounds{kMinToken, kMaxToken};
  bool any = false;
  for (const PushedRestriction& r : restrictions) {
    if (!r.token_columns) continue;
    if (r.values.empty() || !is_integer_kind(r.values.front().kind())) return std::nullopt;
    const std::int64_t bound = integer_of(r.values.front());
    any = true;
    switch (r.op) {
      case RestrictionOp::Equal:
        bounds.low = std::max(bounds.low, bound);
        bounds.high = std::min(bounds.high, bound);
        break;
      case RestrictionOp::GreaterThan:
        if (bound == kMaxToken) return TokenBounds{kMaxToken, kMinToken};  // nothing lies above
        bounds.low = std::max(bounds.low, bound + 1);
        break;
      case RestrictionOp::GreaterThanOrEqual: bounds.low = std::max(bounds.low, bound); break;
      case RestrictionOp::LessThan:
        if (bound == kMinToken) return TokenBounds{kMaxToken, kMinToken};
        bounds.high = std::min(bounds.high, bound - 1);
        break;
      case RestrictionOp::LessThanOrEqual: bounds.high = std::min(bounds.high, bound); break;
      default: return std::nullopt;
    }
  }
  if (!any) return std::nullopt;
  return bounds;
}

}  // namespace hx::query
