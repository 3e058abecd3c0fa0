// How many cores this process may run on.
#pragma once

#include <cstddef>

namespace hx::os {

// The cores of the process's affinity mask (a process pinned to one core
// gets 1), at least 1.
std::size_t usable_cores();

}  // namespace hx::os
