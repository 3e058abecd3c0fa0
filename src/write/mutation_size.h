// The one byte estimate of a mutation that admission control and the
// memtable's byte count share. It never encodes the mutation and never
// recurses: a walk over nested values with an explicit stack gives up after
// a fixed number of values, and "cannot be bounded" is the maximum value,
// which admission refuses.
#pragma once

#include <cstdint>
#include <limits>

#include "mutation/mutation.h"
#include "types/value.h"

namespace hx::write {

// The answer for a mutation or value too large or too deep to measure (and
// the value every saturated sum reaches).
inline constexpr std::uint64_t kUnboundedSize = std::numeric_limits<std::uint64_t>::max();
// Values the walk visits before it gives up.
inline constexpr std::uint64_t kMaxEstimateSteps = 1'000'000;
// What every mutation costs before its keys and operations.
inline constexpr std::uint64_t kMutationBaseSize = 48;

std::uint64_t estimate_value_size(const Value& value);
std::uint64_t estimate_mutation_size(const Mutation& mutation);

// a + b, stopping at the maximum value.
constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > kUnboundedSize - b ? kUnboundedSize : a + b;
}

}  // namespace hx::write
