#include "config/json_float.h"

#include <charconv>
#include <cmath>

namespace hx {
namespace {

// A finite double as its shortest round-trip digits: value = 0.digits x 10^point.
struct ShortestDigits {
  bool negative = false;
  std::string digits;  // no leading zeros except for zero itself ("0")
  int point = 0;       // position of the decimal point relative to digits
};

ShortestDigits shortest_digits(double value) {
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
  ShortestDigits out;
  std::size_t i = 0;
  if (i < text.size() && text[i] == '-') {
    out.negative = true;
    ++i;
  }
  for (; i < text.size() && text[i] != 'e'; ++i) {
    if (text[i] != '.') out.digits.push_back(text[i]);
  }
  int exponent = 0;
  if (i < text.size()) {
    std::from_chars(text.data() + i + 1 + (text[i + 1] == '+' ? 1 : 0), text.data() + text.size(), exponent);
  }
  out.point = exponent + 1;
  return out;
}

// Largest decimal-point position still written without an exponent.
constexpr int kMaxPlainPoint = 16;
// Smallest (exclusive) decimal-point position still written as 0.000ddd.
constexpr int kMinPlainPoint = -5;

}  // namespace

std::string json_float_text(double value) {
  if (!std::isfinite(value)) return "null";
  const ShortestDigits d = shortest_digits(value);
  const int length = static_cast<int>(d.digits.size());
  const int kk = d.point;
  const int k = kk - length;
  std::string out = d.negative ? "-" : "";
  if (k >= 0 && kk <= kMaxPlainPoint) {
    out += d.digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= kMaxPlainPoint) {
    out += d.digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += d.digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > kMinPlainPoint && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += d.digits;
  } else {
    out += d.digits[0];
    if (length > 1) {
      out += '.';
      out += d.digits.substr(1);
    }
    out += kk - 1 > 0 ? "e+" : "e";
    out += std::to_string(kk - 1);
  }
  return out;
}

}  // namespace hx
