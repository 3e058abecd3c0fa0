#include "api/told_warnings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hx::api {
namespace {

using Texts = std::vector<std::string>;

// Each warning is told once: by the open, or by the first refresh that finds
// it; a refresh tells only what is new; one whose cause went (a refresh no
// longer finds it) and came back is told again.
TEST(ToldWarningsTest, EachIsToldOnceWhileItsCauseStands) {
  ToldWarnings told;
  struct Step {
    Texts found;
    Texts tell;
  };
  const std::vector<Step> steps = {
      {{"a", "b", "a"}, {"a", "b"}},  // the open: each once, in order
      {{"a", "b"}, {}},               // nothing changed
      {{"b", "c", "a"}, {"c"}},       // c is new
      {{"b", "c"}, {}},               // a's cause went
      {{"a", "b", "c"}, {"a"}},       // and came back
      {{}, {}},
      {{"c"}, {"c"}},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) EXPECT_EQ(told.to_tell(steps[i].found), steps[i].tell) << i;
}

// Warnings that did not reach the caller are told by the next refresh that
// finds them.
TEST(ToldWarningsTest, WhatDidNotReachTheCallerIsToldAgain) {
  ToldWarnings told;
  EXPECT_EQ(told.to_tell({"a"}), Texts{"a"});
  const Texts tell = told.to_tell({"a", "b", "c", "d"});
  ASSERT_EQ(tell, (Texts{"b", "c", "d"}));
  told.not_told(std::span(tell).subspan(1));
  EXPECT_EQ(told.to_tell({"a", "b", "c", "d"}), (Texts{"c", "d"}));
  EXPECT_EQ(told.to_tell({"a", "b", "c", "d"}), Texts{});
}

}  // namespace
}  // namespace hx::api
