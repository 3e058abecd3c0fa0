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

}  // namespace
}  // namespace hx
