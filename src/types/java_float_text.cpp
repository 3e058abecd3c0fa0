// The digit generation of Java 17's FloatingDecimal (BinaryToASCIIBuffer):
// an exact integer path for values that are whole numbers of few bits, then
// Steele & White / dtoa-style digit generation with an estimated decimal
// exponent, in 32-bit, 64-bit or big-integer arithmetic chosen by size, each
// with its own stopping test, and the final round-up. Java's wrapping integer
// arithmetic is reproduced where the original relies on it.
#include "types/java_float_text.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include <gmp.h>

namespace hx {
namespace {

// Layout of a double's bits: the significand field lies below the hidden bit, and kExpOne is the
// exponent field of 1.0, so ORing it with a significand gives a double from 1 up to 2.
constexpr int kExpShift = 52;  // double significand bits after the hidden one
constexpr std::int64_t kFractHob = std::int64_t{1} << kExpShift;
constexpr std::int64_t kSignifMask = kFractHob - 1;
constexpr std::int64_t kExpOne = std::int64_t{1023} << kExpShift;
constexpr int kExpBias = 1023;
// A whole number whose top bit is bit 62 still fits a signed 64-bit integer, so the exact integer
// path stops there.
constexpr int kMaxSmallBinExp = 62;
constexpr int kMinSmallBinExp = -(63 / 3);
constexpr int kSingleExpShift = 23;
constexpr int kSingleExpBias = 127;

// Bits that 5^n takes, for n from 0 to 26: 5^3 = 125 takes 7. Through n5bits the table decides
// which width of arithmetic dtoa may use.
constexpr int kN5Bits[] = {0,  3,  5,  7,  10, 12, 14, 17, 19, 21, 24, 26, 28, 31,
                           33, 35, 38, 40, 42, 45, 47, 49, 52, 54, 56, 59, 61};
constexpr int kN5BitsCount = sizeof(kN5Bits) / sizeof(kN5Bits[0]);
// Indexed by a count p of low bits that carry no precision: the floor of log10(2^p), the decimal
// digits they make meaningless. For p = 10, 2^10 = 1024 gives 3.
constexpr int kInsignificantDigitsNumber[] = {0,  0,  0,  0,  1,  1,  1,  2,  2,  2,  3,  3,  3,  3,  4,  4,
                                              4,  5,  5,  5,  6,  6,  6,  6,  7,  7,  7,  8,  8,  8,  9,  9,
                                              9,  9,  10, 10, 10, 11, 11, 11, 12, 12, 12, 12, 13, 13, 13, 14,
                                              14, 14, 15, 15, 15, 15, 16, 16, 16, 17, 17, 17, 18, 18, 18, 19};
constexpr int kInsignificantCount = sizeof(kInsignificantDigitsNumber) / sizeof(int);

// Overflow is not checked, so n must be at most 27. The calls in dtoa stay below that because
// n5bits has first bounded the products under 64 bits.
std::int64_t pow5(int n) {
  std::int64_t v = 1;
  for (int i = 0; i < n; ++i) v *= 5;
  return v;
}

// Java int and long arithmetic wraps.
std::int32_t wrap32(std::int64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); }
// Multiplies as unsigned, which wraps; overflow of signed operands would be undefined behaviour in
// C++.
std::int32_t mul32(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
}
std::int32_t shl32(std::int32_t a, int s) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) << s); }
std::int64_t mul64(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) * static_cast<std::uint64_t>(b));
}
std::int64_t shl64(std::int64_t a, int s) { return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) << s); }

// Owns one GMP integer for the length of a scope. Copying is deleted because two objects sharing
// the same limbs would both clear them.
class Mpz {
 public:
  Mpz() { mpz_init(v_); }
  ~Mpz() { mpz_clear(v_); }
  Mpz(const Mpz&) = delete;
  Mpz& operator=(const Mpz&) = delete;
  mpz_ptr get() { return v_; }

 private:
  mpz_t v_;
};

// Sets out to 5^p5 * 2^p2. Both exponents must be zero or more, since they are cast to unsigned
// types.
void set_pow52(mpz_ptr out, int p5, int p2) {
  mpz_ui_pow_ui(out, 5, static_cast<unsigned long>(p5));
  mpz_mul_2exp(out, out, static_cast<mp_bitcnt_t>(p2));
}

