/*
 * Builds, queries, writes and reads the partition-key Bloom filter. Adding and querying walk the
 * same sequence of bit positions from a key's Murmur3 hash, so a change to one walk must be made
 * in the other, and any change breaks filters already on disk. The bit count is derived from the
 * word vector at construction, which keeps each position inside the vector. Parsing checks the
 * header before it allocates, and loading turns a filter that says nothing into none.
 */
#include "format/filter/bloom_filter.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "base/byte_cursor.h"
#include "base/murmur3.h"

namespace hx {
namespace {

constexpr double kLn2 = 0.6931471805599453;
constexpr double kLn2Squared = 0.4804530139182014;
constexpr size_t kHeaderSize = 8;  // hash count + word count
constexpr size_t kWordSize = 8;
constexpr std::uint64_t kBitsPerWord = 64;

// Float to unsigned with saturation (NaN and negatives give 0).
std::uint64_t saturate_u64(double v) {
  // Written as a negated comparison because NaN compares false with everything; "v <= 0" would let
  // it through to the cast.
  if (!(v > 0)) return 0;
  // The bound is 2^64, which a double holds exactly. Casting a value at or above it to a 64-bit
  // integer is undefined, hence the early return.
  if (v >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

// The remainder is taken signed and then made positive, which differs from an unsigned modulo.
// With x holding the bits of -70 and 64 bits in the filter, -70 % 64 is -6 and the position is 6,
// where unsigned arithmetic would give 58. num_bits must not be 0; callers test that first.
std::uint64_t position(std::uint64_t x, std::uint64_t num_bits) {
  const auto r = static_cast<std::int64_t>(x) % static_cast<std::int64_t>(num_bits);
  return static_cast<std::uint64_t>(r < 0 ? -r : r);
}

}  // namespace

// num_bits_ reads the member words_, not the moved-from parameter, so words_ must stay declared
// before num_bits_ in the class.
BloomFilter::BloomFilter(std::vector<std::uint64_t> words, std::uint32_t hash_count)
    : words_(std::move(words)), num_bits_(words_.size() * kBitsPerWord), hash_count_(hash_count) {}

Result<BloomFilter> BloomFilter::create(std::uint64_t expected_items, double false_positive_rate) {
  const double p = false_positive_rate;
  if (p <= 0 || p >= 1) return fail(Error::configuration("false_positive_rate must be between 0 and 1"));
  const double n = static_cast<double>(expected_items);
  // The usual sizing, m = -n ln p / (ln 2)^2 bits and k = (m / n) ln 2 hash functions, both
  // rounded up. For 1000 items at 0.01, m is 9586, k is 7, and the filter gets 150 words, or 9600
  // bits.
  const std::uint64_t m = saturate_u64(std::ceil(std::log(p) * n / -kLn2Squared));
  const double k_real = std::ceil(static_cast<double>(m) / n * kLn2);
  std::uint64_t k = saturate_u64(k_real);
  k = std::min<std::uint64_t>(k, std::numeric_limits<std::uint32_t>::max());
  // Zero items make m / n NaN, which saturates to 0 and is raised to 1 here. Such a filter has no
  // words and so answers true to each query.
  if (k <= 1) k = 1;
  const std::uint64_t words = m / kBitsPerWord + (m % kBitsPerWord != 0 ? 1 : 0);
  return BloomFilter(std::vector<std::uint64_t>(words, 0), static_cast<std::uint32_t>(k));
}

void BloomFilter::add(std::span<const std::uint8_t> key) {
  if (num_bits_ == 0) return;
  add(murmur3_hash(key));
}

void BloomFilter::add(const Murmur3Hash& h) {
  if (num_bits_ == 0) return;
  std::uint64_t x = h.h2;
  for (std::uint32_t i = 0; i < hash_count_; ++i) {
    const std::uint64_t pos = position(x, num_bits_);
    if (pos / kBitsPerWord < words_.size()) words_[pos / kBitsPerWord] |= std::uint64_t{1} << (pos % kBitsPerWord);
    // Unsigned addition wraps at 2^64, which is part of the position sequence; might_contain steps
    // the same way.
    x += h.h1;
  }
}

bool BloomFilter::might_contain(std::span<const std::uint8_t> key) const {
  if (num_bits_ == 0) return true;
  return might_contain(murmur3_hash(key));
}

bool BloomFilter::might_contain(const Murmur3Hash& h) const {
  if (num_bits_ == 0) return true;
  std::uint64_t x = h.h2;
  for (std::uint32_t i = 0; i < hash_count_; ++i) {
    const std::uint64_t pos = position(x, num_bits_);
    const std::uint64_t word = pos / kBitsPerWord;
    // One clear bit proves the key was not added, since add would have set it.
    if (word >= words_.size() || (words_[word] & (std::uint64_t{1} << (pos % kBitsPerWord))) == 0) return false;
    x += h.h1;
  }
  return true;
}

bool BloomFilter::is_empty() const {
  for (auto w : words_) {
    if (w != 0) return false;
  }
  return true;
}

std::vector<std::uint8_t> BloomFilter::serialize() const {
  std::vector<std::uint8_t> out;
  out.reserve(kHeaderSize + words_.size() * kWordSize);
  const auto put_be32 = [&](std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
  };
  // The two header counts are big-endian but the words are little-endian, as parse_bloom_filter
  // expects.
  put_be32(hash_count_);
  put_be32(static_cast<std::uint32_t>(words_.size()));
  for (auto w : words_) {
    for (int s = 0; s < 64; s += 8) out.push_back(static_cast<std::uint8_t>(w >> s));
  }
  return out;
}

Result<BloomFilter> parse_bloom_filter(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kHeaderSize) return fail(Error::serialization("Invalid bloom filter data: too short"));
  ByteCursor cur(bytes, "Filter.db");
  HX_ASSIGN_OR_RETURN(std::int32_t hash_count, cur.i32_be());
  HX_ASSIGN_OR_RETURN(std::int32_t word_count, cur.i32_be());
  if (hash_count <= 0) {
    return fail(Error::corruption(fmt::format(
        "Invalid bloom filter header: hash_count is {} (must be > 0; unsupported/malformed/corrupt filter metadata)",
        hash_count)));
  }
  // The hash count is the number of loop rounds for each key, so the cap bounds the cost a damaged
  // header can impose on a lookup.
  if (hash_count > kMaxBloomHashCount) {
    return fail(Error::corruption(
        fmt::format("Invalid bloom filter header: hash_count {} exceeds the maximum supported ({}); "
                    "malformed/corrupt filter metadata",
                    hash_count, kMaxBloomHashCount)));
  }
  // This must precede the size check: a negative count cast to unsigned there would become a huge
  // number.
  if (word_count <= 0) {
    return fail(Error::corruption(fmt::format(
        "Invalid bloom filter header: num_longs is {} (must be > 0; malformed/corrupt filter, zero or negative bits)",
        word_count)));
  }
  // The exact-size check comes before any allocation sized by the count.
  if (cur.remaining() != static_cast<std::uint64_t>(word_count) * kWordSize) {
    return fail(Error::serialization("Invalid bloom filter data: incorrect size"));
  }
  std::vector<std::uint64_t> words(static_cast<size_t>(word_count));
  const auto rest = cur.rest();
  for (size_t i = 0; i < words.size(); ++i) {
    std::uint64_t w = 0;
    // Starts from the last byte of the word, so that its first byte ends up lowest: 01 followed by
    // seven zero bytes reads as 1.
    for (int b = 7; b >= 0; --b) w = (w << 8) | rest[i * kWordSize + b];
    words[i] = w;
  }
  return BloomFilter(std::move(words), static_cast<std::uint32_t>(hash_count));
}

Result<std::optional<BloomFilter>> load_bloom_filter(std::span<const std::uint8_t> bytes) {
  // An empty file is a success without a filter, whereas 1 to 7 bytes are an error from the
  // parser.
  if (bytes.empty()) return std::optional<BloomFilter>{};
  HX_ASSIGN_OR_RETURN(BloomFilter filter, parse_bloom_filter(bytes));
  if (filter.is_empty()) return std::optional<BloomFilter>{};
  return std::optional<BloomFilter>(std::move(filter));
}

}  // namespace hx
