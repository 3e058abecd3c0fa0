#include "format/rows/partition_reader.h"

#include <fmt/format.h>

#include "base/hex_text.h"
#include "format/rows/read_shadow.h"
#include "format/rows/unfiltered_reader.h"

namespace hx {

namespace {

// Longest key shown in full in a message.
constexpr size_t kMaxKeyBytesShown = 64;

std::string key_text(const Bytes& key) {
  std::string out = "0x";
  append_hex_lower(out, std::span<const std::uint8_t>(key).first(std::min(key.size(), kMaxKeyBytesShown)));
  if (key.size() > kMaxKeyBytesShown) out += "...";
  return out;
}

Status decode_body(ByteCursor& in, const RowDecodeContext& context, Partition& p) {
  RowScratch scratch;
  bool seen_row = false;
  for (;;) {
    HX_TRY(in.require(1, "unfiltered flags"));
    const std::uint8_t flags = in.rest()[0];
    if (flags == unfiltered_flags::kEndOfPartition) {
      HX_TRY(in.skip(1));
      return {};
    }
    if ((flags & 0x03) == unfiltered_flags::kIsMarker) {
      HX_ASSIGN_OR_RETURN(RangeTombstoneMarker marker, read_marker(in, context));
      p.unfiltereds.emplace_back(std::move(marker));
      seen_row = true;
      continue;
    }
    if (flags & unfiltered_flags::kEndOfPartition) {
      return fail(in.corruption(fmt::format("invalid unfiltered flags 0x{:02x}", flags)));
    }
    Row row;
    HX_TRY(read_row(in, context, scratch, row));
    if (row.is_static) {
      if (seen_row) {
        return fail(Error::corruption(
            fmt::format("{}: static row at offset {} after other rows", in.what(), row.offset)));
      }
      // A table with static columns may write an empty static row (no
      // liveness, deletion or cell); it stands for no static row at all.
      if (!row.liveness.empty() || row.deletion || !row.columns.empty()) p.static_row = std::move(row);
    } else {
      p.unfiltereds.emplace_back(std::move(row));
    }
    seen_row = true;
  }
}

}  // namespace

Result<Partition> decode_partition(ByteCursor& in, const RowDecodeContext& context,
                                   const PartitionDecodeOptions& options) {
  Partition p;
  p.offset = in.offset();
  auto header = read_partition_header(in, context);
  if (!header) {
    return fail(Error::make(header.error().kind(), fmt::format("partition header at offset {}: {}", p.offset,
                                                               header.error().message())));
  }
  p.key = std::move(header->key);
  p.deletion = header->deletion;
  auto body = decode_body(in, context, p);
  if (!body) {
    return fail(Error::make(body.error().kind(), fmt::format("partition at offset {} (key {}): {}", p.offset,
                                                            key_text(p.key), body.error().message())));
  }
  p.end_offset = in.offset();
  if (options.shadow_now) apply_read_shadow(p, *options.shadow_now);
  return p;
}

Status for_each_partition(ByteCursor& in, const RowDecodeContext& context, const PartitionDecodeOptions& options,
                          const std::function<Status(Partition&)>& visit) {
  while (!in.at_end()) {
    HX_ASSIGN_OR_RETURN(Partition p, decode_partition(in, context, options));
    HX_TRY(visit(p));
  }
  return {};
}

}  // namespace hx