// Stands for 0.d1d2d3... times 10^dec_exponent, the digits being `count` characters from index
// `first`. 1200 is held as "12" with dec_exponent 4.
struct Digits {
  char digits[24] = {};
  int first = 0;
  int count = 0;
  int dec_exponent = 0;
};

// Writes a whole number from its last digit to its first, dropping trailing zeros into the
// exponent. For 1200 the two zeros raise it to 2, storing '2' to 3, and the final step to 4.
// lvalue must be above zero, or the loop that strips zeros would not end.
void develop_long_digits(Digits& out, int dec_exponent, std::int64_t lvalue, int insignificant) {
  if (insignificant != 0) {
    // 5^n shifted left by n is 10^n. The digits below it are rounded half up, so 1099511627776
    // with four insignificant digits leaves 7776 and becomes 109951163.
    const std::int64_t pow10 = pow5(insignificant) << insignificant;
    const std::int64_t residue = lvalue % pow10;
    lvalue /= pow10;
    dec_exponent += insignificant;
    if (residue >= (pow10 >> 1)) ++lvalue;
  }
  // A positive 64-bit value has at most 19 digits, so filling leftwards from index 19 stays inside
  // the buffer.
  int digitno = 19;
  int c = static_cast<int>(lvalue % 10);
  lvalue /= 10;
  while (c == 0) {
    ++dec_exponent;
    c = static_cast<int>(lvalue % 10);
    lvalue /= 10;
  }
  while (lvalue != 0) {
    out.digits[digitno--] = static_cast<char>('0' + c);
    ++dec_exponent;
    c = static_cast<int>(lvalue % 10);
    lvalue /= 10;
  }
  out.digits[digitno] = static_cast<char>('0' + c);
  out.dec_exponent = dec_exponent + 1;
  out.first = digitno;
  out.count = 20 - digitno;
}

// Estimates floor(log10(value)) from the tangent to log10 at 1.5. The tangent lies above the
// curve, so the result can be one too high: 9.9 gives about 1.003, hence 1, where the true floor
// is 0. dtoa corrects this when its first digit comes out as 0.
int estimate_dec_exp(std::int64_t fract_bits, int bin_exp) {
  const double d2 = std::bit_cast<double>(kExpOne | (fract_bits & kSignifMask));
  const double d = (d2 - 1.5) * 0.289529654 + 0.176091259 + static_cast<double>(bin_exp) * 0.301029995663981;
  const auto bits = std::bit_cast<std::int64_t>(d);
  const int exponent = static_cast<int>((bits >> kExpShift) & 0x7FF) - kExpBias;
  const bool negative = bits < 0;
  if (exponent >= 0 && exponent < 52) {
    const std::int64_t mask = kSignifMask >> exponent;
    const int r = static_cast<int>(((bits & kSignifMask) | kFractHob) >> (kExpShift - exponent));
    // The shift truncates towards zero, so a negative number with fraction bits set needs one less
    // to be a floor: -2.5 gives r = 2 and returns -3.
    return negative ? (((mask & bits) == 0) ? -r : -r - 1) : r;
  }
  if (exponent < 0) return ((bits & ~(std::int64_t{1} << 63)) == 0) ? 0 : (negative ? -1 : 0);
  return static_cast<int>(d);
}

// Adds one to the last digit and carries through nines: 1299 becomes 1300. When all are nines, 999
// becomes 100 with the exponent one higher. The count does not change, so zeros left by a carry
// stay among the digits.
void roundup(Digits& d) {
  int i = d.first + d.count - 1;
  char q = d.digits[i];
  if (q == '9') {
    while (q == '9' && i > d.first) {
      d.digits[i] = '0';
      q = d.digits[--i];
    }
    if (q == '9') {
      d.dec_exponent += 1;
      d.digits[d.first] = '1';
      return;
    }
  }
  d.digits[i] = static_cast<char>(q + 1);
}

// Past the table 3 bits per factor of 5 is an overestimate, which can only push dtoa towards wider
// arithmetic.
int n5bits(int i) { return i < kN5BitsCount ? kN5Bits[i] : i * 3; }

