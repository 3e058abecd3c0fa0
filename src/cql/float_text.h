// The text form of a 64-bit float in statement trees and token renderings.
#pragma once

#include <string>

namespace hx::cql {

// Shortest decimal form that reads back to the same value, with at least one
// fractional digit (2.0, 0.5); exponent form when the magnitude is at least
// 1e16 or below 1e-4 and not zero (1e16, 1.5e-7); NaN, inf and -inf.
std::string float_text(double value);

}  // namespace hx::cql
