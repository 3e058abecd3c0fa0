/*
 * Keeps a HyperLogLog++ sketch of the distinct keys added and serializes it. Each key is hashed to
 * 64 bits and offered. While the sketch is sparse, encoded hashes gather in pending_ and are
 * merged in batches into sparse_set_, which holds one entry per sparse index. Once that set grows
 * too large, it is folded into packed registers, and later hashes update those directly; nothing
 * here turns registers back into a sparse set. Serializing writes whichever form is current.
 */
#include "format/statistics/key_cardinality.h"

#include <algorithm>
#include <bit>

#include "base/byte_writer.h"

namespace hx {
namespace {

// The top 13 bits of a hash pick one of 8192 registers; the sparse form keeps the top 25 bits, so
// its entries can still be mapped to registers later.
constexpr int kP = 13;
constexpr int kSp = 25;
constexpr std::int32_t kRegisters = 1 << kP;
// The sparse set turns into registers past 3/4 of them; new entries are
// sorted in after every quarter of that.
constexpr size_t kSparseSetThreshold = kRegisters * 3 / 4;
// The sparse limit is 8192 * 3 / 4 = 6144 entries, so a batch is merged once it exceeds 1536.
constexpr size_t kSortThreshold = kSparseSetThreshold / 4;
constexpr int kRegistersPerWord = 6;
constexpr int kRegisterBits = 5;
// Six 5-bit registers fill 30 bits of a word, and the + 1 makes room for the remainder: 8192 / 6 +
// 1 = 1366 words.
constexpr std::int32_t kRegisterWords = kRegisters / kRegistersPerWord + 1;
constexpr std::int32_t kFormatVersion = 2;

// Java's int arithmetic: shifts take the count mod 32 and wrap.
std::int32_t shl(std::int32_t v, int n) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v) << (n & 31)); }
std::int32_t ushr(std::int32_t v, int n) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v) >> (n & 31)); }

int leading_zeros64(std::uint64_t v) { return std::countl_zero(v); }
int leading_zeros32(std::int32_t v) { return std::countl_zero(static_cast<std::uint32_t>(v)); }

// The low bit tells the two encodings apart: when set, six run-length bits sit between it and the
// index, so 7 bits are dropped instead of 1.
std::int32_t sparse_index(std::int32_t k) { return (k & 1) == 1 ? ushr(k, 7) : ushr(k, 1); }
std::int32_t encoded_hash(std::int32_t k) { return shl(k, kP + (31 - kSp)); }

std::int32_t encode_hash(std::uint64_t x) {
  const auto idx = static_cast<std::int32_t>(x >> (64 - kSp));
  const std::int32_t zero_test = shl(idx, (32 - kSp) + kP);
  // Tests the 12 index bits below the register number. If they are all zero, the run of zeros goes
  // on past the kept bits and must be stored explicitly, as its 6-bit complement: a run length of
  // 52 is stored as 52 ^ 63 = 11. Otherwise the run can be recounted from the index, which is
  // stored alone.
  if (zero_test == 0) {
    const int run_length = leading_zeros64((x << kP) | (std::uint64_t{1} << (kP - 1))) + 1;
    const std::int32_t invrl = run_length ^ 63;
    return shl(shl(idx, 6) | invrl, 1) | 1;
  }
  return shl(idx, 1);
}

// Undoes encode_hash. Without a stored run, the shift by 19 brings the 12 low index bits to the
// top: 000000000101 has nine leading zeros, giving 10.
std::int32_t decode_run_length(std::int32_t k) {
  if ((k & 1) == 1) return (ushr(k, 1) & 63) ^ 63;
  return leading_zeros32(shl(k, kP + (31 - kSp))) + 1;
}

// Seven bits at a time, lowest first, with the high bit set on every byte but the last: 300
// becomes AC 02.
void write_varint(std::uint32_t v, ByteWriter& out) {
  while ((v & 0xFFFFFF80u) != 0) {
    out.u8(static_cast<std::uint8_t>((v & 0x7F) | 0x80));
    v >>= 7;
  }
  out.u8(static_cast<std::uint8_t>(v & 0x7F));
}

}  // namespace

std::int64_t murmur_hash2_64(std::span<const std::uint8_t> key, std::int64_t seed) {
  const std::uint64_t m = 0xc6a4a7935bd1e995ull;
  const int r = 47;
  const auto length = static_cast<std::int32_t>(key.size());
  std::uint64_t h = (static_cast<std::uint64_t>(seed) & 0xffffffffull) ^ (m * static_cast<std::uint64_t>(static_cast<std::int64_t>(length)));
  const size_t blocks = key.size() >> 3;
  for (size_t i = 0; i < blocks; ++i) {
    std::uint64_t k = 0;
    // Assembles the block as little-endian whatever the host's byte order, so the hash does not
    // vary by platform.
    for (int b = 7; b >= 0; --b) k = (k << 8) | key[i * 8 + static_cast<size_t>(b)];
    k *= m;
    k ^= k >> r;
    k *= m;
    h ^= k;
    h *= m;
  }
  const size_t rem = key.size() & 7;
  if (rem != 0) {
    // Java reads the tail bytes as signed and sign-extends them.
    for (size_t b = rem; b-- > 0;) {
      // A tail byte 0x80 at b = 0 therefore xors in 0xFFFFFFFFFFFFFF80, not just 0x80.
      const auto signed_byte = static_cast<std::int64_t>(static_cast<std::int8_t>(key[key.size() - rem + b]));
      h ^= static_cast<std::uint64_t>(signed_byte) << (8 * b);
    }
    h *= m;
  }
  h ^= h >> r;
  h *= m;
  h ^= h >> r;
  return static_cast<std::int64_t>(h);
}

