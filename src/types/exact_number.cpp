#include "types/exact_number.h"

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

double ExactNumber::as_double() const {
  // The text form rounds once, correctly, where dividing two doubles would
  // round three times.
  std::string text(mpz_sizeinbase(unscaled_->value, 10) + 2, '\0');
  mpz_get_str(text.data(), 10, unscaled_->value);
  text.resize(std::strlen(text.c_str()));
  text.push_back('e');
  text.append(std::to_string(-static_cast<std::int64_t>(scale_)));
  return std::strtod(text.c_str(), nullptr);
}

}  // namespace hx
