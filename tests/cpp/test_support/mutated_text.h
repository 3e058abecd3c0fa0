// Random edits of a seed text for the robustness tests of text readers: each
// call applies one to six replacements, deletions or insertions drawn from
// `alphabet`, so a fixed seed gives the same inputs on every run.
#pragma once

#include <random>
#include <string>
#include <string_view>

namespace hx::test {

inline std::string mutated_text(std::string text, std::string_view alphabet, std::mt19937& rng) {
  const int edits = 1 + static_cast<int>(rng() % 6);
  for (int e = 0; e < edits && !text.empty(); ++e) {
    const auto at = rng() % text.size();
    switch (rng() % 3) {
      case 0: text[at] = alphabet[rng() % alphabet.size()]; break;
      case 1: text.erase(at, 1 + rng() % 4); break;
      default: text.insert(at, 1, alphabet[rng() % alphabet.size()]); break;
    }
  }
  return text;
}

}  // namespace hx::test
