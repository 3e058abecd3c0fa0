#include "runtime/runtime.h"

#include <atomic>
#include <cstdlib>
#include <limits>
#include <thread>

#include <gtest/gtest.h>

#include "runtime/channel.h"
#include "runtime/thread_name.h"
#include "test_support/one_core.h"
#include "test_support/stop_after.h"

namespace hx::runtime {
namespace {

TEST(RuntimeTest, WorkersCarryTheCutName) {
  Runtime rt(2, 4);
  auto name = rt.spawn([] { return current_thread_name(); }).get();
  EXPECT_EQ(name, "halvex-py-worke");
  auto blocking_name = rt.spawn_blocking([] { return current_thread_name(); }).get();
  EXPECT_EQ(blocking_name, "halvex-py-worke");
  EXPECT_EQ(rt.workers().size(), 2u);
}

TEST(RuntimeTest, BlockingPoolRespectsItsCap) {
  BlockingPool pool("test-blocking", 3);
  std::atomic<int> running{0};
  std::atomic<int> peak{0};
  std::atomic<int> done{0};
  for (int i = 0; i < 12; ++i) {
    pool.post([&] {
      int now = ++running;
      int p = peak.load();
      while (now > p && !peak.compare_exchange_weak(p, now)) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      --running;
      ++done;
    });
  }
  while (done.load() < 12) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_LE(peak.load(), 3);
  EXPECT_LE(pool.live_threads(), 3u);
}

TEST(RuntimeTest, BlockOnRefusedFromRuntimeThread) {
  Runtime rt(1, 2);
  auto r = rt.spawn([&rt] {
               std::future<Result<int>> inner = rt.spawn_blocking([] { return Result<int>(1); });
               return block_on(std::move(inner));
             }).get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::Internal);
  std::future<Result<int>> ok = rt.spawn([] { return Result<int>(7); });
  EXPECT_EQ(block_on(std::move(ok)).value(), 7);
}

TEST(RuntimeTest, WorkerCountSetting) {
  ::setenv(kWorkerThreadsEnv, "2", 1);
  EXPECT_EQ(configured_worker_threads().value(), 2u);
  // A sign or blank ahead of the digits must not slip past the check: " -1"
  // would otherwise wrap to an enormous thread count.
  for (const char* bad : {"0", "x", "", "-1", "2x", " -1", "\t-5", " 2"}) {
    ::setenv(kWorkerThreadsEnv, bad, 1);
    auto r = configured_worker_threads();
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().kind(), ErrorKind::Configuration);
  }
  ::unsetenv(kWorkerThreadsEnv);
  EXPECT_GE(configured_worker_threads().value(), 1u);
  auto rt = get_runtime();
  ASSERT_TRUE(rt);
  EXPECT_EQ(*rt, get_runtime().value());
}

// Without the setting, one worker per core the process may run on: a
// process pinned to one core starts one, however many the machine has.
TEST(RuntimeTest, WorkerCountFollowsTheUsableCores) {
  ::unsetenv(kWorkerThreadsEnv);
  const test::PinnedToOneCore pin;
  ASSERT_TRUE(pin.pinned());
  EXPECT_EQ(configured_worker_threads().value(), 1u);
}

// A worker count the process cannot start is an error value, never an
// exception escaping into the caller (a Python call would end the process).
TEST(RuntimeTest, UnstartableWorkerCountIsAnError) {
  auto rt = make_runtime(std::numeric_limits<size_t>::max() / 2);
  ASSERT_FALSE(rt);
  EXPECT_EQ(rt.error().kind(), ErrorKind::Memory);
  auto ok = make_runtime(1);
  ASSERT_TRUE(ok);
  EXPECT_EQ((*ok)->spawn([] { return 7; }).get(), 7);
}

TEST(ChannelTest, BoundedSendAndDeadlineReceive) {
  auto ch = make_channel<int>(2);
  std::thread producer([ch] {
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(ch->send(i));
    ch->close_senders();
  });
  int expected = 0;
  while (auto v = ch->recv()) EXPECT_EQ(*v, expected++);
  EXPECT_EQ(expected, 100);
  producer.join();

  auto idle = make_channel<int>(1);
  std::optional<int> out;
  EXPECT_EQ(idle->recv_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(5), out),
            RecvStatus::Timeout);
  idle->close_senders();
  EXPECT_EQ(idle->recv_until(std::chrono::steady_clock::now() + std::chrono::seconds(5), out), RecvStatus::Closed);
}

// Once the senders have closed, the receiver may already have drained and
// gone: an item accepted then would be lost while send() reported success.
TEST(ChannelTest, SendAfterSendersClosedIsRefused) {
  auto ch = make_channel<int>(4);
  ASSERT_TRUE(ch->send(1));
  ch->close_senders();
  EXPECT_FALSE(ch->send(2));
  EXPECT_EQ(ch->recv(), std::optional<int>(1));
  EXPECT_EQ(ch->recv(), std::nullopt);
}

TEST(ChannelTest, ClosedReceiverUnblocksSender) {
  auto ch = make_channel<int>(1);
  ASSERT_TRUE(ch->send(1));
  std::thread closer([ch] {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ch->close_receiver();
  });
  EXPECT_FALSE(ch->send(2));  // blocked on a full channel until the close
  closer.join();
}

// A receive the caller may stop: asked before every slice of the wait, it
// ends Interrupted taking nothing, and a later receive takes what is there;
// without a check it is a plain receive.
TEST(ChannelTest, AnInterruptibleReceiveStopsWithoutTakingAnItem) {
  auto ch = make_channel<int>(4);
  {
    hx::test::StopAfter stop(3);  // an idle channel: three slices, then the stop
    const ScopedInterruptCheck installed(stop);
    auto stopped = ch->recv_interruptible();
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().kind(), ErrorKind::Interrupted);
  }
  ASSERT_TRUE(ch->send(1));
  {
    hx::test::StopAfter stop(0);
    const ScopedInterruptCheck installed(stop);
    EXPECT_FALSE(ch->recv_interruptible());
    EXPECT_FALSE(ch->recv_interruptible());
  }
  {
    hx::test::StopAfter never(1 << 30);
    const ScopedInterruptCheck installed(never);
    auto taken = ch->recv_interruptible();
    ASSERT_TRUE(taken);
    EXPECT_EQ(*taken, std::optional<int>(1));
  }
  ch->close_senders();
  auto end = ch->recv_interruptible();
  ASSERT_TRUE(end);
  EXPECT_EQ(*end, std::nullopt);
}

}  // namespace
}  // namespace hx::runtime
