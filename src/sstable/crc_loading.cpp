#include "sstable/crc_loading.h"

#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/byte_cursor.h"
#include "format/descriptor/descriptor.h"
#include "format/descriptor/path_parts.h"
#include "os/file.h"
#include "os/read_at.h"
#include "sstable/data_length.h"

namespace hx {
namespace {

// CRC.db opened, with its chunk size and its size. One descriptor serves
// the header, the size and the whole-file read, so a file replaced meanwhile
// is never mixed in.
struct CrcFile {
  std::shared_ptr<const FileDescriptor> fd;
  std::uint32_t chunk_size = 0;
  std::uint64_t size = 0;

  std::uint64_t checksums() const { return size < kCrcHeaderSize ? 0 : (size - kCrcHeaderSize) / kCrcEntrySize; }
};

// The last checksum of a CRC.db holding some: one read of its 4 bytes.
Result<std::uint32_t> read_last_checksum(const CrcFile& crc, const std::string& path) {
  std::uint8_t entry[kCrcEntrySize] = {};
  const std::uint64_t offset = kCrcHeaderSize + (crc.checksums() - 1) * kCrcEntrySize;
  if (auto r = FileReadAt(crc.fd, 0).read_exact_at(offset, entry); !r) {
    return fail(Error::corruption(
        fmt::format("cannot read the last checksum of CRC.db at {}: {}", path, r.error().to_string())));
  }
  return ByteCursor(entry, path, offset).u32_be();
}

// Steps of the load that fail with an inner message; the caller wraps it.
Result<CrcFile> open_crc_file(const std::string& path) {
  auto fd = FileDescriptor::open_read_only(path);
  if (!fd) return fail(Error::corruption(fmt::format("cannot open CRC.db at {}: {}", path, fd.error().to_string())));
  std::uint8_t header[kCrcHeaderSize] = {};
  CrcFile out;
  out.fd = std::make_shared<const FileDescriptor>(std::move(*fd));
  const FileReadAt file(out.fd, 0);
  if (auto r = file.read_exact_at(0, header); !r) {
    const std::string cause =
        r.error().message().starts_with("read_exact_at: reached EOF") ? "early eof" : r.error().to_string();
    return fail(
        Error::corruption(fmt::format("CRC.db at {} is too short for the 4-byte chunk-size header: {}", path, cause)));
  }
  HX_ASSIGN_OR_RETURN(out.chunk_size, decode_crc_header(header));
  auto st = out.fd->stat();
  if (!st) return fail(Error::corruption(fmt::format("cannot stat CRC.db at {}: {}", path, st.error().to_string())));
  out.size = st->size;
  return out;
}

Result<ChunkChecksums> read_crc_file(const CrcFile& crc, const std::string& path, std::uint64_t data_length) {
  HX_TRY(check_crc_db_size(crc.size, crc.chunk_size, data_length, path));
  // Both ceilings have passed, so `size` may size the buffer.
  std::vector<std::uint8_t> content(static_cast<size_t>(crc.size));
  if (auto r = FileReadAt(crc.fd, 0).read_exact_at(0, content); !r) {
    return fail(Error::corruption(fmt::format("cannot read CRC.db at {}: {}", path, r.error().to_string())));
  }
  return parse_crc_db(content);
}

}  // namespace

Result<std::optional<std::shared_ptr<const ChunkChecksums>>> load_chunk_checksums(std::string_view data_path,
                                                                                  std::uint64_t data_length,
                                                                                  bool has_compression_info) {
  using Out = std::optional<std::shared_ptr<const ChunkChecksums>>;
  // Compressed chunks carry their own CRC-32. Cassandra writes CRC.db for
  // every uncompressed generation, "bti" ones included.
  if (has_compression_info) return Out{};
  const auto base = sstable_base_name(data_path);
  if (!base) return Out{};
  const std::string path = sibling_path(data_path, *base + "-CRC.db");
  if (!stat_path(path)) return Out{};
  const auto failed = [&](const Error& inner) {
    return fail(Error::corruption(fmt::format("Failed to parse CRC.db at {}: {}", path, inner.to_string())));
  };
  auto crc = open_crc_file(path);
  if (!crc) return failed(crc.error());
  std::uint32_t last = 0;
  if (crc->checksums() > 0) {
    auto read = read_last_checksum(*crc, path);
    if (!read) return failed(read.error());
    last = *read;
  }
  // What the checksums say of Data.db's length is Data.db's error.
  HX_TRY(check_length_against_crc(data_path, data_length, path, crc->checksums(), crc->chunk_size, last));
  auto checksums = read_crc_file(*crc, path, data_length);
  if (!checksums) return failed(checksums.error());
  return Out{std::make_shared<const ChunkChecksums>(std::move(*checksums))};
}

}  // namespace hx
