// How many cores this process may run on: the one count behind every
// default that sizes work by the machine (the configuration's thread
// defaults, the worker pool, the parallel scans).
#pragma once

#include <cstddef>

namespace hx {

// The cores of the process's affinity mask (a process pinned to one core,
// by taskset or a container's CPU set, gets 1), at least 1. Read afresh on
// every call.
std::size_t usable_cores();

}  // namespace hx
