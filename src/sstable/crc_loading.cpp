#include "sstable/crc_loading.h"

#include <string>
#include <vector>

#include <fmt/format.h>

#include "format/descriptor/descriptor.h"
#include "format/descriptor/path_parts.h"
#include "os/file.h"
#include "os/read_at.h"

namespace hx {
namespace {

// Steps of the load that fail with an inner message; the caller wraps it.
Result<ChunkChecksums> read_crc_file(const std::string& path, std::uint64_t data_length) {
  auto fd = FileDescriptor::open_read_only(path);
  if (!fd) return fail(Error::corruption(fmt::format("cannot open CRC.db at {}: {}", path, fd.error().to_string())));
  std::uint8_t header[kCrcHeaderSize] = {};
  // One descriptor serves the header, the size and the whole-file read, so
  // a file replaced meanwhile is never mixed in.
  auto shared_fd = std::make_shared<const FileDescriptor>(std::move(*fd));
  const FileReadAt file(shared_fd, 0);
  if (auto r = file.read_exact_at(0, header); !r) {
    const std::string cause =
        r.error().message().starts_with("read_exact_at: reached EOF") ? "early eof" : r.error().to_string();
    return fail(
        Error::corruption(fmt::format("CRC.db at {} is too short for the 4-byte chunk-size header: {}", path, cause)));
  }
  HX_ASSIGN_OR_RETURN(const std::uint32_t chunk_size, decode_crc_header(header));
  auto st = shared_fd->stat();
  if (!st) return fail(Error::corruption(fmt::format("cannot stat CRC.db at {}: {}", path, st.error().to_string())));
  const std::uint64_t size = st->size;
  HX_TRY(check_crc_db_size(size, chunk_size, data_length, path));
  // Both ceilings have passed, so `size` may size the buffer.
  std::vector<std::uint8_t> content(static_cast<size_t>(size));
  if (auto r = file.read_exact_at(0, content); !r) {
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
  auto checksums = read_crc_file(path, data_length);
  if (!checksums) {
    return fail(
        Error::corruption(fmt::format("Failed to parse CRC.db at {}: {}", path, checksums.error().to_string())));
  }
  return Out{std::make_shared<const ChunkChecksums>(std::move(*checksums))};
}

}  // namespace hx
