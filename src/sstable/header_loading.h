// The header record of a generation and where its data begins.
//
// Data.db has no magic number: Cassandra's Data.db starts with data (the
// first compressed chunk, or the first partition). So the layout of a
// generation comes from its file name (version and format) and its
// components, never from the first bytes of Data.db. This system's own
// Data.db header layouts (header_spec.h, fixed_header.h) are looked for only
// when the file name is not Cassandra's, and accepted only when the whole
// header parses with its bounds; otherwise data starts at offset 0.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "format/compression/compression_algorithm.h"
#include "format/descriptor/descriptor.h"
#include "schema/sstable_header.h"

namespace hx {

// Bytes of Data.db read at open to look for a header.
inline constexpr std::uint64_t kHeaderBufferSize = 4096;
// Fewest bytes a Data.db may have.
inline constexpr size_t kMinDataHeaderBuffer = 8;
// Chunk length recorded by the header builders of Cassandra generations.
inline constexpr std::uint32_t kComponentHeaderChunkLength = 16384;

// The header record of a Cassandra generation, from its path and its own
// CompressionInfo.db (algorithm "NONE" when that is missing or unreadable).
// `version_code` is V5_0NewBig for "big" and V5_0Bti for "bti".
SSTableHeader load_header_components(std::string_view data_path, SSTableFormat format);

struct DataHeader {
  SSTableHeader header;
  std::uint64_t data_offset = 0;  // where the data of Data.db begins
  bool own_header = false;        // read from a header of this system's own layout
};

// Decides the header record and the data offset. `cassandra_named` is true
// when the file name parsed as a Cassandra descriptor of an accepted
// version. Fails with Corruption "Failed to parse SSTable header for file
// '{}': {}..." when Data.db is shorter than 8 bytes.
Result<DataHeader> resolve_data_header(std::string_view data_path, bool cassandra_named, SSTableFormat format,
                                       std::span<const std::uint8_t> buffer, std::uint64_t file_size);

// The chunk compression of a generation from its header record: "NONE" (or
// a name meaning no compression) is settled by the generation's own
// CompressionInfo.db alone; an unknown name is UnsupportedFormat.
Result<std::optional<CompressionAlgorithm>> resolve_compression(const SSTableHeader& header, std::string_view data_path);

}  // namespace hx
