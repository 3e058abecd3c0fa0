// One IndexInfo record of a promoted index: a block of a wide partition's
// rows, with the first and last clustering it holds, where it starts in the
// partition and how long it is, and the range deletion still open at its end.
//
//   firstName, lastName: [u8 kind][clustering prefix]; a row's clustering
//                        (kind 4) has every column, a bound or boundary has
//                        [u16 BE size] before its prefix
//   uvint offset         from the partition's first byte (its header)
//   vint  width - 65536
//   u8 has end-open marker, then the marker's DeletionTime in the
//   generation's own form ("oa": the 5.0 form, "na"/"nb": 12 bytes)
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "format/deletion/deletion_time.h"
#include "format/rows/clustering_bytes.h"
#include "format/rows/decode_context.h"
#include "format/rows/partition.h"
#include "types/value.h"

namespace hx {

struct IndexInfoName {
  BoundKind kind = BoundKind::Clustering;
  std::vector<Value> values;  // a prefix of the clustering columns
  StoredClusteringValues stored;  // the same values as stored (views into the record)
  std::span<const std::uint8_t> bytes;  // the whole name as stored, from its kind byte (a view into the record)
};

struct IndexInfo {
  IndexInfoName first;
  IndexInfoName last;
  std::uint64_t offset = 0;  // from the partition's header
  std::uint64_t width = 0;
  std::optional<DeletionTime> end_open_marker;
};

// Decodes one record (the bytes of one block of `decode_promoted_index`).
// `context` gives the clustering columns and the DeletionTime form; bytes
// left over or missing are Corruption naming `what` and the offset.
Result<IndexInfo> decode_index_info(std::span<const std::uint8_t> record, const RowDecodeContext& context,
                                    std::string_view what, std::uint64_t base_offset);

}  // namespace hx
