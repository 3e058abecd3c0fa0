#include "value.h"

#include <cmath>
#include <string>

#include <fmt/format.h>

#include "error.h"
#include "base/error.h"

namespace hx::py {
namespace {

// log10(2): decimal digits per bit.
constexpr double kLog10Of2 = 0.3010299956639812;

// The interpreter's digit limit for int <-> str, or the cap when it is off
// or unreadable.
std::int64_t digit_cap() {
  try {
    nb::object limit = nb::module_::import_("sys").attr("get_int_max_str_digits")();
    const long long v = nb::cast<long long>(limit);
    if (v <= 0) return kMaxDecimalDigits;
    return std::min<std::int64_t>(v, kMaxDecimalDigits);
  } catch (nb::python_error&) {
    return kMaxDecimalDigits;  // the failure is discarded
  } catch (nb::cast_error&) {
    return kMaxDecimalDigits;
  }
}

}  // namespace

nb::object decimal_to_pydecimal(std::int32_t scale, std::span<const std::uint8_t> unscaled) {
  nb::object decimal_cls = nb::module_::import_("decimal").attr("Decimal");
  if (unscaled.empty()) return decimal_cls("0");

  nb::object from_bytes = nb::module_::import_("builtins").attr("int").attr("from_bytes");
  nb::object n = from_bytes(nb::bytes(reinterpret_cast<const char*>(unscaled.data()), unscaled.size()), "big",
                            nb::arg("signed") = true);
  if (scale == 0) return decimal_cls(n);

  const std::int64_t cap = digit_cap();
  double estimate = std::ceil((8.0 * static_cast<double>(unscaled.size()) - 1.0) * kLog10Of2);
  if (estimate < 0) estimate = 0;
  const std::int64_t scale_magnitude = std::llabs(static_cast<long long>(scale));
  if (estimate > static_cast<double>(cap) || scale_magnitude > cap) {
    raise_core_error(Error::corruption(fmt::format(
        "DECIMAL cell not representable (scale={}, unscaled_len={} bytes, cap={} digits): corrupt SSTable — "
        "refusing to stringify an unbounded integer",
        scale, unscaled.size(), cap)));
  }

  const std::string t = nb::cast<std::string>(nb::module_::import_("builtins").attr("str")(n));
  std::string text;
  if (scale < 0) {
    text = fmt::format("{}e{}", t, -static_cast<std::int64_t>(scale));
  } else {
    const bool negative = !t.empty() && t[0] == '-';
    const std::string digits = negative ? t.substr(1) : t;
    const auto s = static_cast<size_t>(scale);
    if (negative) text.push_back('-');
    if (digits.size() > s) {
      text += digits.substr(0, digits.size() - s);
      text.push_back('.');
      text += digits.substr(digits.size() - s);
    } else {
      text += "0.";
      text.append(s - digits.size(), '0');
      text += digits;
    }
  }
  return decimal_cls(text);
}

}  // namespace hx::py
