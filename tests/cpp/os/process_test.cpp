/*
 * Checks how process ids are classed as running, gone or unknown, and how start times are read,
 * using this process, a child that has ended, process 1 and impossible ids.
 */
#include "os/process.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include <gtest/gtest.h>

namespace hx {
namespace {

TEST(Process, PresenceOfThisOneOfOneThatEndedAndOfIdsNoProcessHas) {
  EXPECT_EQ(current_process_id(), ::getpid());
  EXPECT_EQ(process_presence(current_process_id()), ProcessPresence::Running);
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  // Until it is waited for, an ended child stays a zombie that still holds its id, so Gone is
  // checked only after this.
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(process_presence(child), ProcessPresence::Gone);
  EXPECT_FALSE(process_start_ns(child).has_value());
  // No process can have these ids: 1 << 40 does not even fit a 32-bit pid_t.
  for (std::int64_t id : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{1} << 40}) {
    EXPECT_EQ(process_presence(id), ProcessPresence::Unknown) << id;
    EXPECT_FALSE(process_start_ns(id).has_value()) << id;
  }
}

// This process started before now, and after the system did.
TEST(Process, StartTimeOfARunningProcess) {
  const std::optional<std::int64_t> self = process_start_ns(current_process_id());
  const std::optional<std::int64_t> init = process_start_ns(1);
  ASSERT_TRUE(self.has_value());
  ASSERT_TRUE(init.has_value());
  const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  // Boot time is given to the second.
  EXPECT_LE(*self, now + 1'000'000'000);
  EXPECT_LE(*init, *self);
}

}  // namespace
}  // namespace hx
