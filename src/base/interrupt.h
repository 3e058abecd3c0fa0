// Stopping a long call at the request of whoever made it.
//
// A caller that can be asked to stop (the Python module, when Ctrl-C
// arrives) installs a check for its own thread with ScopedInterruptCheck.
// The loops of a long call ask `interrupt_requested()` between steps (a
// batch of rows, a partition, a slice of a wait) on the thread that called,
// and a step that finds it true ends the call with an Interrupted error,
// which unwinds as every failure does: temporaries removed, nothing
// published, the inputs kept. A thread without a check (a worker, a caller
// that cannot be stopped) is never stopped so; asking costs it one
// thread-local load.
#pragma once

#include <chrono>
#include <cstdint>

#include "base/error.h"

namespace hx {

// What a caller answers when a loop asks whether to stop. Asked only on the
// thread that installed it; it may be asked very often, so an answer that
// costs more than a load keeps its own pace.
class InterruptCheck {
 public:
  virtual ~InterruptCheck() = default;
  // Whether the call is to stop now. Once true, true at every later ask.
  virtual bool requested() = 0;
  // The same, asked whatever pace `requested` keeps: once, right before a
  // step that cannot be taken back, so that a stop asked for during the last
  // steps is seen before it, not after. As `requested` unless overridden.
  virtual bool requested_now() { return requested(); }
};

// Installs `check` for the calling thread while the object lives; the
// check installed before it comes back at its end.
class ScopedInterruptCheck {
 public:
  explicit ScopedInterruptCheck(InterruptCheck& check);
  ~ScopedInterruptCheck();
  ScopedInterruptCheck(const ScopedInterruptCheck&) = delete;
  ScopedInterruptCheck& operator=(const ScopedInterruptCheck&) = delete;

 private:
  InterruptCheck* previous_;
};

// A wait that the caller may end is cut into waits of at most this long,
// between which the check is asked.
inline constexpr std::chrono::milliseconds kInterruptibleWaitSlice{20};

// Whether this thread has a check installed.
bool interrupt_check_installed();
// Whether this thread's caller asks the call to stop (false without a check).
bool interrupt_requested();
// The Interrupted error when this thread's caller asks the call to stop.
Status check_interrupt();
// As check_interrupt, the caller asked whatever its pace (requested_now):
// the last look before a step that cannot be taken back.
Status check_interrupt_now();
// The error a call ends with when its caller stopped it.
Error interrupted_error();
// The error a call that reached a bound (a most of rows or bytes) fails
// with: `bound`, or the Interrupted error when the caller asks the call to
// stop, asked whatever its pace, so that a stop asked for before the bound
// was reached wins over it.
Error unless_interrupted(Error bound);

// A loop over many small steps (rows, groups) asks at its first step and at
// every kInterruptPollStride-th one after it: most steps cost a count.
inline constexpr std::uint32_t kInterruptPollStride = 1024;

class InterruptPoll {
 public:
  // The Interrupted error when this step asks and the caller stops the call.
  Status step() {
    if (until_ask_ != 0) {
      --until_ask_;
      return {};
    }
    until_ask_ = kInterruptPollStride - 1;
    return check_interrupt();
  }

 private:
  std::uint32_t until_ask_ = 0;
};

}  // namespace hx
