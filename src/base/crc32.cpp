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
// For the sixteen-lane fold, in each 128-bit lane of a 512-bit register:
// x^(16*128+32), x^(16*128-32) mod P (a step), and K1, K2 (one register on).
alignas(64) constexpr std::uint64_t kWideStepK[8] = {0x011542778a, 0x01322d1430, 0x011542778a, 0x01322d1430,
                                                     0x011542778a, 0x01322d1430, 0x011542778a, 0x01322d1430};
alignas(64) constexpr std::uint64_t kWideRegisterK[8] = {0x0154442bd4, 0x01c6e41596, 0x0154442bd4, 0x01c6e41596,
                                                         0x0154442bd4, 0x01c6e41596, 0x0154442bd4, 0x01c6e41596};

// Lanes of four 128-bit folds to one, then 16-byte steps over what is
// left of `buf` (`len` a multiple of 16), then the reduction of 128 bits to
// the 32-bit state.
__attribute__((target("pclmul,sse4.1"))) std::uint32_t finish(__m128i x1, __m128i x2, __m128i x3, __m128i x4,
                                                              const std::uint8_t* buf, size_t len) {
  const auto load = [](const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
  __m128i x0 = _mm_load_si128(reinterpret_cast<const __m128i*>(kK3K4));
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

// `len` is at least 64 and a multiple of 16; `crc` is the running state
// (already inverted).
__attribute__((target("pclmul,sse4.1"))) std::uint32_t fold(const std::uint8_t* buf, size_t len, std::uint32_t crc) {
  const auto load = [](const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
  __m128i x1 = load(buf), x2 = load(buf + 16), x3 = load(buf + 32), x4 = load(buf + 48);
  x1 = _mm_xor_si128(x1, _mm_cvtsi32_si128(static_cast<int>(crc)));
  const __m128i x0 = _mm_load_si128(reinterpret_cast<const __m128i*>(kK1K2));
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
  return finish(x1, x2, x3, x4, buf, len);
}

// Bytes one step of the 512-bit fold consumes: four registers of four
// 128-bit lanes.
constexpr size_t kWideStep = 256;
// Below this many bytes the 128-bit fold is as fast: the wide one spends
// its set-up and its reduction of sixteen lanes first.
constexpr size_t kWideMinimum = 1024;

#define HX_WIDE_CLMUL_TARGET __attribute__((target("avx512f,avx512vl,vpclmulqdq,pclmul,sse4.1")))

// One fold of the four 128-bit lanes of `z` by the distance whose
// constants `k` holds, with `next` added.
HX_WIDE_CLMUL_TARGET inline __m512i fold_lanes(__m512i z, __m512i k, __m512i next) {
  // 0x96: the three-way exclusive or.
  return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(z, k, 0x00), _mm512_clmulepi64_epi128(z, k, 0x11), next,
                                   0x96);
}

// fold's work sixteen 128-bit lanes at a time (VPCLMULQDQ on 512-bit
// registers): the four-lane loop is bound by the carry-less multiplies it
// can issue, and a 13 KB chunk in cache is checked in about two thirds of
// its time (in three quarters when it comes from memory).
// `len` is at least kWideMinimum and a multiple of 16.
HX_WIDE_CLMUL_TARGET std::uint32_t fold_wide(const std::uint8_t* buf, size_t len, std::uint32_t crc) {
  __m512i z0 = _mm512_loadu_si512(buf);
  __m512i z1 = _mm512_loadu_si512(buf + 64);
  __m512i z2 = _mm512_loadu_si512(buf + 128);
  __m512i z3 = _mm512_loadu_si512(buf + 192);
  z0 = _mm512_xor_si512(z0, _mm512_castsi128_si512(_mm_cvtsi32_si128(static_cast<int>(crc))));
  buf += kWideStep;
  len -= kWideStep;
  // Each lane moves 2048 bits forward a step.
  const __m512i k_step = _mm512_load_si512(kWideStepK);
  while (len >= kWideStep) {
    z0 = fold_lanes(z0, k_step, _mm512_loadu_si512(buf));
    z1 = fold_lanes(z1, k_step, _mm512_loadu_si512(buf + 64));
    z2 = fold_lanes(z2, k_step, _mm512_loadu_si512(buf + 128));
    z3 = fold_lanes(z3, k_step, _mm512_loadu_si512(buf + 192));
    buf += kWideStep;
    len -= kWideStep;
  }
  // Four registers to one, each 512 bits on from the one before.
  const __m512i k_register = _mm512_load_si512(kWideRegisterK);
  z0 = fold_lanes(z0, k_register, z1);
  z0 = fold_lanes(z0, k_register, z2);
  z0 = fold_lanes(z0, k_register, z3);
  alignas(64) __m128i lanes[4];
  _mm512_store_si512(lanes, z0);
  return finish(lanes[0], lanes[1], lanes[2], lanes[3], buf, len);
}

#undef HX_WIDE_CLMUL_TARGET

bool have_clmul() {
  static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return has;
}

bool have_wide_clmul() {
  static const bool has = have_clmul() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
                          __builtin_cpu_supports("vpclmulqdq");
  return has;
}

std::uint32_t crc32_folded(std::span<const std::uint8_t> bytes, std::uint32_t crc, bool wide) {
  if (bytes.size() >= kFoldMinimum && have_clmul()) {
    const size_t folded = bytes.size() & ~size_t{15};
    crc = ~(wide && folded >= kWideMinimum && have_wide_clmul() ? fold_wide(bytes.data(), folded, ~crc)
                                                                : fold(bytes.data(), folded, ~crc));
    bytes = bytes.subspan(folded);
  }
  return crc32_zlib(bytes, crc);
}

#endif

}  // namespace

std::uint32_t crc32_ieee(std::span<const std::uint8_t> bytes, std::uint32_t crc) {
#if defined(__x86_64__)
  return crc32_folded(bytes, crc, true);
#else
  return crc32_zlib(bytes, crc);
#endif
}

std::uint32_t crc32_ieee_narrow(std::span<const std::uint8_t> bytes, std::uint32_t crc) {
#if defined(__x86_64__)
  return crc32_folded(bytes, crc, false);
#else
  return crc32_zlib(bytes, crc);
#endif
}

}  // namespace hx
