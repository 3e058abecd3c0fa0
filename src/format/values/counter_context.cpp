/*
 * Adds up the shard counts of a counter context into one 64-bit total. The length is checked in
 * full, header first and then whole shards, before a shard is read, so the loop ends exactly at
 * the last byte.
 */
#include "format/values/counter_context.h"

#include <cstdlib>

#include <fmt/format.h>

#include "base/byte_cursor.h"

namespace hx {
namespace {

constexpr size_t kHeaderCountBytes = 2;
constexpr size_t kHeaderEntryBytes = 2;
constexpr size_t kClockBytes = 8;

}  // namespace

Result<std::int64_t> counter_context_total(std::span<const std::uint8_t> context, std::string_view what) {
  const auto corrupt = [&](std::string_view problem) {
    return fail(Error::corruption(fmt::format("{}: counter context of {} bytes {}", what, context.size(), problem)));
  };
  if (context.size() < kHeaderCountBytes) return corrupt("has no header");
  ByteCursor cursor(context, what);
  HX_ASSIGN_OR_RETURN(const std::uint16_t raw_count, cursor.u16_be());
  // Widened to int before abs, so that -32768 has a positive counterpart.
  const int header_count = std::abs(static_cast<int>(static_cast<std::int16_t>(raw_count)));
  const size_t header_bytes = kHeaderCountBytes + static_cast<size_t>(header_count) * kHeaderEntryBytes;
  if (header_bytes > context.size()) return corrupt(fmt::format("is shorter than its header of {} entries", header_count));
  // With one header entry and two shards, 68 bytes split into a header of 4 and a body of 64.
  const size_t body = context.size() - header_bytes;
  if (body % kCounterShardBytes != 0) return corrupt("does not hold a whole number of shards");
  HX_TRY(cursor.skip(header_bytes - kHeaderCountBytes));
  std::uint64_t total = 0;  // unsigned: the sum wraps as Java's long does
  while (!cursor.at_end()) {
    HX_TRY(cursor.skip(kCounterIdBytes + kClockBytes));
    HX_ASSIGN_OR_RETURN(const std::uint64_t count, cursor.u64_be());
    total += count;
  }
  return static_cast<std::int64_t>(total);
}

}  // namespace hx