// Takes a value of fract_bits * 2^(bin_exp - 52), with the leading one at bit 52, so fract_bits
// must not be zero. n_significant_bits is the precision of the source type, which sets how many
// digits are worth printing.
Digits dtoa(int bin_exp, std::int64_t fract_bits, int n_significant_bits) {
  Digits out;
  const int tail_zeros = std::countr_zero(static_cast<std::uint64_t>(fract_bits));
  const int n_fract_bits = kExpShift + 1 - tail_zeros;
  // Bits right of the binary point. 2.5 is 1.01 in binary times 2^1: n_fract_bits is 3, so 3 - 1 -
  // 1 = 1. Zero means a whole number.
  const int n_tiny_bits = std::max(0, n_fract_bits - bin_exp - 1);
  if (bin_exp <= kMaxSmallBinExp && bin_exp >= kMinSmallBinExp) {
    // Whole numbers of few bits: their exact digits, less the insignificant ones.
    if (n_tiny_bits == 0 && n_fract_bits < 64) {
      int insignificant = 0;
      if (bin_exp > n_significant_bits) {
        // For the float 2^40, p2 = 40 - 24 - 1 = 15 and the table gives 4 digits to round away,
        // which ends as 1.09951163E12.
        const int p2 = bin_exp - n_significant_bits - 1;
        insignificant = (p2 > 1 && p2 < kInsignificantCount) ? kInsignificantDigitsNumber[p2] : 0;
      }
      if (bin_exp >= kExpShift) {
        fract_bits = shl64(fract_bits, bin_exp - kExpShift);
      } else {
        // Only zero bits are shifted out, since n_tiny_bits is 0 here.
        fract_bits = static_cast<std::int64_t>(static_cast<std::uint64_t>(fract_bits) >> (kExpShift - bin_exp));
      }
      develop_long_digits(out, 0, fract_bits, insignificant);
      return out;
    }
  }
  int dec_exp = estimate_dec_exp(fract_bits, bin_exp);
  // Sets up integers B, S and M as powers of 5 and 2, so that B / S is the value over 10^dec_exp
  // and M / S is half the gap between neighbouring values on the same scale. Multiplying all three
  // by 2^n_tiny_bits keeps B whole.
  const int b5 = std::max(0, -dec_exp);
  int b2 = b5 + n_tiny_bits + bin_exp;
  const int s5 = std::max(0, dec_exp);
  int s2 = s5 + n_tiny_bits;
  const int m5 = b5;
  int m2 = b2 - n_significant_bits;
  fract_bits = static_cast<std::int64_t>(static_cast<std::uint64_t>(fract_bits) >> tail_zeros);
  b2 -= n_fract_bits - 1;
  const int common = std::min(b2, s2);
  b2 -= common;
  s2 -= common;
  m2 -= common;
  // For a power of two the neighbour below is only half as far away, so the tolerance is halved.
  if (n_fract_bits == 1) m2 -= 1;
  // M must be whole too: a negative exponent is brought to zero by scaling B and S by the same
  // power of two.
  if (m2 < 0) {
    b2 -= m2;
    s2 -= m2;
    m2 = 0;
  }
  int ndigit = 0;
  bool low = false;
  bool high = false;
  std::int64_t low_digit_difference = 0;
  int q = 0;
  // Upper bounds for the bits of B and of 10 * S. The remainder times ten stays below 10 * S, so
  // these two decide the arithmetic for the whole loop.
  const int b_bits = n_fract_bits + b2 + n5bits(b5);
  const int ten_s_bits = s2 + 1 + n5bits(s5 + 1);
  // A leading 0 means the exponent estimate was one too high, so it is dropped; with `high` set it
  // is kept, as rounding up will make it 1. For very small or large exponents the stop flags are
  // cleared to force another digit: the least double prints as 4.9E-324, though 5 alone would
  // identify it.
  const auto first_digit = [&] {
    if (q == 0 && !high) {
      --dec_exp;
    } else {
      out.digits[ndigit++] = static_cast<char>('0' + q);
    }
    if (dec_exp < -3 || dec_exp >= 8) high = low = false;
  };
  if (b_bits < 64 && ten_s_bits < 64) {
    if (b_bits < 32 && ten_s_bits < 32) {
      std::int32_t b = shl32(mul32(wrap32(fract_bits), static_cast<std::int32_t>(pow5(b5))), b2);
      const std::int32_t s = shl32(static_cast<std::int32_t>(pow5(s5)), s2);
      std::int32_t m = shl32(static_cast<std::int32_t>(pow5(m5)), m2);
      const std::int32_t tens = mul32(s, 10);
      q = b / s;
      b = mul32(10, b % s);
      m = mul32(m, 10);
      // `low` means that cutting off here stays within the tolerance, `high` that rounding the
      // last digit up does. Either one ends the digits.
      low = b < m;
      high = wrap32(std::int64_t{b} + m) > tens;
      first_digit();
      while (!low && !high) {
        q = b / s;
        b = mul32(10, b % s);
        m = mul32(m, 10);
        if (m > 0) {
          low = b < m;
          high = wrap32(std::int64_t{b} + m) > tens;
        } else {
          // m grows tenfold with each digit and may wrap. A result of zero or below stands for one
          // beyond both b and tens, so both tests count as met.
          low = high = true;
        }
        out.digits[ndigit++] = static_cast<char>('0' + q);
      }
      // Its sign tells whether the remainder is below, at or above half a digit. Doubling b may
      // wrap, but the true difference lies between -tens and tens, so the wrapped subtraction
      // still gives it.
      low_digit_difference = wrap32(std::int64_t{shl32(b, 1)} - tens);
    } else {
      std::int64_t b = shl64(mul64(fract_bits, pow5(b5)), b2);
      const std::int64_t s = shl64(pow5(s5), s2);
      std::int64_t m = shl64(pow5(m5), m2);
      const std::int64_t tens = mul64(s, 10);
      q = static_cast<int>(b / s);
      b = mul64(10, b % s);
      m = mul64(m, 10);
      low = b < m;
      high = static_cast<std::int64_t>(static_cast<std::uint64_t>(b) + static_cast<std::uint64_t>(m)) > tens;
      first_digit();
      while (!low && !high) {
        q = static_cast<int>(b / s);
        b = mul64(10, b % s);
        m = mul64(m, 10);
        if (m > 0) {
          low = b < m;
          high = static_cast<std::int64_t>(static_cast<std::uint64_t>(b) + static_cast<std::uint64_t>(m)) > tens;
        } else {
          low = high = true;
        }
        out.digits[ndigit++] = static_cast<char>('0' + q);
      }
      low_digit_difference = static_cast<std::int64_t>(static_cast<std::uint64_t>(shl64(b, 1)) -
                                                        static_cast<std::uint64_t>(tens));
    }
  } else {
    Mpz S, B, M, ten_s, sum, quotient;
    set_pow52(S.get(), s5, s2);
    set_pow52(B.get(), b5, b2);
    mpz_mul_ui(B.get(), B.get(), static_cast<unsigned long>(fract_bits));
    // M starts already multiplied by ten, to match B, which quo_rem multiplies by ten before the
    // first comparison.
    set_pow52(M.get(), m5 + 1, m2 + 1);
    set_pow52(ten_s.get(), s5 + 1, s2 + 1);
    const auto quo_rem = [&] {
      mpz_tdiv_qr(quotient.get(), B.get(), B.get(), S.get());
      mpz_mul_ui(B.get(), B.get(), 10);
      return static_cast<int>(mpz_get_ui(quotient.get()));
    };
    const auto compare = [&] {
      low = mpz_cmp(B.get(), M.get()) < 0;
      mpz_add(sum.get(), B.get(), M.get());
      // Equality counts as `high` here, while the 32-bit and 64-bit paths need a sum above tens.
      // Making them agree would change the digits of some values.
      high = mpz_cmp(ten_s.get(), sum.get()) <= 0;
    };
    q = quo_rem();
    compare();
    first_digit();
    while (!low && !high) {
      q = quo_rem();
      mpz_mul_ui(M.get(), M.get(), 10);
      compare();
      out.digits[ndigit++] = static_cast<char>('0' + q);
    }
    if (high && low) {
      mpz_mul_2exp(B.get(), B.get(), 1);
      low_digit_difference = mpz_cmp(B.get(), ten_s.get());
    }
  }
  out.dec_exponent = dec_exp + 1;
  out.first = 0;
  out.count = ndigit;
  if (high) {
    if (low) {
      // When both directions are within tolerance the nearer one wins, and a tie goes to the even
      // digit. The character's low bit is the digit's parity, as '0' is 48.
      if (low_digit_difference == 0) {
        if (((out.digits[out.first + out.count - 1]) & 1) != 0) roundup(out);
      } else if (low_digit_difference > 0) {
        roundup(out);
      }
    } else {
      roundup(out);
    }
  }
  return out;
}

