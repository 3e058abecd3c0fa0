#include "types/exact_number.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gmp.h>

namespace hx {

namespace {

using K = Value::Kind;

// The two's-complement bytes of n, as few as hold it (Java's toByteArray).
Bytes twos_complement(mpz_srcptr n) {
  const int sign = mpz_sgn(n);
  mpz_t work;
  mpz_init(work);
  if (sign < 0) {
    // -n - 1 has the bits of n inverted; its size fixes the byte count.
    mpz_neg(work, n);
    mpz_sub_ui(work, work, 1);
  } else {
    mpz_set(work, n);
  }
  const std::size_t bits = mpz_sgn(work) == 0 ? 0 : mpz_sizeinbase(work, 2);
  const std::size_t count = bits / 8 + 1;  // room for the sign bit
  Bytes out(count, 0);
  std::size_t written = 0;
  if (bits > 0) {
    Bytes magnitude((bits + 7) / 8, 0);
    mpz_export(magnitude.data(), &written, 1, 1, 1, 0, work);
    std::memcpy(out.data() + (count - written), magnitude.data(), written);
  }
  if (sign < 0) {
    for (std::uint8_t& b : out) b = static_cast<std::uint8_t>(~b);
  }
  mpz_clear(work);
  return out;
}

void import_twos_complement(mpz_ptr out, std::span<const std::uint8_t> bytes) {
  mpz_set_ui(out, 0);
  if (bytes.empty()) return;
  mpz_import(out, bytes.size(), 1, 1, 1, 0, bytes.data());
  if ((bytes[0] & 0x80) != 0) {
    mpz_t power;
    mpz_init(power);
    mpz_setbit(power, 8 * bytes.size());
    mpz_sub(out, out, power);
    mpz_clear(power);
  }
}

// 10^exponent; callers bound the exponent (by kMaxDecimalScaleGap, or by the
// digits of a number already held).
void power_of_ten(mpz_ptr out, std::int64_t exponent) { mpz_ui_pow_ui(out, 10, static_cast<unsigned long>(exponent)); }

Status scale_gap(std::int64_t gap) {
  if (gap > kMaxDecimalScaleGap || gap < -kMaxDecimalScaleGap) {
    return fail(Error::query_execution("Decimal scales " + std::to_string(gap) + " apart are too far to compute with"));
  }
  return {};
}

// n / d rounded half up (ties away from zero) into q; d is not zero.
void divide_rounding_half_up(mpz_ptr q, mpz_srcptr n, mpz_srcptr d) {
  mpz_t r;
  mpz_init(r);
  mpz_tdiv_qr(q, r, n, d);
  if (mpz_sgn(r) != 0) {
    mpz_abs(r, r);
    mpz_mul_2exp(r, r, 1);
    if (mpz_cmpabs(r, d) >= 0) {
      if ((mpz_sgn(n) < 0) != (mpz_sgn(d) < 0)) {
        mpz_sub_ui(q, q, 1);
      } else {
        mpz_add_ui(q, q, 1);
      }
    }
  }
  mpz_clear(r);
}

}  // namespace

struct ExactNumber::Mpz {
  Mpz() { mpz_init(value); }
  ~Mpz() { mpz_clear(value); }
  Mpz(const Mpz&) = delete;
  Mpz& operator=(const Mpz&) = delete;
  mpz_t value;
};

ExactNumber::ExactNumber() : unscaled_(std::make_unique<Mpz>()) {}
ExactNumber::~ExactNumber() = default;
ExactNumber::ExactNumber(const ExactNumber& other) : unscaled_(std::make_unique<Mpz>()), scale_(other.scale_) {
  mpz_set(unscaled_->value, other.unscaled_->value);
}
ExactNumber& ExactNumber::operator=(const ExactNumber& other) {
  if (this != &other) {
    mpz_set(unscaled_->value, other.unscaled_->value);
    scale_ = other.scale_;
  }
  return *this;
}

std::optional<ExactNumber> ExactNumber::of(const Value& v) {
  ExactNumber out;
  switch (v.kind()) {
    case K::Varint: import_twos_complement(out.unscaled_->value, v.get<K::Varint>()); return out;
    case K::Decimal: {
      const DecimalValue& d = v.get<K::Decimal>();
      import_twos_complement(out.unscaled_->value, d.unscaled);
      out.scale_ = d.scale;
      return out;
    }
    default: break;
  }
  std::int64_t n = 0;
  switch (v.kind()) {
    case K::TinyInt: n = v.get<K::TinyInt>(); break;
    case K::SmallInt: n = v.get<K::SmallInt>(); break;
    case K::Integer: n = v.get<K::Integer>(); break;
    case K::BigInt: n = v.get<K::BigInt>(); break;
    case K::Counter: n = v.get<K::Counter>(); break;
    default: return std::nullopt;
  }
  mpz_set_si(out.unscaled_->value, n);
  return out;
}

std::optional<ExactNumber> ExactNumber::parse(std::string_view text) {
  std::string digits;
  bool negative = false;
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  std::int64_t scale = 0;
  bool point = false;
  for (; i < text.size() && text[i] != 'e' && text[i] != 'E'; ++i) {
    const char c = text[i];
    if (c == '.' && !point) {
      point = true;
    } else if (c >= '0' && c <= '9') {
      digits.push_back(c);
      if (point) ++scale;
    } else {
      return std::nullopt;
    }
  }
  if (digits.empty()) return std::nullopt;
  if (i < text.size()) {
    std::int64_t exponent = 0;
    std::string_view rest = text.substr(i + 1);
    if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
    const auto res = std::from_chars(rest.data(), rest.data() + rest.size(), exponent);
    if (res.ec != std::errc{} || res.ptr != rest.data() + rest.size()) return std::nullopt;
    scale -= exponent;
  }
  if (scale < INT32_MIN || scale > INT32_MAX) return std::nullopt;
  ExactNumber out;
  if (mpz_set_str(out.unscaled_->value, digits.c_str(), 10) != 0) return std::nullopt;
  if (negative) mpz_neg(out.unscaled_->value, out.unscaled_->value);
  out.scale_ = static_cast<std::int32_t>(scale);
  return out;
}

Status ExactNumber::align(ExactNumber& other) {
  ExactNumber* low = scale_ < other.scale_ ? this : &other;
  const ExactNumber* high = scale_ < other.scale_ ? &other : this;
  const std::int64_t gap = static_cast<std::int64_t>(high->scale_) - low->scale_;
  if (gap == 0) return {};
  if (gap > kMaxDecimalScaleGap) {
    return fail(Error::query_execution("Decimal scales " + std::to_string(scale_) + " and " +
                                       std::to_string(other.scale_) + " are too far apart to compute with"));
  }
  mpz_t power;
  mpz_init(power);
  mpz_ui_pow_ui(power, 10, static_cast<unsigned long>(gap));
  mpz_mul(low->unscaled_->value, low->unscaled_->value, power);
  mpz_clear(power);
  low->scale_ = high->scale_;
  return {};
}

Status ExactNumber::add(const ExactNumber& other) {
  ExactNumber right = other;
  HX_TRY(align(right));
  mpz_add(unscaled_->value, unscaled_->value, right.unscaled_->value);
  return {};
}

Status ExactNumber::subtract(const ExactNumber& other) {
  ExactNumber right = other;
  HX_TRY(align(right));
  mpz_sub(unscaled_->value, unscaled_->value, right.unscaled_->value);
  return {};
}

Status ExactNumber::multiply(const ExactNumber& other) {
  const std::int64_t scale = static_cast<std::int64_t>(scale_) + other.scale_;
  if (scale < INT32_MIN || scale > INT32_MAX) return fail(Error::query_execution("Decimal product out of range"));
  mpz_mul(unscaled_->value, unscaled_->value, other.unscaled_->value);
  scale_ = static_cast<std::int32_t>(scale);
  return {};
}

void ExactNumber::divide_half_even(std::int64_t divisor) {
  mpz_t d, q, r;
  mpz_init_set_si(d, divisor);
  mpz_init(q);
  mpz_init(r);
  mpz_tdiv_qr(q, r, unscaled_->value, d);
  if (mpz_sgn(r) != 0) {
    // Compare twice the remainder with the divisor, both as magnitudes.
    mpz_abs(r, r);
    mpz_mul_2exp(r, r, 1);
    mpz_abs(d, d);
    const int c = mpz_cmp(r, d);
    if (c > 0 || (c == 0 && mpz_odd_p(q))) {
      // Away from zero: the quotient's sign is the exact quotient's.
      const bool negative = (mpz_sgn(unscaled_->value) < 0) != (divisor < 0);
      if (negative) {
        mpz_sub_ui(q, q, 1);
      } else {
        mpz_add_ui(q, q, 1);
      }
    }
  }
  mpz_swap(unscaled_->value, q);
  mpz_clear(d);
  mpz_clear(q);
  mpz_clear(r);
}

bool ExactNumber::is_zero() const { return mpz_sgn(unscaled_->value) == 0; }

void ExactNumber::negate() { mpz_neg(unscaled_->value, unscaled_->value); }

void ExactNumber::divide_truncating(const ExactNumber& divisor) {
  mpz_tdiv_q(unscaled_->value, unscaled_->value, divisor.unscaled_->value);
}

void ExactNumber::remainder_truncating(const ExactNumber& divisor) {
  mpz_tdiv_r(unscaled_->value, unscaled_->value, divisor.unscaled_->value);
}

std::int64_t ExactNumber::precision() const {
  if (mpz_sgn(unscaled_->value) == 0) return 1;
  // sizeinbase counts one digit too many for some values: check the power below.
  const std::size_t digits = mpz_sizeinbase(unscaled_->value, 10);
  if (digits <= 1) return 1;
  mpz_t power;
  mpz_init(power);
  mpz_ui_pow_ui(power, 10, static_cast<unsigned long>(digits - 1));
  const bool fewer = mpz_cmpabs(unscaled_->value, power) < 0;
  mpz_clear(power);
  return static_cast<std::int64_t>(fewer ? digits - 1 : digits);
}

void ExactNumber::strip_trailing_zeros() {
  if (mpz_sgn(unscaled_->value) == 0) {
    scale_ = 0;
    return;
  }
  mpz_t ten;
  mpz_init_set_ui(ten, 10);
  const std::int64_t removed = static_cast<std::int64_t>(mpz_remove(unscaled_->value, unscaled_->value, ten));
  mpz_clear(ten);
  // A scale cannot go below Java's int range; keep the zeros that would.
  const std::int64_t scale = static_cast<std::int64_t>(scale_) - removed;
  if (scale < INT32_MIN) {
    mpz_t power;
    mpz_init(power);
    power_of_ten(power, INT32_MIN - scale);
    mpz_mul(unscaled_->value, unscaled_->value, power);
    mpz_clear(power);
    scale_ = INT32_MIN;
    return;
  }
  scale_ = static_cast<std::int32_t>(scale);
}

bool ExactNumber::same_number(const ExactNumber& other) const {
  ExactNumber a = *this;
  ExactNumber b = other;
  a.strip_trailing_zeros();
  b.strip_trailing_zeros();
  return a.scale_ == b.scale_ && mpz_cmp(a.unscaled_->value, b.unscaled_->value) == 0;
}

Status ExactNumber::round_to_precision(std::int64_t digits) {
  std::int64_t excess = precision() - digits;
  while (excess > 0) {
    if (static_cast<std::int64_t>(scale_) - excess < INT32_MIN) {
      return fail(Error::query_execution("Decimal result out of range"));
    }
    mpz_t power;
    mpz_init(power);
    power_of_ten(power, excess);
    divide_rounding_half_up(unscaled_->value, unscaled_->value, power);
    mpz_clear(power);
    scale_ = static_cast<std::int32_t>(scale_ - excess);
    // Rounding up may carry into one more digit (999 -> 1000): drop it too.
    excess = precision() - digits;
  }
  return {};
}

Status ExactNumber::divide_half_up(const ExactNumber& divisor, std::int32_t scale) {
  // this / divisor * 10^scale = unscaled * 10^(scale - scale_ + divisor.scale_) / divisor.unscaled.
  const std::int64_t exponent = static_cast<std::int64_t>(scale) - scale_ + divisor.scale_;
  HX_TRY(scale_gap(exponent));
  mpz_t numerator, denominator;
  mpz_init_set(numerator, unscaled_->value);
  mpz_init_set(denominator, divisor.unscaled_->value);
  mpz_t power;
  mpz_init(power);
  power_of_ten(power, exponent < 0 ? -exponent : exponent);
  mpz_mul(exponent < 0 ? denominator : numerator, exponent < 0 ? denominator : numerator, power);
  divide_rounding_half_up(unscaled_->value, numerator, denominator);
  mpz_clear(power);
  mpz_clear(numerator);
  mpz_clear(denominator);
  scale_ = scale;
  return {};
}

Status ExactNumber::remainder(const ExactNumber& divisor) {
  // Java computes this - divideToIntegralValue(divisor) * divisor. The
  // integral quotient has the scale this.scale - divisor.scale when that is
  // not negative; below zero it keeps only as many of its trailing zeros as
  // reach that scale. The difference then has the larger scale of the two.
  ExactNumber a = *this;
  ExactNumber b = divisor;
  HX_TRY(a.align(b));
  mpz_t quotient;
  mpz_init(quotient);
  mpz_tdiv_q(quotient, a.unscaled_->value, b.unscaled_->value);
  std::int64_t result_scale = scale_;
  if (divisor.scale_ > scale_ && mpz_sgn(quotient) != 0) {
    mpz_t ten, stripped;
    mpz_init_set_ui(ten, 10);
    mpz_init(stripped);
    const auto zeros = static_cast<std::int64_t>(mpz_remove(stripped, quotient, ten));
    mpz_clear(ten);
    mpz_clear(stripped);
    result_scale = std::max<std::int64_t>(scale_, static_cast<std::int64_t>(divisor.scale_) - zeros);
  }
  mpz_clear(quotient);
  // The exact remainder at the aligned scale, then at result_scale (it
  // holds no digit below that).
  mpz_tdiv_r(a.unscaled_->value, a.unscaled_->value, b.unscaled_->value);
  const std::int64_t drop = static_cast<std::int64_t>(a.scale_) - result_scale;
  if (drop > 0) {
    mpz_t power;
    mpz_init(power);
    power_of_ten(power, drop);
    mpz_divexact(a.unscaled_->value, a.unscaled_->value, power);
    mpz_clear(power);
  }
  mpz_swap(unscaled_->value, a.unscaled_->value);
  scale_ = static_cast<std::int32_t>(result_scale);
  return {};
}

std::optional<std::int64_t> ExactNumber::as_int64() const {
  if (!mpz_fits_slong_p(unscaled_->value)) return std::nullopt;
  return static_cast<std::int64_t>(mpz_get_si(unscaled_->value));
}

void ExactNumber::divide_truncating(std::int64_t divisor) {
  mpz_t d;
  mpz_init_set_si(d, divisor);
  mpz_tdiv_q(unscaled_->value, unscaled_->value, d);
  mpz_clear(d);
}

Value ExactNumber::as_varint() const { return Value::varint(twos_complement(unscaled_->value)); }

Value ExactNumber::as_decimal() const { return Value::decimal(scale_, twos_complement(unscaled_->value)); }

std::int64_t ExactNumber::long_value() const {
  static_assert(sizeof(unsigned long) == sizeof(std::uint64_t), "mpz_get_ui must hold 64 bits");
  const mpz_srcptr n = unscaled_->value;
  const std::int64_t scale = scale_;
  // No integer part (at least as many places as digits), or a factor
  // 10^k = 2^k * 5^k with k >= 64, which leaves the low 64 bits all zero.
  if (mpz_sgn(n) == 0 || (scale > 0 && static_cast<std::size_t>(scale) >= mpz_sizeinbase(n, 10)) || scale <= -64) {
    return 0;
  }
  // The power is no larger than the number divided, or than 10^63.
  Mpz power;
  Mpz whole;
  power_of_ten(power.value, scale > 0 ? scale : -scale);
  if (scale > 0) {
    mpz_tdiv_q(whole.value, n, power.value);
  } else {
    mpz_mul(whole.value, n, power.value);
  }
  // The residue modulo 2^64, from 0 up, read back as a signed number.
  mpz_fdiv_r_2exp(whole.value, whole.value, 64);
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(mpz_get_ui(whole.value)));
}

namespace {

// unscaled "e" -scale: the number's text for strtod and strtof, which round
// it once, correctly, where dividing two doubles would round three times.
std::string scientific_text(mpz_srcptr unscaled, std::int32_t scale) {
  std::string text(mpz_sizeinbase(unscaled, 10) + 2, '\0');
  mpz_get_str(text.data(), 10, unscaled);
  text.resize(std::strlen(text.c_str()));
  text.push_back('e');
  text.append(std::to_string(-static_cast<std::int64_t>(scale)));
  return text;
}

}  // namespace

double ExactNumber::as_double() const {
  return std::strtod(scientific_text(unscaled_->value, scale_).c_str(), nullptr);
}

float ExactNumber::as_float() const {
  return std::strtof(scientific_text(unscaled_->value, scale_).c_str(), nullptr);
}

}  // namespace hx
