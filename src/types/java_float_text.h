// Float.toString and Double.toString exactly as Java 17 writes them (the
// digits of its FloatingDecimal, which are not always the shortest that read
// back: Java 17 prints 1.0E23 as 9.999999999999999E22 and the float
// 3.89963712E8 with nine digits), and the JSON form Cassandra builds on them.
#pragma once

#include <string>

namespace hx {

std::string java_double_text(double value);
std::string java_float_text(float value);

// Cassandra's FloatType/DoubleType toJSONString: null for NaN and the
// infinities (JSON has no such numbers), Java's text otherwise.
std::string java_double_json(double value);
std::string java_float_json(float value);

}  // namespace hx
