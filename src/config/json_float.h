// The text of a double in the configuration's JSON form and in its reading
// errors: the shortest digits that read back to the same double.
#pragma once

#include <string>

namespace hx {

// An integral value keeps a ".0" (1.0, 100000.0); magnitudes of 1e16 and
// above or below 1e-5 use an exponent (1e+16, 1.5e-7); 0.01 stays 0.01. A
// value that is not finite is written as null.
std::string json_float_text(double value);

}  // namespace hx
