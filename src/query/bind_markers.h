// The bind markers of a SELECT: a marker stands for a value that only a
// run with values is given.
#pragma once

#include <cstdint>

#include "cql/select/select_tree.h"

namespace hx::query {

// The highest bind-marker index of the select list, WHERE and HAVING plus
// one; 0 without markers.
std::uint64_t count_bind_markers(const cql::SelectStatement& statement);

}  // namespace hx::query
