#include "base/float_text.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <locale.h>
#include <string>

#include <fmt/format.h>

namespace hx {
namespace {

// The "C" locale, so that the decimal point is "." whatever the process's
// LC_NUMERIC says.
locale_t c_locale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return locale;
}

// The nearest F (a double or a float) to a decimal text.
template <typename F>
F nearest(std::string_view text, F (*parse)(const char*, char**, locale_t)) {
  // from_chars takes no leading plus sign.
  const std::string_view unsigned_text = (!text.empty() && text[0] == '+') ? text.substr(1) : text;
  F value = 0;
  const auto res = std::from_chars(unsigned_text.data(), unsigned_text.data() + unsigned_text.size(), value);
  if (res.ec != std::errc::result_out_of_range) return value;
  // Out of range: strtod and strtof round to an infinity or a zero of the
  // right sign.
  const std::string copy(unsigned_text);
  return parse(copy.c_str(), nullptr, c_locale());
}

bool is_decimal_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(char c) { return is_decimal_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Skips a run of characters `accept` takes from `at`; returns how many.
template <typename Accept>
std::size_t skip(std::string_view text, std::size_t& at, Accept accept) {
  const std::size_t from = at;
  while (at < text.size() && accept(text[at])) ++at;
  return at - from;
}

// Digits with one point or none, at least one digit, as a number's
// significand: "1", "1.", ".5", "1.5".
bool significand(std::string_view text, std::size_t& at, bool (*digit)(char)) {
  std::size_t digits = skip(text, at, digit);
  if (at < text.size() && text[at] == '.') {
    ++at;
    digits += skip(text, at, digit);
  }
  return digits > 0;
}

// An exponent after its letter: a sign or none, then decimal digits.
bool exponent(std::string_view text, std::size_t& at) {
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
  return skip(text, at, is_decimal_digit) > 0;
}

// A number's text as FloatingDecimal.readJavaFormatString reads it.
struct JavaNumber {
  enum class Kind : std::uint8_t { Decimal, Hexadecimal, NaN, Infinity };
  Kind kind = Kind::Decimal;
  bool negative = false;
  std::string_view text;  // the number with its sign, without white space or suffix, as C reads it
};

std::optional<JavaNumber> java_number(std::string_view text) {
  auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  const bool negative = text.starts_with('-');
  std::string_view body = text.substr(negative || text.starts_with('+') ? 1 : 0);
  if (body == "NaN") return JavaNumber{JavaNumber::Kind::NaN, negative, text};
  if (body == "Infinity") return JavaNumber{JavaNumber::Kind::Infinity, negative, text};
  // One type suffix at the very end: f, F, d or D.
  if (!body.empty() && std::string_view("fFdD").find(body.back()) != std::string_view::npos) {
    body.remove_suffix(1);
    text.remove_suffix(1);
  }
  std::size_t at = 0;
  const bool hexadecimal = body.starts_with("0x") || body.starts_with("0X");
  if (hexadecimal) {
    // Hexadecimal digits and a point, then a binary exponent, required.
    at = 2;
    if (!significand(body, at, is_hex_digit) || at == body.size() || (body[at] != 'p' && body[at] != 'P')) {
      return std::nullopt;
    }
    ++at;
    if (!exponent(body, at)) return std::nullopt;
  } else {
    if (!significand(body, at, is_decimal_digit)) return std::nullopt;
    if (at < body.size() && (body[at] == 'e' || body[at] == 'E')) {
      ++at;
      if (!exponent(body, at)) return std::nullopt;
    }
  }
  if (at != body.size()) return std::nullopt;
  return JavaNumber{hexadecimal ? JavaNumber::Kind::Hexadecimal : JavaNumber::Kind::Decimal, negative, text};
}

// The nearest F of a Java number's text: `decimal` reads a decimal one,
// strto_l a hexadecimal one (C reads a hexadecimal significand and binary
// exponent as Java does, rounded once).
template <typename F>
std::optional<F> java_value(std::string_view text, F (*decimal)(std::string_view),
                            F (*strto_l)(const char*, char**, locale_t)) {
  const auto number = java_number(text);
  if (!number) return std::nullopt;
  switch (number->kind) {
    case JavaNumber::Kind::NaN: return std::numeric_limits<F>::quiet_NaN();
    case JavaNumber::Kind::Infinity:
      return number->negative ? -std::numeric_limits<F>::infinity() : std::numeric_limits<F>::infinity();
    case JavaNumber::Kind::Decimal: return decimal(number->text);
    case JavaNumber::Kind::Hexadecimal: {
      const std::string copy(number->text);
      return strto_l(copy.c_str(), nullptr, c_locale());
    }
  }
  return std::nullopt;
}

}  // namespace

double nearest_double(std::string_view text) { return nearest(text, &strtod_l); }

float nearest_float(std::string_view text) { return nearest(text, &strtof_l); }

std::optional<double> java_double_of_text(std::string_view text) {
  return java_value<double>(text, &nearest_double, &strtod_l);
}

std::optional<float> java_float_of_text(std::string_view text) {
  return java_value<float>(text, &nearest_float, &strtof_l);
}

float float_of_text(std::string_view text, double nearest) {
  return std::isfinite(nearest) && !text.empty() ? nearest_float(text) : static_cast<float>(nearest);
}

std::optional<std::string> float_literal_refusal(double value, std::string_view text) {
  if (!std::isinf(value) || text == "Infinity" || text == "-Infinity") return std::nullopt;
  return fmt::format("number {} is out of range: a literal with a point or an exponent must fit a double", text);
}

}  // namespace hx
