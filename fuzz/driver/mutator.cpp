/*
 * Changes one input in place by a random run of small edits, for a search that keeps what reaches
 * new code. Each round draws one of twelve cases: overwrite bytes, resize the input, or bring in
 * bytes from a token or a second input. Multi-byte numbers pass through one pair of helpers, so
 * both byte orders share the same clipping at the end of the data. Every choice comes from the one
 * generator, so adding or reordering a draw changes what a given seed produces.
 */
#include "driver/mutator.h"

#include <algorithm>

namespace hxfuzz {
namespace {

// Stored as 64-bit values and cut to the chosen width on writing: -1 at width 2 gives FF FF, while
// 4096 at width 1 gives 0.
constexpr std::int64_t kInteresting[] = {0,     1,     -1,     2,      7,          8,          15,   16,
                                         31,    32,    63,     64,     100,        127,        128,  255,
                                         256,   1000,  1024,   4096,   32767,      32768,      65535, 65536,
                                         0x7fffffff, -0x80000000ll, 0xffffffffll, 0x7fffffffffffffffll,
                                         INT64_MIN};

// Bytes that would fall past the end are dropped, so the size never changes. Big-endian 0x0102 at
// width 2 on the last byte writes only 01.
void put(Bytes& data, size_t at, std::uint64_t value, size_t width, bool big_endian) {
  for (size_t i = 0; i < width && at + i < data.size(); ++i) {
    size_t shift = big_endian ? (width - 1 - i) : i;
    data[at + i] = static_cast<std::uint8_t>(value >> (8 * shift));
  }
}

// Missing bytes past the end read as zero, and the others keep the positions `put` gives them, so
// an unchanged value written back leaves the data as it was.
std::uint64_t get(const Bytes& data, size_t at, size_t width, bool big_endian) {
  std::uint64_t v = 0;
  for (size_t i = 0; i < width && at + i < data.size(); ++i) {
    size_t shift = big_endian ? (width - 1 - i) : i;
    v |= std::uint64_t{data[at + i]} << (8 * shift);
  }
  return v;
}

}  // namespace

// An empty token would make a mutation that does nothing.
void Mutator::add_token(Bytes token) {
  if (!token.empty()) tokens_.push_back(std::move(token));
}

// Draws evenly over both lists as if they were joined. The pointer goes stale once either list
// changes.
const Bytes* Mutator::pick_token() {
  size_t total = tokens_.size() + learnt_.size();
  if (total == 0) return nullptr;
  size_t i = below(total);
  return i < tokens_.size() ? &tokens_[i] : &learnt_[i - tokens_.size()];
}

void Mutator::mutate(Bytes& data, const Bytes& other, size_t max_size) {
  // Mostly one or two changes, now and then a burst: small steps keep
  // inputs valid enough to pass the first checks.
  size_t rounds = 1 + below(4);
  // The first draw gives 1 to 4 rounds; one time in eight 0 to 15 more follow, so 19 at most.
  if (below(8) == 0) rounds += below(16);
  for (size_t i = 0; i < rounds; ++i) mutate_once(data, other, max_size);
  // The splice does not look at `max_size`, so the limit is enforced here.
  if (data.size() > max_size) data.resize(max_size);
}

void Mutator::mutate_once(Bytes& data, const Bytes& other, size_t max_size) {
  static const size_t kWidths[] = {1, 2, 4, 8};
  switch (below(12)) {
    case 0:  // flip a bit
      if (!data.empty()) data[below(data.size())] ^= static_cast<std::uint8_t>(1u << below(8));
      break;
    case 1:  // a random byte
      if (!data.empty()) data[below(data.size())] = static_cast<std::uint8_t>(rng_());
      break;
    case 2: {  // an interesting value of some width and byte order
      if (data.empty()) break;
      size_t width = kWidths[below(4)];
      std::int64_t v = kInteresting[below(std::size(kInteresting))];
      put(data, below(data.size()), static_cast<std::uint64_t>(v), width, below(2) == 0);
      break;
    }
    case 3: {  // add or subtract a little
      if (data.empty()) break;
      size_t width = kWidths[below(4)];
      bool big = below(4) != 0;
      size_t at = below(data.size());
      std::uint64_t v = get(data, at, width, big);
      // Gives -17 to 17; unsigned wraparound makes subtraction work, so 0 minus 1 at width 1
      // becomes 255.
      std::int64_t delta = static_cast<std::int64_t>(below(35)) - 17;
      put(data, at, v + static_cast<std::uint64_t>(delta), width, big);
      break;
    }
    case 4: {  // erase a block
      if (data.size() < 2) break;
      // Capped at one less than the size, so at least one byte survives.
      size_t len = 1 + below(std::min<size_t>(data.size() - 1, below(4) == 0 ? 256 : 8));
      size_t at = below(data.size() - len + 1);
      data.erase(data.begin() + static_cast<std::ptrdiff_t>(at), data.begin() + static_cast<std::ptrdiff_t>(at + len));
      break;
    }
    case 5: {  // insert random or repeated bytes
      // An earlier splice may have passed the limit; without this test the subtraction below would
      // wrap.
      if (data.size() >= max_size) break;
      size_t len = 1 + below(std::min<size_t>(max_size - data.size(), below(4) == 0 ? 128 : 4));
      size_t at = below(data.size() + 1);
      std::uint8_t fill = static_cast<std::uint8_t>(rng_());
      bool same = below(2) == 0;
      Bytes block(len);
      for (auto& b : block) b = same ? fill : static_cast<std::uint8_t>(rng_());
      data.insert(data.begin() + static_cast<std::ptrdiff_t>(at), block.begin(), block.end());
      break;
    }
    case 6: {  // copy a block of the input over another place
      if (data.size() < 2) break;
      size_t len = 1 + below(std::min<size_t>(data.size() / 2, 64));
      size_t from = below(data.size() - len + 1);
      size_t to = below(data.size() - len + 1);
      // Copied out first because the two ranges may overlap.
      Bytes block(data.begin() + static_cast<std::ptrdiff_t>(from), data.begin() + static_cast<std::ptrdiff_t>(from + len));
      std::copy(block.begin(), block.end(), data.begin() + static_cast<std::ptrdiff_t>(to));
      break;
    }
    case 7:
    case 8: {  // a dictionary token, inserted or written over
      const Bytes* token = pick_token();
      if (token == nullptr) break;
      size_t at = below(data.size() + 1);
      // A token that does not fit is written over existing bytes instead, clipped at the end.
      if (below(2) == 0 && data.size() + token->size() <= max_size) {
        data.insert(data.begin() + static_cast<std::ptrdiff_t>(at), token->begin(), token->end());
      } else {
        for (size_t i = 0; i < token->size() && at + i < data.size(); ++i) data[at + i] = (*token)[i];
      }
      break;
    }
    case 9: {  // splice: this input's head, the other's tail
      if (other.empty() || data.empty()) break;
      size_t cut = below(data.size());
      size_t from = below(other.size());
      // `other` must be a separate vector, since this resize would cut it too.
      data.resize(cut);
      data.insert(data.end(), other.begin() + static_cast<std::ptrdiff_t>(from), other.end());
      break;
    }
    case 10: {  // insert a block of the other input
      if (other.empty() || data.size() >= max_size) break;
      size_t len = 1 + below(std::min<size_t>(other.size(), std::min<size_t>(max_size - data.size(), 64)));
      size_t from = below(other.size() - len + 1);
      size_t at = below(data.size() + 1);
      data.insert(data.begin() + static_cast<std::ptrdiff_t>(at), other.begin() + static_cast<std::ptrdiff_t>(from),
                  other.begin() + static_cast<std::ptrdiff_t>(from + len));
      break;
    }
    default: {  // shorten: the end of a file is where length checks live
      // The new length is always smaller and may be zero.
      if (data.size() > 1) data.resize(below(data.size()));
      break;
    }
  }
}

}  // namespace hxfuzz
