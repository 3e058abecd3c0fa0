#include "base/number_text.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>
#include <system_error>

namespace hx {
namespace {

// Room for the scientific form of any double: sign, 17 digits, point,
// "e", exponent sign and three exponent digits.
constexpr int kFloatCharsCapacity = 32;

// The shortest round-trip digits of a finite float: the value is
// (negative ? -1 : 1) * d.ddd * 10^exponent, where digits holds d, ddd.
struct ShortestDigits {
  bool negative = false;
  char digits[kFloatCharsCapacity] = {};
  int length = 0;
  int exponent = 0;

  std::string_view view() const { return {digits, static_cast<size_t>(length)}; }
};

// std::to_chars in scientific form without a precision gives the shortest
// digits that round-trip for the argument's own width; the layout is ours.
template <typename F>
ShortestDigits shortest_digits(F value) {
  char buf[kFloatCharsCapacity];
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  ShortestDigits out;
  const char* p = buf;
  const char* end = res.ptr;
  if (p < end && *p == '-') {
    out.negative = true;
    ++p;
  }
  for (; p < end && *p != 'e'; ++p) {
    if (*p != '.') out.digits[out.length++] = *p;
  }
  if (p < end) {
    ++p;  // 'e'
    const bool negative_exp = p < end && *p == '-';
    if (p < end && (*p == '-' || *p == '+')) ++p;
    int exp = 0;
    std::from_chars(p, end, exp);
    out.exponent = negative_exp ? -exp : exp;
  }
  return out;
}

// Positional layout of d.ddd * 10^exponent; `min_fraction` appends ".0" to
// integral values.
void append_positional(std::string& out, const ShortestDigits& d, bool min_fraction) {
  if (d.negative) out.push_back('-');
  const std::string_view digits = d.view();
  const int len = d.length;
  if (d.exponent >= len - 1) {
    out.append(digits);
    out.append(static_cast<size_t>(d.exponent - (len - 1)), '0');
    if (min_fraction) out.append(".0");
  } else if (d.exponent >= 0) {
    const auto point = static_cast<size_t>(d.exponent + 1);
    out.append(digits.substr(0, point));
    out.push_back('.');
    out.append(digits.substr(point));
  } else {
    out.append("0.");
    out.append(static_cast<size_t>(-d.exponent - 1), '0');
    out.append(digits);
  }
}

void append_exponent_form(std::string& out, const ShortestDigits& d) {
  if (d.negative) out.push_back('-');
  const std::string_view digits = d.view();
  out.push_back(digits[0]);
  if (digits.size() > 1) {
    out.push_back('.');
    out.append(digits.substr(1));
  }
  out.push_back('e');
  append_int(out, d.exponent);
}

// NaN and the infinities in the words that the display and debug forms share.
template <typename F>
bool append_non_finite_word(std::string& out, F value) {
  if (std::isnan(value)) {
    out.append("NaN");
    return true;
  }
  if (std::isinf(value)) {
    out.append(value < 0 ? "-inf" : "inf");
    return true;
  }
  return false;
}

template <typename F>
void positional(std::string& out, F value) {
  if (append_non_finite_word(out, value)) return;
  append_positional(out, shortest_digits(value), false);
}

template <typename F>
void exponent(std::string& out, F value) {
  append_exponent_form(out, shortest_digits(value));
}

template <typename F>
void debug(std::string& out, F value) {
  // Below this magnitude (zero excepted) the debug form switches to an exponent.
  constexpr F kDebugPositionalMin = static_cast<F>(1e-4);
  // From this magnitude on the debug form switches to an exponent.
  constexpr F kDebugPositionalLimit = static_cast<F>(1e16);
  if (append_non_finite_word(out, value)) return;
  const F magnitude = std::fabs(value);
  const ShortestDigits d = shortest_digits(value);
  if ((magnitude != 0 && magnitude < kDebugPositionalMin) || magnitude >= kDebugPositionalLimit) {
    append_exponent_form(out, d);
  } else {
    append_positional(out, d, true);
  }
}

}  // namespace

void append_uint(std::string& out, std::uint64_t value) {
  char buf[std::numeric_limits<std::uint64_t>::digits10 + 2];
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, res.ptr);
}

void append_int(std::string& out, std::int64_t value) {
  char buf[std::numeric_limits<std::int64_t>::digits10 + 3];
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, res.ptr);
}

void append_padded_int(std::string& out, std::int64_t value, int width) {
  char buf[std::numeric_limits<std::uint64_t>::digits10 + 2];
  const bool negative = value < 0;
  // Negate in unsigned arithmetic so that the minimum value has a magnitude.
  const std::uint64_t magnitude =
      negative ? ~static_cast<std::uint64_t>(value) + 1 : static_cast<std::uint64_t>(value);
  const auto res = std::to_chars(buf, buf + sizeof buf, magnitude);
  const int digits = static_cast<int>(res.ptr - buf);
  if (negative) out.push_back('-');
  const int pad = width - digits - (negative ? 1 : 0);
  if (pad > 0) out.append(static_cast<size_t>(pad), '0');
  out.append(buf, res.ptr);
}

void append_float_positional(std::string& out, double value) { positional(out, value); }
void append_float_positional(std::string& out, float value) { positional(out, value); }
void append_float_exponent(std::string& out, double value) { exponent(out, value); }
void append_float_exponent(std::string& out, float value) { exponent(out, value); }
void append_float_debug(std::string& out, double value) { debug(out, value); }
void append_float_debug(std::string& out, float value) { debug(out, value); }

void append_float_json(std::string& out, double value) {
  // Decimal exponents outside [kJsonPositionalMinExp, kJsonPositionalMaxExp]
  // are written in exponent form, as JSON writers with shortest digits do.
  constexpr int kJsonPositionalMinExp = -5;
  constexpr int kJsonPositionalMaxExp = 15;
  const ShortestDigits d = shortest_digits(value);
  if (d.exponent >= kJsonPositionalMinExp && d.exponent <= kJsonPositionalMaxExp) {
    append_positional(out, d, true);
  } else {
    append_exponent_form(out, d);
  }
}

}  // namespace hx
