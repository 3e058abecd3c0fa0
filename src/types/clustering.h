// A clustering: the values of a row's clustering columns, from the first
// column on, each with its column name. It may be shorter than the table's
// clustering key (a prefix). Comparisons read the values by position only.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "types/value.h"

namespace hx {

using Clustering = std::vector<std::pair<std::string, Value>>;

}  // namespace hx
