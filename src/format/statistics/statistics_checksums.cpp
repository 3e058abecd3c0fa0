#include "format/statistics/statistics_checksums.h"

#include <zlib.h>

#include <fmt/format.h>

#include "format/statistics/statistics_toc.h"
#include "base/byte_cursor.h"

namespace hx {
namespace {

// Bytes of one checksum and of one table-of-contents entry.
constexpr std::uint64_t kChecksumBytes = 4;
constexpr std::uint64_t kTocEntryBytes = 8;

std::uint32_t crc_of(std::span<const std::uint8_t> bytes) {
  return static_cast<std::uint32_t>(crc32(0L, bytes.data(), static_cast<uInt>(bytes.size())));
}

Status check(std::span<const std::uint8_t> file, std::uint64_t start, std::uint64_t end, std::string_view what,
             std::string_view part) {
  ByteCursor cur(file, what);
  HX_TRY(cur.seek(static_cast<size_t>(end)));
  HX_ASSIGN_OR_RETURN(std::uint32_t stored, cur.u32_be());
  const std::uint32_t computed = crc_of(file.subspan(start, end - start));
  if (stored != computed) {
    return fail(Error::corruption(fmt::format(
        "{}: checksum of {} (bytes {} to {}) does not match: stored 0x{:08x}, computed 0x{:08x} (file length {})",
        what, part, start, end, stored, computed, file.size())));
  }
  return {};
}

}  // namespace

Status verify_statistics_checksums(std::span<const std::uint8_t> file, std::string_view what) {
  ByteCursor cur(file, what);
  HX_ASSIGN_OR_RETURN(std::uint32_t count, cur.u32_be());
  if (count == 0 || count > kMaxMetadataComponents) {
    return fail(Error::corruption(fmt::format("{}: component count {} at offset 0 is outside 1 to {}", what, count,
                                              kMaxMetadataComponents)));
  }
  HX_TRY(check(file, 0, 4, what, "the component count"));
  const std::uint64_t toc_end = 8 + kTocEntryBytes * count;
  HX_TRY(cur.seek(8));
  std::vector<std::uint64_t> offsets;
  for (std::uint32_t i = 0; i < count; ++i) {
    HX_TRY(cur.skip(4));
    HX_ASSIGN_OR_RETURN(std::uint32_t offset, cur.u32_be());
    offsets.push_back(offset);
  }
  // The table's checksum covers the count and the entries, not the first checksum.
  {
    HX_TRY(cur.require(kChecksumBytes, "table of contents checksum"));
    std::vector<std::uint8_t> covered(file.begin(), file.begin() + 4);
    covered.insert(covered.end(), file.begin() + 8, file.begin() + static_cast<std::ptrdiff_t>(toc_end));
    HX_ASSIGN_OR_RETURN(std::uint32_t stored, cur.u32_be());
    if (stored != crc_of(covered)) {
      return fail(Error::corruption(fmt::format(
          "{}: checksum of the table of contents at offset {} does not match (file length {})", what, toc_end,
          file.size())));
    }
  }
  std::uint64_t previous_end = toc_end + kChecksumBytes;
  for (size_t i = 0; i < offsets.size(); ++i) {
    const std::uint64_t start = offsets[i];
    const std::uint64_t next = i + 1 < offsets.size() ? offsets[i + 1] : file.size();
    if (start != previous_end || next < start + kChecksumBytes || next > file.size()) {
      return fail(Error::corruption(fmt::format(
          "{}: component {} spans offsets {} to {}, which does not follow the previous component (ending at {}) "
          "within the file length {}",
          what, i, start, next, previous_end, file.size())));
    }
    HX_TRY(check(file, start, next - kChecksumBytes, what, fmt::format("component {}", i)));
    previous_end = next;
  }
  return {};
}

}  // namespace hx
