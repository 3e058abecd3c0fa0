// The debug rendering of a list in the statement texts: "[a, b]", each item
// rendered by the caller.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace hx::cql {

template <typename T, typename F>
std::string list_text(const std::vector<T>& items, F&& render) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += render(items[i]);
  }
  return out + "]";
}

}  // namespace hx::cql
