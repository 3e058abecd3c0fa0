/*
 * Checks that usable_cores() equals the CPU count of the calling thread's affinity mask, drops to
 * one while the thread is pinned, and comes back afterwards.
 */
#include "base/cpu_count.h"

#include <sched.h>

#include <gtest/gtest.h>

#include "test_support/one_core.h"

namespace hx {
namespace {

TEST(CpuCountTest, CountsTheAffinityMaskNotTheMachine) {
  cpu_set_t mask;
  CPU_ZERO(&mask);
  ASSERT_EQ(sched_getaffinity(0, sizeof(mask), &mask), 0);
  EXPECT_EQ(usable_cores(), static_cast<std::size_t>(CPU_COUNT(&mask)));
  {
    const test::PinnedToOneCore pin;
    ASSERT_TRUE(pin.pinned());
    EXPECT_EQ(usable_cores(), 1u);
  }
  EXPECT_EQ(usable_cores(), static_cast<std::size_t>(CPU_COUNT(&mask)));
}

}  // namespace
}  // namespace hx
