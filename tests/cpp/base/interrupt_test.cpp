#include "base/interrupt.h"

#include <thread>

#include <gtest/gtest.h>

#include "test_support/stop_after.h"

namespace hx {
namespace {

// A check belongs to the thread that installed it, comes off with its
// scope, and gives the one check installed before it back.
TEST(Interrupt, ACheckIsAskedOnItsOwnThreadWhileItIsInstalled) {
  EXPECT_FALSE(interrupt_check_installed());
  EXPECT_FALSE(interrupt_requested());
  EXPECT_TRUE(check_interrupt());
  test::StopAfter stop(0);
  {
    const ScopedInterruptCheck installed(stop);
    EXPECT_TRUE(interrupt_check_installed());
    std::thread([] {
      EXPECT_FALSE(interrupt_check_installed());
      EXPECT_TRUE(check_interrupt());
    }).join();
    {
      test::StopAfter never(1 << 30);
      const ScopedInterruptCheck inner(never);
      EXPECT_TRUE(check_interrupt());
    }
    const Status stopped = check_interrupt();
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().kind(), ErrorKind::Interrupted);
    EXPECT_EQ(stopped.error().to_string(), "Interrupted: the call was stopped by its caller");
  }
  EXPECT_FALSE(interrupt_check_installed());
  EXPECT_TRUE(check_interrupt());
}

// Counts the asks; stops the call from the `from`-th on, whatever pace.
class CountedStop final : public InterruptCheck {
 public:
  explicit CountedStop(int from) : from_(from) {}
  bool requested() override { return ++asks >= from_; }
  int asks = 0;

 private:
  int from_;
};

// A loop asks at its first step and then once a stride, so that a stop
// asked for before it begins ends it at once.
TEST(Interrupt, ALoopAsksAtItsFirstStepAndOnceAStride) {
  CountedStop never(1 << 30);
  {
    const ScopedInterruptCheck installed(never);
    InterruptPoll poll;
    for (std::uint32_t step = 0; step < 3 * kInterruptPollStride; ++step) ASSERT_TRUE(poll.step());
  }
  EXPECT_EQ(never.asks, 3);
  CountedStop at_once(1);
  const ScopedInterruptCheck installed(at_once);
  InterruptPoll poll;
  const Status stopped = poll.step();
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().kind(), ErrorKind::Interrupted);
}

// A bound reached fails with its own error, but for a caller that asks
// the call to stop, asked whatever its pace.
TEST(Interrupt, AStopWinsOverABoundReachedAfterIt) {
  EXPECT_EQ(unless_interrupted(Error::query_execution("too many")).kind(), ErrorKind::QueryExecution);
  class SeenNow final : public InterruptCheck {
   public:
    bool requested() override { return false; }
    bool requested_now() override { return true; }
  } seen_now;
  const ScopedInterruptCheck installed(seen_now);
  EXPECT_EQ(unless_interrupted(Error::query_execution("too many")).kind(), ErrorKind::Interrupted);
}

}  // namespace
}  // namespace hx
