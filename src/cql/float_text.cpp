/*
 * Lets std::to_chars find the shortest digits that round-trip, then lays those digits out again,
 * either plain or with an exponent; NaN, infinities and zero return before that step.
 */
#include "cql/float_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace hx::cql {

// Magnitudes outside [kExpLow, kExpHigh) are written in exponent form.
constexpr double kExpLow = 1e-4;
constexpr double kExpHigh = 1e16;

std::string float_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  std::string out;
  // signbit also sees the sign of negative zero, which value < 0 would miss: -0.0 gives -0.0.
  if (std::signbit(value)) out.push_back('-');
  const double abs = std::fabs(value);
  if (abs == 0) return out + "0.0";

  // Shortest round-trip digits in scientific form: d[.ddd]e(+|-)xx.
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, abs, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  const auto e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos)) {
    if (c != '.') digits.push_back(c);
  }
  const int exp = std::atoi(std::string(sci.substr(e_pos + 1)).c_str());

  if (abs < kExpLow || abs >= kExpHigh) {
    out.push_back(digits[0]);
    if (digits.size() > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out += "e" + std::to_string(exp);
    return out;
  }
  // exp + 1 digits stand before the point: 123.45 has digits 12345 and exp 2, so it splits into
  // 123 and 45; 1200 has digits 12 and exp 3, so two zeros are added.
  if (exp >= 0) {
    const auto int_len = static_cast<std::size_t>(exp) + 1;
    if (digits.size() <= int_len) {
      out += digits;
      out.append(int_len - digits.size(), '0');
      out += ".0";
    } else {
      out.append(digits, 0, int_len);
      out.push_back('.');
      out.append(digits, int_len);
    }
  } else {
    out += "0.";
    // 1.5e-4 has digits 15 and exp -4: three zeros give 0.00015.
    out.append(static_cast<std::size_t>(-exp - 1), '0');
    out += digits;
  }
  return out;
}

}  // namespace hx::cql
