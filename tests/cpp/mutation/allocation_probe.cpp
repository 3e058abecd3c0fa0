#include "mutation/allocation_probe.h"

#include <cstdlib>
#include <new>

namespace {

// Plain thread_local integers: no dynamic initialisation, so they are safe to
// touch from operator new at any point of a thread's life.
thread_local int t_watches = 0;
thread_local std::size_t t_largest = 0;
thread_local std::size_t t_total = 0;

void* allocate(std::size_t size) {
  if (t_watches > 0) {
    if (size > t_largest) t_largest = size;
    t_total += size;
  }
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace hx::test {

AllocationWatch::AllocationWatch() {
  if (t_watches++ == 0) {
    t_largest = 0;
    t_total = 0;
  }
}
AllocationWatch::~AllocationWatch() { --t_watches; }
std::size_t AllocationWatch::largest() const { return t_largest; }
std::size_t AllocationWatch::total() const { return t_total; }

}  // namespace hx::test
