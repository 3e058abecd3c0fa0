// The histograms of the stats component carry their own sizes: a size past
// the limit, or one the bytes left cannot hold, is refused with the size and
// the limit before anything is reserved for it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "format/statistics/estimated_histogram.h"
#include "format/statistics/stats_cursor.h"
#include "format/statistics/tombstone_histogram.h"

namespace hx {
namespace {

// Builds a damaged histogram: each word as four big-endian bytes, then `zeros` more bytes of body,
// so {4097} with 64 zeros gives 00 00 10 01 and 68 bytes in all.
std::vector<std::uint8_t> be32_then_zeros(std::vector<std::int32_t> words, size_t zeros) {
  std::vector<std::uint8_t> out;
  for (std::int32_t w : words) {
    // The cast to unsigned comes before the shift so that -1 goes out as FF FF FF FF.
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(w) >> shift));
  }
  out.resize(out.size() + zeros, 0);
  return out;
}

TEST(HistogramBoundsTest, SizesFromTheFileAreBounded) {
  struct SizeCase {
    std::string label;
    std::vector<std::uint8_t> bytes;
    bool tombstones;  // else the estimated histogram
    // Matched as a substring, so a case may quote just part of the error.
    std::string message;
  };
  // 4097 breaks the limit itself, while 4096 passes it and fails on space: at 16 bytes a bucket it
  // needs 65536 bytes and 64 are left. The tombstone cases put a word of 100 first, which is why
  // their count is reported at offset 4.
  const std::vector<SizeCase> cases = {
      {"buckets above the limit", be32_then_zeros({kMaxHistogramBuckets + 1}, 64), false,
       "EstimatedHistogram bucket count 4097 at STATS offset 0 outside 1..4096"},
      {"no buckets", be32_then_zeros({0}, 64), false, "bucket count 0 at STATS offset 0 outside 1..4096"},
      {"buckets past the bytes", be32_then_zeros({4096}, 64), false,
       "EstimatedHistogram of 4096 buckets at STATS offset 0 does not fit the 64 bytes left"},
      {"points above the limit", be32_then_zeros({100, 100001}, 64), true,
       "TombstoneHistogram of 100001 points at STATS offset 4 outside 0..100000 or beyond the 64 bytes left"},
      {"points past the bytes", be32_then_zeros({100, 5}, 64), true,
       "TombstoneHistogram of 5 points at STATS offset 4 outside 0..100000 or beyond the 64 bytes left"},
      {"negative points", be32_then_zeros({100, -1}, 64), true, "TombstoneHistogram of -1 points"},
  };
  for (const SizeCase& c : cases) {
    StatsCursor cursor(c.bytes);
    // Generic because the two readers return different types. A size wrongly accepted becomes
    // "decoded", which matches no expected message, so the case fails without error() being called
    // on a success.
    auto message_of = [](const auto& result) {
      return result.has_value() ? std::string("decoded") : result.error().to_string();
    };
    const std::string error = c.tombstones ? message_of(read_tombstone_histogram_data(cursor))
                                           : message_of(read_estimated_histogram(cursor));
    EXPECT_NE(error.find(c.message), std::string::npos) << c.label << ": " << error;
  }
}

}  // namespace
}  // namespace hx
