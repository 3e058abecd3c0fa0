/*
 * Compares each batch of warnings with the set kept from the last one, then replaces that set.
 */
#include "api/told_warnings.h"

namespace hx::api {

std::vector<std::string> ToldWarnings::to_tell(const std::vector<std::string>& found) {
  std::vector<std::string> tell;
  std::unordered_set<std::string> standing;
  for (const std::string& w : found) {
    // Drops repeats within `found`; standing_ still holds the previous batch here.
    if (!standing.insert(w).second) continue;
    if (!standing_.contains(w)) tell.push_back(w);
  }
  standing_ = std::move(standing);
  return tell;
}

void ToldWarnings::not_told(std::span<const std::string> untold) {
  for (const std::string& w : untold) standing_.erase(w);
}

}  // namespace hx::api
