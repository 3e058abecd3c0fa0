/*
 * Parses a whole Summary.db into owned copies: a fixed header, a table of offsets, the sampled
 * entries, and the first and last key. read_be and read_le do no bounds checks, so parse_summary
 * tests each size against the bytes left before reading there. Byte order is mixed: header fields
 * and key lengths are big-endian, offsets and positions little-endian.
 */
#include "format/index/summary_reader.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace hx {
namespace {

// Bytes of one offset and of the position that ends every entry.
constexpr std::uint64_t kOffsetBytes = 4;
constexpr std::uint64_t kPositionBytes = 8;

std::uint64_t read_be(std::span<const std::uint8_t> b, size_t at, size_t n) {
  std::uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v = (v << 8) | b[at + i];
  return v;
}

std::uint64_t read_le(std::span<const std::uint8_t> b, size_t at, size_t n) {
  std::uint64_t v = 0;
  // Goes from the last byte down, so 0x01 0x02 gives 513. The test comes before the decrement,
  // which stops the unsigned index at 0.
  for (size_t i = n; i-- > 0;) v = (v << 8) | b[at + i];
  return v;
}

// A u32 big-endian length and that many bytes from `at`; none when short.
std::optional<std::vector<std::uint8_t>> read_key(std::span<const std::uint8_t> b, size_t& at, std::string& why) {
  // `at` must not exceed the size of `b`, or the subtraction wraps; parse_summary ensures this for
  // the first key and the checks here for the second.
  if (b.size() - at < 4) {
    why = fmt::format("end of input: need 4 bytes for the key length at offset {}, have {}", at, b.size() - at);
    return std::nullopt;
  }
  const std::uint64_t n = read_be(b, at, 4);
  if (b.size() - at - 4 < n) {
    why = fmt::format("end of input: key of {} bytes at offset {}, have {}", n, at + 4, b.size() - at - 4);
    return std::nullopt;
  }
  std::vector<std::uint8_t> key(b.begin() + static_cast<std::ptrdiff_t>(at + 4),
                                b.begin() + static_cast<std::ptrdiff_t>(at + 4 + n));
  // Moves on only after success, so the next call starts right behind this key.
  at += 4 + n;
  return key;
}

}  // namespace

Result<SummaryData> parse_summary(std::span<const std::uint8_t> bytes) {
  const std::uint64_t length = bytes.size();
  // Also makes the later subtractions of the header size from `length` unable to wrap.
  if (length < kSummaryHeaderSize) {
    return fail(Error::corruption(
        fmt::format("Summary.db too small: {} bytes, need at least {} for header", length, kSummaryHeaderSize)));
  }
  SummaryData d;
  d.min_index_interval = static_cast<std::uint32_t>(read_be(bytes, 0, 4));
  d.entry_count = static_cast<std::uint32_t>(read_be(bytes, 4, 4));
  d.summary_entries_size = read_be(bytes, 8, 8);
  d.sampling_level = static_cast<std::uint32_t>(read_be(bytes, 16, 4));
  d.size_at_full_sampling = static_cast<std::uint32_t>(read_be(bytes, 20, 4));
  // Tested before the count sizes the offset vector, so a corrupt header cannot ask for a huge
  // allocation.
  if (d.entry_count > kMaxSummaryEntries) {
    return fail(Error::corruption(
        fmt::format("Summary.db entry count {} exceeds maximum {}", d.entry_count, kMaxSummaryEntries)));
  }
  const std::uint64_t n = d.entry_count;
  const std::uint64_t table_size = kOffsetBytes * n;
  if (length - kSummaryHeaderSize < table_size) {
    return fail(Error::corruption(fmt::format("Summary.db insufficient data for offset table: need {} bytes, have {}",
                                              table_size, length - kSummaryHeaderSize)));
  }
  std::vector<std::uint64_t> offsets(n);
  for (std::uint64_t i = 0; i < n; ++i) offsets[i] = read_le(bytes, kSummaryHeaderSize + kOffsetBytes * i, 4);
  const std::uint64_t after_table = length - kSummaryHeaderSize - table_size;
  // The stated size includes the offset table, so a smaller one is refused before the subtraction
  // could wrap. With 3 entries and a size of 100, the table takes 12 bytes and 88 must follow it.
  if (d.summary_entries_size < table_size || after_table < d.summary_entries_size - table_size) {
    const std::uint64_t need = d.summary_entries_size >= table_size ? d.summary_entries_size - table_size : 0;
    return fail(Error::corruption(
        fmt::format("Summary.db insufficient entry data: need {} bytes, have {}", need, after_table)));
  }
  const std::uint64_t data_size = d.summary_entries_size - table_size;
  if (n > 0) {
    // Offsets may count from the first entry or from the start of the table, and nothing in the
    // header is consulted to tell which, so the values decide. Both cannot hold at once: one needs
    // a first offset of 0, the other at least table_size.
    bool relative = offsets[0] == 0;
    for (std::uint64_t o : offsets) relative = relative && o < data_size;
    bool absolute = true;
    for (std::uint64_t o : offsets) absolute = absolute && o >= table_size && o < d.summary_entries_size;
    if (!relative && !absolute) {
      return fail(Error::corruption(fmt::format(
          "Summary.db offsets are invalid for both relative and absolute layouts: offsets=[{}], entry_data_size={}, "
          "offset_table_size={}, summary_entries_size={}",
          fmt::join(offsets, ", "), data_size, table_size, d.summary_entries_size)));
    }
    // From here on offsets count from the first entry: with 2 entries the table is 8 bytes, and 8
    // and 30 become 0 and 22.
    if (!relative) {
      for (std::uint64_t& o : offsets) o -= table_size;
    }
  }
  const size_t data_start = kSummaryHeaderSize + table_size;
  d.entries.reserve(n);
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::uint64_t start = offsets[i];
    const std::uint64_t end = i + 1 < n ? offsets[i + 1] : data_size;
    // The layout tests bound each offset but not their order; this refuses equal or falling ones.
    if (end <= start) {
      return fail(Error::corruption(fmt::format("Invalid offset at index {}: start {} >= end {}", i, start, end)));
    }
    if (end - start < kPositionBytes) {
      return fail(Error::corruption(
          fmt::format("Entry {} too small: {} bytes, need at least 8 for position", i, end - start)));
    }
    SummaryEntry e;
    // The key has no stored length: it is what precedes the last 8 bytes, so an entry of 22 bytes
    // has a key of 14 and one of 8 an empty key.
    e.key.assign(bytes.begin() + static_cast<std::ptrdiff_t>(data_start + start),
                 bytes.begin() + static_cast<std::ptrdiff_t>(data_start + end - kPositionBytes));
    e.position = read_le(bytes, data_start + end - kPositionBytes, kPositionBytes);
    d.entries.push_back(std::move(e));
  }
  size_t at = data_start + data_size;
  // A generation without partitions has nothing to sample and no first or
  // last key: its summary ends after the header.
  if (n == 0 && at == length) return d;
  std::string why;
  auto first = read_key(bytes, at, why);
  if (!first) return fail(Error::corruption(fmt::format("Failed to parse first key: {}", why)));
  d.first_key = std::move(*first);
  auto last = read_key(bytes, at, why);
  if (!last) return fail(Error::corruption(fmt::format("Failed to parse last key: {}", why)));
  d.last_key = std::move(*last);
  return d;
}

}  // namespace hx
