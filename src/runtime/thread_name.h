#pragma once

#include <string>
#include <string_view>

namespace hx::runtime {

// Linux keeps 15 characters of a thread name (16 with the terminator).
inline constexpr size_t kMaxThreadNameLength = 15;

// Names the calling thread, cut to what the OS keeps.
void set_current_thread_name(std::string_view name);
std::string current_thread_name();

// True on the worker and blocking-pool threads of a runtime: such a thread
// must never block waiting for work of the same runtime.
bool on_runtime_thread();
void mark_runtime_thread();

}  // namespace hx::runtime
