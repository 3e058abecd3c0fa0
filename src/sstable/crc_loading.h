// Reading the CRC.db of an uncompressed generation: the file is sized and
// checked against its Data.db before a byte of its body is read, then
// decoded by format/compression/crc.h.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "format/compression/crc.h"

namespace hx {

// The CRC.db of the generation of `data_path`, read when the generation is
// uncompressed; none when there is no CRC.db or no verification applies.
// A Data.db whose `data_length` its checksums do not cover fails as
// check_length_against_crc (data_length.h) says; other failures are
// Corruption errors "Failed to parse CRC.db at {path}: {inner}".
Result<std::optional<std::shared_ptr<const ChunkChecksums>>> load_chunk_checksums(std::string_view data_path,
                                                                                  std::uint64_t data_length,
                                                                                  bool has_compression_info);

}  // namespace hx
