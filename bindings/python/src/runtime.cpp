#include "runtime.h"

namespace hx::py {

Result<runtime::Runtime*> binding_runtime() {
  auto rt = runtime::get_runtime();
  if (rt || rt.error().kind() == ErrorKind::Io) return rt;
  // Anything but the system refusing a thread is a setting no call can
  // recover from: a fault, and the next call tries again.
  throw std::runtime_error(rt.error().to_string());
}

}  // namespace hx::py
