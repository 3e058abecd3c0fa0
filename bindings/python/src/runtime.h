// The binding runtime: every blocking core call of a Python method runs on
// the calling thread with the interpreter lock released, after the
// process-wide runtime (whose workers feed streams and do file work) exists.
// A long call runs stoppable: Ctrl-C ends it as it ends Python code.
#pragma once

#include <chrono>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include <nanobind/nanobind.h>

#include "base/error.h"
#include "base/interrupt.h"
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

// Ctrl-C during a long call. Python runs a signal's handler on the main
// thread between two steps of Python code, so a call that holds the thread
// in native code would see Ctrl-C only once it returned, its work done. While
// a stoppable call runs, its stopping points (base/interrupt.h) ask the
// interpreter, at most every kSignalPollInterval, whether SIGINT arrived
// (PyOS_InterruptOccurred, which runs no handler). When it did and SIGINT's
// handler is Python's own, the one that raises KeyboardInterrupt, the call
// stops there and unwinds (its temporaries removed, nothing published); then
// the signal goes back to the interpreter, whose handler raises
// KeyboardInterrupt from the call. A handler of the program's own is not
// run inside the call, where it could call back into the database that the
// call holds: the signal goes back at once and the handler runs when the
// call returns, as it always has.
class SignalInterruptCheck final : public InterruptCheck {
 public:
  // How often a call asks the interpreter: each ask takes the interpreter
  // lock, which another busy thread may hold for a switch interval (5 ms).
  static constexpr std::chrono::milliseconds kSignalPollInterval{50};

  // Called without the interpreter lock, on the thread that made the call.
  bool requested() override;
  // Asks the interpreter whatever the interval.
  bool requested_now() override;
  // With the lock held, once the call has returned: hands the SIGINT the
  // call took back to the interpreter and throws what its handler raises.
  void hand_back();

 private:
  std::chrono::nanoseconds next_poll_{};  // on the coarse monotonic clock
  bool taken_ = false;     // a SIGINT taken from the interpreter and not given back
  bool stopped_ = false;   // the call is to stop
  bool disarmed_ = false;  // SIGINT has a handler of the program's own: no more asks
};

// Runs `op`, a blocking call that releases the interpreter lock itself (as
// call_blocking does), so that Ctrl-C stops it at its stopping points and
// raises KeyboardInterrupt. Called with the lock held.
template <typename Op>
auto call_stoppable(Op&& op) -> std::invoke_result_t<Op> {
  SignalInterruptCheck check;
  std::optional<std::invoke_result_t<Op>> result;
  {
    const ScopedInterruptCheck installed(check);
    result.emplace(std::forward<Op>(op)());
  }
  check.hand_back();
  return std::move(*result);
}

}  // namespace hx::py
