// Conversion of core values to Python objects.
#pragma once

#include <cstdint>
#include <span>

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

namespace hx::py {

namespace nb = nanobind;

// Digits beyond which a decimal's integer text is refused (the interpreter's
// own int-to-str limit, bounded by this).
inline constexpr std::int64_t kMaxDecimalDigits = 1'000'000;

// An exact decimal.Decimal of unscaled * 10^-scale. A scale or an unscaled
// integer too large for the interpreter's digit limit is refused as a
// Corruption error (raised as HalvexError). Needs the interpreter lock.
nb::object decimal_to_pydecimal(std::int32_t scale, std::span<const std::uint8_t> unscaled);

}  // namespace hx::py
