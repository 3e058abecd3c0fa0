#include "driver/coverage.h"

#include <atomic>
#include <bit>
#include <cstring>

namespace hxfuzz {
namespace {

std::uint8_t g_counters[kEdgeMapSize];
std::atomic<bool> g_any{false};
thread_local std::uintptr_t t_previous = 0;

// A small table of constants, replaced round-robin: recent comparisons are
// the ones the current inputs reach.
constexpr size_t kConstantSlots = 256;
std::uint64_t g_constants[kConstantSlots];
std::uint8_t g_constant_widths[kConstantSlots];
std::atomic<size_t> g_constant_next{0};
std::atomic<size_t> g_constant_count{0};

inline void hit(std::uintptr_t pc) {
  // Mix the address so that nearby blocks spread over the map, then pair it
  // with the previous block: an edge, not just a block.
  std::uintptr_t current = (pc * 0x9E3779B97F4A7C15ull) >> 16;
  size_t index = (current ^ t_previous) & (kEdgeMapSize - 1);
  std::uint8_t& c = g_counters[index];
  if (c != 255) ++c;
  t_previous = current >> 1;
}

inline void note_constant(std::uint64_t value, std::uint8_t width) {
  // Small values are reached by the arithmetic mutations anyway.
  if (value < 256 || value == ~std::uint64_t{0}) return;
  size_t slot = g_constant_next.fetch_add(1, std::memory_order_relaxed) % kConstantSlots;
  g_constants[slot] = value;
  g_constant_widths[slot] = width;
  size_t count = g_constant_count.load(std::memory_order_relaxed);
  if (count < kConstantSlots) g_constant_count.store(count + 1, std::memory_order_relaxed);
}

constexpr std::uint8_t kBucketBits[] = {0, 1, 2, 4, 8, 8, 8, 8};

std::uint8_t bucket(std::uint8_t count) {
  if (count < 4) return kBucketBits[count];
  if (count < 8) return 8;
  if (count < 16) return 16;
  if (count < 32) return 32;
  if (count < 128) return 64;
  return 128;
}

}  // namespace

std::uint8_t* edge_counters() { return g_counters; }

void reset_edge_counters() {
  std::memset(g_counters, 0, sizeof g_counters);
  t_previous = 0;
}

bool coverage_available() { return g_any.load(std::memory_order_relaxed); }

std::vector<std::vector<std::uint8_t>> take_compared_constants() {
  std::vector<std::vector<std::uint8_t>> out;
  size_t count = g_constant_count.exchange(0);
  for (size_t i = 0; i < count; ++i) {
    std::uint64_t v = g_constants[i];
    std::uint8_t width = g_constant_widths[i];
    std::vector<std::uint8_t> little(width), big(width);
    for (std::uint8_t b = 0; b < width; ++b) {
      little[b] = static_cast<std::uint8_t>(v >> (8 * b));
      big[width - 1 - b] = little[b];
    }
    out.push_back(std::move(little));
    out.push_back(std::move(big));
  }
  return out;
}

bool CoverageMap::merge(const std::uint8_t* counters) {
  bool fresh = false;
  for (size_t i = 0; i < kEdgeMapSize; ++i) {
    if (counters[i] == 0) continue;
    std::uint8_t b = bucket(counters[i]);
    if ((seen_[i] & b) != 0) continue;
    if (seen_[i] == 0) ++edges_;
    seen_[i] |= b;
    ++features_;
    fresh = true;
  }
  return fresh;
}

}  // namespace hxfuzz

// The callbacks. Names and signatures are the sanitizer coverage interface.
extern "C" {

void __sanitizer_cov_trace_pc() {
  hxfuzz::g_any.store(true, std::memory_order_relaxed);
  hxfuzz::hit(reinterpret_cast<std::uintptr_t>(__builtin_return_address(0)));
}

void __sanitizer_cov_trace_cmp1(std::uint8_t, std::uint8_t) {}
void __sanitizer_cov_trace_cmp2(std::uint16_t, std::uint16_t) {}
// Between two variables neither side is known to be the constant: only the
// comparisons against constants and switches feed the dictionary.
void __sanitizer_cov_trace_cmp4(std::uint32_t, std::uint32_t) {}
void __sanitizer_cov_trace_cmp8(std::uint64_t, std::uint64_t) {}
void __sanitizer_cov_trace_const_cmp1(std::uint8_t, std::uint8_t) {}
void __sanitizer_cov_trace_const_cmp2(std::uint16_t a, std::uint16_t b) {
  if (a != b) hxfuzz::note_constant(a, 2);
}
void __sanitizer_cov_trace_const_cmp4(std::uint32_t a, std::uint32_t b) {
  if (a != b) hxfuzz::note_constant(a, 4);
}
void __sanitizer_cov_trace_const_cmp8(std::uint64_t a, std::uint64_t b) {
  if (a != b) hxfuzz::note_constant(a, a >> 32 ? 8 : 4);
}
void __sanitizer_cov_trace_cmpf(float, float) {}
void __sanitizer_cov_trace_cmpd(double, double) {}
void __sanitizer_cov_trace_switch(std::uint64_t value, std::uint64_t* cases) {
  // cases[0]: the number of case values; cases[1]: their width in bits.
  std::uint8_t width = static_cast<std::uint8_t>(cases[1] / 8);
  if (width == 0) width = 1;
  for (std::uint64_t i = 0; i < cases[0] && i < 8; ++i) {
    if (cases[2 + i] != value) hxfuzz::note_constant(cases[2 + i], width);
  }
}

}  // extern "C"
