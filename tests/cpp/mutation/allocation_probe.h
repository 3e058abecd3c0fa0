// Watches the heap allocations the current thread makes, so that a test can
// show that a decoder sizes nothing by a count it has not checked. The
// replacement operator new behind it lives in allocation_probe.cpp and only
// counts; it allocates with malloc like the default one.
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
