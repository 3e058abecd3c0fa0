/*
 * Checks that validate refuses a StreamingConfig whose buffer_size is 0, with the exact error kind
 * and text, and that the default sizes are 1024 and 10000.
 */
#include "config/streaming.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace hx {
namespace {

TEST(StreamingConfigTest, ABufferOfNoRowsIsRefused) {
  struct Case {
    StreamingConfig config;
    std::optional<std::string> expected;  // the error text; none: valid
  };
  // With both sizes 0 the error still names buffer_size alone, and a chunk_size of 0 passes when
  // the buffer holds one row.
  const std::vector<Case> cases = {
      {StreamingConfig{}, std::nullopt},
      {StreamingConfig{1, 1}, std::nullopt},
      {StreamingConfig{1, 0}, std::nullopt},  // the chunk size is never read
      {StreamingConfig{0, kDefaultStreamChunkSize}, "Configuration error: buffer_size must be greater than 0"},
      {StreamingConfig{0, 0}, "Configuration error: buffer_size must be greater than 0"},
  };
  for (const auto& c : cases) {
    const auto status = c.config.validate();
    if (!c.expected) {
      EXPECT_TRUE(status.has_value()) << c.config.buffer_size;
      // A passing status holds no error, so the checks below must not run for it.
      continue;
    }
    ASSERT_FALSE(status.has_value()) << c.config.buffer_size;
    EXPECT_EQ(status.error().kind(), ErrorKind::Configuration);
    EXPECT_EQ(status.error().to_string(), *c.expected);
  }
}

TEST(StreamingConfigTest, Defaults) {
  const StreamingConfig config;
  EXPECT_EQ(config.buffer_size, 1024u);
  EXPECT_EQ(config.chunk_size, 10000u);
}

}  // namespace
}  // namespace hx
