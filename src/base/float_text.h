// Reading a decimal number text into the nearest double.
#pragma once

#include <string_view>

namespace hx {

// The nearest double to a decimal text already checked by the caller: an
// optional sign, digits with an optional point, an optional exponent. A value
// beyond the double range is an infinity of its sign and one too small for it
// is a zero, as IEEE rounding gives; std::from_chars alone would leave the
// result untouched for both and the caller would read a stale value.
double nearest_double(std::string_view text);

}  // namespace hx
