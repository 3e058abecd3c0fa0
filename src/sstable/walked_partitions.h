// Where each partition of a generation without a partition index lies
// (no Index.db, or one that was dropped at the open, and no Partitions.db):
// found by one walk of its Data.db on the first read by key, then kept with
// the reader. Point reads and slices of such a generation go through it, so
// they find every partition a scan of the generation finds.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/error.h"
#include "sstable/row_decoder.h"
#include "sstable/sstable_reader.h"
#include "types/value.h"

namespace hx {

struct WalkedPartition {
  Bytes key;
  std::uint64_t offset = 0;  // of its header, absolute in the uncompressed Data.db
  std::uint64_t end = 0;     // just after its end-of-partition byte
};

class WalkedPartitions {
 public:
  // `partitions` in any order; a key held twice is Corruption naming the
  // file and both offsets.
  static Result<WalkedPartitions> from(std::vector<WalkedPartition> partitions, const std::string& path);

  // The partition of exactly these key bytes, or null.
  const WalkedPartition* find(std::span<const std::uint8_t> key) const;
  size_t size() const { return by_key_.size(); }

 private:
  std::vector<WalkedPartition> by_key_;  // by unsigned key bytes
};

// The reader's walked partitions, walking Data.db (with the same checks a
// whole scan makes) the first time they are asked for. A walk that fails is
// not kept: its error is the answer, and the next read walks again.
Result<std::shared_ptr<const WalkedPartitions>> walked_partitions(const SSTableReader& reader,
                                                                  const GenerationDecoder& decoder);

}  // namespace hx
