#include "query/plan_cache.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace hx::query {
namespace {

// Each step stores (or replaces) one text, then the cache must hold exactly
// the listed texts with their values.
TEST(PlanCacheTest, TheFirstStoredTextGoesFirst) {
  struct Step {
    std::string text;
    int value;
    std::vector<std::pair<std::string, int>> held;
  };
  struct Case {
    const char* name;
    std::uint64_t capacity;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases = {
      {"capacity 2",
       2,
       {{"a", 1, {{"a", 1}}},
        {"b", 2, {{"a", 1}, {"b", 2}}},
        {"c", 3, {{"b", 2}, {"c", 3}}},
        // A replaced text keeps its place: b is still the oldest.
        {"b", 4, {{"b", 4}, {"c", 3}}},
        {"a", 5, {{"c", 3}, {"a", 5}}}}},
      // Texts beyond the short-string buffer: the eviction order refers to
      // keys held on the heap.
      {"capacity 2, long texts",
       2,
       {{std::string(40, 'a'), 1, {{std::string(40, 'a'), 1}}},
        {std::string(40, 'b'), 2, {{std::string(40, 'a'), 1}, {std::string(40, 'b'), 2}}},
        {std::string(40, 'c'), 3, {{std::string(40, 'b'), 2}, {std::string(40, 'c'), 3}}},
        {std::string(40, 'd'), 4, {{std::string(40, 'c'), 3}, {std::string(40, 'd'), 4}}},
        {std::string(40, 'b'), 5, {{std::string(40, 'd'), 4}, {std::string(40, 'b'), 5}}}}},
      {"capacity 0", 0, {{"a", 1, {}}, {"a", 2, {}}}},
      {"capacity 1", 1, {{"a", 1, {{"a", 1}}}, {"A", 2, {{"A", 2}}}, {" A", 3, {{" A", 3}}}}},
      {"unbounded",
       PlanCache<int>::kUnbounded,
       {{"a", 1, {{"a", 1}}}, {"b", 2, {{"a", 1}, {"b", 2}}}, {"a", 3, {{"a", 3}, {"b", 2}}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PlanCache<int> cache(c.capacity);
    for (const auto& step : c.steps) {
      SCOPED_TRACE(step.text);
      cache.insert(step.text, step.value);
      EXPECT_EQ(cache.size(), step.held.size());
      for (const auto& [text, value] : step.held) EXPECT_EQ(cache.find(text), value) << text;
    }
  }
}

TEST(PlanCacheTest, InsertOrGetKeepsTheFirstValue) {
  PlanCache<int> cache(PlanCache<int>::kUnbounded);
  EXPECT_EQ(cache.insert_or_get("q", 1), 1);
  EXPECT_EQ(cache.insert_or_get("q", 2), 1);
  EXPECT_EQ(cache.find("q"), 1);
  PlanCache<int> off(0);
  EXPECT_EQ(off.insert_or_get("q", 7), 7);
  EXPECT_FALSE(off.contains("q"));
}

// Insertions from several threads never leave more entries than the
// capacity, and every text found holds the value stored for it.
TEST(PlanCacheTest, ConcurrentInsertionsKeepTheCapacity) {
  constexpr std::uint64_t kCapacity = 8;
  PlanCache<int> cache(kCapacity);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        const int key = (i * 7 + t) % 40;
        cache.insert("k" + std::to_string(key), key);
        EXPECT_LE(cache.size(), kCapacity);
        if (auto found = cache.find("k" + std::to_string(key))) {
          EXPECT_EQ(*found, key);
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(cache.size(), kCapacity);
}

}  // namespace
}  // namespace hx::query
