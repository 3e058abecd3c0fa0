// The binding runtime: every blocking core call of a Python method runs on
// the calling thread with the interpreter lock released, after the
// process-wide runtime (whose workers feed streams and do file work) exists.
#pragma once

#include <stdexcept>
#include <type_traits>
#include <utility>

#include <nanobind/nanobind.h>

#include "base/error.h"
#include "runtime/runtime.h"
#include "runtime/thread_name.h"

namespace hx::py {

namespace nb = nanobind;

// The runtime, or why it cannot be had: an operating-system refusal is an Io
// error the caller raises; an unusable worker-count setting is a fault.
// Call without the interpreter lock.
Result<runtime::Runtime*> binding_runtime();

// Runs `op` (returning a Result) with the interpreter lock released. Nothing
// inside `op` may touch a Python object. A runtime thread may not block on
// itself, so a call from one is a fault.
template <typename Op>
auto call_blocking(Op&& op) -> std::invoke_result_t<Op> {
  using R = std::invoke_result_t<Op>;
  nb::gil_scoped_release release;
  if (runtime::on_runtime_thread()) {
    throw std::runtime_error(
        "Cannot block the current thread from within a runtime: this thread is being used to drive asynchronous "
        "tasks");
  }
  if (auto rt = binding_runtime(); !rt) return R(std::unexpected(std::move(rt.error())));
  return std::forward<Op>(op)();
}

}  // namespace hx::py
