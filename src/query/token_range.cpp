#include "query/token_range.h"

#include <algorithm>
#include <limits>
#include <string>

#include "query/key_lookup.h"
#include "query/value_ops.h"

namespace hx::query {

namespace {

constexpr std::int64_t kMinToken = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMaxToken = std::numeric_limits<std::int64_t>::max();

bool is_start(RestrictionOp op) { return op == RestrictionOp::GreaterThan || op == RestrictionOp::GreaterThanOrEqual; }
bool is_end(RestrictionOp op) { return op == RestrictionOp::LessThan || op == RestrictionOp::LessThanOrEqual; }

// Whether every column token() names is fixed by = or IN, and restricted
// no other way: the keys are then named, and their tokens filtered.
bool keys_fixed(const std::vector<PushedRestriction>& restrictions, const std::vector<std::string>& columns) {
  for (const std::string& column : columns) {
    bool fixed = false;
    for (const PushedRestriction& r : restrictions) {
      if (r.token_columns || r.target != column) continue;
      if (r.op != RestrictionOp::Equal && r.op != RestrictionOp::In) return false;
      fixed = true;
    }
    if (!fixed) return false;
  }
  return !columns.empty();
}

// The lowest token after a start, and the highest before an end; none
// when there is none.
std::optional<std::int64_t> first_from(std::int64_t bound, bool inclusive) {
  if (inclusive) return bound;
  if (bound == kMaxToken) return std::nullopt;
  return bound + 1;
}
std::optional<std::int64_t> last_to(std::int64_t bound, bool inclusive) {
  if (inclusive) return bound;
  if (bound == kMinToken) return std::nullopt;
  return bound - 1;
}

}  // namespace

TokenSelection::TokenSelection(const std::vector<PushedRestriction>& restrictions, bool keys_named,
                               const TableSchema* scanned) {
  if (scanned != nullptr) keys_ = NamedKeys(restrictions, *scanned);
  const PushedRestriction* first = nullptr;
  for (const PushedRestriction& r : restrictions) {
    if (!r.token_columns) continue;
    if (first == nullptr) first = &r;
    restricts_ = true;
    if (r.values.empty() || !is_integer_kind(r.values.front().kind())) return;  // selects nothing
    if (r.op != RestrictionOp::Equal && !is_start(r.op) && !is_end(r.op)) return;
  }
  if (!restricts_) return;
  const bool named = keys_named || keys_fixed(restrictions, *first->token_columns);

  // Every comparison narrows the range, but one with the minimum token in
  // a range of the ring, where it bounds nothing.
  std::int64_t low = kMinToken;
  std::int64_t high = kMaxToken;
  bool empty = false;
  std::size_t equals = 0;
  std::size_t starts = 0;
  std::size_t ends = 0;
  std::optional<std::int64_t> after_start;  // the lowest token from the start on
  std::optional<std::int64_t> before_end;   // the highest up to the end
  std::int64_t start = 0;
  std::int64_t end = 0;
  for (const PushedRestriction& r : restrictions) {
    if (!r.token_columns) continue;
    const std::int64_t bound = integer_of(r.values.front());
    if (!named && bound == kMinToken) continue;
    const bool inclusive = r.op == RestrictionOp::Equal || r.op == RestrictionOp::GreaterThanOrEqual ||
                           r.op == RestrictionOp::LessThanOrEqual;
    equals += r.op == RestrictionOp::Equal ? 1 : 0;
    if (r.op == RestrictionOp::Equal || is_start(r.op)) {
      after_start = first_from(bound, inclusive);
      if (after_start) low = std::max(low, *after_start);
      empty = empty || !after_start;
    }
    if (r.op == RestrictionOp::Equal || is_end(r.op)) {
      before_end = last_to(bound, inclusive);
      if (before_end) high = std::min(high, *before_end);
      empty = empty || !before_end;
    }
    if (is_start(r.op)) {
      ++starts;
      start = bound;
    }
    if (is_end(r.op)) {
      ++ends;
      end = bound;
    }
  }
  // Named keys: a start beyond the end wraps around the ring.
  if (named && equals == 0 && starts == 1 && ends == 1 && start > end) {
    if (before_end) ranges_[count_++] = TokenBounds{kMinToken, *before_end};
    if (after_start) ranges_[count_++] = TokenBounds{*after_start, kMaxToken};
    return;
  }
  if (!empty && low <= high) ranges_[count_++] = TokenBounds{low, high};
}

bool TokenSelection::holds(std::span<const std::uint8_t> key) const {
  if (!keys_.holds(key)) return false;
  if (!restricts_) return true;
  if (key.empty()) return false;
  const std::int64_t token = ordering_token(key);
  for (std::size_t i = 0; i < count_; ++i) {
    if (token >= ranges_[i].low && token <= ranges_[i].high) return true;
  }
  return false;
}

std::optional<TokenBounds> TokenSelection::scan_bounds() const {
  if (!restricts_) return std::nullopt;
  if (count_ == 0) return TokenBounds{kMaxToken, kMinToken};  // nothing
  const TokenBounds hull{ranges_[0].low, ranges_[count_ - 1].high};
  if (hull.low == kMinToken && hull.high == kMaxToken) return std::nullopt;
  return hull;
}

}  // namespace hx::query
