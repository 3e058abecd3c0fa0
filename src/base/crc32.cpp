#include "base/crc32.h"

#include <algorithm>
#include <limits>

#include <zlib.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace hx {
namespace {

std::uint32_t crc32_zlib(std::span<const std::uint8_t> bytes, std::uint32_t crc) {
  uLong c = crc;
  while (!bytes.empty()) {
    const auto n = static_cast<uInt>(std::min<size_t>(bytes.size(), std::numeric_limits<uInt>::max()));
    c = crc32(c, bytes.data(), n);
    bytes = bytes.subspan(n);
  }
  return static_cast<std::uint32_t>(c);
}

#if defined(__x86_64__)

// Below this many bytes the table-driven routine is as fast.
constexpr size_t kFoldMinimum = 64;

// Folding constants of the reflected IEEE polynomial 0xEDB88320 for the
// carry-less-multiply method ("Fast CRC Computation for Generic Polynomials
// Using PCLMULQDQ", Intel, 2009): x^(4*128+32), x^(4*128-32) mod P; x^(128+32),
// x^(128-32) mod P; x^64 mod P; and the Barrett constants (P' and mu).
alignas(16) constexpr std::uint64_t kK1K2[2] = {0x0154442bd4, 0x01c6e41596};
alignas(16) constexpr std::uint64_t kK3K4[2] = {0x01751997d0, 0x00ccaa009e};
alignas(16) constexpr std::uint64_t kK5K0[2] = {0x0163cd6124, 0x0000000000};
alignas(16) constexpr std::uint64_t kPoly[2] = {0x01db710641, 0x01f7011641};

// `len` is at least 64 and a multiple of 16; `crc` is the running state
// (already inverted).
__attribute__((target("pclmul,sse4.1"))) std::uint32_t fold(const std::uint8_t* buf, size_t len, std::uint32_t crc) {
  const auto load = [](const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
  __m128i x1 = load(buf), x2 = load(buf + 16), x3 = load(buf + 32), x4 = load(buf + 48);
  x1 = _mm_xor_si128(x1, _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i x0 = _mm_load_si128(reinterpret_cast<const __m128i*>(kK1K2));
  buf += 64;
  len -= 64;
  while (len >= 64) {
    const __m128i x5 = _mm_clmulepi64_si128(x1, x0, 0x00);
    const __m128i x6 = _mm_clmulepi64_si128(x2, x0, 0x00);
    const __m128i x7 = _mm_clmulepi64_si128(x3, x0, 0x00);
    const __m128i x8 = _mm_clmulepi64_si128(x4, x0, 0x00);
    x1 = _mm_clmulepi64_si128(x1, x0, 0x11);
    x2 = _mm_clmulepi64_si128(x2, x0, 0x11);
    x3 = _mm_clmulepi64_si128(x3, x0, 0x11);
    x4 = _mm_clmulepi64_si128(x4, x0, 0x11);
    x1 = _mm_xor_si128(_mm_xor_si128(x1, x5), load(buf));
    x2 = _mm_xor_si128(_mm_xor_si128(x2, x6), load(buf + 16));
    x3 = _mm_xor_si128(_mm_xor_si128(x3, x7), load(buf + 32));
    x4 = _mm_xor_si128(_mm_xor_si128(x4, x8), load(buf + 48));
    buf += 64;
    len -= 64;
  }
  // Fold the four lanes into one.
  x0 = _mm_load_si128(reinterpret_cast<const __m128i*>(kK3K4));
  for (const __m128i next : {x2, x3, x4}) {
    const __m128i lo = _mm_clmulepi64_si128(x1, x0, 0x00);
    x1 = _mm_clmulepi64_si128(x1, x0, 0x11);
    x1 = _mm_xor_si128(_mm_xor_si128(x1, next), lo);
  }
  while (len >= 16) {
    const __m128i lo = _mm_clmulepi64_si128(x1, x0, 0x00);
    x1 = _mm_clmulepi64_si128(x1, x0, 0x11);
    x1 = _mm_xor_si128(_mm_xor_si128(x1, load(buf)), lo);
    buf += 16;
    len -= 16;
  }
  // 128 bits to 64.
  __m128i x2r = _mm_clmulepi64_si128(x1, x0, 0x10);
  const __m128i mask = _mm_setr_epi32(~0, 0, ~0, 0);
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2r);
  x0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kK5K0));
  x2r = _mm_srli_si128(x1, 4);
  x1 = _mm_and_si128(x1, mask);
  x1 = _mm_clmulepi64_si128(x1, x0, 0x00);
  x1 = _mm_xor_si128(x1, x2r);
  // Barrett reduction to 32 bits.
  x0 = _mm_load_si128(reinterpret_cast<const __m128i*>(kPoly));
  x2r = _mm_and_si128(x1, mask);
  x2r = _mm_clmulepi64_si128(x2r, x0, 0x10);
  x2r = _mm_and_si128(x2r, mask);
  x2r = _mm_clmulepi64_si128(x2r, x0, 0x00);
  x1 = _mm_xor_si128(x1, x2r);
  return static_cast<std::uint32_t>(_mm_extract_epi32(x1, 1));
}

bool have_clmul() {
  static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return has;
}

#endif

}  // namespace

std::uint32_t crc32_ieee(std::span<const std::uint8_t> bytes, std::uint32_t crc) {
#if defined(__x86_64__)
  if (bytes.size() >= kFoldMinimum && have_clmul()) {
    const size_t folded = bytes.size() & ~size_t{15};
    crc = ~fold(bytes.data(), folded, ~crc);
    bytes = bytes.subspan(folded);
  }
#endif
  return crc32_zlib(bytes, crc);
}

}  // namespace hx
