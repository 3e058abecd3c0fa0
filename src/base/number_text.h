// Text forms of numbers shared by the value renderings: decimal integers,
// zero-padded fields and the several layouts of a float's shortest digits.
#pragma once

#include <cstdint>
#include <string>

namespace hx {

// Signed decimal digits, "-" for negative values, no grouping.
void append_int(std::string& out, std::int64_t value);
void append_uint(std::string& out, std::uint64_t value);

// Decimal integer zero-padded on the left to `width` characters; a minus sign
// counts toward the width (-5 at width 3 is "-05").
void append_padded_int(std::string& out, std::int64_t value, int width);

// The shortest digits that read back as the same float, laid out without an
// exponent: 1, 0.5, 100000000000000000000, -0. NaN, inf and -inf as words.
void append_float_positional(std::string& out, double value);
void append_float_positional(std::string& out, float value);

// The shortest digits as one digit, an optional fraction and a decimal
// exponent: 1e-7, 1.5e10, 0e0, -0e0. Finite values only.
void append_float_exponent(std::string& out, double value);
void append_float_exponent(std::string& out, float value);

// Debug layout: magnitudes from 0.0001 below 1e16 (and zero) positionally
// with at least one fractional digit (1.0, -0.0), others in exponent form
// (1e16, 1.5e-5); NaN, inf and -inf as words.
void append_float_debug(std::string& out, double value);
void append_float_debug(std::string& out, float value);

// JSON number layout: decimal exponents -5 to 15 positionally with at least
// one fractional digit (1.0, 0.00001), others in exponent form (1e16, 1e-6).
// Finite values only.
void append_float_json(std::string& out, double value);

}  // namespace hx
