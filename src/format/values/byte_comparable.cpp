/*
 * Turns CQL values, clustering keys and partition keys into byte strings that can be compared byte
 * by byte as unsigned numbers, and turns them back. encode switches on the type and recurses
 * through encode_sequence for nested values; decode mirrors it, pulling bytes from a Reader and
 * rebuilding the serialized value. The clustering functions put a separator before each component,
 * invert the bytes of descending ones and end with a byte that tells a row from a bound. encode
 * reports an empty value as absent for most types, and its caller then chooses a separator that
 * says so. The partition key functions put the token ahead of the escaped key.
 */
#include "format/values/byte_comparable.h"

#include <gmp.h>

#include <algorithm>
#include <bit>
#include <string>

#include <fmt/format.h>

#include "base/murmur3.h"
#include "base/vint.h"
#include "format/values/cell_value.h"
#include "format/values/vector_shape.h"

namespace hx {
namespace {

using namespace byte_comparable;
using Span = std::span<const std::uint8_t>;
using Kind = CqlType::Kind;

// Below this many significant bytes a varint is written as a bigint is.
constexpr size_t kVarintFullFormThreshold = 7;
// A decimal's first byte is the sign base plus kDecimalExponentBase plus the signed count of
// exponent bytes. With at most 4 such bytes, negatives get 0x3C to 0x44 and positives 0xBC to
// 0xC4, so zero, written as 0x80 alone, sorts between them.
constexpr std::uint8_t kDecimalPositive = 0x80;
constexpr std::uint8_t kDecimalNegative = 0x00;
constexpr std::uint8_t kDecimalExponentBase = 0x40;
constexpr std::int64_t kMaxDecimalExponentOverflow = 2;
// Nesting of frozen collections, tuples and user types, as the value decoders allow.
constexpr int kMaxDepth = 32;

Error bad_value(const CqlType& type, std::string_view why) {
  return Error::corruption(fmt::format("byte-comparable encoding of {}: {}", cql_type_debug(type), why));
}

Error no_order(const CqlType& type) {
  return Error::schema(fmt::format("{} has no byte-comparable order", cql_type_debug(type)));
}

Error bad_encoding(std::string_view why, size_t at) {
  return Error::corruption(fmt::format("byte-comparable key: {} at byte {}", why, at));
}

// Meant for at most 8 bytes; with more, the leading ones would be shifted out.
std::uint64_t load_be(Span bytes) {
  std::uint64_t v = 0;
  for (auto b : bytes) v = (v << 8) | b;
  return v;
}

// Writes the low width bytes of v, most significant first; higher bytes are dropped.
void store_be(std::uint64_t v, int width, ByteString& out) {
  for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Minimal big-endian two's complement, as Java's BigInteger.toByteArray.
ByteString minimal_twos_complement(std::int64_t v) {
  int width = 8;
  while (width > 1) {
    // The shift leaves the sign bit of the next narrower width and the bits above it. If these are
    // uniformly 0 or 1, the top byte is redundant: 127 shrinks to 7F and -128 to 80, but 128
    // leaves 1 at width 2 and stays 00 80.
    const std::int64_t shifted = v >> (8 * (width - 1) - 1);
    if (shifted != 0 && shifted != -1) break;
    --width;
  }
  ByteString out;
  store_be(static_cast<std::uint64_t>(v), width, out);
  return out;
}

// Escapes zeros so that the end of the data can be found and a prefix sorts first. A run's first
// zero is kEscape, further ones are kEscapedZeroMore, and kEscapedZeroDone closes the run when
// other data follows. 41 00 00 42 becomes 41, kEscape, kEscapedZeroMore, kEscapedZeroDone, 42,
// kEscape.
void append_escaped(Span data, ByteString& out) {
  bool escaped = false;
  for (const std::uint8_t b : data) {
    if (escaped) {
      if (b == 0) {
        out.push_back(kEscapedZeroMore);
        continue;
      }
      out.push_back(kEscapedZeroDone);
      escaped = false;
    }
    out.push_back(b);
    if (b == kEscape) escaped = true;
  }
  // Data that ends in a zero has already written kEscape for it, so only one more mark is needed.
  // decode_escaped counts the marks: 41 00 ends in kEscape, kEscapedZeroMore, which gives back one
  // zero. Empty data is a lone kEscape.
  out.push_back(escaped ? kEscapedZeroMore : kEscape);
}

// Variable-length signed integer whose first byte gives the length in leading one bits,
// complemented as a whole for negatives. 5 becomes 85 and 0 becomes 80; -5 is complemented to 4,
// marked as 84 and complemented again to 7B, so it sorts below both.
void append_signed_vli(std::int64_t value, ByteString& out) {
  const std::uint64_t negative_mask = value < 0 ? ~std::uint64_t{0} : 0;
  std::uint64_t v = static_cast<std::uint64_t>(value) ^ negative_mask;
  const int bits = 64 - std::countl_zero(v | 1);
  // One bit beyond the 7 per byte is kept free to end the run of ones: 63 has 6 bits and fits one
  // byte, while 64 has 7 and needs two, C0 40.
  const int bytes = bits / 7 + 1;
  // From 56 bits on, the length no longer fits in one byte. The value takes 8 bytes behind FF (00
  // for negatives), and its top bit is set; the 8-byte form also starts with FF but has that bit
  // clear, which is how decode_signed_vli tells them apart.
  if (bytes >= 9) {
    v |= std::uint64_t{1} << 63;
    v ^= negative_mask;
    out.push_back(negative_mask ? 0x00 : 0xFF);
    store_be(v, 8, out);
    return;
  }
  const std::uint64_t mask = static_cast<std::uint64_t>((-0x100 >> bytes) & 0xFF);
  v |= mask << (bytes * 8 - 8);
  v ^= negative_mask;
  store_be(v, bytes, out);
}

// Variable-length unsigned integer with 7 value bits per byte; the leading ones of the first byte
// count the bytes that follow. 127 is 7F, and 300 (0x12C) needs one extra byte, so its head 01 is
// marked with 80, giving 81 2C.
void append_unsigned_vli(std::uint64_t value, ByteString& out) {
  const int bits_minus_one = 63 - std::countl_zero(value | 1);
  const int bytes_minus_one = bits_minus_one / 7;
  const int mask = -256 >> bytes_minus_one;
  const int pos = bytes_minus_one * 8;
  const std::uint64_t head = pos >= 64 ? value : (value >> pos);
  out.push_back(static_cast<std::uint8_t>((head | static_cast<std::uint64_t>(static_cast<std::int64_t>(mask))) & 0xFF));
  for (int p = pos - 8; p >= 0; p -= 8) out.push_back(static_cast<std::uint8_t>(value >> p));
}

// data must not be empty, as its first byte is read for the sign; encode handles empty input
// earlier. Values of up to 6 significant bytes use the signed form above, and longer ones are
// written with an explicit length.
void append_varint(Span data, ByteString& out) {
  const size_t limit = data.size();
  size_t p = 0;
  const std::uint8_t sign = data[0];
  if (sign == 0x00 || sign == 0xFF) {
    // Moves p past repeated sign bytes, even one that is needed to show the sign: 00 80 leaves p
    // at 1 and counts one significant byte. It stops at the last byte at the latest, so zero and
    // -1 keep one.
    while (p + 1 < limit) {
      if (data[++p] != sign) break;
    }
  }
  if (limit - p < kVarintFullFormThreshold) {
    // Starting from the sign makes short data extend correctly. For data longer than 8 bytes only
    // repeated sign bytes are shifted out, because at most 6 significant ones remain.
    std::uint64_t v = (data[0] & 0x80) ? ~std::uint64_t{0} : 0;
    for (const auto b : data) v = (v << 8) | b;
    append_signed_vli(static_cast<std::int64_t>(v), out);
    return;
  }
  // Opens with FF for positives and 00 for negatives, values the short form cannot start with,
  // since its first byte lies in 01 to FE. The length is complemented for negatives, so a longer
  // negative sorts lower. The positive number 01 02 03 04 05 06 07 08 becomes FF, 01 for 8 - 7,
  // then its 8 bytes.
  const std::uint8_t sign_byte = (data[0] & 0x80) ? 0xFF : 0x00;
  out.push_back(sign_byte ^ 0xFF);
  ByteString length;
  append_unsigned_vli(limit - p - kVarintFullFormThreshold, length);
  for (const auto b : length) out.push_back(b ^ sign_byte);
  out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(p), data.end());
}

// Owns one GMP integer, which starts at zero. Copying is disabled because a plain copy would share
// the limbs and free them twice.
struct Mpz {
  mpz_t v;
  Mpz() { mpz_init(v); }
  ~Mpz() { mpz_clear(v); }
  Mpz(const Mpz&) = delete;
  Mpz& operator=(const Mpz&) = delete;
};

// Signed big-endian two's complement bytes into `out`.
void mpz_from_twos_complement(Span bytes, Mpz& out) {
  // mpz_import reads an unsigned magnitude, so a set sign bit is corrected by subtracting 2^(8n):
  // FF 38 is read as 65336, and 65336 - 65536 = -200.
  mpz_import(out.v, bytes.size(), 1, 1, 1, 0, bytes.data());
  if (!bytes.empty() && (bytes[0] & 0x80)) {
    Mpz base;
    mpz_ui_pow_ui(base.v, 2, 8 * bytes.size());
    mpz_sub(out.v, out.v, base.v);
  }
}

ByteString mpz_to_twos_complement(const Mpz& value) {
  // The narrowest width whose signed range holds the value, as Java's
  // BigInteger.toByteArray writes it.
  size_t width = 1;
  Mpz limit, shifted;
  while (true) {
    // A width fits when -2^(8w-1) <= value < 2^(8w-1). 200 fails at one byte and takes two, 00 C8,
    // while -128 still fits in one.
    mpz_ui_pow_ui(limit.v, 2, 8 * width - 1);
    if (mpz_cmp(value.v, limit.v) < 0) {
      mpz_neg(limit.v, limit.v);
      if (mpz_cmp(value.v, limit.v) >= 0) break;
    }
    ++width;
  }
  // mpz_export writes the absolute value only, so a negative is first moved into the unsigned
  // range: -200 at width 2 becomes 65336, which is FF 38.
  mpz_set(shifted.v, value.v);
  if (mpz_sgn(value.v) < 0) {
    mpz_ui_pow_ui(limit.v, 2, 8 * width);
    mpz_add(shifted.v, shifted.v, limit.v);
  }
  ByteString out(width, 0);
  size_t count = 0;
  ByteString raw(width + 1, 0);
  mpz_export(raw.data(), &count, 1, 1, 1, 0, shifted.v);
  // The export has no leading zero bytes, and zero exports none at all, so the bytes are placed
  // against the right edge: 200 exports as C8 alone and lands behind a 00.
  for (size_t i = 0; i < count; ++i) out[width - count + i] = raw[i];
  return out;
}

// Writes sign and exponent, then base-100 digits, then 00. For 12.34 the scale is 2 and the
// unscaled value 1234: the even scale is -2, the exponent 1, and the result is C1 01 8C A2 00,
// where 8C is 12 + 0x80 and A2 is 34 + 0x80. Equal numbers encode alike whatever their scale: 5
// and 5.0 both give C1 01 85 00.
Status append_decimal(const CqlType& type, Span data, ByteString& out) {
  if (data.size() < 4) return fail(bad_value(type, "shorter than its 4-byte scale"));
  const std::int64_t scale = static_cast<std::int32_t>(load_be(data.first(4)));
  Mpz unscaled;
  mpz_from_twos_complement(data.subspan(4), unscaled);
  const int sign = mpz_sgn(unscaled.v);
  if (sign == 0) {
    out.push_back(kDecimalPositive);
    return {};
  }
  const bool negative = sign < 0;
  Mpz magnitude;
  mpz_abs(magnitude.v, unscaled.v);
  const std::string digits = [&] {
    // mpz_sizeinbase may be one too high, and there must be room for a sign and the closing NUL.
    // The string is then cut to its real length, because one digit too many would shift the
    // exponent.
    std::string s(mpz_sizeinbase(magnitude.v, 10) + 2, '\0');
    mpz_get_str(s.data(), 10, magnitude.v);
    s.resize(std::char_traits<char>::length(s.c_str()));
    return s;
  }();
  const std::int64_t precision = static_cast<std::int64_t>(digits.size());
  // Base-100 exponent: the scale less the digits, rounded down to even.
  const std::int64_t even_scale = (scale - precision) & ~std::int64_t{1};
  const std::int64_t exponent = -(even_scale / 2);
  // Negated for negative numbers, so that a larger magnitude sorts lower.
  const auto modulated = static_cast<std::int32_t>(negative ? -exponent : exponent);
  const std::uint32_t magnitude_exp =
      modulated < 0 ? static_cast<std::uint32_t>(-static_cast<std::int64_t>(modulated)) : static_cast<std::uint32_t>(modulated);
  // Only the bytes in use are written: an exponent of 0 takes none, 1 takes one and 300 takes two.
  const int exponent_bytes = 4 - std::countl_zero(magnitude_exp) / 8;
  out.push_back(static_cast<std::uint8_t>(kDecimalExponentBase + (modulated < 0 ? -exponent_bytes : exponent_bytes) +
                                          (negative ? kDecimalNegative : kDecimalPositive)));
  for (int i = exponent_bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(modulated >> (8 * i)));
  // The mantissa is unscaled / 10^fraction_digits, strictly inside (-1, 1);
  // its base-100 digits come out by repeated floor division, so the first
  // may be negative and the rest are 0..99.
  std::uint64_t fraction_digits = static_cast<std::uint64_t>(scale - even_scale);
  Mpz n;
  mpz_set(n.v, unscaled.v);
  // Each output digit covers two decimal places, so an odd count is padded: 0.5 becomes 50 over 2
  // places and gives C0 B2 00.
  if (fraction_digits % 2 == 1) {
    mpz_mul_ui(n.v, n.v, 10);
    ++fraction_digits;
  }
  Mpz divisor, q;
  // Floor division keeps the remainder non-negative. -12.34 gives -13 (73), leaving 66 (C2), and
  // -1300 + 66 is -1234 again. Digits are at least -100, so no digit byte is 0 and the closing 00
  // stays unambiguous. The loop stops at a zero remainder, which leaves out trailing zeros.
  while (mpz_sgn(n.v) != 0) {
    fraction_digits -= 2;
    mpz_ui_pow_ui(divisor.v, 10, fraction_digits);
    mpz_fdiv_qr(q.v, n.v, n.v, divisor.v);
    out.push_back(static_cast<std::uint8_t>(mpz_get_si(q.v) + 0x80));
  }
  out.push_back(0x00);
  return {};
}

// Moves the high time field, with its version nibble, to the front, then the middle and low
// fields, so that version 1 UUIDs sort by time: 0x1111111122221333 becomes 0x1333222211111111.
std::uint64_t reorder_timestamp(std::uint64_t msb) {
  return (msb << 48) | ((msb << 16) & 0xFFFF00000000ULL) | (msb >> 32);
}
// Inverse of reorder_timestamp: 0x1333222211111111 becomes 0x1111111122221333.
std::uint64_t reorder_timestamp_back(std::uint64_t v) {
  return (v >> 48) | ((v >> 16) & 0xFFFF0000ULL) | (v << 32);
}
// Flips the top bit of each byte, which makes an unsigned comparison order the bytes as signed
// ones: 80 becomes 00 and 7F becomes FF.
constexpr std::uint64_t kTimeUuidLowFlip = 0x8080808080808080ULL;

Status check_width(const CqlType& type, Span data, size_t width) {
  if (data.size() == width) return {};
  return fail(bad_value(type, fmt::format("{} bytes where the type has {}", data.size(), width)));
}

const CqlType& unfrozen(const CqlType& type) {
  const CqlType* t = &type;
  while (t->kind == Kind::Frozen && !t->args.empty()) t = &t->args[0];
  return *t;
}

// Appends the encoding of data to out. False means the value is empty and nothing was written, so
// the caller must mark it by its separator. After an error out may hold part of an encoding;
// append_byte_comparable cuts it back.
Result<bool> encode(const CqlType& declared, Span data, ByteString& out, int depth);

// The [i32 length][bytes] item at `at`, which moves past it; length < 0 is
// null. The two messages name what a truncation cut: the length, the bytes.
Result<std::optional<Span>> read_length_prefixed(const CqlType& type, Span data, size_t& at,
                                                 std::string_view length_cut, std::string_view bytes_cut) {
  // at never passes data.size(), so the subtraction cannot wrap.
  if (data.size() - at < 4) return fail(bad_value(type, length_cut));
  const auto length = static_cast<std::int32_t>(load_be(data.subspan(at, 4)));
  at += 4;
  if (length < 0) return std::optional<Span>();
  if (data.size() - at < static_cast<size_t>(length)) return fail(bad_value(type, bytes_cut));
  const Span item = data.subspan(at, static_cast<size_t>(length));
  at += static_cast<size_t>(length);
  return std::optional<Span>(item);
}

// A collection's i32 size and [i32 length][bytes] items; length < 0 is null.
Result<std::vector<std::optional<Span>>> split_collection(const CqlType& type, Span data, size_t items_per_entry) {
  if (data.size() < 4) return fail(bad_value(type, "collection shorter than its size"));
  const auto count = static_cast<std::int32_t>(load_be(data.first(4)));
  if (count < 0) return fail(bad_value(type, "negative collection size"));
  // The list grows only as items are found in the data, so a huge count over short data fails at
  // the first missing length instead of allocating for it.
  std::vector<std::optional<Span>> items;
  size_t at = 4;
  // A map passes 2 items per entry, so a count of 3 reads 6 items, key and value in turn.
  const std::uint64_t total = static_cast<std::uint64_t>(count) * items_per_entry;
  for (std::uint64_t i = 0; i < total; ++i) {
    HX_ASSIGN_OR_RETURN(auto item,
                        read_length_prefixed(type, data, at, "collection item truncated", "collection item truncated"));
    items.push_back(item);
  }
  return items;
}

// A vector's elements: each of the element type's fixed width, else behind
// an unsigned vint of its length.
Result<std::vector<std::optional<Span>>> split_vector(const CqlType& type, const VectorShape& vector, Span data) {
  const auto width = fixed_value_length(vector.element);
  std::vector<std::optional<Span>> items;
  // data shrinks from the front as elements are taken. Three elements with a fixed width of 4 must
  // use exactly 12 bytes; anything left over is an error.
  while (items.size() < vector.dimension) {
    std::uint64_t length = 0;
    if (width) {
      length = *width;
    } else {
      auto read = read_unsigned_vint(data);
      if (!read) return fail(bad_value(type, "vector element length truncated"));
      length = read->value;
      data = read->rest;
    }
    if (length > data.size()) return fail(bad_value(type, "vector element truncated"));
    items.emplace_back(data.first(static_cast<size_t>(length)));
    data = data.subspan(static_cast<size_t>(length));
  }
  if (!data.empty()) return fail(bad_value(type, "vector longer than its elements"));
  return items;
}

// A sequence of components, each behind 40 (3E when it has no source), then 38.
Status encode_sequence(const std::vector<const CqlType*>& types, const std::vector<std::optional<Span>>& items,
                       ByteString& out, int depth) {
  for (size_t i = 0; i < items.size(); ++i) {
    // The separator goes in before it is known whether the item has an encoding, and is corrected
    // in place afterwards. encode writes nothing for an absent value, so out[mark] is still the
    // last byte then. The int list [1, null] becomes 40 80 00 00 01 3E 38.
    const size_t mark = out.size();
    out.push_back(kNextComponent);
    bool present = false;
    if (items[i]) {
      HX_ASSIGN_OR_RETURN(present, encode(*types[i], *items[i], out, depth + 1));
    }
    if (!present) out[mark] = kNextComponentNull;
  }
  out.push_back(kTerminator);
  return {};
}

Result<bool> encode(const CqlType& declared, Span data, ByteString& out, int depth) {
  if (depth > kMaxDepth) return fail(bad_value(declared, "nested too deeply"));
  const CqlType& type = unfrozen(declared);
  switch (type.kind) {
    case Kind::Boolean:
      if (data.empty()) return false;
      out.push_back(data[0] != 0 ? 1 : 0);
      return true;
    case Kind::TinyInt:
    case Kind::SmallInt:
    case Kind::Int:
    case Kind::Timestamp: {
      if (data.empty()) return false;
      const size_t width = type.kind == Kind::TinyInt ? 1 : type.kind == Kind::SmallInt ? 2 : type.kind == Kind::Int ? 4 : 8;
      HX_TRY(check_width(type, data, width));
      // Flipping the sign bit puts negatives first: the int -1 becomes 7F FF FF FF and 1 becomes
      // 80 00 00 01. The other bytes already compare in order.
      out.push_back(data[0] ^ 0x80);
      out.insert(out.end(), data.begin() + 1, data.end());
      return true;
    }
    case Kind::BigInt:
      if (data.empty()) return false;
      HX_TRY(check_width(type, data, 8));
      append_signed_vli(static_cast<std::int64_t>(load_be(data)), out);
      return true;
    case Kind::Float:
    case Kind::Double: {
      if (data.empty()) return false;
      HX_TRY(check_width(type, data, type.kind == Kind::Float ? 4 : 8));
      // Negatives are complemented, so that a larger magnitude sorts lower; positives only gain
      // the top bit. The float 1.0, 3F 80 00 00, becomes BF 80 00 00, and -1.0 becomes 40 7F FF
      // FF.
      const std::uint8_t flip = (data[0] & 0x80) ? 0xFF : 0x00;
      out.push_back((data[0] | 0x80) ^ flip);
      for (size_t i = 1; i < data.size(); ++i) out.push_back(data[i] ^ flip);
      return true;
    }
    case Kind::Date:
    case Kind::Time:
      if (data.empty()) return false;
      HX_TRY(check_width(type, data, type.kind == Kind::Date ? 4 : 8));
      // Copied as they are: a CQL date is an unsigned day number with the epoch in the middle of
      // its range, and a time of day is never negative, so both already sort as unsigned bytes.
      out.insert(out.end(), data.begin(), data.end());
      return true;
    case Kind::Uuid:
    case Kind::TimeUuid: {
      if (data.empty()) return false;
      HX_TRY(check_width(type, data, 16));
      const std::uint64_t msb = load_be(data.first(8));
      std::uint64_t lsb = load_be(data.subspan(8));
      const std::uint64_t version = (msb >> 12) & 0xF;
      std::uint64_t hi = 0;
      if (type.kind == Kind::TimeUuid) {
        if (version != 1) return fail(bad_value(type, fmt::format("version {} UUID in a timeuuid", version)));
        hi = reorder_timestamp(msb);
        lsb ^= kTimeUuidLowFlip;
      } else if (version == 1) {
        // The time field carries the version nibble on top, so this form starts with 1 and sorts
        // among other UUIDs by version, as the branch below does.
        hi = reorder_timestamp(msb);
      } else {
        // Lifts the version nibble to the top and closes the gap it leaves: 0x1234567890AB4CDE
        // becomes 0x41234567890ABCDE, and no bit is lost.
        hi = (version << 60) | ((msb >> 4) & 0x0FFFFFFFFFFFF000ULL) | (msb & 0xFFF);
      }
      store_be(hi, 8, out);
      store_be(lsb, 8, out);
      return true;
    }
    case Kind::Varint:
      if (data.empty()) return false;
      append_varint(data, out);
      return true;
    case Kind::Decimal:
      if (data.empty()) return false;
      HX_TRY(append_decimal(type, data, out));
      return true;
    case Kind::Text:
    case Kind::Ascii:
    case Kind::Varchar:
    case Kind::Blob:
    case Kind::Inet:
    case Kind::Duration:
      // Unlike the types above, empty data is a value here: it is written as the escape terminator
      // alone and encode still returns true.
      append_escaped(data, out);
      return true;
    case Kind::List:
    case Kind::Set: {
      if (data.empty()) return false;
      if (type.args.size() != 1) return fail(bad_value(type, "collection type without its element type"));
      HX_ASSIGN_OR_RETURN(auto items, split_collection(type, data, 1));
      // These point into type and are not copies; type outlives the call to encode_sequence.
      std::vector<const CqlType*> types(items.size(), &type.args[0]);
      HX_TRY(encode_sequence(types, items, out, depth));
      return true;
    }
    case Kind::Map: {
      if (data.empty()) return false;
      if (type.args.size() != 2) return fail(bad_value(type, "map type without key and value types"));
      HX_ASSIGN_OR_RETURN(auto items, split_collection(type, data, 2));
      std::vector<const CqlType*> types;
      for (size_t i = 0; i < items.size(); ++i) types.push_back(&type.args[i % 2]);
      HX_TRY(encode_sequence(types, items, out, depth));
      return true;
    }
    case Kind::Tuple:
    case Kind::Udt: {
      if (data.empty()) return false;
      std::vector<std::optional<Span>> fields;
      size_t at = 0;
      // Fields the value stops before are null, as are trailing nulls: both
      // are left out so that the terminator follows the last present field.
      while (fields.size() < type.args.size() && at < data.size()) {
        HX_ASSIGN_OR_RETURN(auto field, read_length_prefixed(type, data, at, "field length truncated", "field truncated"));
        fields.push_back(field);
      }
      while (!fields.empty() && !fields.back()) fields.pop_back();
      std::vector<const CqlType*> types;
      for (size_t i = 0; i < fields.size(); ++i) types.push_back(&type.args[i]);
      // The tuple (1, null) of two ints is therefore written as 40 80 00 00 01 38, the same as a
      // value that stops after its first field.
      HX_TRY(encode_sequence(types, fields, out, depth));
      return true;
    }
    case Kind::Custom: {
      // A vector as a list of its elements (Cassandra's VectorType).
      HX_ASSIGN_OR_RETURN(const auto vector, vector_shape(type));
      // A custom type that is not a vector leaves the switch and is reported as having no order.
      if (!vector) break;
      if (data.empty()) return false;
      HX_ASSIGN_OR_RETURN(auto items, split_vector(type, *vector, data));
      std::vector<const CqlType*> types(items.size(), &vector->element);
      HX_TRY(encode_sequence(types, items, out, depth));
      return true;
    }
    case Kind::Counter:
    case Kind::UdtName:
    case Kind::Frozen:
      break;
  }
  return fail(no_order(type));
}

// Reads an encoding, optionally inverted (descending components); the
// separators between components are never inverted, so only reads inside a
// component go through `invert`.
class Reader {
 public:
  explicit Reader(Span bytes) : bytes_(bytes) {}
  // Gives -1 at the end of the input, which no byte can equal, and applies the inversion so that
  // comparisons with the constants also hold inside a descending component.
  int peek() const { return pos_ < bytes_.size() ? (bytes_[pos_] ^ invert_) : -1; }
  Result<std::uint8_t> next() {
    if (pos_ >= bytes_.size()) return fail(bad_encoding("ends early", pos_));
    return static_cast<std::uint8_t>(bytes_[pos_++] ^ invert_);
  }
  // Copies into scratch because inverted bytes cannot be returned as a view of the input. The span
  // is valid until scratch changes or goes away. The length is checked before anything is copied.
  Result<Span> take(size_t n, ByteString& scratch) {
    if (bytes_.size() - pos_ < n) return fail(bad_encoding("ends early", bytes_.size()));
    scratch.assign(bytes_.begin() + static_cast<std::ptrdiff_t>(pos_), bytes_.begin() + static_cast<std::ptrdiff_t>(pos_ + n));
    if (invert_) for (auto& b : scratch) b ^= 0xFF;
    pos_ += n;
    return Span(scratch);
  }
  size_t position() const { return pos_; }
  void set_invert(bool on) { invert_ = on ? 0xFF : 0x00; }

