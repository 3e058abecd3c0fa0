/*
 * Finds where the partitions of a generation lie by walking its data, then answers key lookups
 * from the result. The walk feeds a sink that notes key, start and end; the list is sorted by key
 * bytes, refused if a key occurs twice, and searched by bisection. The reader keeps the finished
 * list, so later callers share it.
 */
#include "sstable/walked_partitions.h"

#include <fmt/format.h>

#include <algorithm>

#include "sstable/index.h"
#include "sstable/partition_walk.h"

namespace hx {
namespace {

// Notes where each partition starts and ends; its rows go by. A partition
// may be begun again from its start (see walk_partitions): only the last
// begin counts.
class LocatingSink final : public PartitionSink {
 public:
  explicit LocatingSink(std::vector<WalkedPartition>& out) : out_(out) {}
  Status begin(const PartitionHeader& header, std::uint64_t offset) override {
    // Copies the key bytes, so the entry does not depend on the header afterwards. Nothing reaches
    // the list before end(), which is why a repeated begin can just overwrite.
    current_.key.assign(header.key.begin(), header.key.end());
    current_.offset = offset;
    return {};
  }
  Status row(Row&) override { return {}; }
  Status marker(RangeTombstoneMarker&) override { return {}; }
  Status end(std::uint64_t end_offset) override {
    current_.end = end_offset;
    out_.push_back(std::move(current_));
    current_ = WalkedPartition{};
    return {};
  }

 private:
  std::vector<WalkedPartition>& out_;
  WalkedPartition current_;
};

}  // namespace

// The result is in key byte order, which need not be the order of the offsets; find() relies on
// it.
Result<WalkedPartitions> WalkedPartitions::from(std::vector<WalkedPartition> partitions, const std::string& path) {
  std::sort(partitions.begin(), partitions.end(),
            [](const WalkedPartition& a, const WalkedPartition& b) { return bytes_less(a.key, b.key); });
  // Sorting has put equal keys side by side, so comparing neighbours finds any duplicate.
  for (size_t i = 1; i < partitions.size(); ++i) {
    if (partitions[i].key == partitions[i - 1].key) {
      // The sort may leave equal keys in either order; offsets 900 and 100 are still reported as
      // 100 and 900.
      const auto [first, second] = std::minmax(partitions[i - 1].offset, partitions[i].offset);
      return fail(Error::corruption(fmt::format("{}: the partitions at offsets {} and {} have the same key", path,
                                                first, second)));
    }
  }
  WalkedPartitions out;
  out.by_key_ = std::move(partitions);
  return out;
}

// The search must use the same comparison as the sort. An absent key lands on the next larger one
// or the end, hence the equality test. The pointer refers into this object and must not outlive
// it.
const WalkedPartition* WalkedPartitions::find(std::span<const std::uint8_t> key) const {
  const auto it = std::lower_bound(by_key_.begin(), by_key_.end(), key,
                                   [](const WalkedPartition& p, std::span<const std::uint8_t> k) {
                                     return bytes_less(p.key, k);
                                   });
  if (it == by_key_.end() || !std::ranges::equal(it->key, key)) return nullptr;
  return &*it;
}

Result<std::shared_ptr<const WalkedPartitions>> walked_partitions(const SSTableReader& reader,
                                                                  const GenerationDecoder& decoder) {
  return reader.walked_partitions([&]() -> Result<std::shared_ptr<const WalkedPartitions>> {
    std::vector<WalkedPartition> found;
    LocatingSink sink(found);
    WalkOptions options;
    // Only where partitions start and end is wanted: live rows go by
    // without their cells.
    options.decode.skip_cells_of_live_rows = true;
    // A failed walk returns here, so a partly filled list is not handed to the reader.
    HX_TRY(walk_partitions(reader, decoder, options, sink));
    HX_ASSIGN_OR_RETURN(WalkedPartitions walked, WalkedPartitions::from(std::move(found), reader.path()));
    return std::make_shared<const WalkedPartitions>(std::move(walked));
  });
}

}  // namespace hx
