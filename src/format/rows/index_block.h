// One block of a wide partition, as the row encoder cuts the partition: the
// promoted index of Index.db records one IndexInfo entry per block
// (format/index/index_entry_writer.h encodes it).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "format/deletion/deletion_time.h"

namespace hx {

// The names are clustering prefixes already serialized by the row writer;
// they are copied through untouched.
struct IndexInfoRecord {
  std::vector<std::uint8_t> first_name;
  std::vector<std::uint8_t> last_name;
  std::uint64_t offset = 0;  // from the partition's first byte in Data.db
  std::uint64_t width = 0;   // bytes of the block
  // The range deletion still open at the block's end, so that a read that
  // starts at the next block knows it is inside a deletion.
  std::optional<BigDeletionTime> end_open_marker;

  bool operator==(const IndexInfoRecord&) const = default;
};

}  // namespace hx
