#pragma once
// Edge coverage and compared constants, collected by the callbacks GCC emits
// under -fsanitize-coverage=trace-pc,trace-cmp. This file and coverage.cpp are
// built without those flags: the callbacks must not report themselves.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace hxfuzz {

inline constexpr size_t kEdgeMapSize = size_t{1} << 17;

// Hit counts of the current input, one byte per edge hash (saturating).
std::uint8_t* edge_counters();
void reset_edge_counters();

// True when any callback ran at all: a build without the flags only replays.
bool coverage_available();

// Constants the code compared input-derived values against since the last
// call, as big- and little-endian byte strings the mutator may insert.
std::vector<std::vector<std::uint8_t>> take_compared_constants();

// The accumulated coverage of every kept input: `merge` folds the current
// counters in (bucketed by hit count as AFL does) and says whether anything
// was new; `edges` is the number of distinct edges ever reached.
class CoverageMap {
 public:
  bool merge(const std::uint8_t* counters);
  size_t edges() const { return edges_; }
  size_t features() const { return features_; }

 private:
  std::vector<std::uint8_t> seen_ = std::vector<std::uint8_t>(kEdgeMapSize, 0);
  size_t edges_ = 0;
  size_t features_ = 0;
};

}  // namespace hxfuzz
