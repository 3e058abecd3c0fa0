// What a database handle has told its caller, so that each thing is told
// once. Every warning an open or a refresh gives passes through one
// ToldWarnings: the open tells all it finds, each once; a refresh tells
// only what it finds that does not stand told already. A warning stands
// told from the call that told it until a refresh no longer finds it (its
// cause gone): should its cause come back, it is told again.
#pragma once

#include <span>
#include <string>
#include <unordered_set>
#include <vector>

namespace hx::api {

class ToldWarnings {
 public:
  // Of `found` (everything one open or refresh finds worth telling, in the
  // order it found them), those that do not stand told, each once, in that
  // order. From now on they stand told, and what stood told and is not
  // among `found` stands no more.
  std::vector<std::string> to_tell(const std::vector<std::string>& found);

  // Warnings to_tell gave that did not reach the caller after all (a
  // warnings filter made an exception of one before them): they no longer
  // stand told, so the next refresh that finds them tells them.
  void not_told(std::span<const std::string> untold);

 private:
  std::unordered_set<std::string> standing_;
};

}  // namespace hx::api
