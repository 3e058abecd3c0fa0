// Damaged log record payloads: every truncation, bit flip and huge count of
// real payloads, then random edits with a fixed seed. Each must give a clean
// Corruption error or a record that reads back the same, and damage must not
// make the decoder allocate more than the record's real content does:
// nothing is sized by a count or length the bytes do not back. The bound is
// the larger of the payload's size and twice the largest allocation the
// undamaged record needs (a vector that grows past a few garbage elements
// doubles once), plus room for an error text.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "mutation/allocation_probe.h"
#include "mutation/wal_payload.h"
#include "mutation/wal_test_support.h"
#include "test_support/fuzz_rounds.h"

namespace hx {
namespace {

using B = std::vector<std::uint8_t>;

constexpr int kFuzzRounds = test::fuzz_rounds(30'000);
// The exhaustive walks visit every offset in the plain build and every
// tenth under the sanitizers, where each decode costs tens of times more and
// what they add shows on the paths a sample of offsets already reaches.
constexpr std::size_t kOffsetStride = test::kSanitizedRoundDivisor;

// Room for the text of an error: it names the structure, the problem and
// offsets, whatever the payload's size.
constexpr std::size_t kErrorTextAllowance = 512;

struct Decoded {
  Result<DecodedWalRecord> record;
  std::size_t largest_allocation = 0;
};

Decoded decode_watched(const B& payload) {
  test::AllocationWatch watch;
  auto record = decode_wal_record(payload, "WAL record", 0);
  const std::size_t largest = watch.largest();
  return {std::move(record), largest};
}

// The real payloads the damage starts from, one per shape, and the largest
// allocation any of them needs when it decodes.
struct Seeds {
  std::vector<std::pair<WalShape, B>> payloads;
  std::size_t largest_allocation = 0;
};

const Seeds& seeds() {
  static const Seeds seeds = [] {
    Seeds s;
    for (const WalShape shape : {WalShape::Tagged, WalShape::UntaggedMutation, WalShape::PreCellWriteTimestamps,
                                 WalShape::PreRowTombstone, WalShape::LegacyWithLdt, WalShape::Legacy}) {
      auto bytes = encode_wal_record(test::fit_to_shape(test::rich_mutation(), shape), shape);
      EXPECT_TRUE(bytes);
      const Decoded decoded = decode_watched(*bytes);
      EXPECT_TRUE(decoded.record);
      s.largest_allocation = std::max(s.largest_allocation, decoded.largest_allocation);
      s.payloads.emplace_back(shape, *bytes);
    }
    return s;
  }();
  return seeds;
}

// Decodes `payload` and checks what any payload, damaged or not, must give;
// true when it decoded.
bool check_payload(const B& payload) {
  const Decoded decoded = decode_watched(payload);
  EXPECT_LE(decoded.largest_allocation,
            std::max(payload.size(), 2 * seeds().largest_allocation) + kErrorTextAllowance);
  if (!decoded.record) {
    EXPECT_EQ(decoded.record.error().kind(), ErrorKind::Corruption) << decoded.record.error().to_string();
    return false;
  }
  const DecodedWalRecord& record = *decoded.record;
  auto again = encode_wal_record(record.mutation, record.shape);
  EXPECT_TRUE(again) << again.error().to_string();
  if (!again) return true;
  if (record.shape == WalShape::Tagged) {
    // A tagged record reads only as the bytes that wrote it: nothing is
    // dropped, and no two byte strings give one record.
    EXPECT_EQ(*again, payload);
  } else {
    // Older writers could repeat or disorder column timestamps, which read
    // back as one map: the bytes may differ, the record may not.
    auto reread = decode_wal_record(*again);
    EXPECT_TRUE(reread);
    if (reread) EXPECT_EQ(test::describe(reread->mutation), test::describe(record.mutation));
  }
  return true;
}

const std::vector<std::pair<WalShape, B>>& real_payloads() { return seeds().payloads; }

TEST(WalPayloadRobustnessTest, EveryTruncationOfATaggedRecordFails) {
  auto tagged = encode_wal_record(test::rich_mutation());
  ASSERT_TRUE(tagged);
  for (std::size_t n = 0; n < tagged->size(); ++n) {
    SCOPED_TRACE(n);
    const B cut(tagged->begin(), tagged->begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_FALSE(check_payload(cut));
  }
}

TEST(WalPayloadRobustnessTest, TruncatedUntaggedRecordsFailOrReadAsAnOlderShape) {
  // Untagged shapes are prefixes of each other, so a cut may leave an exact
  // older record; that ambiguity is why this system tags what it writes.
  for (const auto& [shape, payload] : real_payloads()) {
    if (shape == WalShape::Tagged) continue;
    SCOPED_TRACE(std::string(wal_shape_name(shape)));
    for (std::size_t n = 0; n < payload.size(); n += kOffsetStride) {
      check_payload(B(payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(n)));
    }
  }
}

TEST(WalPayloadRobustnessTest, EveryBitFlip) {
  for (const auto& [shape, payload] : real_payloads()) {
    SCOPED_TRACE(std::string(wal_shape_name(shape)));
    for (std::size_t i = 0; i < payload.size(); i += kOffsetStride) {
      for (int bit = 0; bit < 8; ++bit) {
        B flipped = payload;
        flipped[i] ^= static_cast<std::uint8_t>(1u << bit);
        check_payload(flipped);
        if (::testing::Test::HasFailure()) {
          FAIL() << "byte " << i << " bit " << bit;
        }
      }
    }
  }
}

TEST(WalPayloadRobustnessTest, HugeCountsAndLengthsAtEveryOffset) {
  // Laid over every 8 bytes of the payload, so every count and length of the
  // record meets each of them.
  const std::uint64_t huge[] = {std::uint64_t{1} << 40, std::uint64_t{1} << 63, ~std::uint64_t{0},
                                std::uint64_t{0x7FFFFFFF}};
  for (const auto& [shape, payload] : real_payloads()) {
    SCOPED_TRACE(std::string(wal_shape_name(shape)));
    for (std::size_t i = 0; i + 8 <= payload.size(); i += kOffsetStride) {
      for (const std::uint64_t n : huge) {
        B patched = payload;
        for (int k = 0; k < 8; ++k) patched[i + k] = static_cast<std::uint8_t>(n >> (8 * k));
        check_payload(patched);
        if (::testing::Test::HasFailure()) {
          FAIL() << "offset " << i << " count " << n;
        }
      }
      // Just past what remains: the smallest count that cannot fit.
      B patched = payload;
      const std::uint64_t past = payload.size() - i - 8 + 1;
      for (int k = 0; k < 8; ++k) patched[i + k] = static_cast<std::uint8_t>(past >> (8 * k));
      check_payload(patched);
    }
  }
}

TEST(WalPayloadRobustnessTest, RandomEditsWithAFixedSeed) {
  const auto& seeds = real_payloads();
  std::mt19937_64 rng(0x5EED'16);
  int decoded = 0;
  for (int round = 0; round < kFuzzRounds; ++round) {
    B payload = seeds[rng() % seeds.size()].second;
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits && !payload.empty(); ++e) {
      const std::size_t at = rng() % payload.size();
      switch (rng() % 5) {
        case 0: payload[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8)); break;
        case 1: payload[at] = static_cast<std::uint8_t>(rng()); break;
        case 2: payload.resize(at); break;
        case 3:
          payload.insert(payload.begin() + static_cast<std::ptrdiff_t>(at), static_cast<std::uint8_t>(rng()));
          break;
        default: payload.erase(payload.begin() + static_cast<std::ptrdiff_t>(at)); break;
      }
    }
    if (check_payload(payload)) ++decoded;
    if (::testing::Test::HasFailure()) FAIL() << "round " << round;
  }
  // Random bytes, with and without the tag in front.
  for (int round = 0; round < kFuzzRounds / 10; ++round) {
    B payload(rng() % 96);
    for (auto& b : payload) b = static_cast<std::uint8_t>(rng() % 3 == 0 ? 0 : rng());
    if (round % 2 == 0) payload.insert(payload.begin(), {'H', 'X', 'W', 'L', 1, 0, 0, 0});
    check_payload(payload);
    if (::testing::Test::HasFailure()) FAIL() << "random round " << round;
  }
  RecordProperty("decoded_after_edits", decoded);
}

}  // namespace
}  // namespace hx
