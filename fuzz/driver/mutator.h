#pragma once
// Byte-level mutations of one input: the classic stack of flips, interesting
// values (big- and little-endian: the SSTable formats are big-endian),
// arithmetic, block copies and deletions, dictionary tokens and splices with
// another corpus input.

#include <cstdint>
#include <random>
#include <vector>

namespace hxfuzz {

using Bytes = std::vector<std::uint8_t>;

class Mutator {
 public:
  explicit Mutator(std::uint64_t seed) : rng_(seed) {}

  void add_token(Bytes token);
  // Tokens learnt from the code's own comparisons; kept apart from the fixed
  // dictionary so they can be replaced as the search moves on.
  void set_learnt_tokens(std::vector<Bytes> tokens) { learnt_ = std::move(tokens); }

  // Applies one to several mutations to `data`, never growing it past
  // `max_size`; `other` is a second input to splice from (may be empty).
  void mutate(Bytes& data, const Bytes& other, size_t max_size);

  std::mt19937_64& rng() { return rng_; }

 private:
  size_t below(size_t n) { return n == 0 ? 0 : rng_() % n; }
  void mutate_once(Bytes& data, const Bytes& other, size_t max_size);
  const Bytes* pick_token();

  std::mt19937_64 rng_;
  std::vector<Bytes> tokens_;
  std::vector<Bytes> learnt_;
};

}  // namespace hxfuzz
