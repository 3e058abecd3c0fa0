#include "base/big_number_text.h"

#include <cstring>

#include <gmp.h>

#include "base/number_text.h"

namespace hx {
namespace {

// Up to this many bytes the integer fits 64 bits and needs no GMP.
constexpr size_t kMaxFastBytes = 8;
constexpr std::uint8_t kSignBit = 0x80;

class Mpz {
 public:
  Mpz() { mpz_init(value_); }
  ~Mpz() { mpz_clear(value_); }
  Mpz(const Mpz&) = delete;
  Mpz& operator=(const Mpz&) = delete;
  mpz_ptr get() { return value_; }

 private:
  mpz_t value_;
};

// Sign and decimal digits of the magnitude of a non-empty two's-complement integer.
struct SignedDigits {
  bool negative = false;
  std::string digits;
};

SignedDigits decimal_digits(std::span<const std::uint8_t> bytes) {
  SignedDigits out;
  out.negative = (bytes[0] & kSignBit) != 0;
  if (bytes.size() <= kMaxFastBytes) {
    std::uint64_t raw = 0;
    for (const std::uint8_t b : bytes) raw = (raw << 8) | b;
    if (out.negative && bytes.size() < kMaxFastBytes) raw |= ~std::uint64_t{0} << (8 * bytes.size());
    // Negation in unsigned arithmetic: the magnitude of the minimum fits too.
    append_uint(out.digits, out.negative ? ~raw + 1 : raw);
    return out;
  }
  Mpz magnitude;
  mpz_import(magnitude.get(), bytes.size(), 1, 1, 1, 0, bytes.data());
  if (out.negative) {
    // |x| = 2^(8n) - raw for a negative n-byte two's-complement x.
    Mpz power;
    mpz_setbit(power.get(), 8 * bytes.size());
    mpz_sub(magnitude.get(), power.get(), magnitude.get());
  }
  // mpz_sizeinbase may exceed the true digit count by one; it is never short.
  out.digits.resize(mpz_sizeinbase(magnitude.get(), 10) + 1);
  mpz_get_str(out.digits.data(), 10, magnitude.get());
  out.digits.resize(std::strlen(out.digits.c_str()));
  return out;
}

}  // namespace

void append_varint_text(std::string& out, std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) {
    out.push_back('0');
    return;
  }
  const SignedDigits d = decimal_digits(bytes);
  if (d.negative) out.push_back('-');
  out.append(d.digits);
}

void append_decimal_text(std::string& out, std::int32_t scale, std::span<const std::uint8_t> unscaled,
                         std::int64_t max_padding_zeros) {
  if (unscaled.empty()) {
    out.push_back('0');
    return;
  }
  const SignedDigits d = decimal_digits(unscaled);
  const auto n = static_cast<std::int64_t>(d.digits.size());
  const std::int64_t s = scale;
  const std::int64_t zeros = s <= 0 ? -s : (s >= n ? s - n : 0);
  if (d.negative) out.push_back('-');
  if (zeros > max_padding_zeros) {
    out.push_back(d.digits[0]);
    if (n > 1) {
      out.push_back('.');
      out.append(d.digits, 1);
    }
    const std::int64_t exponent = n - 1 - s;
    out.append(exponent < 0 ? "E" : "E+");
    append_int(out, exponent);
    return;
  }
  if (s <= 0) {
    out.append(d.digits);
    out.append(static_cast<size_t>(zeros), '0');
  } else if (s < n) {
    out.append(d.digits, 0, static_cast<size_t>(n - s));
    out.push_back('.');
    out.append(d.digits, static_cast<size_t>(n - s));
  } else {
    out.append("0.");
    out.append(static_cast<size_t>(zeros), '0');
    out.append(d.digits);
  }
}

}  // namespace hx
