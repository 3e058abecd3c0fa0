/*
 * Names threads through pthreads and keeps a per-thread flag by which block_on() recognises the
 * runtime's own threads.
 */
#include "runtime/thread_name.h"

#include <pthread.h>

namespace hx::runtime {
namespace {
thread_local bool t_runtime_thread = false;
}

void set_current_thread_name(std::string_view name) {
  // pthread_setname_np refuses a longer name with ERANGE instead of cutting it.
  std::string cut(name.substr(0, kMaxThreadNameLength));
  pthread_setname_np(pthread_self(), cut.c_str());
}

std::string current_thread_name() {
  char buf[kMaxThreadNameLength + 1] = {};
  pthread_getname_np(pthread_self(), buf, sizeof buf);
  return buf;
}

bool on_runtime_thread() { return t_runtime_thread; }
void mark_runtime_thread() { t_runtime_thread = true; }

}  // namespace hx::runtime
