// Producers as tasks of a launcher: what the merge sees when the task cannot
// start, never runs, or fails, and that a finished source has no task left.
#include "merge/generation_producer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "runtime/thread_name.h"

namespace hx {
namespace {

std::shared_ptr<const ColumnLayout> empty_layout() { return std::make_shared<const ColumnLayout>(); }

// Two partitions, then a clean end.
Status two_partitions(const std::function<bool(Partition&&)>& send) {
  for (std::uint8_t k : {1, 2}) {
    Partition p;
    p.key = {k};
    if (!send(std::move(p))) return {};
  }
  return {};
}

std::string first_error(PartitionSource& source) {
  for (;;) {
    auto p = source.next();
    if (!p) return p.error().to_string();
    if (!*p) return "";
  }
}

// No input, or one without statistics, leaves nothing to defer (a merge
// of several deferring generations is the engine's and merge tests' part).
TEST(GenerationProducerTest, NoInputOrALoneOneDefersNoCells) {
  EXPECT_TRUE(cell_deferrals_for({}).empty());
  const std::vector<std::optional<CellDeferral>> lone = cell_deferrals_for({GenerationInput{}});
  ASSERT_EQ(lone.size(), 1u);
  EXPECT_FALSE(lone.front());
  const std::vector<std::optional<CellDeferral>> unknown = cell_deferrals_for({GenerationInput{}, GenerationInput{}});
  EXPECT_FALSE(unknown.at(0) || unknown.at(1));
}

TEST(GenerationProducerTest, ATaskThatCannotStartIsAnErrorWithItsCause) {
  auto source = start_producer(empty_layout(), two_partitions, 4, [](std::function<void()>) -> Status {
    return fail(Error::io_other("Resource temporarily unavailable"));
  });
  const std::string error = first_error(*source);
  EXPECT_NE(error.find("streaming merge producer error: the producer could not start"), std::string::npos) << error;
  EXPECT_NE(error.find("Resource temporarily unavailable"), std::string::npos) << error;
}

TEST(GenerationProducerTest, ATaskDroppedBeforeItRanIsAnErrorNotAnEnd) {
  auto source = start_producer(empty_layout(), two_partitions, 4, [](std::function<void()>) -> Status { return {}; });
  const std::string error = first_error(*source);
  EXPECT_NE(error.find("stopped without finishing its input"), std::string::npos) << error;
}

TEST(GenerationProducerTest, ATaskThatFailsHalfWayIsAnErrorAfterWhatItSent) {
  auto source = start_producer(empty_layout(), [](const std::function<bool(Partition&&)>& send) -> Status {
    Partition p;
    p.key = {1};
    send(std::move(p));
    throw std::runtime_error("thread failure");
  });
  auto first = source->next();
  ASSERT_TRUE(first && *first);
  auto second = source->next();
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().to_string().find("stopped without finishing its input"), std::string::npos);
}

TEST(GenerationProducerTest, TheDefaultLauncherRunsTheTaskOnTheBlockingPool) {
  auto ran_on_runtime = std::make_shared<std::atomic<bool>>(false);
  auto source = start_producer(empty_layout(), [ran_on_runtime](const std::function<bool(Partition&&)>& send) {
    ran_on_runtime->store(runtime::on_runtime_thread());
    return two_partitions(send);
  });
  EXPECT_EQ(first_error(*source), "");
  EXPECT_TRUE(ran_on_runtime->load());
}

TEST(GenerationProducerTest, DestroyingTheSourceWaitsForItsTask) {
  auto alive = std::make_shared<int>(0);
  std::weak_ptr<int> watch = alive;
  {
    auto source = start_producer(
        empty_layout(),
        [alive = std::move(alive)](const std::function<bool(Partition&&)>& send) -> Status {
          for (std::uint8_t i = 0;; ++i) {
            Partition p;
            p.key = {i};
            if (!send(std::move(p))) return {};
          }
        },
        1);
    ASSERT_TRUE(source->next());
  }
  // The task, and what it held, are gone with the source.
  EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace hx
