// Verified reads of the uncompressed Data.db of one generation.
//
// Compressed generations are read chunk by chunk through CompressionInfo.db
// (each chunk's CRC-32 checked, then decompressed; a chunk that fails
// either way is an error and is never cached). Uncompressed generations
// are read directly and checked against CRC.db, each CRC.db chunk once per
// reader; one without CRC.db cannot be verified (the open says so).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/error.h"
#include "sstable/chunk_reader.h"
#include "sstable/sstable_reader.h"

namespace hx {

// Length of the uncompressed Data.db.
std::uint64_t uncompressed_data_length(const SSTableReader& reader);

// Appends the uncompressed bytes [offset, offset + length) to `out`.
// `use_cache`: compressed chunks go through the reader's block cache (point
// reads); a whole-file walk reads past it. A point read of a chunk that the
// cache would not keep (no cache, or one too small for the chunk) decodes
// it only as far as the range needs, into a buffer of the thread's.
Status read_data_range(const SSTableReader& reader, std::uint64_t offset, std::uint64_t length,
                       std::vector<std::uint8_t>& out, bool use_cache = true);

// The same bytes as a view: into the cached chunk when they lie in one
// chunk of a compressed Data.db (`held` keeps it while the view is in use),
// or, when the cache would not keep that chunk, into the thread's own
// buffer it is decoded into, as far as the range's end (the view lasts
// until the thread's next view_data_range); otherwise copied into `buffer`
// (emptied first), whose capacity a caller reading range after range keeps.
Result<std::span<const std::uint8_t>> view_data_range(const SSTableReader& reader, std::uint64_t offset,
                                                      std::uint64_t length, CachedBlock& held,
                                                      std::vector<std::uint8_t>& buffer);

// The mapped Data.db bytes a walk has passed, let go a step at a time. A
// walk reads each byte once, so a scan of a large mapped file keeps a
// window of it resident rather than all it has read. `passed(offset)` says
// the walk needs no uncompressed byte before `offset` again; a Data.db that
// is not mapped makes it do nothing.
class PassedData {
 public:
  PassedData(const SSTableReader& reader, std::uint64_t from);
  void passed(std::uint64_t offset);
  // The walk goes on from `offset`: nothing before it is let go from here on.
  void restart(std::uint64_t offset);

 private:
  // File offset where the uncompressed `offset` is stored (its chunk's start).
  std::uint64_t stored_at(std::uint64_t offset) const;

  const SSTableReader& reader_;
  const MemoryMap* map_;
  std::uint64_t released_;
};

// The warning of an uncompressed generation whose bytes no CRC.db covers,
// or none.
std::optional<std::string> unverifiable_data_warning(const SSTableParts& reader);

// Checks Data.db as a whole against Digest.crc32 (the decimal CRC-32 of the
// file as stored) as the open read it, when the generation has one. A
// mismatch is Corruption; so is a Digest.crc32 that held no CRC-32.
Status verify_data_digest(const SSTableReader& reader, std::uint32_t computed_crc);

}  // namespace hx
