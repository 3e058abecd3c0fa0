// Reading a decimal number text into the nearest double or float.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace hx {

// The nearest double to a decimal text already checked by the caller: an
// optional sign, digits with an optional point, an optional exponent. A value
// beyond the double range is an infinity of its sign and one too small for it
// is a zero, as IEEE rounding gives; std::from_chars alone would leave the
// result untouched for both and the caller would read a stale value.
double nearest_double(std::string_view text);

// The nearest float to such a text, rounded once from its exact value, as
// Java's Float.parseFloat reads it: the float of its nearest double could
// differ, where that double is a tie between two floats the text is not.
float nearest_float(std::string_view text);

// The float a number's text reads as, `nearest` the double it was read as
// first: nearest_float(text) for a finite number written out; NaN, the
// infinities and a number no text is kept of as the float of that double.
float float_of_text(std::string_view text, double nearest);

// The double Double.parseDouble reads `text` as, and the float
// Float.parseFloat reads it as, as Java 17's FloatingDecimal reads it: white
// space (every character up to ' ') trimmed off both ends, a sign or none,
// then "NaN", "Infinity", a decimal number (digits, a point or none, at least
// one digit, an exponent or none: "1.", ".5", "1e3") or a hexadecimal one
// ("0x1.8p3": its binary exponent is required), then one of f, F, d and D or
// none ("1.5f", "2.5d"). A number's value is rounded once to the nearest
// double or float, an infinity or a zero of its sign past their range. None
// for any other text (Java's NumberFormatException), the empty one too.
std::optional<double> java_double_of_text(std::string_view text);
std::optional<float> java_float_of_text(std::string_view text);

// The refusal of a number literal with a point or an exponent, `text` as
// written (its sign included) and `value` its nearest double: Cassandra
// reads every such literal as a double first, whatever place it meets, and
// refuses one beyond a double's range (1e309), though not the words
// Infinity and -Infinity. None where the literal is read.
std::optional<std::string> float_literal_refusal(double value, std::string_view text);

}  // namespace hx
