#include "types/value_order.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include <gmp.h>

namespace hx {
namespace {

template <typename T>
int sign_of(T a, T b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}

std::uint64_t load_u64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return v;
}

// The version-1 timestamp: time_hi (without the version nibble), time_mid,
// time_low, from the first 8 bytes.
std::uint64_t v1_timestamp(std::uint64_t msb) {
  const std::uint64_t time_low = msb >> 32;
  const std::uint64_t time_mid = (msb >> 16) & 0xFFFF;
  const std::uint64_t time_hi = msb & 0x0FFF;
  return (time_hi << 48) | (time_mid << 32) | time_low;
}

int version_of(std::uint64_t msb) { return static_cast<int>((msb >> 12) & 0xF); }

std::uint64_t zigzag(std::int64_t v) {
  return (static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63);
}

bool is_negative(std::span<const std::uint8_t> v) { return !v.empty() && (v[0] & 0x80) != 0; }

// Drops leading bytes that only repeat the sign, so equal numbers have equal
// byte strings.
std::span<const std::uint8_t> minimal_twos_complement(std::span<const std::uint8_t> v) {
  while (v.size() > 1 && ((v[0] == 0x00 && (v[1] & 0x80) == 0) || (v[0] == 0xFF && (v[1] & 0x80) != 0))) {
    v = v.subspan(1);
  }
  return v;
}

// A GMP integer holding big-endian two's-complement bytes.
class BigInt {
 public:
  explicit BigInt(std::span<const std::uint8_t> bytes) {
    mpz_init(value_);
    if (bytes.empty()) return;
    mpz_import(value_, bytes.size(), 1, 1, 1, 0, bytes.data());
    if (bytes[0] & 0x80) {  // subtract 2^(8n) for a negative number
      mpz_t modulus;
      mpz_init(modulus);
      mpz_ui_pow_ui(modulus, 2, 8 * bytes.size());
      mpz_sub(value_, value_, modulus);
      mpz_clear(modulus);
    }
  }
  BigInt(const BigInt&) = delete;
  BigInt& operator=(const BigInt&) = delete;
  ~BigInt() { mpz_clear(value_); }

  mpz_t& get() { return value_; }
  int sign() const { return mpz_sgn(value_); }
  // Number of decimal digits of the absolute value (0 for zero).
  long digits() const {
    if (mpz_sgn(value_) == 0) return 0;
    long d = static_cast<long>(mpz_sizeinbase(value_, 10));  // exact or one too many
    mpz_t bound;
    mpz_init(bound);
    mpz_ui_pow_ui(bound, 10, static_cast<unsigned long>(d - 1));
    if (mpz_cmpabs(value_, bound) < 0) --d;
    mpz_clear(bound);
    return d;
  }
  void scale_by_power_of_ten(unsigned long exponent) {
    mpz_t factor;
    mpz_init(factor);
    mpz_ui_pow_ui(factor, 10, exponent);
    mpz_mul(value_, value_, factor);
    mpz_clear(factor);
  }

 private:
  mpz_t value_;
};

}  // namespace

int compare_floats_total(double a, double b) {
  const bool a_nan = std::isnan(a);
  const bool b_nan = std::isnan(b);
  if (a_nan || b_nan) return a_nan == b_nan ? 0 : (a_nan ? 1 : -1);
  if (a < b) return -1;
  if (a > b) return 1;
  // Equal as numbers: only the zeros can still differ, by their sign.
  return sign_of(std::signbit(b), std::signbit(a));
}

int compare_uuids(const Uuid& a, const Uuid& b) {
  const std::uint64_t msb_a = load_u64(a.data());
  const std::uint64_t msb_b = load_u64(b.data());
  const int version_a = version_of(msb_a);
  const int version_b = version_of(msb_b);
  if (version_a != version_b) return sign_of(version_a, version_b);
  const int high = version_a == 1 ? sign_of(v1_timestamp(msb_a), v1_timestamp(msb_b)) : sign_of(msb_a, msb_b);
  if (high != 0) return high;
  return sign_of(load_u64(a.data() + 8), load_u64(b.data() + 8));
}

int compare_timeuuids(const Uuid& a, const Uuid& b) {
  const int high = sign_of(v1_timestamp(load_u64(a.data())), v1_timestamp(load_u64(b.data())));
  if (high != 0) return high;
  for (size_t i = 8; i < 16; ++i) {
    const int c = sign_of(static_cast<std::int8_t>(a[i]), static_cast<std::int8_t>(b[i]));
    if (c != 0) return c;
  }
  return 0;
}

int compare_durations(const DurationValue& a, const DurationValue& b) {
  if (a.months != b.months) return sign_of(zigzag(a.months), zigzag(b.months));
  if (a.days != b.days) return sign_of(zigzag(a.days), zigzag(b.days));
  return sign_of(zigzag(a.nanos), zigzag(b.nanos));
}

int compare_varints(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  if (a.empty() || b.empty()) return sign_of(!a.empty(), !b.empty());
  const bool neg_a = is_negative(a);
  const bool neg_b = is_negative(b);
  if (neg_a != neg_b) return neg_a ? -1 : 1;
  a = minimal_twos_complement(a);
  b = minimal_twos_complement(b);
  // Same sign: a longer minimal form is further from zero.
  if (a.size() != b.size()) return (a.size() > b.size()) == !neg_a ? 1 : -1;
  // Same sign and width: two's complement orders like unsigned bytes.
  const int c = std::memcmp(a.data(), b.data(), a.size());
  return sign_of(c, 0);
}

int compare_decimals(const DecimalValue& a, const DecimalValue& b) {
  BigInt ua(a.unscaled);
  BigInt ub(b.unscaled);
  const int sa = ua.sign();
  const int sb = ub.sign();
  if (sa != sb || sa == 0) return sign_of(sa, sb);
  // Same sign, both non-zero: compare the magnitudes' decimal exponents
  // (digits - scale) first, so no power of ten larger than the digits is built.
  const long exp_a = ua.digits() - static_cast<long>(a.scale);
  const long exp_b = ub.digits() - static_cast<long>(b.scale);
  if (exp_a != exp_b) return (exp_a > exp_b) == (sa > 0) ? 1 : -1;
  // Equal exponents: the scales differ by no more than the digit counts do.
  if (a.scale < b.scale) {
    ua.scale_by_power_of_ten(static_cast<unsigned long>(static_cast<long>(b.scale) - a.scale));
  } else if (b.scale < a.scale) {
    ub.scale_by_power_of_ten(static_cast<unsigned long>(static_cast<long>(a.scale) - b.scale));
  }
  return sign_of(mpz_cmp(ua.get(), ub.get()), 0);
}

}  // namespace hx