// One more than the threshold, because offer appends before it compares.
KeyCardinality::KeyCardinality() { pending_.reserve(kSortThreshold + 1); }

void KeyCardinality::add_key(std::span<const std::uint8_t> key) {
  offer(static_cast<std::uint64_t>(murmur_hash2_64(key)));
}

void KeyCardinality::offer(std::uint64_t hash) {
  if (!sparse_) {
    const auto index = static_cast<std::uint32_t>(hash >> (64 - kP));
    // The bit set at position 12 stops the count when the rest of the hash is zero, capping the
    // run length at 52.
    const int run_length = leading_zeros64((hash << kP) | (std::uint64_t{1} << (kP - 1))) + 1;
    update_register(index, run_length);
    return;
  }
  pending_.push_back(encode_hash(hash));
  if (pending_.size() > kSortThreshold) {
    merge_pending();
    // Checked only after a merge, when duplicates are gone and the size counts distinct sparse
    // indexes.
    if (sparse_set_.size() > kSparseSetThreshold) convert_to_normal();
  }
}

void KeyCardinality::merge_pending() {
  if (pending_.empty()) return;
  // Sorting by sparse index first puts entries of the same index side by side, which
  // skip_duplicates needs to drop them in one pass.
  std::stable_sort(pending_.begin(), pending_.end(), [](std::int32_t a, std::int32_t b) {
    if (a == b) return false;
    const std::int32_t ia = sparse_index(a), ib = sparse_index(b);
    if (ia != ib) return ia < ib;
    return encoded_hash(a) < encoded_hash(b);
  });
  // stream-lib's merge: one entry per sparse index, the smaller (as a
  // signed int) when both sides have it; later duplicates in the new
  // entries are dropped.
  std::vector<std::int32_t> merged;
  merged.reserve(sparse_set_.size() + pending_.size());
  size_t si = 0, ti = 0;
  auto skip_duplicates = [&](std::int32_t index) {
    while (ti < pending_.size() && sparse_index(pending_[ti]) == index) ++ti;
  };
  while (si < sparse_set_.size() || ti < pending_.size()) {
    if (si >= sparse_set_.size()) {
      const std::int32_t t = pending_[ti++];
      merged.push_back(t);
      skip_duplicates(sparse_index(t));
    } else if (ti >= pending_.size()) {
      merged.push_back(sparse_set_[si++]);
    } else {
      const std::int32_t s = sparse_set_[si], t = pending_[ti];
      if (sparse_index(s) == sparse_index(t)) {
        merged.push_back(std::min(s, t));
        ++ti;
        skip_duplicates(sparse_index(t));
        ++si;
      } else if (s < t) {
        merged.push_back(s);
        ++si;
      } else {
        merged.push_back(t);
        ++ti;
        skip_duplicates(sparse_index(t));
      }
    }
  }
  sparse_set_ = std::move(merged);
  pending_.clear();
}

// Raises a register and never lowers it, comparing the values in their shifted place. Index 8 is
// word 1, shift 10.
void KeyCardinality::update_register(std::uint32_t index, std::int32_t run_length) {
  const std::uint32_t word = index / kRegistersPerWord;
  const int shift = kRegisterBits * static_cast<int>(index - word * kRegistersPerWord);
  const std::int32_t mask = shl(0x1f, shift);
  const std::int64_t current = registers_[word] & mask;
  const std::int64_t wanted = shl(run_length, shift);
  if (current < wanted) registers_[word] = static_cast<std::int32_t>((registers_[word] & ~mask) | wanted);
}

void KeyCardinality::convert_to_normal() {
  // Pending entries must be merged first, since pending_ is cleared below.
  merge_pending();
  registers_.assign(kRegisterWords, 0);
  for (std::int32_t k : sparse_set_) {
    // Dropping the low 12 bits of the sparse index leaves the register number: 20487 becomes 5.
    const auto index = static_cast<std::uint32_t>(ushr(sparse_index(k), kSp - kP));
    update_register(index, decode_run_length(k));
  }
  sparse_ = false;
  sparse_set_.clear();
  pending_.clear();
}

std::vector<std::uint8_t> KeyCardinality::bytes() {
  ByteWriter out;
  out.i32_be(-kFormatVersion);
  write_varint(kP, out);
  write_varint(kSp, out);
  if (!sparse_) {
    write_varint(0, out);
    write_varint(static_cast<std::uint32_t>(registers_.size() * 4), out);
    for (std::int32_t w : registers_) out.i32_be(w);
    return out.take();
  }
  write_varint(1, out);
  // Entries still pending would otherwise be missing from the output; this merge is why bytes()
  // changes the object.
  merge_pending();
  write_varint(static_cast<std::uint32_t>(sparse_set_.size()), out);
  std::int32_t previous = 0;
  for (std::int32_t k : sparse_set_) {
    // Entries are written as differences, 10 and 25 as 10 and 15. The subtraction is unsigned so
    // that it wraps instead of overflowing.
    write_varint(static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::uint32_t>(k) - static_cast<std::uint32_t>(previous))), out);
    previous = k;
  }
  return out.take();
}

}  // namespace hx
