#include "mutation/allocation_probe.h"

#include <cstdlib>
#include <new>

namespace {

// Plain thread_local integers: no dynamic initialisation, so they are safe to
// touch from an allocation hook at any point of a thread's life.
thread_local int t_watches = 0;
thread_local std::size_t t_largest = 0;
thread_local std::size_t t_total = 0;

void record(std::size_t size) {
  if (t_watches > 0) {
    if (size > t_largest) t_largest = size;
    t_total += size;
  }
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer owns operator new and malloc (a replacement would pair its
// allocations with the wrong release); it reports each allocation to a hook
// instead.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
                                                         void (*free_hook)(const volatile void*));
namespace {
void on_malloc(const volatile void*, std::size_t size) { record(size); }
[[maybe_unused]] const int kHooksInstalled = __sanitizer_install_malloc_and_free_hooks(&on_malloc, nullptr);
}  // namespace
#else
namespace {
void* allocate(std::size_t size) {
  record(size);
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
#endif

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
