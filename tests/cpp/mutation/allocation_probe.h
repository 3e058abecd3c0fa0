// Watches the heap allocations the current thread makes, so that a test can
// show that a decoder sizes nothing by a count it has not checked. Behind it
// (allocation_probe.cpp) is a replacement operator new that only counts and
// allocates with malloc like the default one, or, under AddressSanitizer,
// the sanitizer's own allocation hook.
#pragma once

#include <cstddef>

namespace hx::test {

class AllocationWatch {
 public:
  AllocationWatch();
  ~AllocationWatch();
  AllocationWatch(const AllocationWatch&) = delete;
  AllocationWatch& operator=(const AllocationWatch&) = delete;

  // The largest single request since the watch began, in bytes.
  std::size_t largest() const;
  // The sum of all requests since the watch began.
  std::size_t total() const;
};

}  // namespace hx::test
