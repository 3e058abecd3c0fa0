// Index.db of a new generation, written entry by entry in partition order
// through a 512 KiB buffer; each entry's position feeds the summary.
#pragma once

#include <cstdint>
#include <string>

#include "base/byte_writer.h"
#include "base/error.h"
#include "format/index/index_entry_writer.h"
#include "sstable/writer/buffered_file.h"

namespace hx {

inline constexpr size_t kIndexBufferSize = 512 * 1024;
// Index.db stores the key length in 16 bits.
inline constexpr size_t kMaxPartitionKeyLength = 65535;

class IndexFile {
 public:
  // Creates Index.db (in `dir` when given, as BufferedFile::create).
  static Result<IndexFile> create(const std::string& path, const DirHandle* dir = nullptr);

  // Appends one entry and returns its Index.db position; InvalidInput for a
  // key longer than 65535 bytes (nothing is written).
  Result<std::uint64_t> append(const IndexEntryFields& entry);
  std::uint64_t entries() const { return entries_; }
  // Syncs and closes Index.db; returns its length.
  Result<std::uint64_t> finish();

 private:
  explicit IndexFile(BufferedFile file) : file_(std::move(file)) {}

  BufferedFile file_;
  ByteWriter scratch_;
  std::uint64_t entries_ = 0;
};

}  // namespace hx