// Plain notation covers 10^-3 up to but not including 10^7, exponent notation the rest, with at
// least one digit after the point in each. "12" with exponent 4 gives 1200.0, "1" with -2 gives
// 0.001, and "1" with 8 gives 1.0E7.
std::string layout(bool negative, const Digits& d) {
  std::string out;
  if (negative) out.push_back('-');
  const char* digits = d.digits + d.first;
  const int n = d.count;
  const int e = d.dec_exponent;
  if (e > 0 && e < 8) {
    const int int_len = std::min(n, e);
    out.append(digits, static_cast<size_t>(int_len));
    if (int_len < e) {
      out.append(static_cast<size_t>(e - int_len), '0');
      out.append(".0");
    } else {
      out.push_back('.');
      if (int_len < n) {
        out.append(digits + int_len, static_cast<size_t>(n - int_len));
      } else {
        out.push_back('0');
      }
    }
  } else if (e <= 0 && e > -3) {
    out.append("0.");
    out.append(static_cast<size_t>(-e), '0');
    out.append(digits, static_cast<size_t>(n));
  } else {
    out.push_back(digits[0]);
    out.push_back('.');
    if (n > 1) {
      out.append(digits + 1, static_cast<size_t>(n - 1));
    } else {
      out.push_back('0');
    }
    out.push_back('E');
    out.append(std::to_string(e - 1));
  }
  return out;
}

}  // namespace

