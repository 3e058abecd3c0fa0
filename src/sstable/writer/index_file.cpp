/*
 * Encodes index entries one at a time and hands them to the buffered file, counting those it took.
 */
#include "sstable/writer/index_file.h"

#include <fmt/format.h>

namespace hx {

Result<IndexFile> IndexFile::create(const std::string& path, const DirHandle* dir) {
  HX_ASSIGN_OR_RETURN(BufferedFile file, BufferedFile::create(path, kIndexBufferSize, dir));
  return IndexFile(std::move(file));
}

Result<std::uint64_t> IndexFile::append(const IndexEntryFields& entry) {
  if (entry.key.size() > kMaxPartitionKeyLength) {
    return fail(Error::invalid_input(
        fmt::format("Partition key too large: {} bytes, Index.db stores at most {}", entry.key.size(), kMaxPartitionKeyLength)));
  }
  // Read before the append, so it is the offset where this entry starts.
  const std::uint64_t position = file_.position();
  ByteWriter bytes(scratch_.take());
  append_index_entry(entry, bytes);
  HX_TRY(file_.append(bytes.view()));
  // The buffer goes back to `scratch_` emptied but with its capacity, which spares the next entry
  // an allocation.
  std::vector<std::uint8_t> reuse = bytes.take();
  reuse.clear();
  scratch_ = ByteWriter(std::move(reuse));
  ++entries_;
  return position;
}

Result<std::uint64_t> IndexFile::finish() {
  const std::uint64_t length = file_.position();
  HX_TRY(file_.finish());
  return length;
}

}  // namespace hx
