// Every byte of a new Data.db passes through this sink: a partition's bytes
// are built in memory by the row writer and moved here once, at the end of
// the partition. The sink computes, while the bytes pass, the CRC-32 of
// every 64 KiB chunk and of the whole file, which become CRC.db and
// Digest.crc32 without a second pass over Data.db.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "base/byte_writer.h"
#include "base/error.h"
#include "format/compression/crc_writer.h"
#include "sstable/writer/buffered_file.h"

namespace hx {

// Data.db is written through a 1 MiB buffer.
inline constexpr size_t kDataBufferSize = 1 << 20;

struct FinishedData {
  std::uint64_t length = 0;
  ChunkChecksums chunks;
  std::uint32_t crc = 0;  // of the whole file
};

class DataSink {
 public:
  // Creates Data.db (and its directory; in `dir` when given, as
  // BufferedFile::create).
  static Result<DataSink> create(const std::string& path, const DirHandle* dir = nullptr);

  // The Data.db position of the next byte: where the next partition starts.
  std::uint64_t position() const { return checksums_.bytes(); }
  Status append(std::span<const std::uint8_t> partition_bytes);
  // A partition encoded in place: `lend` hands out a writer over the bytes
  // not yet written out, the partition goes after them, and `take_back`
  // counts what follows `mark` (the writer's size when lent) as the
  // partition, or drops it when `keep` is false (its encoding failed). This
  // saves copying every partition from a buffer of its own.
  ByteWriter lend();
  Status take_back(ByteWriter writer, size_t mark, bool keep);
  // Syncs and closes Data.db; the sink is spent afterwards.
  Result<FinishedData> finish();

 private:
  explicit DataSink(BufferedFile file) : file_(std::move(file)) {}

  BufferedFile file_;
  DataChecksums checksums_;
};

}  // namespace hx
