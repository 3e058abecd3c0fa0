/*
 * Recomputes the CRC-32 checksums of a whole Statistics.db held in memory and compares them with
 * the stored ones. Control moves through the file in order: the component count, the table of
 * contents, then the components one by one. The number of table entries fixes where the table's
 * checksum lies, and the entry offsets fix the bounds of the components, so each stage rests on
 * the one before. The first mismatch or misplaced component ends the walk with a Corruption error.
 */
#include "format/statistics/statistics_checksums.h"

#include <fmt/format.h>

#include "base/byte_cursor.h"
#include "base/crc32.h"
#include "format/statistics/statistics_toc.h"

namespace hx {
namespace {

// The stored checksum at `end` against the CRC-32 of [start, end), which the
// caller has checked lies inside the file.
Status check(std::span<const std::uint8_t> file, std::uint64_t start, std::uint64_t end, std::string_view what,
             std::string_view part) {
  ByteCursor cur(file, what);
  // The stored value sits directly behind the bytes it covers, so `end` is both the end of the
  // range and the position of the checksum.
  HX_TRY(cur.seek(static_cast<size_t>(end)));
  HX_ASSIGN_OR_RETURN(std::uint32_t stored, cur.u32_be());
  const std::uint32_t computed = crc32_ieee(file.subspan(start, end - start));
  if (stored != computed) {
    return fail(Error::corruption(fmt::format(
        "{}: checksum of {} (bytes {} to {}) does not match: stored 0x{:08x}, computed 0x{:08x} (file length {})",
        what, part, start, end, stored, computed, file.size())));
  }
  return {};
}

}  // namespace

// The entries are read before their checksum is compared, because their number is needed to find
// that checksum. Their offsets are used only after it has matched.
Status verify_statistics_checksums(std::span<const std::uint8_t> file, std::string_view what) {
  HX_ASSIGN_OR_RETURN(const auto entries, read_statistics_toc_entries(file));
  HX_TRY(check(file, 0, 4, what, "the component count"));
  const std::uint64_t toc_end = kMetadataTocHeaderBytes + kMetadataTocEntryBytes * entries.size();
  // Cassandra keeps one running CRC over the count and then the entries, so
  // the table's checksum skips the count's own checksum between them.
  {
    ByteCursor cur(file, what);
    HX_TRY(cur.seek(static_cast<size_t>(toc_end)));
    HX_TRY(cur.require(kMetadataTrailerBytes, "table of contents checksum"));
    HX_ASSIGN_OR_RETURN(std::uint32_t stored, cur.u32_be());
    // The CRC of the 4 count bytes is passed in as the starting value, so the result equals one
    // CRC over the count and the entries joined together.
    const std::uint32_t computed = crc32_ieee(
        file.subspan(kMetadataTocHeaderBytes, static_cast<size_t>(toc_end - kMetadataTocHeaderBytes)),
        crc32_ieee(file.first(4)));
    if (stored != computed) {
      return fail(Error::corruption(fmt::format(
          "{}: checksum of the table of contents at offset {} does not match (file length {})", what, toc_end,
          file.size())));
    }
  }
  // The first component must begin right behind the table's checksum; from then on this holds the
  // end of the component last checked.
  std::uint64_t previous_end = toc_end + kMetadataTrailerBytes;
  for (size_t i = 0; i < entries.size(); ++i) {
    const std::uint64_t start = entries[i].offset;
    const std::uint64_t next = i + 1 < entries.size() ? entries[i + 1].offset : file.size();
    // Gaps and overlaps are both refused, so every byte after the table belongs to exactly one
    // component. Requiring room for the trailer also keeps the subtraction below from wrapping; a
    // component with no bytes of its own, where next is start plus the trailer, passes.
    if (start != previous_end || next < start + kMetadataTrailerBytes || next > file.size()) {
      return fail(Error::corruption(fmt::format(
          "{}: component {} spans offsets {} to {}, which does not follow the previous component (ending at {}) "
          "within the file length {}",
          what, i, start, next, previous_end, file.size())));
    }
    HX_TRY(check(file, start, next - kMetadataTrailerBytes, what, fmt::format("component {}", i)));
    previous_end = next;
  }
  return {};
}

}  // namespace hx