 private:
  Span bytes_;
  size_t pos_ = 0;
  std::uint8_t invert_ = 0;
};

// Undoes append_escaped and stops right after the value's own terminator, leaving the following
// separator unread.
Result<ByteString> decode_escaped(Reader& in) {
  ByteString out;
  while (true) {
    HX_ASSIGN_OR_RETURN(const std::uint8_t b, in.next());
    if (b != kEscape) {
      out.push_back(b);
      continue;
    }
    size_t zeros = 0;
    while (in.peek() == kEscapedZeroMore) {
      HX_TRY(in.next());
      ++zeros;
    }
    if (in.peek() == kEscapedZeroDone) {
      HX_TRY(in.next());
      // With kEscapedZeroDone, kEscape itself stands for a zero, so two marks of kEscapedZeroMore
      // mean three zeros. Without it, kEscape ended the value and only the marks count.
      out.insert(out.end(), zeros + 1, 0);
      continue;
    }
    out.insert(out.end(), zeros, 0);
    return out;
  }
}

// Undoes append_signed_vli. A clear top bit marks a negative, whose bytes are complemented as they
// are read: 7B becomes 84, one leading one means one byte, the value bits give 4, and the final
// complement gives -5.
Result<std::int64_t> decode_signed_vli(Reader& in) {
  HX_ASSIGN_OR_RETURN(std::uint8_t first, in.next());
  const std::uint8_t flip = (first & 0x80) ? 0x00 : 0xFF;
  first ^= flip;
  int bytes = std::countl_one(first);
  std::uint64_t v = 0;
  if (bytes == 8) {
    HX_ASSIGN_OR_RETURN(const std::uint8_t second, in.next());
    // Eight leading ones fit both long forms, so the next byte decides: with a clear top bit the
    // encoding is 8 bytes long, otherwise 9, and that bit is dropped.
    if (!((second ^ flip) & 0x80)) {
      v = second ^ flip;
      for (int i = 2; i < 8; ++i) {
        HX_ASSIGN_OR_RETURN(const std::uint8_t b, in.next());
        v = (v << 8) | static_cast<std::uint8_t>(b ^ flip);
      }
      v &= (std::uint64_t{1} << 56) - 1;
    } else {
      v = (second ^ flip) & 0x7F;
      for (int i = 0; i < 7; ++i) {
        HX_ASSIGN_OR_RETURN(const std::uint8_t b, in.next());
        v = (v << 8) | static_cast<std::uint8_t>(b ^ flip);
      }
    }
  } else {
    v = first;
    for (int i = 1; i < bytes; ++i) {
      HX_ASSIGN_OR_RETURN(const std::uint8_t b, in.next());
      v = (v << 8) | static_cast<std::uint8_t>(b ^ flip);
    }
    // Removes the length marker, leaving 7 value bits per byte: C0 40 keeps its low 14 bits, which
    // are 64.
    v &= (std::uint64_t{1} << (7 * bytes)) - 1;
  }
  return flip ? ~static_cast<std::int64_t>(v) : static_cast<std::int64_t>(v);
}

// Undoes append_unsigned_vli; flip is FF for the complemented length of a negative varint. In 81
// 2C, one leading one announces one more byte and the value bits 01 2C give 300.
Result<std::uint64_t> decode_unsigned_vli(Reader& in, std::uint8_t flip) {
  HX_ASSIGN_OR_RETURN(std::uint8_t first, in.next());
  first ^= flip;
  const int extra = std::countl_one(first);
  std::uint64_t v = extra >= 7 ? 0 : (first & (0xFF >> (extra + 1)));
  for (int i = 0; i < extra; ++i) {
    HX_ASSIGN_OR_RETURN(const std::uint8_t b, in.next());
    v = (v << 8) | static_cast<std::uint8_t>(b ^ flip);
  }
  return v;
}

// Rebuilds the serialized form of one value and leaves the reader just behind it. Spellings that
// encode alike come back as one: repeated sign bytes of a varint are gone, and a decimal may
// return with another scale.
Result<ByteString> decode(const CqlType& declared, Reader& in, int depth);

// The component behind separator `sep` (just read): nothing for 3E.
Result<std::optional<ByteString>> decode_component(std::uint8_t sep, const CqlType& type, Reader& in, int depth) {
  if (sep == kNextComponentNull) return std::optional<ByteString>();
  if (sep != kNextComponent) return fail(bad_encoding(fmt::format("separator 0x{:02x}", sep), in.position() - 1));
  HX_ASSIGN_OR_RETURN(ByteString item, decode(type, in, depth + 1));
  return std::optional<ByteString>(std::move(item));
}

// Items of a sequence until 38; nothing for a 3E item.
Result<std::vector<std::optional<ByteString>>> decode_sequence(const std::vector<const CqlType*>& types_cycle,
                                                               size_t max_items, Reader& in, int depth) {
  std::vector<std::optional<ByteString>> items;
  while (true) {
    HX_ASSIGN_OR_RETURN(const std::uint8_t sep, in.next());
    if (sep == kTerminator) return items;
    // Checked before the item is decoded, so a vector cannot collect more elements than its
    // dimension.
    if (items.size() >= max_items) return fail(bad_encoding("more components than the type has", in.position()));
    // Types repeat in turn: one entry serves a list or a vector, while two alternate between the
    // keys and values of a map.
    HX_ASSIGN_OR_RETURN(auto item, decode_component(sep, *types_cycle[items.size() % types_cycle.size()], in, depth));
    items.push_back(std::move(item));
  }
}

// Writes the form read_length_prefixed accepts, with FF FF FF FF, a length of -1, for null.
void put_length_prefixed(const std::optional<ByteString>& item, ByteString& out) {
  if (!item) {
    store_be(0xFFFFFFFFu, 4, out);
    return;
  }
  store_be(item->size(), 4, out);
  out.insert(out.end(), item->begin(), item->end());
}

Result<ByteString> decode(const CqlType& declared, Reader& in, int depth) {
  if (depth > kMaxDepth) return fail(bad_encoding("nested too deeply", in.position()));
  const CqlType& type = unfrozen(declared);
  ByteString scratch;
  switch (type.kind) {
    case Kind::Boolean: {
      HX_ASSIGN_OR_RETURN(const std::uint8_t b, in.next());
      return ByteString{static_cast<std::uint8_t>(b == 1 ? 1 : 0)};
    }
    case Kind::TinyInt:
    case Kind::SmallInt:
    case Kind::Int:
    case Kind::Timestamp: {
      const size_t width = type.kind == Kind::TinyInt ? 1 : type.kind == Kind::SmallInt ? 2 : type.kind == Kind::Int ? 4 : 8;
      HX_ASSIGN_OR_RETURN(const Span bytes, in.take(width, scratch));
      ByteString out(bytes.begin(), bytes.end());
      out[0] ^= 0x80;
      return out;
    }
    case Kind::BigInt: {
      HX_ASSIGN_OR_RETURN(const std::int64_t v, decode_signed_vli(in));
      ByteString out;
      store_be(static_cast<std::uint64_t>(v), 8, out);
      return out;
    }
    case Kind::Float:
    case Kind::Double: {
      HX_ASSIGN_OR_RETURN(const Span bytes, in.take(type.kind == Kind::Float ? 4 : 8, scratch));
      ByteString out(bytes.begin(), bytes.end());
      // A set top bit means the number was positive and only that bit was added. Otherwise the
      // whole value was complemented: 40 7F FF FF turns back into BF 80 00 00, which is -1.0.
      if (out[0] & 0x80) {
        out[0] &= 0x7F;
      } else {
        for (auto& b : out) b ^= 0xFF;
      }
      return out;
    }
    case Kind::Date:
    case Kind::Time: {
      HX_ASSIGN_OR_RETURN(const Span bytes, in.take(type.kind == Kind::Date ? 4 : 8, scratch));
      return ByteString(bytes.begin(), bytes.end());
    }
    case Kind::Uuid:
    case Kind::TimeUuid: {
      HX_ASSIGN_OR_RETURN(const Span bytes, in.take(16, scratch));
      const std::uint64_t hi = load_be(bytes.first(8));
      std::uint64_t lsb = load_be(bytes.subspan(8));
      const std::uint64_t version = hi >> 60;
      std::uint64_t msb = 0;
      if (type.kind == Kind::TimeUuid || version == 1) {
        msb = reorder_timestamp_back(hi);
      } else {
        // Puts the version nibble back in its place: 0x41234567890ABCDE becomes
        // 0x1234567890AB4CDE.
        msb = ((hi << 4) & 0xFFFFFFFFFFFF0000ULL) | (version << 12) | (hi & 0xFFF);
      }
      if (type.kind == Kind::TimeUuid) lsb ^= kTimeUuidLowFlip;
      ByteString out;
      store_be(msb, 8, out);
      store_be(lsb, 8, out);
      return out;
    }
    case Kind::Varint: {
      // Only peeks, because in the short form this byte belongs to the number and
      // decode_signed_vli must read it itself.
      const int first = in.peek();
      if (first != 0x00 && first != 0xFF) {
        HX_ASSIGN_OR_RETURN(const std::int64_t v, decode_signed_vli(in));
        return minimal_twos_complement(v);
      }
      HX_TRY(in.next());
      const std::uint8_t sign_byte = first == 0xFF ? 0x00 : 0xFF;
      HX_ASSIGN_OR_RETURN(const std::uint64_t length, decode_unsigned_vli(in, sign_byte));
      // Bounded before the threshold is added, so that sum cannot wrap.
      if (length > (std::uint64_t{1} << 30)) return fail(bad_encoding("implausible varint length", in.position()));
      HX_ASSIGN_OR_RETURN(const Span bytes, in.take(length + kVarintFullFormThreshold, scratch));
      ByteString out;
      // The encoder drops the leading sign byte even when it is needed. 2^55 is stored as 80 and
      // six zero bytes, which would read as negative, so 00 goes back in front; negatives get FF
      // in the same way.
      if (sign_byte == 0x00 && (bytes[0] & 0x80)) out.push_back(0x00);
      if (sign_byte == 0xFF && !(bytes[0] & 0x80)) out.push_back(0xFF);
      out.insert(out.end(), bytes.begin(), bytes.end());
      return out;
    }
    case Kind::Decimal: {
      HX_ASSIGN_OR_RETURN(std::uint8_t header, in.next());
      ByteString out;
      // The scale of a zero is not stored, so it comes back as scale 0 with the single byte 00.
      if (header == kDecimalPositive) {
        store_be(0, 4, out);
        out.push_back(0);
        return out;
      }
      const bool negative = header < kDecimalPositive;
      int bits = header - (negative ? kDecimalNegative : kDecimalPositive) - kDecimalExponentBase;
      const bool exponent_negative = bits < 0;
      if (exponent_negative) bits = -bits;
      if (bits > 4) return fail(bad_encoding("decimal exponent longer than 4 bytes", in.position()));
      // Starting from -1 sign-extends a negative exponent: the byte FF gives -1. Starting from 0
      // keeps a positive one with its top bit set, so C8 gives 200.
      std::int32_t exponent = exponent_negative ? -1 : 0;
      for (int i = 0; i < bits; ++i) {
        HX_ASSIGN_OR_RETURN(const std::uint8_t b, in.next());
        exponent = static_cast<std::int32_t>((static_cast<std::uint32_t>(exponent) << 8) | b);
      }
      std::int64_t exp = negative ? -static_cast<std::int64_t>(exponent) : exponent;
      Mpz mantissa;
      while (true) {
        HX_ASSIGN_OR_RETURN(const std::uint8_t digit, in.next());
        if (digit == 0x00) break;
        mpz_mul_ui(mantissa.v, mantissa.v, 100);
        const long d = static_cast<long>(digit) - 0x80;
        if (d >= 0) mpz_add_ui(mantissa.v, mantissa.v, static_cast<unsigned long>(d));
        else mpz_sub_ui(mantissa.v, mantissa.v, static_cast<unsigned long>(-d));
        // Each base-100 digit read moves the point two decimal places. C1 01 8C A2 00 starts with
        // exponent 1 and has two digits, so exp ends at -1, base10 at -2 and the scale at 2, with
        // 1234 as the unscaled value.
        --exp;
      }
      std::int64_t base10 = 2 * exp;
      // The encoder's even rounding of the scale leaves at most two powers of
      // ten past the int range; more than that is not an encoding of a decimal.
      if (base10 - INT32_MAX > kMaxDecimalExponentOverflow) {
        return fail(bad_encoding("decimal exponent out of range", in.position()));
      }
      // Moves the surplus powers of ten into the mantissa, which keeps the value the same: two
      // past the limit multiplies it by 100.
      if (base10 > INT32_MAX) {
        Mpz factor;
        mpz_ui_pow_ui(factor.v, 10, static_cast<unsigned long>(base10 - INT32_MAX));
        mpz_mul(mantissa.v, mantissa.v, factor.v);
        base10 = INT32_MAX;
      }
      if (base10 < INT32_MIN) return fail(bad_encoding("decimal exponent out of range", in.position()));
      store_be(static_cast<std::uint32_t>(static_cast<std::int32_t>(-base10)), 4, out);
      const ByteString unscaled = mpz_to_twos_complement(mantissa);
      out.insert(out.end(), unscaled.begin(), unscaled.end());
      return out;
    }
    case Kind::Text:
    case Kind::Ascii:
    case Kind::Varchar:
    case Kind::Blob:
    case Kind::Inet:
    case Kind::Duration:
      return decode_escaped(in);
    case Kind::List:
    case Kind::Set:
    case Kind::Map: {
      const bool map = type.kind == Kind::Map;
      if (type.args.size() != (map ? 2u : 1u)) return fail(bad_value(type, "collection type without its element types"));
      std::vector<const CqlType*> cycle{&type.args[0]};
      if (map) cycle.push_back(&type.args[1]);
      // No item count is stored, so the list has no limit and the terminator alone ends it.
      HX_ASSIGN_OR_RETURN(auto items, decode_sequence(cycle, SIZE_MAX, in, depth));
      if (map && items.size() % 2 != 0) return fail(bad_encoding("map with a key and no value", in.position()));
      ByteString out;
      // The size counts entries, not items: four items of a map are written as 2.
      store_be(items.size() / cycle.size(), 4, out);
      for (const auto& item : items) put_length_prefixed(item, out);
      return out;
    }
    case Kind::Tuple:
    case Kind::Udt: {
      std::vector<std::optional<ByteString>> fields;
      // The encoder leaves out trailing nulls, so the terminator may come before the last field of
      // the type.
      while (fields.size() < type.args.size() && in.peek() != kTerminator) {
        HX_ASSIGN_OR_RETURN(const std::uint8_t sep, in.next());
        HX_ASSIGN_OR_RETURN(auto field, decode_component(sep, type.args[fields.size()], in, depth));
        fields.push_back(std::move(field));
      }
      HX_ASSIGN_OR_RETURN(const std::uint8_t end, in.next());
      if (end != kTerminator) return fail(bad_encoding("tuple without its terminator", in.position() - 1));
      // Fields that were left out return as explicit nulls: the encoding 40 80 00 00 01 38 of a
      // two-int tuple gives 1 and then a length of -1.
      fields.resize(type.args.size());
      ByteString out;
      for (const auto& f : fields) put_length_prefixed(f, out);
      return out;
    }
    case Kind::Custom: {
      HX_ASSIGN_OR_RETURN(const auto vector, vector_shape(type));
      if (!vector) break;
      std::vector<const CqlType*> cycle{&vector->element};
      HX_ASSIGN_OR_RETURN(auto items, decode_sequence(cycle, vector->dimension, in, depth));
      // A vector has no form for a missing element, so a short or null item is an error instead of
      // being filled in.
      if (items.size() != vector->dimension || std::any_of(items.begin(), items.end(), [](const auto& i) { return !i; })) {
        return fail(bad_encoding("vector without all its elements", in.position()));
      }
      const bool fixed = fixed_value_length(vector->element).has_value();
      ByteString out;
      for (const auto& item : items) {
        // Follows the layout split_vector reads: a length is written only when the element type
        // has no fixed width.
        if (!fixed) write_unsigned_vint(item->size(), out);
        out.insert(out.end(), item->begin(), item->end());
      }
      return out;
    }
    case Kind::Counter:
    case Kind::UdtName:
    case Kind::Frozen:
      break;
  }
  return fail(no_order(type));
}

// Picks the last byte of a clustering. An inclusive start and an exclusive end share one, as both
// lie before the rows with that prefix; an exclusive start and an inclusive end share the other,
// as both lie after them.
std::uint8_t bound_terminator(ClusteringKind kind) {
  switch (kind) {
    case ClusteringKind::Clustering: return kTerminator;
    case ClusteringKind::Static: return kExcluded;
    case ClusteringKind::InclusiveStart:
    case ClusteringKind::ExclusiveEnd: return kLessThanNext;
    case ClusteringKind::ExclusiveStart:
    case ClusteringKind::InclusiveEnd: return kGreaterThanNext;
  }
  return kTerminator;
}

}  // namespace

// Leaves out as it was when the value is absent or the encoding fails, so callers can append to a
// buffer that already holds data.
Result<bool> append_byte_comparable(const CqlType& type, std::span<const std::uint8_t> value, ByteString& out) {
  const size_t mark = out.size();
  auto r = encode(type, value, out, 0);
  if (!r || !*r) out.resize(mark);
  return r;
}

Result<std::optional<ByteString>> byte_comparable_value(const CqlType& type, std::span<const std::uint8_t> value) {
  ByteString out;
  HX_ASSIGN_OR_RETURN(const bool present, append_byte_comparable(type, value, out));
  if (!present) return std::optional<ByteString>{};
  return std::optional<ByteString>{std::move(out)};
}

// Bytes after the value are allowed, and consumed tells how many were read. It is set only on
// success.
Result<ByteString> decode_byte_comparable_value(const CqlType& type, std::span<const std::uint8_t> encoded,
                                                size_t& consumed) {
  Reader in(encoded);
  HX_ASSIGN_OR_RETURN(ByteString out, decode(type, in, 0));
  consumed = in.position();
  return out;
}

// values may be shorter than columns, which is how a bound on a prefix is written. Each value
// takes the separator and encoding of the column at its own position.
Result<ByteString> byte_comparable_clustering(const std::vector<ByteComparableColumn>& columns,
                                              const std::vector<std::optional<std::span<const std::uint8_t>>>& values,
                                              ClusteringKind kind) {
  if (values.size() > columns.size()) {
    return fail(Error::schema(fmt::format("clustering of {} values for {} columns", values.size(), columns.size())));
  }
  ByteString out;
  for (size_t i = 0; i < values.size(); ++i) {
    if (!values[i]) {
      out.push_back(kNextComponentNull);  // before every value, in either order
      continue;
    }
    const size_t mark = out.size();
    out.push_back(kNextComponent);
    HX_ASSIGN_OR_RETURN(const bool present, append_byte_comparable(columns[i].type, *values[i], out));
    if (!present) {
      // The inversion below does not touch separators, so for an empty value the direction of the
      // column has to show in the separator itself.
      out[mark] = columns[i].descending ? kNextComponentEmptyReversed : kNextComponentEmpty;
      continue;
    }
    if (columns[i].descending) {
      // Starts behind the separator. An int 5 in a descending column turns from 80 00 00 05 into
      // 7F FF FF FA, so larger values sort first.
      for (size_t j = mark + 1; j < out.size(); ++j) out[j] ^= 0xFF;
    }
  }
  out.push_back(bound_terminator(kind));
  return out;
}

// A bound without values leaves that side open. It is taken as inclusive whatever its flag says,
// because an exclusive start with no prefix would sort after the rows it should cover.
Result<std::pair<ByteString, ByteString>> byte_comparable_slice(const std::vector<ByteComparableColumn>& columns,
                                                                const SliceBound& start, const SliceBound& end) {
  HX_ASSIGN_OR_RETURN(ByteString lower,
                      byte_comparable_clustering(columns, start.values,
                                                 start.inclusive || start.values.empty() ? ClusteringKind::InclusiveStart
                                                                                         : ClusteringKind::ExclusiveStart));
  HX_ASSIGN_OR_RETURN(ByteString upper,
                      byte_comparable_clustering(columns, end.values,
                                                 end.inclusive || end.values.empty() ? ClusteringKind::InclusiveEnd
                                                                                     : ClusteringKind::ExclusiveEnd));
  return std::pair{std::move(lower), std::move(upper)};
}

Result<DecodedClustering> decode_byte_comparable_clustering(const std::vector<ByteComparableColumn>& columns,
                                                            std::span<const std::uint8_t> encoded) {
  DecodedClustering result;
  Reader in(encoded);
  while (true) {
    HX_ASSIGN_OR_RETURN(const std::uint8_t sep, in.next());
    // A terminator breaks out to the checks at the bottom of the loop, while a component ends in
    // continue and reads the next separator.
    switch (sep) {
      case kTerminator: result.kind = ClusteringKind::Clustering; break;
      case kExcluded: result.kind = ClusteringKind::Static; break;
      // Two bound kinds share each of these bytes, so the original cannot be told: an exclusive
      // end comes back as InclusiveStart, and an exclusive start as InclusiveEnd.
      case kLessThanNext: result.kind = ClusteringKind::InclusiveStart; break;
      case kGreaterThanNext: result.kind = ClusteringKind::InclusiveEnd; break;
      default: {
        if (result.values.size() >= columns.size()) {
          return fail(bad_encoding("more components than clustering columns", in.position() - 1));
        }
        const ByteComparableColumn& column = columns[result.values.size()];
        if (sep == kNextComponentNull) {
          result.values.emplace_back();
        } else if (sep == kNextComponentEmpty || sep == kNextComponentEmptyReversed) {
          result.values.emplace_back(ByteString{});
        } else if (sep == kNextComponent) {
          in.set_invert(column.descending);
          auto value = decode(column.type, in, 0);
          // Switched off before the result is looked at, since the next separator is stored as it
          // is.
          in.set_invert(false);
          if (!value) return fail(std::move(value).error());
          result.values.emplace_back(std::move(*value));
        } else {
          return fail(bad_encoding(fmt::format("separator 0x{:02x}", sep), in.position() - 1));
        }
        continue;
      }
    }
    if (in.peek() != -1) return fail(bad_encoding("bytes after the terminator", in.position()));
    // Only a full row key must have a value for each column; bounds and the static clustering may
    // stop earlier.
    if (result.kind == ClusteringKind::Clustering && result.values.size() != columns.size()) {
      return fail(bad_encoding("clustering with missing components", in.position()));
    }
    return result;
  }
}

std::int64_t partition_token(std::span<const std::uint8_t> key) {
  if (key.empty()) return INT64_MIN;
  return partition_token(key, murmur3_hash(key));
}

// For callers that already hold the hash of the key, which must be the hash of this same key. An
// empty key gives INT64_MIN whatever the hash.
std::int64_t partition_token(std::span<const std::uint8_t> key, const Murmur3Hash& hash) {
  if (key.empty()) return INT64_MIN;
  const auto token = static_cast<std::int64_t>(hash.h1);
  // INT64_MIN is kept for the empty key, so a hash with that value moves to INT64_MAX.
  return token == INT64_MIN ? INT64_MAX : token;
}

// Takes its byte from h2, while the token comes from h1.
std::uint8_t partition_hash_byte(std::span<const std::uint8_t> key) {
  return static_cast<std::uint8_t>(murmur3_hash(key).h2 & 0xFF);
}

ByteString byte_comparable_partition_key(std::span<const std::uint8_t> key) {
  ByteString out;
  byte_comparable_partition_key_into(key, partition_token(key), out);
  return out;
}

// Replaces the contents of out, so one buffer can serve many keys. token must be the key's own: it
// is written unchecked, and decode_byte_comparable_partition_key rejects a mismatch.
void byte_comparable_partition_key_into(std::span<const std::uint8_t> key, std::int64_t token, ByteString& out) {
  out.clear();
  // The 12 bytes are two separators, 8 of token, the escape terminator and the final terminator; a
  // run of zeros inside the key can add a byte.
  out.reserve(key.size() + 12);
  out.push_back(kNextComponent);
  // Flipping the sign bit orders signed tokens as unsigned bytes: 0 starts with 80, and -1 becomes
  // 7F followed by seven FF bytes.
  store_be(static_cast<std::uint64_t>(token) ^ (std::uint64_t{1} << 63), 8, out);
  out.push_back(kNextComponent);
  append_escaped(key, out);
  out.push_back(kTerminator);
}

// Puts the escaped key where the token would stand and then repeats it, so the order follows the
// key bytes instead of a hash.
ByteString byte_comparable_ordered_partition_key(std::span<const std::uint8_t> key) {
  ByteString out;
  out.push_back(kNextComponent);
  append_escaped(key, out);
  out.push_back(kNextComponent);
  append_escaped(key, out);
  out.push_back(kTerminator);
  return out;
}

Result<ByteString> decode_byte_comparable_partition_key(std::span<const std::uint8_t> encoded) {
  Reader in(encoded);
  HX_ASSIGN_OR_RETURN(const std::uint8_t first, in.next());
  if (first != kNextComponent) return fail(bad_encoding("partition key without its token", 0));
  ByteString scratch;
  HX_ASSIGN_OR_RETURN(const Span token_bytes, in.take(8, scratch));
  const auto token = static_cast<std::int64_t>(load_be(token_bytes) ^ (std::uint64_t{1} << 63));
  HX_ASSIGN_OR_RETURN(const std::uint8_t sep, in.next());
  if (sep != kNextComponent) return fail(bad_encoding("partition key without its key bytes", in.position() - 1));
  HX_ASSIGN_OR_RETURN(ByteString key, decode_escaped(in));
  HX_ASSIGN_OR_RETURN(const std::uint8_t end, in.next());
  if (end != kTerminator || in.peek() != -1) return fail(bad_encoding("partition key without its terminator", in.position()));
  // The token follows from the key, so it is computed again and compared; a difference means that
  // one of the two is damaged.
  if (partition_token(key) != token) return fail(bad_encoding("token does not match the key", 1));
  return key;
}

}  // namespace hx
