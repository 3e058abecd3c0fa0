#include "sstable/writer/data_sink.h"

namespace hx {

Result<DataSink> DataSink::create(const std::string& path, const DirHandle* dir) {
  HX_ASSIGN_OR_RETURN(BufferedFile file, BufferedFile::create(path, kDataBufferSize, dir));
  return DataSink(std::move(file));
}

Status DataSink::append(std::span<const std::uint8_t> partition_bytes) {
  HX_TRY(file_.append(partition_bytes));
  // Checksums follow only bytes the file took, so a failed append leaves
  // them describing what is on its way to disk.
  checksums_.update(partition_bytes);
  return {};
}

ByteWriter DataSink::lend() { return ByteWriter(file_.lend_buffer()); }

Status DataSink::take_back(ByteWriter writer, size_t mark, bool keep) {
  std::vector<std::uint8_t> buffer = writer.take();
  if (!keep) {
    buffer.resize(mark);
    return file_.give_back(std::move(buffer));
  }
  checksums_.update(std::span<const std::uint8_t>(buffer).subspan(mark));
  return file_.give_back(std::move(buffer));
}

Result<FinishedData> DataSink::finish() {
  HX_TRY(file_.finish());
  return FinishedData{checksums_.bytes(), checksums_.chunks(), checksums_.whole_file_crc()};
}

}  // namespace hx
