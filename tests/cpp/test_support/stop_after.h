// A caller's check (base/interrupt.h) that asks the call to stop once it
// has been asked a given number of times: a stop at a known point of a
// long call, without a signal or a clock.
#pragma once

#include "base/interrupt.h"

namespace hx::test {

class StopAfter final : public InterruptCheck {
 public:
  explicit StopAfter(int asks) : left_(asks) {}
  bool requested() override { return left_-- <= 0; }

 private:
  int left_;
};

}  // namespace hx::test
