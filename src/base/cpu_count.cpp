/*
 * Counts the CPUs in the calling thread's affinity mask, with the hardware count as fallback.
 */
#include "base/cpu_count.h"

#include <sched.h>

#include <thread>

namespace hx {

std::size_t usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<std::size_t>(count);
  }
  // Reached when the affinity call fails; hardware_concurrency may itself return 0 for unknown.
  const unsigned hardware = std::thread::hardware_concurrency();
  return hardware == 0 ? 1 : hardware;
}

}  // namespace hx
