/*
 * Reads a partition's deletion from either of its two layouts and writes the older one. The
 * branches differ in field order and in how the 32-bit time is signed.
 */
#include "format/deletion/deletion_time.h"

#include <fmt/format.h>

namespace hx {

Result<std::optional<DeletionTime>> read_partition_deletion(ByteCursor& in, bool v5_form) {
  if (v5_form) {
    HX_TRY(in.require(1, "partition deletion"));
    const std::uint8_t first = in.rest()[0];
    // The byte is only peeked at, because without the high bit it is the top byte of the
    // timestamp. With that bit set, just 0x80 is accepted and consumed; 0x81 is corruption.
    if (first & 0x80) {
      if (first != kLivePartitionDeletionByte) {
        return fail(in.corruption(fmt::format("invalid partition deletion flags 0x{:02x}", first)));
      }
      HX_TRY(in.skip(1));
      return std::optional<DeletionTime>{};
    }
    HX_TRY(in.require(12, "partition deletion"));
    DeletionTime d;
    HX_ASSIGN_OR_RETURN(d.marked_for_delete_at, in.i64_be());
    HX_ASSIGN_OR_RETURN(const std::uint32_t ldt, in.u32_be());
    d.local_deletion_time = ldt;
    return std::optional<DeletionTime>{d};
  }
  HX_TRY(in.require(12, "partition deletion"));
  HX_ASSIGN_OR_RETURN(const std::int32_t ldt, in.i32_be());
  HX_ASSIGN_OR_RETURN(const std::int64_t mfda, in.i64_be());
  // Live needs both sentinels at once. Any other negative time, such as -1, becomes
  // kInvalidLocalDeletionTime.
  if (ldt == kLegacyLiveLocalDeletionTime && mfda == kLiveMarkedForDeleteAt) return std::optional<DeletionTime>{};
  return std::optional<DeletionTime>{DeletionTime{mfda, ldt < 0 ? kInvalidLocalDeletionTime : ldt}};
}

void append_big_deletion_time(const BigDeletionTime& dt, ByteWriter& out) {
  out.i32_be(dt.local_deletion_time);
  out.i64_be(dt.marked_for_delete_at);
}

}  // namespace hx
