#include "base/float_text.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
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

}  // namespace

double nearest_double(std::string_view text) { return nearest(text, &strtod_l); }

float nearest_float(std::string_view text) { return nearest(text, &strtof_l); }

float float_of_text(std::string_view text, double nearest) {
  return std::isfinite(nearest) && !text.empty() ? nearest_float(text) : static_cast<float>(nearest);
}

std::optional<std::string> float_literal_refusal(double value, std::string_view text) {
  if (!std::isinf(value) || text == "Infinity" || text == "-Infinity") return std::nullopt;
  return fmt::format("number {} is out of range: a literal with a point or an exponent must fit a double", text);
}

}  // namespace hx
