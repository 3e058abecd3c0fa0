#include "runtime.h"

#include <csignal>
#include <ctime>

namespace hx::py {

Result<runtime::Runtime*> binding_runtime() {
  auto rt = runtime::get_runtime();
  if (rt || rt.error().kind() == ErrorKind::Io) return rt;
  // Anything but the system refusing a thread is a setting no call can
  // recover from: a fault, and the next call tries again.
  throw std::runtime_error(rt.error().to_string());
}

namespace {

// Whether SIGINT's handler is Python's own default_int_handler, which
// raises KeyboardInterrupt. With the lock held; false when it cannot be
// told.
bool sigint_raises_keyboard_interrupt() {
  nb::object signal_module = nb::steal(PyImport_ImportModule("signal"));
  if (!signal_module.is_valid()) {
    PyErr_Clear();
    return false;
  }
  nb::object handler = nb::steal(PyObject_CallMethod(signal_module.ptr(), "getsignal", "i", SIGINT));
  nb::object default_handler = nb::steal(PyObject_GetAttrString(signal_module.ptr(), "default_int_handler"));
  if (!handler.is_valid() || !default_handler.is_valid()) {
    PyErr_Clear();
    return false;
  }
  return handler.ptr() == default_handler.ptr();
}

// The time on the system's coarse monotonic clock: it ticks every few
// milliseconds, far finer than kSignalPollInterval, and costs a quarter of a
// read of the precise clock. It is read at every stopping point, which a
// scan meets once a partition.
std::chrono::nanoseconds coarse_now() {
  timespec now{};
  (void)::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

}  // namespace

bool SignalInterruptCheck::requested() {
  if (stopped_) return true;
  if (disarmed_) return false;
  const std::chrono::nanoseconds now = coarse_now();
  if (now < next_poll_) return false;
  next_poll_ = now + kSignalPollInterval;
  nb::gil_scoped_acquire lock;
  // Only the main thread sees signals; elsewhere this is always false.
  if (PyOS_InterruptOccurred() == 0) return false;
  if (sigint_raises_keyboard_interrupt()) {
    taken_ = true;
    stopped_ = true;
    return true;
  }
  // The program's own handler runs once the call has returned.
  (void)PyErr_SetInterruptEx(SIGINT);
  disarmed_ = true;
  return false;
}

bool SignalInterruptCheck::requested_now() {
  next_poll_ = {};
  return requested();
}

void SignalInterruptCheck::hand_back() {
  if (!taken_) return;
  taken_ = false;
  (void)PyErr_SetInterruptEx(SIGINT);
  if (PyErr_CheckSignals() != 0) nb::raise_python_error();
  // A handler that raised nothing: the call stopped all the same, which
  // only a KeyboardInterrupt says.
  PyErr_SetNone(PyExc_KeyboardInterrupt);
  nb::raise_python_error();
}

}  // namespace hx::py
