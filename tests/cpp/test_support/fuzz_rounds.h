// Round counts for the randomised robustness loops. Under AddressSanitizer
// and UBSan every round costs several times more, and what those builds add
// (out-of-bounds reads, overflow, leaks) shows on the paths the first rounds
// already reach, so they run a tenth of the rounds; the plain build runs all.
#pragma once

namespace hx::test {

#ifdef HALVEX_SANITIZED
inline constexpr int kSanitizedRoundDivisor = 10;
#else
inline constexpr int kSanitizedRoundDivisor = 1;
#endif

// `full` rounds in a plain build, a tenth of them (at least one) under the
// sanitizers.
constexpr int fuzz_rounds(int full) {
  const int rounds = full / kSanitizedRoundDivisor;
  return rounds > 0 ? rounds : 1;
}

}  // namespace hx::test
