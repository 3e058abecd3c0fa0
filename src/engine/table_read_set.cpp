/*
 * Chooses the token function by which reads order partitions, from the partitioner each
 * generation's reader reports. A null function stands for Murmur3 tokens. merge_token accepts any
 * mix of partitioners, since it only has to tell keys apart, while merge_order must match the
 * order on disk and so can fail.
 */
#include "engine/table_read_set.h"

#include <fmt/format.h>

namespace hx {
namespace {

// How a generation's files order its partitions.
enum class FileOrder : std::uint8_t {
  Murmur3Token,  // by Murmur3 token, equal tokens by key bytes
  KeyBytes,      // by the key bytes alone (ByteOrderedPartitioner)
  Other,         // by a partitioner whose order this system does not compute
};

FileOrder file_order(const SSTableReader& reader) {
  if (reader.partitioner() == kMurmur3Partitioner) return FileOrder::Murmur3Token;
  if (reader.byte_ordered_partitioner()) return FileOrder::KeyBytes;
  return FileOrder::Other;
}

// Every key ties at token 0, so keys 01 and 02 are ordered by their bytes alone.
std::int64_t key_bytes_token(std::span<const std::uint8_t>) { return 0; }

}  // namespace

std::optional<std::string> non_murmur3_partitioner(const TableReadSet& set) {
  for (const GenerationInput& g : set.generations) {
    // Entries without a reader are passed over, so a set with no readers counts as Murmur3.
    if (g.reader && file_order(*g.reader) != FileOrder::Murmur3Token) return std::string(g.reader->partitioner());
  }
  return std::nullopt;
}

PartitionTokenFn merge_token(const TableReadSet& set) {
  return non_murmur3_partitioner(set) ? &key_bytes_token : nullptr;
}

Result<PartitionTokenFn> merge_order(const TableReadSet& set) {
  const SSTableReader* first = nullptr;
  for (const GenerationInput& g : set.generations) {
    if (!g.reader) continue;
    if (first == nullptr) {
      first = g.reader.get();
      continue;
    }
    // Names are compared, not FileOrder values: two different partitioners that both class as
    // Other are still refused here.
    if (g.reader->partitioner() != first->partitioner()) {
      return fail(Error::unsupported_format(fmt::format(
          "{}: its generations were written under different partitioners ({} for {}, {} for {}), whose partitions "
          "follow different orders: they cannot be merged",
          set.table_key, first->partitioner(), first->path(), g.reader->partitioner(), g.reader->path())));
    }
  }
  // No reader means no file order to respect, so this succeeds with null.
  if (first == nullptr) return PartitionTokenFn{nullptr};
  switch (file_order(*first)) {
    case FileOrder::Murmur3Token: return PartitionTokenFn{nullptr};
    case FileOrder::KeyBytes: return &key_bytes_token;
    // Leaves the switch for the error below, even when the set has a single generation.
    case FileOrder::Other: break;
  }
  return fail(Error::unsupported_format(fmt::format(
      "{}: its generations were written under {}, whose partition order this system does not follow (it follows "
      "Murmur3Partitioner's and ByteOrderedPartitioner's): they cannot be scanned or merged",
      set.table_key, first->partitioner())));
}

}  // namespace hx