std::string java_double_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-Infinity" : "Infinity";
  const auto bits = std::bit_cast<std::int64_t>(value);
  // The sign comes from the bit, not from a comparison with zero, so that -0.0 keeps its minus.
  const bool negative = bits < 0;
  std::int64_t fract_bits = bits & kSignifMask;
  int bin_exp = static_cast<int>((bits >> kExpShift) & 0x7FF);
  int n_significant_bits = 0;
  if (bin_exp == 0) {
    if (fract_bits == 0) return negative ? "-0.0" : "0.0";
    const int leading_zeros = std::countl_zero(static_cast<std::uint64_t>(fract_bits));
    // A subnormal has no hidden bit: its top set bit is moved to bit 52 and the exponent lowered
    // to match. The least double shifts by 52, giving 1 - 52 - 1023 = -1074 with one significant
    // bit.
    const int shift = leading_zeros - (63 - kExpShift);
    fract_bits <<= shift;
    bin_exp = 1 - shift;
    n_significant_bits = 64 - leading_zeros;
  } else {
    fract_bits |= kFractHob;
    n_significant_bits = kExpShift + 1;
  }
  bin_exp -= kExpBias;
  return layout(negative, dtoa(bin_exp, fract_bits, n_significant_bits));
}

std::string java_float_text(float value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-Infinity" : "Infinity";
  const auto bits = std::bit_cast<std::int32_t>(value);
  const bool negative = bits < 0;
  std::int32_t fract_bits = bits & ((1 << kSingleExpShift) - 1);
  int bin_exp = (bits >> kSingleExpShift) & 0xFF;
  int n_significant_bits = 0;
  if (bin_exp == 0) {
    if (fract_bits == 0) return negative ? "-0.0" : "0.0";
    const int leading_zeros = std::countl_zero(static_cast<std::uint32_t>(fract_bits));
    const int shift = leading_zeros - (31 - kSingleExpShift);
    fract_bits <<= shift;
    bin_exp = 1 - shift;
    n_significant_bits = 32 - leading_zeros;
  } else {
    fract_bits |= 1 << kSingleExpShift;
    n_significant_bits = kSingleExpShift + 1;
  }
  bin_exp -= kSingleExpBias;
  // The significand is widened to a double's layout so that dtoa serves both types, but the
  // precision passed on is still the float's; with 53 bits 0.1f would print the digits of its
  // exact double value.
  return layout(negative, dtoa(bin_exp, std::int64_t{fract_bits} << (kExpShift - kSingleExpShift), n_significant_bits));
}

std::string java_double_json(double value) {
  return std::isfinite(value) ? java_double_text(value) : "null";
}

std::string java_float_json(float value) { return std::isfinite(value) ? java_float_text(value) : "null"; }

}  // namespace hx
